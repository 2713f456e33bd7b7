import type { PhotoView } from '../backend';

export interface PhotoPreviewProps {
  eventId: string;
  photo: PhotoView;
  onClose: () => void;
  /** Moves this photo to the typed target (a number, "Unsorted" or "Rejected"). */
  onMove: (target: string) => void;
  /** Deletes this photo after the confirmation box. */
  onDelete: () => void;
}

/**
 * The large view of one photo of the grid. The arrow keys, Delete and Escape act
 * through the workspace's key listener.
 *
 * Placeholder: the close button and the file name. Still to come: the large
 * image, the quality pills, the folders line, the move buttons and form (field id
 * "preview-number") and "Delete from event".
 */
export function PhotoPreview({ photo, onClose }: PhotoPreviewProps) {
  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div className="preview" role="dialog" aria-modal="true" aria-label={photo.fileName} onClick={(e) => e.stopPropagation()}>
        <div className="preview-side">
          <button type="button" className="text-button" onClick={onClose}>
            Close
          </button>
          <h2>{photo.fileName}</h2>
        </div>
      </div>
    </div>
  );
}
