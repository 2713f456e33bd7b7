// The browser preview back end: what the screens talk to when the page runs in
// an ordinary browser instead of the desktop shell. Events and photos live in the
// browser's local storage; photos come from the browser's own file choosers or a
// painted sample card; filing follows simple demonstration rules. It reads no
// numbers and runs no sorts.
import { normalizeNumber, trimUnicode } from '../lib/numbers';
import { isPhotoFile, randomUuid, readAsAddress } from './preview/files';
import { estimateQuality, storedImage } from './preview/quality';
import type { QualityEstimate } from './preview/quality';
import {
  ENTER_NUMBER_UP_TO_4,
  PHOTO_NOT_FOUND,
  deleteIn,
  fileConfidentIn,
  filePhotosIn,
  fileSplitIn,
  folderSummaries,
  groupBursts,
  parseRoster,
  photoView,
  summarize,
  undoIn,
} from './preview/rules';
import { CROP_COLOUR, SAMPLE_FRAMES, paintSampleFrame, sampleFacts } from './preview/sample';
import {
  CRASH_KEY,
  MACHINE_ID_KEY,
  SHARING_KEY,
  STORE_KEY,
  UNSORTED,
  newCatalog,
  parseStore,
} from './preview/store';
import type { KeyValueStorage, PreviewCatalog, PreviewPhoto, PreviewStore, StoredEvent } from './preview/store';
import type {
  Backend,
  CrashReport,
  EventSummary,
  FileOutcome,
  FolderSummary,
  ImportSummary,
  OwedSortAnswer,
  PhotoView,
  RosterAnswer,
  SortProgress,
  TypedFiling,
  UnmadeFiling,
} from './types';

export const EVENT_NOT_FOUND = 'Event not found';
export const NAME_THE_EVENT = 'Name the event.';
export const CHOOSE_FOLDER = 'Choose a folder for the event.';
export const IMPORT_IN_DESKTOP = 'Choose photos from this computer in the desktop app.';
export const SORT_IN_DESKTOP =
  'Number reading runs in the desktop app. File anything you already recognize from the sidebar.';
export const REVEAL_IN_DESKTOP = 'The event folder is on disk in the desktop app.';
export const CROP_MISSING = 'That crop is missing.';
export const NO_PREVIEW = 'This photo has no preview in the browser.';
export const STILL_ON_COMPUTER = 'The report is still on this computer. It can be sent next time.';

/** Where the preview posts crash reports: a web service run on the developer's machine. */
export const DEVELOPMENT_CRASH_URL = 'http://localhost:8787/v1/crash';

const MESSAGE_LIMIT = 2000;
const STACK_LIMIT = 8000;
const NOTE_LIMIT = 1000;

/** What the preview needs from the browser; tests hand in their own. */
export interface PreviewEnvironment {
  /** Local storage, kept across visits; null when the browser refuses it. */
  local: KeyValueStorage | null;
  /** The tab's own storage; null when the browser refuses it. */
  session: KeyValueStorage | null;
  now(): Date;
  uuid(): string;
  /** Reads a picked file as an image address. */
  readFile(file: File): Promise<string>;
  estimate(address: string): Promise<QualityEstimate | null>;
  /** The image address as stored (large photos reduced); empty when it cannot be shown. */
  storedImage(address: string): Promise<string>;
  /** Paints a sample frame; empty without a drawing context. */
  paint(colour: string, number?: string): string;
  /** Posts a JSON body; true when the answer is a success. */
  post(url: string, body: string): Promise<boolean>;
  /** The browser's platform text, or empty. */
  platform: string;
  appVersion: string;
  crashUrl: string;
}

function storageOf(pick: () => Storage): KeyValueStorage | null {
  try {
    return pick();
  } catch {
    return null;
  }
}

/** The real browser's facilities. */
export function browserEnvironment(): PreviewEnvironment {
  return {
    local: storageOf(() => window.localStorage),
    session: storageOf(() => window.sessionStorage),
    now: () => new Date(),
    uuid: () => randomUuid(),
    readFile: readAsAddress,
    estimate: estimateQuality,
    storedImage,
    paint: paintSampleFrame,
    post: async (url, body) => {
      const response = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
      return response.ok;
    },
    platform: typeof navigator !== 'undefined' ? navigator.platform : '',
    appVersion: typeof __APP_VERSION__ === 'string' ? __APP_VERSION__ : '',
    crashUrl: DEVELOPMENT_CRASH_URL,
  };
}

/** The first `limit` characters of a text (whole code points). */
export function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return Array.from(text).slice(0, limit).join('');
}

function read(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

// A failed write (full or refused storage) is ignored: the change lives on in this page.
function write(storage: KeyValueStorage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // ignored
  }
}

function remove(storage: KeyValueStorage | null, key: string): void {
  try {
    storage?.removeItem(key);
  } catch {
    // ignored
  }
}

function asCrashReport(value: unknown): CrashReport | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.message !== 'string' || v.message === '') return null;
  const str = (x: unknown) => (typeof x === 'string' ? x : '');
  return {
    appVersion: str(v.appVersion),
    os: str(v.os),
    arch: str(v.arch),
    message: v.message,
    stack: str(v.stack),
    breadcrumbs: Array.isArray(v.breadcrumbs) ? v.breadcrumbs.filter((b): b is string => typeof b === 'string') : [],
    machineId: str(v.machineId),
    note: str(v.note),
    occurredAt: str(v.occurredAt),
  };
}

const IDLE_PROGRESS: SortProgress = {
  running: false,
  total: 0,
  done: 0,
  filed: 0,
  leftUnsorted: 0,
  message: '',
  error: null,
  paused: false,
};

/** The back end of the browser preview, over the browser's storage. */
export class PreviewBackend implements Backend {
  private readonly env: PreviewEnvironment;
  private readonly store: PreviewStore;

  constructor(env: PreviewEnvironment = browserEnvironment()) {
    this.env = env;
    // Read once, when the page loads; written back whole after every change.
    this.store = parseStore(read(env.local, STORE_KEY));
  }

  private now(): string {
    return this.env.now().toISOString();
  }

  private record(eventId: string): StoredEvent {
    const record = this.store.events.find((event) => event.id === eventId);
    if (!record) throw EVENT_NOT_FOUND;
    return record;
  }

  /** The event's catalog, made when the event has none yet. */
  private catalog(eventId: string): PreviewCatalog {
    this.record(eventId);
    if (!Object.hasOwn(this.store.catalogs, eventId)) this.store.catalogs[eventId] = newCatalog();
    return this.store.catalogs[eventId]!;
  }

  private photo(eventId: string, photoId: string): PreviewPhoto {
    const photo = this.catalog(eventId).photos.find((candidate) => candidate.id === photoId);
    if (!photo) throw PHOTO_NOT_FOUND;
    return photo;
  }

  private summary(record: StoredEvent): EventSummary {
    const catalog = Object.hasOwn(this.store.catalogs, record.id) ? this.store.catalogs[record.id] : undefined;
    return summarize(record, catalog);
  }

  /** Brings the event's stored counts up to date and writes the store. */
  private commit(eventId?: string): void {
    if (eventId !== undefined) {
      const record = this.record(eventId);
      const summary = this.summary(record);
      for (const key of Object.keys(record) as Array<keyof StoredEvent>) {
        (record as unknown as Record<string, unknown>)[key] = summary[key];
      }
    }
    write(this.env.local, STORE_KEY, JSON.stringify(this.store));
  }

  async listEvents(): Promise<EventSummary[]> {
    return this.store.events.map((record) => this.summary(record));
  }

  async getEvent(eventId: string): Promise<EventSummary> {
    return this.summary(this.record(eventId));
  }

  async createEvent(name: string, parent: string): Promise<EventSummary> {
    const trimmed = trimUnicode(name);
    if (trimmed === '') throw NAME_THE_EVENT;
    if (trimUnicode(parent) === '') throw CHOOSE_FOLDER;
    const base = /[/\\]$/.test(parent) ? parent.slice(0, -1) : parent;
    const record: StoredEvent = {
      id: this.env.uuid(),
      name: trimmed,
      root: `${base}/${trimmed}`,
      createdAt: this.now(),
      privacyAccepted: false,
      photoCount: 0,
      unsortedCount: 0,
      autoCount: 0,
      manualCount: 0,
      folderCount: 0,
      rosterFiled: 0,
      lastImportedAt: '',
    };
    this.store.events.unshift(record);
    this.store.catalogs[record.id] = newCatalog();
    this.commit(record.id);
    return this.summary(record);
  }

  async acceptPrivacy(eventId: string): Promise<void> {
    this.record(eventId).privacyAccepted = true;
    this.commit(eventId);
  }

  async importPhotos(eventId: string, _paths: string[]): Promise<ImportSummary> {
    this.record(eventId);
    throw IMPORT_IN_DESKTOP;
  }

  private newPhoto(fields: Partial<PreviewPhoto> & Pick<PreviewPhoto, 'fileName'>): PreviewPhoto {
    const now = this.now();
    return {
      id: this.env.uuid(),
      sourcePath: fields.fileName,
      folders: [UNSORTED],
      placement: 'unsorted',
      suggestions: [],
      importedAt: now,
      capturedAt: now,
      holdReason: '',
      crops: [],
      burstId: 0,
      burstIndex: 1,
      burstSize: 1,
      nearDuplicate: false,
      blurry: false,
      dark: false,
      blown: false,
      thumb: '',
      cropImages: [],
      qualityReady: false,
      ...fields,
    };
  }

  /**
   * Adds the picked files as photos of the event. Files that are neither an image
   * type nor a RAW extension, and files that cannot be read, are skipped.
   */
  async importFiles(eventId: string, files: Iterable<File> | ArrayLike<File>): Promise<ImportSummary> {
    this.record(eventId);
    const ready: Array<{ name: string; thumb: string; estimate: QualityEstimate | null }> = [];
    let skipped = 0;
    for (const file of Array.from(files)) {
      if (!isPhotoFile(file.name, file.type)) {
        skipped += 1;
        continue;
      }
      let address: string;
      try {
        address = await this.env.readFile(file);
      } catch {
        skipped += 1;
        continue;
      }
      const estimate = await this.env.estimate(address);
      const thumb = await this.env.storedImage(address);
      ready.push({ name: file.name, thumb, estimate });
    }
    const catalog = this.catalog(eventId);
    for (const { name, thumb, estimate } of ready) {
      catalog.photos.push(this.newPhoto({ fileName: name, thumb, ...(estimate ?? {}), qualityReady: estimate !== null }));
    }
    this.commit(eventId);
    return { imported: ready.length, skipped, removed: 0, missing: [] };
  }

  /** Adds the eight painted frames of the sample card. */
  async loadSampleCard(eventId: string): Promise<void> {
    this.record(eventId);
    const painted = SAMPLE_FRAMES.map((frame) => ({
      image: this.env.paint(frame.colour, frame.number),
      crop: frame.suggested.length > 0 ? this.env.paint(CROP_COLOUR, frame.suggested[0]) : null,
    }));
    const estimates = await Promise.all(painted.map(({ image }) => this.env.estimate(image)));
    const catalog = this.catalog(eventId);
    SAMPLE_FRAMES.forEach((frame, index) => {
      const facts = sampleFacts(frame, index, catalog.photos.length);
      const estimate = estimates[index] ?? null;
      const { image, crop } = painted[index]!;
      catalog.photos.push(
        this.newPhoto({
          ...facts,
          thumb: image,
          cropImages: crop !== null ? [crop] : [],
          ...(estimate ?? {}),
          qualityReady: estimate !== null,
        }),
      );
    });
    this.commit(eventId);
  }

  async listFolders(eventId: string): Promise<FolderSummary[]> {
    return folderSummaries(this.catalog(eventId));
  }

  async listPhotos(eventId: string, folder: string): Promise<PhotoView[]> {
    const held = this.catalog(eventId).photos.filter((photo) => photo.folders.includes(folder));
    return groupBursts(held).map(photoView);
  }

  async scoreMissing(eventId: string): Promise<number> {
    const waiting = this.catalog(eventId)
      .photos.filter((photo) => !photo.qualityReady)
      .map(({ id, thumb }) => ({ id, thumb }));
    const made: Array<[string, QualityEstimate]> = [];
    for (const { id, thumb } of waiting) {
      const estimate = await this.env.estimate(thumb);
      if (estimate) made.push([id, estimate]);
    }
    // Photos removed meanwhile are passed over.
    const photos = this.catalog(eventId).photos;
    let count = 0;
    for (const [id, estimate] of made) {
      const photo = photos.find((candidate) => candidate.id === id);
      if (!photo) continue;
      Object.assign(photo, estimate, { qualityReady: true });
      count += 1;
    }
    if (count > 0) this.commit(eventId);
    return count;
  }

  async thumbnail(eventId: string, photoId: string, _large: boolean): Promise<string> {
    const { thumb } = this.photo(eventId, photoId);
    if (thumb === '') throw NO_PREVIEW;
    return thumb;
  }

  async createFolder(eventId: string, number: string): Promise<FolderSummary> {
    const catalog = this.catalog(eventId);
    const name = normalizeNumber(number);
    if (name === null) throw ENTER_NUMBER_UP_TO_4;
    if (!catalog.folders.includes(name)) catalog.folders.push(name);
    this.commit(eventId);
    return folderSummaries(catalog).find((folder) => folder.name === name)!;
  }

  async filePhotos(eventId: string, photoIds: string[], folder: string): Promise<FileOutcome> {
    const outcome = filePhotosIn(this.catalog(eventId), photoIds, folder);
    this.commit(eventId);
    return outcome;
  }

  async fileConfident(eventId: string): Promise<FileOutcome> {
    const outcome = fileConfidentIn(this.catalog(eventId));
    this.commit(eventId);
    return outcome;
  }

  async fileSplit(eventId: string, photoId: string, numbers: string[]): Promise<FileOutcome> {
    const outcome = fileSplitIn(this.catalog(eventId), photoId, numbers);
    this.commit(eventId);
    return outcome;
  }

  async deletePhotos(eventId: string, photoIds: string[]): Promise<number> {
    const removed = deleteIn(this.catalog(eventId), photoIds);
    this.commit(eventId);
    return removed;
  }

  async undoLast(eventId: string): Promise<number> {
    const back = undoIn(this.catalog(eventId));
    this.commit(eventId);
    return back;
  }

  async startSort(eventId: string): Promise<void> {
    this.record(eventId);
    throw SORT_IN_DESKTOP;
  }

  async startOwedSort(eventId: string): Promise<OwedSortAnswer> {
    this.record(eventId);
    // Nothing is read here, so nothing is owed.
    return { started: false, owed: false, paused: false };
  }

  async pauseSort(): Promise<void> {}

  async resumeSort(): Promise<void> {}

  async sortProgress(_eventId: string): Promise<SortProgress> {
    return { ...IDLE_PROGRESS };
  }

  async setRoster(eventId: string, roster: string): Promise<RosterAnswer> {
    const catalog = this.catalog(eventId);
    catalog.roster = parseRoster(roster);
    this.commit(eventId);
    return [...catalog.roster];
  }

  async setWatch(eventId: string, path: string): Promise<string> {
    const catalog = this.catalog(eventId);
    catalog.watchPath = trimUnicode(path);
    this.commit(eventId);
    return catalog.watchPath;
  }

  async pollWatch(_eventId: string): Promise<ImportSummary> {
    return { imported: 0, skipped: 0, removed: 0, missing: [] };
  }

  async numberCrop(eventId: string, photoId: string, index: number): Promise<string> {
    const image = this.photo(eventId, photoId).cropImages[index];
    if (!image) throw CROP_MISSING;
    return image;
  }

  async revealFolder(eventId: string, _folder: string): Promise<void> {
    this.record(eventId);
    throw REVEAL_IN_DESKTOP;
  }

  private pending(): CrashReport | null {
    const stored = read(this.env.session, CRASH_KEY);
    if (stored === null) return null;
    try {
      return asCrashReport(JSON.parse(stored));
    } catch {
      return null;
    }
  }

  /** The machine id of crash reports: a random UUID made on first need and kept. */
  private machineId(): string {
    const stored = read(this.env.local, MACHINE_ID_KEY);
    if (stored) return stored;
    const made = this.env.uuid();
    write(this.env.local, MACHINE_ID_KEY, made);
    return made;
  }

  async pendingCrash(): Promise<CrashReport | null> {
    return this.pending();
  }

  async recordCrash(message: string, stack: string): Promise<CrashReport | null> {
    const pending = this.pending();
    if (pending) return pending;
    const report: CrashReport = {
      appVersion: this.env.appVersion,
      os: this.env.platform || 'browser',
      arch: 'browser',
      message: cut(message, MESSAGE_LIMIT),
      stack: cut(stack, STACK_LIMIT),
      breadcrumbs: [],
      machineId: this.machineId(),
      note: '',
      occurredAt: this.now(),
    };
    write(this.env.session, CRASH_KEY, JSON.stringify(report));
    return report;
  }

  async sendCrash(note: string): Promise<void> {
    const pending = this.pending();
    if (!pending) return;
    const report = { ...pending, note: cut(note, NOTE_LIMIT) };
    let sent = false;
    try {
      sent = await this.env.post(this.env.crashUrl, JSON.stringify(report));
    } catch {
      sent = false;
    }
    // A report that did not go stays pending, without the note.
    if (!sent) throw STILL_ON_COMPUTER;
    remove(this.env.session, CRASH_KEY);
  }

  async discardCrash(): Promise<void> {
    remove(this.env.session, CRASH_KEY);
  }

  /** The preview files at once and never closes a window: nothing is typed ahead to keep. */
  async noteTypedFiling(_filing: TypedFiling): Promise<void> {}

  async typedFilingTold(_key: string): Promise<void> {}

  async unmadeFilings(_page: string): Promise<UnmadeFiling[]> {
    return [];
  }

  async recognitionSharing(): Promise<boolean> {
    return read(this.env.local, SHARING_KEY) === '1';
  }

  async setRecognitionSharing(enabled: boolean): Promise<void> {
    write(this.env.local, SHARING_KEY, enabled ? '1' : '0');
  }

  async pickDirectory(_title?: string): Promise<string | null> {
    return 'Events';
  }

  async pickFiles(): Promise<string[] | null> {
    return null;
  }

  async pickFolderImport(): Promise<string[] | null> {
    return null;
  }
}

/** The preview back end over the real browser. */
export function createPreviewBackend(): PreviewBackend {
  return new PreviewBackend();
}

/** The back end as the preview's own extras need it: the preview back end, or null in the desktop app. */
export function asPreview(backend: Backend): PreviewBackend | null {
  return backend instanceof PreviewBackend ? backend : null;
}
