import type { DragEvent } from 'react';
import type { FolderSummary } from '../backend';
import { useShownImage } from '../lib/images';
import { dropPhotoIds, endCardDrag, isCardDrag } from '../workspace/drag';
import '../styles/dialogs.css';

export interface FolderBoardProps {
  eventId: string;
  /** The folders to show, already narrowed by the number search. */
  folders: FolderSummary[];
  /** The folder under a drag, highlighted. */
  dropTarget: string | null;
  onOpen: (name: string) => void;
  /** A drag entered (a name) or left (null) a card. */
  onDragOver: (name: string | null) => void;
  /** Photo ids dropped on a card (empty: file the selection). */
  onDrop: (name: string, ids: string[]) => void;
}

export const NO_FOLDERS_MATCH = 'No folders match that search.';

/** "All folders": one card per folder, each a drop target for photos. */
export function FolderBoard({ eventId, folders, dropTarget, onOpen, onDragOver, onDrop }: FolderBoardProps) {
  if (folders.length === 0) return <p className="empty">{NO_FOLDERS_MATCH}</p>;
  return (
    <div className="folder-board">
      {folders.map((folder) => (
        <FolderCard
          key={folder.name}
          eventId={eventId}
          folder={folder}
          dropTarget={dropTarget}
          onOpen={onOpen}
          onDragOver={onDragOver}
          onDrop={onDrop}
        />
      ))}
    </div>
  );
}

interface FolderCardProps extends Omit<FolderBoardProps, 'folders'> {
  folder: FolderSummary;
}

function FolderCard({ eventId, folder, dropTarget, onOpen, onDragOver, onDrop }: FolderCardProps) {
  const name = folder.name;
  const dragOver = (e: DragEvent<HTMLButtonElement>) => {
    // Always taken, so nothing dragged in from elsewhere opens in the window;
    // only a card drag of this page may drop here.
    e.preventDefault();
    const ours = isCardDrag(e.dataTransfer);
    e.dataTransfer.dropEffect = ours ? 'copy' : 'none';
    if (ours && dropTarget !== name) onDragOver(name);
  };
  const dragLeave = (e: DragEvent<HTMLButtonElement>) => {
    const into = e.relatedTarget;
    if (into instanceof Node && e.currentTarget.contains(into)) return;
    if (dropTarget === name) onDragOver(null);
  };
  const drop = (e: DragEvent<HTMLButtonElement>) => {
    e.preventDefault();
    const ids = dropPhotoIds(e.dataTransfer);
    endCardDrag();
    if (ids !== null) onDrop(name, ids);
    else if (dropTarget !== null) onDragOver(null);
  };
  return (
    <button
      type="button"
      className={name === dropTarget ? 'folder-card drop' : 'folder-card'}
      onClick={() => onOpen(name)}
      onDragOver={dragOver}
      onDragLeave={dragLeave}
      onDrop={drop}
    >
      <FolderCover eventId={eventId} photoId={folder.coverId} />
      <span className="folder-card-meta">
        <strong>{name}</strong> <small>{folder.count}</small>
      </span>
    </button>
  );
}

export interface FolderCoverProps {
  eventId: string;
  photoId: string | null;
}

/** A folder's cover photo; "Empty" for a folder without photos. */
export function FolderCover({ eventId, photoId }: FolderCoverProps) {
  const image = useShownImage(photoId === null ? null : { kind: 'thumbnail', eventId, photoId, large: false });
  if (photoId === null) return <span className="folder-cover empty-cover">Empty</span>;
  if (image.src === null) return <span className="folder-cover empty-cover" />;
  return <img className="folder-cover" src={image.src} alt="" draggable={false} onError={image.onError} />;
}
