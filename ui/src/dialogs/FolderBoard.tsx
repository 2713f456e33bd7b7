import type { FolderSummary } from '../backend';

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

/**
 * "All folders": one card per folder.
 *
 * Placeholder: plain cards that open their folder. Still to come: the cover
 * thumbnails and the cards as drop targets (see `droppedIds` in
 * src/workspace/drag.ts).
 */
export function FolderBoard({ folders, dropTarget, onOpen }: FolderBoardProps) {
  if (folders.length === 0) return <p className="empty">No folders match that search.</p>;
  return (
    <div className="folder-board">
      {folders.map((folder) => (
        <button
          key={folder.name}
          type="button"
          className={folder.name === dropTarget ? 'folder-card drop' : 'folder-card'}
          onClick={() => onOpen(folder.name)}
        >
          <span className="folder-card-meta">
            <strong>{folder.name}</strong> <small>{folder.count}</small>
          </span>
        </button>
      ))}
    </div>
  );
}
