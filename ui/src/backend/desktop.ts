import { wellFormed } from '../app/crashListeners';
import type { Backend, CrashReport, DialogOptions, EventSummary, FileOutcome, FolderSummary, ImportSummary, OwedSortAnswer, PhotoView, RosterAnswer, ShellBridge, SortProgress, TypedFiling, UnmadeFiling } from './types';

/** The photo extensions the back end imports, offered by the import picker. */
export const PHOTO_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'cr2', 'cr3', 'nef', 'arw', 'raf', 'rw2', 'orf', 'dng', 'pef', 'srw'];

export const DEFAULT_DIRECTORY_TITLE = 'Choose where to save the event';

const JPEG_ADDRESS = 'data:image/jpeg;base64,';

/**
 * The back end of the desktop application: every operation is one call of the
 * shell's command bridge with the command's name and its argument keys.
 */
export class DesktopBackend implements Backend {
  constructor(private readonly bridge: ShellBridge) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.bridge.invoke(command, args) as Promise<T>;
  }

  private async dialog(options: DialogOptions): Promise<string | string[] | null> {
    const answer = await this.bridge.dialog.open(options);
    return answer ?? null;
  }

  listEvents() {
    return this.call<EventSummary[]>('list_events');
  }
  getEvent(eventId: string) {
    return this.call<EventSummary>('get_event', { eventId });
  }
  createEvent(name: string, parent: string) {
    return this.call<EventSummary>('create_event', { name, parent });
  }
  acceptPrivacy(eventId: string) {
    return this.call<void>('accept_privacy', { eventId });
  }
  importPhotos(eventId: string, paths: string[]) {
    return this.call<ImportSummary>('import_photos', { eventId, paths });
  }
  listFolders(eventId: string) {
    return this.call<FolderSummary[]>('list_folders', { eventId });
  }
  listPhotos(eventId: string, folder: string) {
    return this.call<PhotoView[]>('list_photos', { eventId, folder });
  }
  scoreMissing(eventId: string) {
    return this.call<number>('score_missing', { eventId });
  }
  async thumbnail(eventId: string, photoId: string, large: boolean) {
    return JPEG_ADDRESS + (await this.call<string>('thumbnail', { eventId, photoId, large }));
  }
  createFolder(eventId: string, number: string) {
    return this.call<FolderSummary>('create_folder', { eventId, number });
  }
  filePhotos(eventId: string, photoIds: string[], folder: string, typed?: TypedFiling) {
    return this.call<FileOutcome>('file_photos', { eventId, photoIds, folder, ...(typed ? { typed } : {}) });
  }
  fileConfident(eventId: string) {
    return this.call<FileOutcome>('file_confident', { eventId });
  }
  fileSplit(eventId: string, photoId: string, numbers: string[], typed?: TypedFiling) {
    return this.call<FileOutcome>('file_split', { eventId, photoId, numbers, ...(typed ? { typed } : {}) });
  }
  deletePhotos(eventId: string, photoIds: string[]) {
    return this.call<number>('delete_photos', { eventId, photoIds });
  }
  undoLast(eventId: string) {
    return this.call<number>('undo_last', { eventId });
  }
  startSort(eventId: string) {
    return this.call<void>('start_sort', { eventId });
  }
  startOwedSort(eventId: string) {
    return this.call<OwedSortAnswer>('start_owed_sort', { eventId });
  }
  pauseSort() {
    return this.call<void>('pause_sort');
  }
  resumeSort() {
    return this.call<void>('resume_sort');
  }
  sortProgress(eventId: string) {
    return this.call<SortProgress>('sort_progress', { eventId });
  }
  setRoster(eventId: string, roster: string) {
    return this.call<RosterAnswer>('set_roster', { eventId, roster });
  }
  setWatch(eventId: string, path: string) {
    return this.call<string>('set_watch', { eventId, path });
  }
  pollWatch(eventId: string) {
    return this.call<ImportSummary>('poll_watch', { eventId });
  }
  async numberCrop(eventId: string, photoId: string, index: number) {
    return JPEG_ADDRESS + (await this.call<string>('number_crop', { eventId, photoId, index }));
  }
  revealFolder(eventId: string, folder: string) {
    return this.call<void>('reveal_folder', { eventId, folder });
  }
  pendingCrash() {
    return this.call<CrashReport | null>('pending_crash');
  }
  recordCrash(message: string, stack: string) {
    return this.call<CrashReport | null>('record_frontend_crash', { message: wellFormed(message), stack: wellFormed(stack) });
  }
  sendCrash(note: string) {
    return this.call<void>('send_crash', { note });
  }
  discardCrash() {
    return this.call<void>('discard_crash');
  }
  noteTypedFiling(filing: TypedFiling) {
    return this.call<void>('note_typed_filing', { filing });
  }
  typedFilingTold(key: string) {
    return this.call<void>('typed_filing_told', { key });
  }
  unmadeFilings(page: string) {
    return this.call<UnmadeFiling[]>('unmade_filings', { page });
  }
  recognitionSharing() {
    return this.call<boolean>('recognition_sharing');
  }
  setRecognitionSharing(enabled: boolean) {
    return this.call<void>('set_recognition_sharing', { enabled });
  }

  async pickDirectory(title: string = DEFAULT_DIRECTORY_TITLE) {
    const answer = await this.dialog({ directory: true, multiple: false, title, filters: [] });
    return typeof answer === 'string' ? answer : null;
  }
  async pickFiles() {
    const answer = await this.dialog({
      directory: false,
      multiple: true,
      title: 'Import photos',
      filters: [{ name: 'Photos', extensions: [...PHOTO_EXTENSIONS] }],
    });
    if (typeof answer === 'string') return [answer];
    // An empty list means nothing was picked, the same as a cancelled dialog.
    return Array.isArray(answer) && answer.length > 0 ? answer : null;
  }
  async pickFolderImport() {
    const answer = await this.dialog({ directory: true, multiple: false, title: 'Import a folder of photos', filters: [] });
    return typeof answer === 'string' ? [answer] : null;
  }
}
