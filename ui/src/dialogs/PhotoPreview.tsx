import { useState } from 'react';
import type { FormEvent } from 'react';
import type { PhotoView } from '../backend';
import { LargeThumb } from '../components/PhotoThumbs';
import { QualityPills } from '../components/QualityPills';
import '../styles/dialogs.css';

export interface PhotoPreviewProps {
  eventId: string;
  photo: PhotoView;
  onClose: () => void;
  /** Moves this photo to the typed target (a number, "Unsorted" or "Rejected"). */
  onMove: (target: string) => void;
  /** Deletes this photo after the confirmation box. */
  onDelete: () => void;
}

export const PREVIEW_NOTE = 'Arrow keys move through this folder. Delete removes this photo. Escape closes the preview.';

/** "In " and the photo's folders, or "no folder". */
export function foldersLine(folders: readonly string[]): string {
  return `In ${folders.length > 0 ? folders.join(', ') : 'no folder'}`;
}

/**
 * The large view of one photo of the grid, with moving and deleting. The arrow
 * keys, Delete and Escape act through the workspace's key listener. The move
 * text stays when the preview moves on to another photo.
 */
export function PhotoPreview({ eventId, photo, onClose, onMove, onDelete }: PhotoPreviewProps) {
  const [moveText, setMoveText] = useState('');

  const submit = (e: FormEvent) => {
    e.preventDefault();
    onMove(moveText);
  };

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div className="preview" role="dialog" aria-modal="true" aria-label={photo.fileName} onClick={(e) => e.stopPropagation()}>
        <div className="preview-frame">
          <LargeThumb eventId={eventId} photo={photo} opening="Opening preview…" openingClass="preview-opening" />
        </div>
        <div className="preview-side">
          <button type="button" className="text-button" onClick={onClose}>
            Close
          </button>
          <h2>{photo.fileName}</h2>
          <QualityPills photo={photo} overCard={false} />
          <p className="quiet">{foldersLine(photo.folders)}</p>
          {photo.suggestions.length > 0 && (
            <div className="suggestions" role="group" aria-label="Suggestions">
              {photo.suggestions.map((suggestion, index) => (
                <button key={`${index}-${suggestion.number}`} type="button" onClick={() => onMove(suggestion.number)}>
                  Move to {suggestion.number}
                </button>
              ))}
            </div>
          )}
          <form className="preview-move" onSubmit={submit}>
            <label htmlFor="preview-number">Move to number</label>
            <div className="key-row">
              <input
                id="preview-number"
                type="text"
                inputMode="numeric"
                autoComplete="off"
                value={moveText}
                onChange={(e) => setMoveText(e.target.value)}
              />
              <button type="submit" className="primary">
                Move
              </button>
            </div>
          </form>
          <button type="button" onClick={onDelete}>
            Delete from event
          </button>
          <p className="quiet">{PREVIEW_NOTE}</p>
        </div>
      </div>
    </div>
  );
}
