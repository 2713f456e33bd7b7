// Keeping the photo under review in step with the visible photos of "Unsorted".
import type { PhotoView } from '../backend';
import type { ReviewPhoto } from './state';

export interface ReviewChoice {
  lookalikeIds: string[];
  review: ReviewPhoto;
}

/**
 * Drops lookalike ids that are no longer visible; remembers the position of a
 * visible review photo and the order of the visible photos around it; otherwise
 * moves the review to the first photo after it in that order that is still
 * visible, else the last one before it that is, else the photo now at the
 * remembered position (the last one past the end), none when nothing is visible.
 * So when the current photo is filed, the review goes on with the photo that
 * followed it, even when the filing took the photos between them away as well.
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
    next = { id: review.id, position: at, order: sameIds(review.order, ids) ? review.order : ids };
  } else if (ids.length === 0) {
    next = { ...review, id: null };
  } else {
    next = { ...review, id: followingPhoto(review, shown) ?? ids[Math.min(review.position, ids.length - 1)]! };
  }
  const reviewChanged = next.id !== review.id || next.position !== review.position || next.order !== review.order;
  if (!lookalikesChanged && !reviewChanged) return null;
  return { lookalikeIds: lookalikesChanged ? keptLookalikes : [...lookalikeIds], review: next };
}

/** The first photo after the review photo in its remembered order that is shown, else the last one before it. */
function followingPhoto(review: ReviewPhoto, shown: ReadonlySet<string>): string | undefined {
  const from = review.id === null ? -1 : review.order.indexOf(review.id);
  if (from < 0) return undefined;
  for (let i = from + 1; i < review.order.length; i++) if (shown.has(review.order[i]!)) return review.order[i];
  for (let i = from - 1; i >= 0; i--) if (shown.has(review.order[i]!)) return review.order[i];
  return undefined;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
