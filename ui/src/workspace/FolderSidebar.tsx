import type { FormEvent } from 'react';
import { normalizeNumber } from '../lib/numbers';
import { matchingFolders } from './state';
import type { Workspace } from './useWorkspace';

export interface FolderSidebarProps {
  workspace: Workspace;
}

/**
 * The folders of the event on the left of the workspace.
 *
 * Placeholder: the head, the number search (opening an existing folder) and the
 * folder list. Still to come: creating a folder from the search, the recent
 * numbers, drop targets on the rows, the add form and the start list (which
 * reads and writes `state.rosterText`, `state.newFolderText`, `state.dropTarget`
 * and calls `actions.dropOn`, `actions.runBusy`, `actions.reload`).
 */
export function FolderSidebar({ workspace }: FolderSidebarProps) {
  const { state, actions, update } = workspace;

  const search = (e: FormEvent) => {
    e.preventDefault();
    const number = normalizeNumber(state.searchText);
    if (number === null) return;
    if (state.folders.some((folder) => folder.name === number)) {
      update({ searchText: '' });
      void actions.openFolder(number);
    }
  };

  return (
    <aside className="sidebar">
      <div className="sidebar-head">
        <h2>Folders</h2>
        <div className="sidebar-actions">
          <button
            type="button"
            className={state.boardShown ? 'text-button active' : 'text-button'}
            onClick={() => update({ boardShown: true })}
          >
            All folders
          </button>
          <button type="button" className="text-button" onClick={() => void actions.revealFolder(state.selectedFolder)}>
            Show folder
          </button>
        </div>
      </div>
      <form className="folder-search" onSubmit={search}>
        <input
          type="text"
          aria-label="Find a number"
          inputMode="numeric"
          placeholder="Jump to number"
          value={state.searchText}
          onChange={(e) => update({ searchText: e.target.value })}
        />
      </form>
      <ul className="folder-list">
        {matchingFolders(state.folders, state.searchText).map((folder) => (
          <li
            key={folder.name}
            className={
              'folder' +
              (folder.name === state.selectedFolder && !state.boardShown ? ' active' : '') +
              (folder.name === state.dropTarget ? ' drop' : '')
            }
          >
            <button type="button" className="folder-name" onClick={() => void actions.openFolder(folder.name)}>
              {folder.name} <small>{folder.count}</small>
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}
