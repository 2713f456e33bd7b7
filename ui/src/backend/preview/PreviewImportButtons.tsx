// The browser preview's own import controls in the workspace toolbar: the
// browser's file choosers in place of the native pickers, and "Load sample card".
import { useRef } from 'react';
import { useBackend } from '..';
import type { Workspace } from '../../workspace/useWorkspace';
import { asPreview } from '../preview';
import { PHOTO_CHOOSER_ACCEPT } from './files';
import { UNSORTED } from './store';

export interface PreviewImportButtonsProps {
  workspace: Workspace;
}

type Chooser = 'photos' | 'folder';

/** "Import photos", "Import folder" (both disabled while busy) and "Load sample card" (never disabled). */
export function PreviewImportButtons({ workspace }: PreviewImportButtonsProps) {
  const preview = asPreview(useBackend());
  const photosInput = useRef<HTMLInputElement>(null);
  const folderInput = useRef<HTMLInputElement>(null);
  const { eventId, state, actions, update } = workspace;
  if (!preview) return null;

  const importChosen = (files: File[], chooser: Chooser) =>
    actions.runBusy(async () => {
      const summary = await preview.importFiles(eventId, files);
      if (chooser === 'photos') update({ banner: `Imported ${summary.imported} photos.` });
      update({ selectedFolder: UNSORTED });
      await actions.reload(UNSORTED);
    });

  const chosen = (input: HTMLInputElement, chooser: Chooser) => {
    const files = Array.from(input.files ?? []);
    // Reset, so that choosing the same files again is a change too.
    input.value = '';
    if (files.length > 0) void importChosen(files, chooser);
  };

  // A failure here is not caught: it becomes a front-end crash report.
  const loadSampleCard = async () => {
    await preview.loadSampleCard(eventId);
    update({ selectedFolder: UNSORTED });
    await actions.reload(UNSORTED);
  };

  return (
    <>
      <button type="button" disabled={state.busy} onClick={() => photosInput.current?.click()}>
        Import photos
      </button>
      <button type="button" disabled={state.busy} onClick={() => folderInput.current?.click()}>
        Import folder
      </button>
      <button type="button" onClick={() => void loadSampleCard()}>
        Load sample card
      </button>
      <input
        ref={photosInput}
        className="preview-chooser"
        type="file"
        multiple
        accept={PHOTO_CHOOSER_ACCEPT}
        hidden
        onChange={(e) => chosen(e.currentTarget, 'photos')}
      />
      <input
        ref={(input) => {
          folderInput.current = input;
          input?.setAttribute('webkitdirectory', '');
        }}
        className="preview-folder-chooser"
        type="file"
        multiple
        hidden
        onChange={(e) => chosen(e.currentTarget, 'folder')}
      />
    </>
  );
}
