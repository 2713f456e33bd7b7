// The photo filters of the workspace's filter row and the photos they leave visible.
import type { PhotoView } from '../backend';

export type PhotoFilterId = 'blurry' | 'similar' | 'bursts' | 'number' | 'dark' | 'blown';

export interface PhotoFilter {
  id: PhotoFilterId;
  label: string;
  /** Applies only while "Unsorted" is the selected folder. */
  unsortedOnly: boolean;
  /** True when the photo passes this filter. */
  test: (photo: PhotoView) => boolean;
}

export const UNSORTED = 'Unsorted';
export const REJECTED = 'Rejected';

/** The six filters in display order. */
export const PhotoFilters: readonly PhotoFilter[] = [
  { id: 'blurry', label: 'May be blurry', unsortedOnly: false, test: (photo) => photo.blurry === true },
  { id: 'similar', label: 'Similar', unsortedOnly: false, test: (photo) => photo.nearDuplicate === true },
  { id: 'bursts', label: 'Bursts', unsortedOnly: false, test: (photo) => photo.burstSize > 1 },
  { id: 'number', label: 'No number', unsortedOnly: true, test: (photo) => readWithoutNumber(photo) },
  { id: 'dark', label: 'Dark', unsortedOnly: false, test: (photo) => photo.dark === true },
  { id: 'blown', label: 'Blown', unsortedOnly: false, test: (photo) => photo.blown === true },
];

/**
 * True when the engine has read the photo and offers no number for it. A photo
 * the engine read and did not file always has its hold reason ("No number
 * found.", "Read 12, but not clearly enough to file.", ...); one not read yet
 * has none, and is not a photo without a number.
 */
function readWithoutNumber(photo: PhotoView): boolean {
  return (photo.holdReason ?? '') !== '' && (photo.suggestions ?? []).length === 0;
}

/** The filters shown for a folder: all of them, "No number" only in "Unsorted". */
export function filtersFor(selectedFolder: string): PhotoFilter[] {
  return PhotoFilters.filter((filter) => !filter.unsortedOnly || selectedFolder === UNSORTED);
}

/** The active filters that apply to the selected folder, in display order. */
export function applicableFilters(active: readonly PhotoFilterId[], selectedFolder: string): PhotoFilter[] {
  return filtersFor(selectedFolder).filter((filter) => active.includes(filter.id));
}

/** The loaded photos that pass every applicable filter, in loaded order. */
export function visiblePhotos(
  photos: readonly PhotoView[],
  active: readonly PhotoFilterId[],
  selectedFolder: string,
): PhotoView[] {
  const applied = applicableFilters(active, selectedFolder);
  if (applied.length === 0) return [...photos];
  return photos.filter((photo) => applied.every((filter) => filter.test(photo)));
}

/** How many loaded photos pass one filter on its own (the count on its chip). */
export function filterCount(photos: readonly PhotoView[], filter: PhotoFilter): number {
  let count = 0;
  for (const photo of photos) if (filter.test(photo)) count += 1;
  return count;
}

/** Adds the filter to the active ones, or removes it when it is active. */
export function toggleFilter(active: readonly PhotoFilterId[], id: PhotoFilterId): PhotoFilterId[] {
  return active.includes(id) ? active.filter((other) => other !== id) : [...active, id];
}
