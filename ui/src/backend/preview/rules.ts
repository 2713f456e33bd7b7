// The browser preview's own demonstration rules: event summaries, folder order,
// bursts, filing, undo and the start list. Pure functions over the store's
// records; the filing functions change the catalog they are given in place and
// throw the failure text (a plain string) without changing anything.
import { normalizeNumber } from '../../lib/numbers';
import type { EventSummary, FileOutcome, FolderSummary, PhotoView } from '../types';
import { REJECTED, UNSORTED } from './store';
import type { PreviewCatalog, PreviewPhoto, StoredEvent } from './store';

/** A suggestion at least this strong is filed by "File confident". */
export const CONFIDENT_SCORE = 0.82;
/** After a filing by hand, unsorted photos suggested this strongly follow it. */
export const REMATCH_SCORE = 0.86;
/** Longest gap between two photos of one burst, in seconds. */
export const BURST_GAP_SECONDS = 2;
/** How many recently used numbers are kept. */
export const RECENT_LIMIT = 8;

export const ENTER_NUMBER = 'Enter a competition number.';
export const ENTER_NUMBER_UP_TO_4 = 'Enter a competition number up to 4 digits.';
export const PHOTO_NOT_FOUND = 'Photo not found';
export const NOTHING_TO_UNDO = 'Nothing to undo.';
export const TWO_NUMBERS = 'Choose at least two competition numbers.';
export const NO_CONFIDENT = 'No confident suggestions to file.';

/** Sort position of a folder: "Unsorted", "Rejected", numbers by value, then other names. */
export function folderRank(name: string): number {
  if (name === UNSORTED) return -2;
  if (name === REJECTED) return -1;
  const value = name.trim() === '' ? NaN : Number(name);
  return Number.isFinite(value) ? value : 10000;
}

function byText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareFolders(a: string, b: string): number {
  return folderRank(a) - folderRank(b) || byText(a, b);
}

/**
 * Seconds since 1970 of a capture text: "YYYY:MM:DD HH:MM:SS" (read as UTC) when
 * the text has at least 19 characters and ":" as its fifth, else whatever the
 * browser's date reading makes of it; null when it has no time.
 */
export function captureSeconds(capturedAt: string): number | null {
  if (capturedAt.length >= 19 && capturedAt[4] === ':') {
    const m = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})/.exec(capturedAt);
    if (!m) return null;
    const [year, month, day, hour, minute, second] = m.slice(1).map(Number) as [number, number, number, number, number, number];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
    return Date.UTC(year, month - 1, day, hour, minute, second) / 1000;
  }
  const ms = Date.parse(capturedAt);
  return Number.isNaN(ms) ? null : ms / 1000;
}

function byCapture(a: PhotoView, b: PhotoView): number {
  return byText(a.capturedAt, b.capturedAt) || byText(a.fileName, b.fileName);
}

/**
 * The photos in capture order (capture text, then file name) with their burst
 * fields set: a burst is a run of photos each at most 2 seconds after the one
 * before; a photo without a time stands alone. `nearDuplicate` is kept as stored.
 * The photos given are not changed.
 */
export function groupBursts<T extends PhotoView>(photos: readonly T[]): T[] {
  const sorted = photos.map((photo) => ({ ...photo })).sort(byCapture);
  const times = sorted.map((photo) => captureSeconds(photo.capturedAt));
  let start = 0;
  let burst = 0;
  for (let i = 0; i <= sorted.length; i++) {
    const previous = times[i - 1];
    const current = times[i];
    const joins =
      i > 0 && i < sorted.length && previous != null && current != null && current - previous <= BURST_GAP_SECONDS;
    if (i > 0 && !joins) {
      burst += 1;
      for (let k = start; k < i; k++) {
        const photo = sorted[k]!;
        photo.burstId = burst;
        photo.burstIndex = k - start + 1;
        photo.burstSize = i - start;
      }
      start = i;
    }
  }
  return sorted;
}

/** A photo as the screens get it: without the images and the estimate mark. */
export function photoView(photo: PreviewPhoto): PhotoView {
  const { thumb: _thumb, cropImages: _crops, qualityReady: _ready, ...view } = photo;
  return view;
}

/** The event's summary: the stored record with its counts taken from the catalog when there is one. */
export function summarize(record: StoredEvent, catalog: PreviewCatalog | undefined): EventSummary {
  const summary: EventSummary = { ...record, roster: [], recent: [], watchPath: '', folderMissing: false };
  if (!catalog) return summary;
  const photos = catalog.photos;
  const filed = new Set<string>();
  for (const entry of catalog.roster) {
    const number = normalizeNumber(entry);
    if (number !== null && photos.some((photo) => photo.folders.includes(number))) filed.add(number);
  }
  let last = '';
  for (const photo of photos) if (photo.importedAt > last) last = photo.importedAt;
  return {
    ...summary,
    photoCount: photos.length,
    unsortedCount: photos.filter((photo) => photo.folders.includes(UNSORTED)).length,
    autoCount: photos.filter((photo) => photo.placement === 'auto').length,
    manualCount: photos.filter((photo) => photo.placement === 'manual').length,
    folderCount: catalog.folders.filter((name) => name !== UNSORTED && name !== REJECTED).length,
    rosterFiled: filed.size,
    lastImportedAt: last,
    roster: [...catalog.roster],
    recent: [...catalog.recent],
    watchPath: catalog.watchPath,
  };
}

/** The catalog's folders ("Unsorted" added when missing) in display order, with counts and covers. */
export function folderSummaries(catalog: PreviewCatalog): FolderSummary[] {
  const names = [...new Set([UNSORTED, ...catalog.folders])].sort(compareFolders);
  return names.map((name) => {
    const held = catalog.photos.filter((photo) => photo.folders.includes(name));
    const cover = [...held].sort(byCapture)[0];
    return { name, count: held.length, coverId: cover ? cover.id : null };
  });
}

function addFolder(catalog: PreviewCatalog, name: string): void {
  if (!catalog.folders.includes(name)) catalog.folders.push(name);
}

/** `recent` with `number` in front, without repeats, at most 8. */
export function withRecent(recent: readonly string[], number: string): string[] {
  return [number, ...recent.filter((entry) => entry !== number)].slice(0, RECENT_LIMIT);
}

function fileIntoNumber(photo: PreviewPhoto, number: string, placement: 'manual' | 'auto', alone: boolean): void {
  photo.folders = alone
    ? [number]
    : [...photo.folders.filter((name) => name !== UNSORTED && name !== REJECTED && name !== number), number];
  photo.placement = placement;
  photo.suggestions = [];
  photo.holdReason = '';
}

function photosByIds(catalog: PreviewCatalog, ids: readonly string[]): PreviewPhoto[] {
  const seen = new Set<string>();
  const found: PreviewPhoto[] = [];
  for (const id of ids) {
    if (seen.has(id)) continue;
    seen.add(id);
    const photo = catalog.photos.find((candidate) => candidate.id === id);
    if (photo) found.push(photo);
  }
  return found;
}

/** "Moved 1 photo" or "Moved {n} photos". */
export function movedPart(moved: number): string {
  return moved === 1 ? 'Moved 1 photo' : `Moved ${moved} photos`;
}

/** The message of a filing by hand into `target` ("Unsorted", "Rejected" or a number). */
export function filingMessage(target: string, moved: number, rematched: number, similar: number): string {
  if (target === REJECTED) return moved === 1 ? 'Set aside 1 photo.' : `Set aside ${moved} photos.`;
  if (target === UNSORTED) return `${movedPart(moved)} back to Unsorted.`;
  const body =
    rematched > 0
      ? `${movedPart(moved)} to ${target}. Matched ${rematched} more that already had a scan.`
      : `${movedPart(moved)} to ${target}. Their look is saved for the next sort.`;
  if (similar === 1) return `${body} 1 more looks like ${target}.`;
  if (similar > 1) return `${body} ${similar} more look like ${target}.`;
  return body;
}

function firstSuggestion(photo: PreviewPhoto) {
  return photo.suggestions[0];
}

/**
 * Files the listed photos (unknown ids skipped, repeats once) into "Unsorted",
 * "Rejected" or a number folder; a number filing then rematches the unsorted
 * photos suggested for that number strongly enough.
 */
export function filePhotosIn(catalog: PreviewCatalog, ids: readonly string[], folder: string): FileOutcome {
  const target = folder === UNSORTED || folder === REJECTED ? folder : normalizeNumber(folder);
  if (target === null) throw ENTER_NUMBER;
  const isNumber = target !== UNSORTED && target !== REJECTED;
  if (isNumber || target === REJECTED) addFolder(catalog, target);
  const moving = photosByIds(catalog, ids);
  for (const photo of moving) {
    if (target === UNSORTED) {
      photo.folders = [UNSORTED];
      photo.placement = 'unsorted';
    } else if (target === REJECTED) {
      photo.folders = [REJECTED];
      photo.placement = 'rejected';
    } else {
      fileIntoNumber(photo, target, 'manual', false);
      catalog.recent = withRecent(catalog.recent, target);
    }
  }
  const rematched: PreviewPhoto[] = [];
  const similar: string[] = [];
  if (isNumber) {
    for (const photo of catalog.photos) {
      const top = firstSuggestion(photo);
      if (!photo.folders.includes(UNSORTED) || photo.placement === 'manual' || !top || top.number !== target) continue;
      if (top.score >= REMATCH_SCORE) rematched.push(photo);
    }
    for (const photo of rematched) fileIntoNumber(photo, target, 'auto', true);
    for (const photo of catalog.photos) {
      if (photo.folders.includes(UNSORTED) && firstSuggestion(photo)?.number === target) similar.push(photo.id);
    }
  }
  catalog.undoIds = [...moving, ...rematched].map((photo) => photo.id);
  return {
    filed: moving.length,
    rematched: rematched.length,
    similar,
    message: filingMessage(target, moving.length, rematched.length, similar.length),
  };
}

/** Files every unsorted photo whose first suggestion reaches 0.82 into that number alone. */
export function fileConfidentIn(catalog: PreviewCatalog): FileOutcome {
  const chosen: Array<[PreviewPhoto, string]> = [];
  for (const photo of catalog.photos) {
    const top = firstSuggestion(photo);
    const number = top ? normalizeNumber(top.number) : null;
    const strength = top && typeof top.score === 'number' ? top.score : 0;
    if (photo.folders.includes(UNSORTED) && number !== null && strength >= CONFIDENT_SCORE) chosen.push([photo, number]);
  }
  if (chosen.length === 0) return { filed: 0, rematched: 0, similar: [], message: NO_CONFIDENT };
  for (const [photo, number] of chosen) {
    addFolder(catalog, number);
    fileIntoNumber(photo, number, 'manual', true);
    catalog.recent = withRecent(catalog.recent, number);
  }
  catalog.undoIds = chosen.map(([photo]) => photo.id);
  return {
    filed: chosen.length,
    rematched: 0,
    similar: [],
    message: `Filed ${chosen.length} photos from confident suggestions.`,
  };
}

/** Files one photo into the folders of two or more numbers (normalised, invalid ones and repeats dropped). */
export function fileSplitIn(catalog: PreviewCatalog, photoId: string, numbers: readonly string[]): FileOutcome {
  const photo = catalog.photos.find((candidate) => candidate.id === photoId);
  if (!photo) throw PHOTO_NOT_FOUND;
  const valid: string[] = [];
  for (const entry of numbers) {
    const number = normalizeNumber(entry);
    if (number !== null && !valid.includes(number)) valid.push(number);
  }
  if (valid.length < 2) throw TWO_NUMBERS;
  for (const number of valid) addFolder(catalog, number);
  photo.folders = [...valid];
  photo.placement = 'manual';
  photo.suggestions = [];
  catalog.undoIds = [photo.id];
  catalog.recent = [...[...valid].reverse(), ...catalog.recent.filter((entry) => !valid.includes(entry))].slice(
    0,
    RECENT_LIMIT,
  );
  return { filed: 1, rematched: 0, similar: [], message: `Filed the photo into ${valid.join(' and ')}.` };
}

/** Puts the photos of the last filing back into "Unsorted"; answers how many. */
export function undoIn(catalog: PreviewCatalog): number {
  if (catalog.undoIds.length === 0) throw NOTHING_TO_UNDO;
  const back = photosByIds(catalog, catalog.undoIds);
  for (const photo of back) {
    photo.folders = [UNSORTED];
    photo.placement = 'unsorted';
  }
  catalog.undoIds = [];
  return back.length;
}

/** Removes the listed photos; answers how many were removed. */
export function deleteIn(catalog: PreviewCatalog, ids: readonly string[]): number {
  const doomed = new Set(ids);
  const before = catalog.photos.length;
  catalog.photos = catalog.photos.filter((photo) => !doomed.has(photo.id));
  return before - catalog.photos.length;
}

/** The start list from the text as typed: split at blanks and commas, normalised, valid and once each, by value. */
export function parseRoster(typed: string): string[] {
  const numbers: string[] = [];
  for (const piece of typed.split(/[\s,]+/)) {
    const number = normalizeNumber(piece);
    if (number !== null && !numbers.includes(number)) numbers.push(number);
  }
  return numbers.sort((a, b) => Number(a) - Number(b));
}
