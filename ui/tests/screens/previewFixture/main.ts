// A page that hands the browser preview back end and its browser-side helpers to
// the screen tests (see ../preview.test.ts). Built into a temporary folder.
import { createPreviewBackend } from '../../../src/backend/preview';
import { readAsAddress } from '../../../src/backend/preview/files';
import { estimateQuality, storedImage } from '../../../src/backend/preview/quality';
import { paintSampleFrame } from '../../../src/backend/preview/sample';

const tools = {
  backend: createPreviewBackend(),
  estimateQuality,
  storedImage,
  paintSampleFrame,
  readAsAddress,
};

export type PreviewTools = typeof tools;

declare global {
  interface Window {
    preview?: PreviewTools;
  }
}

window.preview = tools;
document.body.dataset.ready = 'yes';
