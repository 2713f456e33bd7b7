import { inDesktopShell, useBackend } from '../backend';
import { PreviewImportButtons } from '../backend/preview/PreviewImportButtons';
import { UNSORTED } from './filters';
import { MAX_CELL_WIDTH, MIN_CELL_WIDTH } from './grid';
import type { Workspace } from './useWorkspace';

export interface WorkspaceToolbarProps {
  workspace: Workspace;
}

/** The title of the folder picker of "Watch folder". */
export const WATCH_PICKER_TITLE = 'Watch a folder for new photos';

/**
 * The row of controls above the content: import (in the browser preview its own
 * choosers and "Load sample card"), the filing button, pause and resume, "File
 * confident", "Undo", the watch button, the move form with "Delete", the card
 * size and the count.
 */
export function WorkspaceToolbar({ workspace }: WorkspaceToolbarProps) {
  const backend = useBackend();
  const { eventId, state, visible, actions, update } = workspace;
  const running = state.progress?.running === true;
  const paused = state.progress?.paused === true;
  const inUnsorted = state.selectedFolder === UNSORTED;
  const folderTools = !inUnsorted && !state.boardShown;
  const selectionBlocked = state.busy || running || state.selection.length === 0;

  const importFiles = async () => {
    // A failure of the picker is not caught here: it becomes a front-end crash report.
    const paths = await backend.pickFiles();
    if (paths && paths.length > 0) await actions.importPaths(paths);
  };
  const importFolder = async () => {
    const paths = await backend.pickFolderImport();
    if (paths) await actions.importPaths(paths);
  };

  const watching = (state.event?.watchPath ?? '') !== '';
  const setWatch = async (path: string) => {
    try {
      await backend.setWatch(eventId, path);
      await actions.reload();
    } catch (failure) {
      actions.showFailure(failure);
    }
  };
  const toggleWatch = async () => {
    if (watching) {
      await setWatch('');
      return;
    }
    // A failure of the picker itself is not caught: it becomes a crash report.
    const path = await backend.pickDirectory(WATCH_PICKER_TITLE);
    if (path) await setWatch(path);
  };

  let count: string | null;
  if (state.boardShown) count = 'Open a folder';
  else if (inUnsorted) count = visible.length > 0 ? `${visible.length} left to review` : null;
  else count = state.selection.length > 0 ? `${state.selection.length} selected` : 'Select photos, then Move or Delete';

  return (
    <div className="toolbar">
      {inDesktopShell && (
        <>
          <button type="button" disabled={state.busy} onClick={() => void importFiles()}>
            Import photos
          </button>
          <button type="button" disabled={state.busy} onClick={() => void importFolder()}>
            Import folder
          </button>
        </>
      )}
      {!inDesktopShell && <PreviewImportButtons workspace={workspace} />}
      <button
        type="button"
        className="primary"
        disabled={state.busy || (running && !paused)}
        onClick={() => void actions.startFiling()}
      >
        {running && !paused ? 'Filing' : 'File by number'}
      </button>
      {running && !paused && (
        <button type="button" onClick={() => void actions.pause()}>
          Pause
        </button>
      )}
      {paused && (
        <button type="button" onClick={() => void actions.resume()}>
          Resume
        </button>
      )}
      {inUnsorted && !state.boardShown && (
        <button
          type="button"
          disabled={state.busy || state.photos.length === 0}
          onClick={() => void actions.fileConfident()}
        >
          File confident
        </button>
      )}
      <button type="button" disabled={state.busy} onClick={() => void actions.undo()}>
        Undo
      </button>
      <button type="button" onClick={() => void toggleWatch()}>
        {watching ? 'Stop watching' : 'Watch folder'}
      </button>
      {folderTools && (
        <>
          <form
            className="move-form"
            onSubmit={(e) => {
              e.preventDefault();
              void actions.fileTo(state.moveText);
            }}
          >
            <label htmlFor="move-number">Move selected to</label>
            <input
              id="move-number"
              type="text"
              inputMode="numeric"
              placeholder="42"
              value={state.moveText}
              onChange={(e) => update({ moveText: e.target.value })}
            />
            <button type="submit" disabled={selectionBlocked}>
              Move
            </button>
          </form>
          <button type="button" disabled={selectionBlocked} onClick={() => void actions.confirmDelete()}>
            Delete
          </button>
          <label className="size-slider">
            Size
            <input
              type="range"
              min={MIN_CELL_WIDTH}
              max={MAX_CELL_WIDTH}
              step={1}
              value={state.cellWidth}
              onChange={(e) => update({ cellWidth: Number(e.target.value) })}
            />
          </label>
        </>
      )}
      {count !== null && <span className="selection-count">{count}</span>}
    </div>
  );
}
