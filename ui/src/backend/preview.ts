import type { Backend } from './types';

// Stand-in for the browser preview back end, used when the page runs outside the
// desktop shell. Until the demonstration store is built, every operation that would
// need it fails with one sentence, and the start-up polls get harmless answers.
const UNAVAILABLE = 'The browser preview is not available yet. Open Corvanta in the desktop app.';

export function createPreviewBackend(): Backend {
  const fail = () => Promise.reject(UNAVAILABLE);
  return {
    listEvents: fail,
    getEvent: fail,
    createEvent: fail,
    acceptPrivacy: fail,
    importPhotos: fail,
    listFolders: fail,
    listPhotos: fail,
    scoreMissing: fail,
    thumbnail: fail,
    createFolder: fail,
    filePhotos: fail,
    fileConfident: fail,
    fileSplit: fail,
    deletePhotos: fail,
    undoLast: fail,
    startSort: fail,
    pauseSort: fail,
    resumeSort: fail,
    sortProgress: fail,
    setRoster: fail,
    setWatch: fail,
    pollWatch: fail,
    numberCrop: fail,
    revealFolder: fail,
    pendingCrash: () => Promise.resolve(null),
    recordCrash: () => Promise.resolve(null),
    sendCrash: fail,
    discardCrash: () => Promise.resolve(),
    recognitionSharing: () => Promise.resolve(false),
    setRecognitionSharing: fail,
    pickDirectory: () => Promise.resolve('Events'),
    pickFiles: () => Promise.resolve(null),
    pickFolderImport: () => Promise.resolve(null),
  };
}
