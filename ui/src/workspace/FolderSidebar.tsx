import type { DragEvent, FormEvent } from 'react';
import { useBackend } from '../backend';
import { normalizeNumber } from '../lib/numbers';
import { dropPhotoIds, endCardDrag, isCardDrag } from './drag';
import { matchingFolders, rosterAnswer, withNotRemoved } from './state';
import type { Workspace } from './useWorkspace';
import '../styles/sidebar.css';

export interface FolderSidebarProps {
  workspace: Workspace;
}

/** The add form's refusal of a text that is no competition number. */
export const ENTER_NUMBER_UP_TO_4 = 'Enter a competition number up to 4 digits.';

/**
 * The folders of the event on the left of the workspace: the number search,
 * the recent numbers, the folder list (each row a drop target for photos), the
 * add form and the start list.
 */
export function FolderSidebar({ workspace }: FolderSidebarProps) {
  const backend = useBackend();
  const { eventId, state, actions, update } = workspace;

  /** Opens the folder of a number, creating it first when the event has none of that name. */
  const openNumber = async (number: string, created: () => void) => {
    try {
      if (!state.folders.some((folder) => folder.name === number)) await backend.createFolder(eventId, number);
    } catch (failure) {
      actions.showFailure(failure);
      return;
    }
    created();
    await actions.openFolder(number);
  };

  const search = (e: FormEvent) => {
    e.preventDefault();
    const number = normalizeNumber(state.searchText);
    if (number === null) return;
    void openNumber(number, () => update({ searchText: '' }));
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    const number = normalizeNumber(state.newFolderText);
    if (number === null) {
      update({ banner: ENTER_NUMBER_UP_TO_4 });
      return;
    }
    try {
      await backend.createFolder(eventId, number);
    } catch (failure) {
      actions.showFailure(failure);
      return;
    }
    await actions.openFolder(number);
    update({ newFolderText: '' });
  };

  const saveRoster = async (text: string) => {
    try {
      const stored = rosterAnswer(await backend.setRoster(eventId, text));
      update({ rosterText: stored.roster.join(', ') });
      if (stored.notRemoved.length > 0) update({ banner: withNotRemoved(null, stored.notRemoved) });
      await actions.reload();
    } catch (failure) {
      actions.showFailure(failure);
    }
  };

  const dragOver = (name: string) => (e: DragEvent) => {
    // Always taken, so nothing dragged in from elsewhere opens in the window;
    // only a card drag of this page may drop here.
    e.preventDefault();
    const ours = isCardDrag(e.dataTransfer);
    e.dataTransfer.dropEffect = ours ? 'copy' : 'none';
    if (ours && state.dropTarget !== name) update({ dropTarget: name });
  };
  const dragLeave = (name: string) => () => {
    if (state.dropTarget === name) update({ dropTarget: null });
  };
  const drop = (name: string) => (e: DragEvent) => {
    e.preventDefault();
    update({ dropTarget: null });
    const ids = dropPhotoIds(e.dataTransfer);
    endCardDrag();
    if (ids !== null) void actions.dropOn(name, ids);
  };

  if (state.event?.folderMissing === true) {
    return (
      <aside className="sidebar">
        <div className="sidebar-head">
          <h2>Folders</h2>
        </div>
        <p className="quiet drive-away-note">The folders show again when the drive is connected.</p>
      </aside>
    );
  }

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
      {(state.event?.recent ?? []).length > 0 && (
        <div className="recent-row">
          {(state.event?.recent ?? []).map((number, index) => (
            <button key={`${index}-${number}`} type="button" onClick={() => void actions.openFolder(number)}>
              {number}
            </button>
          ))}
        </div>
      )}
      <ul className="folder-list">
        {matchingFolders(state.folders, state.searchText).map((folder) => (
          <li
            key={folder.name}
            className={
              'folder' +
              (folder.name === state.selectedFolder && !state.boardShown ? ' active' : '') +
              (folder.name === state.dropTarget ? ' drop' : '')
            }
            onDragOver={dragOver(folder.name)}
            onDragLeave={dragLeave(folder.name)}
            onDrop={drop(folder.name)}
          >
            <button type="button" className="folder-name" onClick={() => void actions.openFolder(folder.name)}>
              <span>{folder.name}</span> <small>{folder.count}</small>
            </button>
          </li>
        ))}
      </ul>
      <form className="add-folder" onSubmit={(e) => void add(e)}>
        <input
          type="text"
          aria-label="New number folder"
          inputMode="numeric"
          placeholder="New number"
          value={state.newFolderText}
          onChange={(e) => update({ newFolderText: e.target.value })}
        />
        <button type="submit">Add</button>
      </form>
      <details className="roster">
        <summary>Start list</summary>
        <textarea
          aria-label="Start list"
          placeholder="17, 42, 103"
          value={state.rosterText}
          onChange={(e) => update({ rosterText: e.target.value })}
          onBlur={(e) => void saveRoster(e.target.value)}
        />
        <p className="quiet">Numbers outside this list stay unsorted until you file them yourself.</p>
      </details>
    </aside>
  );
}
