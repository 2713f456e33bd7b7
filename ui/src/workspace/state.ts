// The state of one open event's workspace, its value at opening, and the texts
// its actions show.
import type { TypedNote } from '../app/closing';
import type { CountAnswer, EventSummary, FolderSummary, PhotoView, RosterAnswer, SortProgress } from '../backend';
import { PHOTO_EXTENSIONS } from '../backend/desktop';
import type { PhotoFilterId } from './filters';
import { UNSORTED, visiblePhotos } from './filters';
import { trimUnicode } from '../lib/numbers';

/** The rectangle of a rubber-band selection, in window coordinates. */
export interface MarqueeRect {
  x: number;
  y: number;
  x2: number;
  y2: number;
}

/**
 * The photo under review, its remembered position among the visible photos and
 * the order of those photos when it was last among them.
 */
export interface ReviewPhoto {
  id: string | null;
  position: number;
  order: readonly string[];
}

/**
 * A photo of "Unsorted" that the review has sent off (filed, rejected or split):
 * the review passes over it from the moment it is sent. It shows again when its
 * action fails; once answered, it stays hidden until a list loaded after the
 * answer replaces the one it is in.
 */
export interface SentPhoto {
  id: string;
  /** The number of the last reload started before the answer; null until answered. */
  answeredAfter: number | null;
}

/**
 * A typed filing (a number typed in the review, a move, a drop) that failed:
 * its note in the back end's record, which keeps it until the page has shown
 * the failure, and what the user is told of it.
 */
export interface FailedFiling {
  note: TypedNote;
  /** The names of its photos, as the page had them when it was sent. */
  fileNames: string[];
  numbers: string[];
  /** The failure's text. */
  failure: string;
}

export interface WorkspaceState {
  /** The open event, once loaded. */
  event: EventSummary | null;
  /** The event's folders in the back end's display order. */
  folders: FolderSummary[];
  /** The folder the user chose. */
  selectedFolder: string;
  /** The folder whose photos are loaded. */
  loadedFolder: string;
  /** The photos of the loaded folder, in the back end's order. */
  photos: PhotoView[];
  /** Selected photo ids, in the order they were added. */
  selection: string[];
  /** Where a Shift range starts. */
  selectionAnchor: string | null;
  /** The photo shown in the preview dialog. */
  previewId: string | null;
  moveText: string;
  newFolderText: string;
  searchText: string;
  rosterText: string;
  banner: string | null;
  privacyOpen: boolean;
  busy: boolean;
  /** The folder name under a drag, for highlighting. */
  dropTarget: string | null;
  /** The last sort progress received. */
  progress: SortProgress | null;
  marquee: MarqueeRect | null;
  /** The number kept in the review box from one photo to the next. */
  heldNumber: string;
  /** Photos that look like the number just filed (the review's group mode). */
  lookalikeIds: string[];
  review: ReviewPhoto;
  /** Photos the review has sent off, in the order they were sent. */
  sent: SentPhoto[];
  /**
   * What the box offers on a photo whose filing failed: the number typed for
   * it ("" after a reject or a split), never the number held from another.
   */
  dropped: Record<string, string>;
  /** Failed typed filings the notice of numbers not filed shows. */
  notFiled: FailedFiling[];
  /** How many failed typed filings wait for the event to show again, to be told. */
  untoldCount: number;
  boardShown: boolean;
  /** The wished width of a grid card, in pixels (120 to 320). */
  cellWidth: number;
  /** Active filters, in the order they were switched on. */
  activeFilters: PhotoFilterId[];
  focusCheckRunning: boolean;
}

export const DEFAULT_CELL_WIDTH = 176;

export function initialWorkspaceState(): WorkspaceState {
  return {
    event: null,
    folders: [],
    selectedFolder: UNSORTED,
    loadedFolder: UNSORTED,
    photos: [],
    selection: [],
    selectionAnchor: null,
    previewId: null,
    moveText: '',
    newFolderText: '',
    searchText: '',
    rosterText: '',
    banner: null,
    privacyOpen: false,
    busy: false,
    dropTarget: null,
    progress: null,
    marquee: null,
    heldNumber: '',
    lookalikeIds: [],
    review: { id: null, position: 0, order: [] },
    sent: [],
    dropped: {},
    notFiled: [],
    untoldCount: 0,
    boardShown: false,
    cellWidth: DEFAULT_CELL_WIDTH,
    activeFilters: [],
    focusCheckRunning: false,
  };
}

/**
 * The loaded photos that pass the applicable filters, in loaded order; in
 * "Unsorted" without those the review has sent off.
 */
export function shownPhotos(
  state: Pick<WorkspaceState, 'photos' | 'activeFilters' | 'selectedFolder' | 'loadedFolder' | 'sent'>,
): PhotoView[] {
  const passing = visiblePhotos(state.photos, state.activeFilters, state.selectedFolder);
  if (state.loadedFolder !== UNSORTED || state.sent.length === 0) return passing;
  const sent = new Set(state.sent.map((photo) => photo.id));
  return passing.filter((photo) => !sent.has(photo.id));
}

/** True when the stored progress says a sort is running. */
export function isRunning(progress: SortProgress | null): boolean {
  return progress?.running === true;
}

/** The ids of `ids` that are among the photos, in the order of `ids`. */
export function keepLoaded(ids: readonly string[], photos: readonly PhotoView[]): string[] {
  const loaded = new Set(photos.map((photo) => photo.id));
  return ids.filter((id) => loaded.has(id));
}

/** The folders whose name contains the search text (trimmed, any case). */
export function matchingFolders(folders: readonly FolderSummary[], search: string): FolderSummary[] {
  const needle = trimUnicode(search).toLowerCase();
  if (needle === '') return [...folders];
  return folders.filter((folder) => folder.name.toLowerCase().includes(needle));
}

/**
 * The counts of an import, then a sentence for each path given that names nothing,
 * and one for each photo whose whole file could not replace its copy.
 */
export function importMessage(
  imported: number,
  skipped: number,
  missing: readonly string[] = [],
  notCompleted: readonly string[] = [],
): string {
  const counts = skipped > 0 ? `Imported ${imported} photos, skipped ${skipped}.` : `Imported ${imported} photos.`;
  return [counts, ...missing.map(notFoundMessage), ...notCompleted.map(notCompletedMessage)].join(' ');
}

/** A copy that stays unfinished (or where it lies), as the back end names it with why. */
export function notCompletedMessage(text: string): string {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

/**
 * A message followed by each copy the answer tells of that stays where it lies;
 * the message as it is when there is none.
 */
export function withNotRemoved(message: string, notRemoved?: readonly string[]): string;
export function withNotRemoved(message: string | null, notRemoved?: readonly string[]): string | null;
export function withNotRemoved(message: string | null, notRemoved: readonly string[] = []): string | null {
  if (notRemoved.length === 0) return message;
  return [message ?? '', ...notRemoved.map(notCompletedMessage)].filter((text) => text !== '').join(' ');
}

/** The start list of a `set_roster` answer, and the copies it tells of. */
export function rosterAnswer(answer: RosterAnswer): { roster: readonly string[]; notRemoved: readonly string[] } {
  return Array.isArray(answer) ? { roster: answer, notRemoved: [] } : answer;
}

/** The count of a delete's or an undo's answer, and the copies it tells of. */
export function countAnswer(answer: CountAnswer): { count: number; notRemoved: readonly string[] } {
  return typeof answer === 'number' ? { count: answer, notRemoved: [] } : answer;
}

/**
 * A path given to an import that names nothing: a photo file when it has a
 * photo extension, else a folder (a card, a folder of photos).
 */
function notFoundMessage(path: string): string {
  const dot = path.lastIndexOf('.');
  const extension = dot > path.lastIndexOf('/') ? path.slice(dot + 1).toLowerCase() : '';
  const what = PHOTO_EXTENSIONS.includes(extension) ? 'file' : 'folder';
  return `The ${what} ${path} cannot be found.`;
}

/** The watch folder names nothing: its card reader or drive was pulled out. */
export function watchFolderMissingMessage(path: string): string {
  return `The watch folder ${path} cannot be found. Is the card reader or drive that holds it connected?`;
}

export function watchImportMessage(imported: number): string {
  return `Imported ${imported} new photos.`;
}

export function deleteQuestion(count: number): string {
  const what = count === 1 ? 'this photo' : `${count} photos`;
  return `Remove ${what} from the event? Copies in the event folder are deleted. The originals you imported stay where they are.`;
}

export function removedMessage(count: number): string {
  return count === 1 ? 'Removed 1 photo.' : `Removed ${count} photos.`;
}

export function putBackMessage(count: number): string {
  return count === 1 ? 'Put 1 photo back in Unsorted.' : `Put ${count} photos back in Unsorted.`;
}

/** While the event's drive is away: the typed numbers that failed meanwhile, listed once it is back. */
export function untoldMessage(count: number): string {
  return count === 1
    ? '1 number typed was not filed: it is listed as soon as the drive is back.'
    : `${count} numbers typed were not filed: they are listed as soon as the drive is back.`;
}

export const ENTER_NUMBER = 'Enter a competition number.';
/** The back end's refusal of a sort while another one runs (of any event). */
export const SORT_ALREADY_RUNNING = 'A sort is already running.';
