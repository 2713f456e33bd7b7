import type { PhotoView } from '../backend';

export interface ReviewPanelProps {
  eventId: string;
  /** The visible photos of "Unsorted", in order. */
  photos: PhotoView[];
  /** The photo to show: the review photo, or in group mode the first lookalike. */
  requestedId: string | null;
  /** The number kept in the box from one photo to the next. */
  heldNumber: string;
  /** Photos that look like the number just filed; not empty in group mode. */
  lookalikeIds: string[];
  onHeldNumber: (text: string) => void;
  /** Makes a photo the one under review. */
  onReviewPhoto: (id: string) => void;
  /** Files photos into a number (the workspace checks the number). */
  onFile: (number: string, ids: string[]) => void;
  /** Files the whole lookalike group into a number. */
  onFileGroup: (number: string, ids: string[]) => void;
  /** Sets photos aside in "Rejected". */
  onReject: (ids: string[]) => void;
  /** Files one photo into several numbers. */
  onSplit: (photoId: string, numbers: string[]) => void;
}

/**
 * The review of "Unsorted", one photo at a time.
 *
 * Placeholder: names the current photo and how many are left. Still to come: the
 * large image, the burst or lookalike strip, the number box (id "review-number")
 * with its keys, the crops, suggestions, split and reject.
 */
export function ReviewPanel({ photos, requestedId }: ReviewPanelProps) {
  const current = photos.find((photo) => photo.id === requestedId) ?? photos[0];
  return (
    <div className="review">
      <div className="review-side">
        <p className="eyebrow">Review</p>
        {current && <h2>{current.fileName}</h2>}
        <p className="quiet">{photos.length} to review</p>
      </div>
    </div>
  );
}
