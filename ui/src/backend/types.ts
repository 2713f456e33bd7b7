// Records the back end sends, and the one interface every screen talks to.
// Keys are those of the command replies (camelCase), unchanged.

export interface EventSummary {
  id: string;
  name: string;
  root: string;
  createdAt: string;
  privacyAccepted: boolean;
  photoCount: number;
  unsortedCount: number;
  autoCount: number;
  manualCount: number;
  folderCount: number;
  rosterFiled: number;
  lastImportedAt: string;
  roster: string[];
  recent: string[];
  watchPath: string;
  /**
   * The event's folder cannot be found (its drive is not connected, say): the
   * counts and lists above are then empty, not the event's, and every command
   * on the event fails with the back end's drive text.
   */
  folderMissing: boolean;
}

export interface FolderSummary {
  name: string;
  count: number;
  coverId: string | null;
}

export interface Suggestion {
  number: string;
  score: number;
}

export interface CropMeta {
  number: string;
  confidence: number;
}

export interface PhotoView {
  id: string;
  sourcePath: string;
  fileName: string;
  folders: string[];
  placement: string;
  suggestions: Suggestion[];
  importedAt: string;
  capturedAt: string;
  holdReason: string;
  crops: CropMeta[];
  burstId: number;
  burstIndex: number;
  burstSize: number;
  nearDuplicate: boolean;
  blurry: boolean;
  dark: boolean;
  blown: boolean;
}

/** The answer of `startOwedSort`. */
export interface OwedSortAnswer {
  /** A sort of the event started. */
  started: boolean;
  /** The event is still owed a sort. */
  owed: boolean;
  /** The sort that holds the place is paused. */
  paused: boolean;
}

export interface SortProgress {
  running: boolean;
  total: number;
  done: number;
  filed: number;
  leftUnsorted: number;
  message: string;
  error: string | null;
  paused: boolean;
}

export interface FileOutcome {
  filed: number;
  rematched: number;
  similar: string[];
  message: string;
  /**
   * Copies that stay where they lie, listed there, though this filing or one
   * cut short before it was to delete them: each a sentence naming the copy and
   * why. Told by this answer only; absent when there is none.
   */
  notRemoved?: string[];
}

export interface ImportSummary {
  imported: number;
  skipped: number;
  removed: number;
  /** Photos brought up to their whole file: what was read of them before is gone, so they are sorted again. */
  completed?: number;
  /** The paths given to an import that name nothing, each once, as given. */
  missing: string[];
  /** Completions that could not be carried out: each names the copy that stays unfinished and why. */
  notCompleted?: string[];
  /** As a `FileOutcome`'s. */
  notRemoved?: string[];
}

/**
 * The answer of `delete_photos` and `undo_last`: the count of photos, or, when
 * copies stay where they lie (as a `FileOutcome`'s `notRemoved`), the count
 * with them.
 */
export type CountAnswer = number | { count: number; notRemoved: string[] };

/**
 * The answer of `set_roster`: the stored start list, or, when copies stay
 * where they lie, the list with them.
 */
export type RosterAnswer = string[] | { roster: string[]; notRemoved: string[] };

/**
 * A filing the page has sent or queued and not seen made yet: the photos and the
 * folders typed for them (one number, "Unsorted" or "Rejected"; several numbers
 * for a split).
 */
export interface TypedFiling {
  eventId: string;
  photoIds: string[];
  numbers: string[];
  /** Names the filing among those of its program: the page's name, "/", a serial number. */
  key: string;
}

/**
 * A typed filing that the last run did not make: the names of its photos that are
 * not where they were typed for (none when the event could not be read), and the
 * folders typed.
 */
export interface UnmadeFiling {
  eventId: string;
  eventName: string;
  fileNames: string[];
  numbers: string[];
}

export interface CrashReport {
  appVersion: string;
  os: string;
  arch: string;
  message: string;
  stack: string;
  breadcrumbs: string[];
  machineId: string;
  note: string;
  occurredAt: string;
}

/**
 * Every operation of the back end as the screens see it. Each returns a promise
 * that rejects with the command's failure (a plain sentence from the desktop
 * back end); show it with `errorText`.
 */
export interface Backend {
  listEvents(): Promise<EventSummary[]>;
  getEvent(eventId: string): Promise<EventSummary>;
  createEvent(name: string, parent: string): Promise<EventSummary>;
  acceptPrivacy(eventId: string): Promise<void>;
  importPhotos(eventId: string, paths: string[]): Promise<ImportSummary>;
  listFolders(eventId: string): Promise<FolderSummary[]>;
  listPhotos(eventId: string, folder: string): Promise<PhotoView[]>;
  scoreMissing(eventId: string): Promise<number>;
  /** An image address ("data:image/jpeg;base64,..."). */
  thumbnail(eventId: string, photoId: string, large: boolean): Promise<string>;
  createFolder(eventId: string, number: string): Promise<FolderSummary>;
  /** `typed`: the typed filing this is, which the back end's record keeps until it is made. */
  filePhotos(eventId: string, photoIds: string[], folder: string, typed?: TypedFiling): Promise<FileOutcome>;
  fileConfident(eventId: string): Promise<FileOutcome>;
  fileSplit(eventId: string, photoId: string, numbers: string[], typed?: TypedFiling): Promise<FileOutcome>;
  deletePhotos(eventId: string, photoIds: string[]): Promise<CountAnswer>;
  undoLast(eventId: string): Promise<CountAnswer>;
  startSort(eventId: string): Promise<void>;
  /**
   * Starts a sort of the event only when it is owed one and no sort runs; a
   * sort that runs (paused or not) is left as it is.
   */
  startOwedSort(eventId: string): Promise<OwedSortAnswer>;
  pauseSort(): Promise<void>;
  resumeSort(): Promise<void>;
  sortProgress(eventId: string): Promise<SortProgress>;
  setRoster(eventId: string, roster: string): Promise<RosterAnswer>;
  setWatch(eventId: string, path: string): Promise<string>;
  pollWatch(eventId: string): Promise<ImportSummary>;
  /** An image address ("data:image/jpeg;base64,..."). */
  numberCrop(eventId: string, photoId: string, index: number): Promise<string>;
  revealFolder(eventId: string, folder: string): Promise<void>;
  pendingCrash(): Promise<CrashReport | null>;
  recordCrash(message: string, stack: string): Promise<CrashReport | null>;
  sendCrash(note: string): Promise<void>;
  discardCrash(): Promise<void>;
  /** Adds a filing typed to the back end's record of the typed filings not made yet; resolves once it is on disk. */
  noteTypedFiling(filing: TypedFiling): Promise<void>;
  /** The failure of the typed filing of `key` has been shown: it leaves the record. */
  typedFilingTold(key: string): Promise<void>;
  /**
   * The typed filings that ended runs of the program, or the pages before `page`
   * in this one, did not make, once: their records are taken.
   */
  unmadeFilings(page: string): Promise<UnmadeFiling[]>;
  recognitionSharing(): Promise<boolean>;
  setRecognitionSharing(enabled: boolean): Promise<void>;
  /** A folder path, or null when cancelled. */
  pickDirectory(title?: string): Promise<string | null>;
  /** A list of file paths, or null when nothing was picked. */
  pickFiles(): Promise<string[] | null>;
  /** A list holding one folder path, or null when cancelled. */
  pickFolderImport(): Promise<string[] | null>;
}

/** Options of the shell's native file dialog. */
export interface DialogOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
  filters: { name: string; extensions: string[] }[];
}

/**
 * The global object the desktop shell injects before the page's script runs.
 * `invoke` resolves with the parsed JSON reply and rejects with the command's
 * error text as a plain string; `dialog.open` resolves with a path, a list of
 * paths, or null.
 */
export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  dialog: {
    open(options: DialogOptions): Promise<string | string[] | null>;
  };
  /**
   * The page's work before the window closes: when the window is asked to close,
   * the shell calls the handler and closes once its promise settles (or after its
   * own limit). Absent in shells that do not ask.
   */
  onCloseRequest?(handler: () => Promise<void>): void;
}

declare global {
  interface Window {
    __CORVANTA__?: ShellBridge;
  }
}
