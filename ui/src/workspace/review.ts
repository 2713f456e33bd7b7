// Keeping the photo under review in step with the visible photos of "Unsorted".
import type { PhotoView } from '../backend';
import type { ReviewPhoto } from './state';

export interface ReviewChoice {
  lookalikeIds: string[];
  review: ReviewPhoto;
}

/**
 * Drops lookalike ids that are no longer visible; remembers the position of a
 * visible review photo; otherwise moves the review to the photo now at the
 * remembered position (the last one past the end, none when nothing is visible).
 * So when the current photo is filed, the one that moved up becomes current.
 * Returns null when nothing changes.
 */
export function chooseReviewPhoto(
  visible: readonly PhotoView[],
  lookalikeIds: readonly string[],
  review: ReviewPhoto,
): ReviewChoice | null {
  const ids = visible.map((photo) => photo.id);
  const shown = new Set(ids);
  const keptLookalikes = lookalikeIds.filter((id) => shown.has(id));
  const lookalikesChanged = keptLookalikes.length !== lookalikeIds.length;

  let next: ReviewPhoto;
  const at = review.id === null ? -1 : ids.indexOf(review.id);
  if (at >= 0) {
    next = { id: review.id, position: at };
  } else if (ids.length === 0) {
    next = { id: null, position: review.position };
  } else {
    const position = Math.min(review.position, ids.length - 1);
    next = { id: ids[position]!, position: review.position };
  }
  const reviewChanged = next.id !== review.id || next.position !== review.position;
  if (!lookalikesChanged && !reviewChanged) return null;
  return { lookalikeIds: lookalikesChanged ? keptLookalikes : [...lookalikeIds], review: next };
}
