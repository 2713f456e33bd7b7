import type { FolderSummary } from '../backend';
import { finishSummary } from './reviewModel';

export interface FinishPanelProps {
  folders: FolderSummary[];
  onOpenFolder: (name: string) => void;
  /** Opens the event folder in the file explorer. */
  onShowEventFolder: () => void;
}

/** Where the photos went, once "Unsorted" is empty. */
export function FinishPanel({ folders, onOpenFolder, onShowEventFolder }: FinishPanelProps) {
  const { numbers, line } = finishSummary(folders);
  return (
    <div className="finish">
      <p className="eyebrow">Unsorted is clear</p>
      <h2>This card is filed.</h2>
      <p>{line}</p>
      <div className="finish-list">
        {numbers.map((folder) => (
          <button key={folder.name} type="button" onClick={() => onOpenFolder(folder.name)}>
            {folder.name} <small>{folder.count}</small>
          </button>
        ))}
      </div>
      <button type="button" className="primary" onClick={onShowEventFolder}>
        Show event folder
      </button>
    </div>
  );
}
