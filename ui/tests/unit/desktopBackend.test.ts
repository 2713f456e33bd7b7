import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopBackend, PHOTO_EXTENSIONS } from '../../src/backend/desktop';
import type { Backend, DialogOptions, ShellBridge } from '../../src/backend/types';

interface Recorded {
  command: string;
  args: Record<string, unknown>;
}

function fakeBridge(reply: (command: string) => unknown, dialogAnswer: unknown = null) {
  const calls: Recorded[] = [];
  const dialogs: DialogOptions[] = [];
  const bridge: ShellBridge = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      return reply(command);
    },
    dialog: {
      open: async (options) => {
        dialogs.push(options);
        return dialogAnswer as string | string[] | null;
      },
    },
  };
  return { bridge, calls, dialogs };
}

test('each operation is one bridge call with the command name and exactly its argument keys', async () => {
  const cases: Array<[string, (b: Backend) => Promise<unknown>, string, Record<string, unknown>]> = [
    ['listEvents', (b) => b.listEvents(), 'list_events', {}],
    ['getEvent', (b) => b.getEvent('e1'), 'get_event', { eventId: 'e1' }],
    ['createEvent', (b) => b.createEvent(' Gala ', ' /photos '), 'create_event', { name: ' Gala ', parent: ' /photos ' }],
    ['acceptPrivacy', (b) => b.acceptPrivacy('e1'), 'accept_privacy', { eventId: 'e1' }],
    ['importPhotos', (b) => b.importPhotos('e1', ['/a.jpg', '/b.jpg']), 'import_photos', { eventId: 'e1', paths: ['/a.jpg', '/b.jpg'] }],
    ['listFolders', (b) => b.listFolders('e1'), 'list_folders', { eventId: 'e1' }],
    ['listPhotos', (b) => b.listPhotos('e1', 'Unsorted'), 'list_photos', { eventId: 'e1', folder: 'Unsorted' }],
    ['scoreMissing', (b) => b.scoreMissing('e1'), 'score_missing', { eventId: 'e1' }],
    ['thumbnail', (b) => b.thumbnail('e1', 'p1', false), 'thumbnail', { eventId: 'e1', photoId: 'p1', large: false }],
    ['thumbnail large', (b) => b.thumbnail('e1', 'p1', true), 'thumbnail', { eventId: 'e1', photoId: 'p1', large: true }],
    ['createFolder', (b) => b.createFolder('e1', '42'), 'create_folder', { eventId: 'e1', number: '42' }],
    ['filePhotos', (b) => b.filePhotos('e1', ['p1', 'p2'], '42'), 'file_photos', { eventId: 'e1', photoIds: ['p1', 'p2'], folder: '42' }],
    ['fileConfident', (b) => b.fileConfident('e1'), 'file_confident', { eventId: 'e1' }],
    ['fileSplit', (b) => b.fileSplit('e1', 'p1', ['17', '42']), 'file_split', { eventId: 'e1', photoId: 'p1', numbers: ['17', '42'] }],
    ['deletePhotos', (b) => b.deletePhotos('e1', ['p1']), 'delete_photos', { eventId: 'e1', photoIds: ['p1'] }],
    ['undoLast', (b) => b.undoLast('e1'), 'undo_last', { eventId: 'e1' }],
    ['startSort', (b) => b.startSort('e1'), 'start_sort', { eventId: 'e1' }],
    ['pauseSort', (b) => b.pauseSort(), 'pause_sort', {}],
    ['resumeSort', (b) => b.resumeSort(), 'resume_sort', {}],
    ['sortProgress', (b) => b.sortProgress('e1'), 'sort_progress', { eventId: 'e1' }],
    ['setRoster', (b) => b.setRoster('e1', '42 17, 17'), 'set_roster', { eventId: 'e1', roster: '42 17, 17' }],
    ['setWatch', (b) => b.setWatch('e1', ''), 'set_watch', { eventId: 'e1', path: '' }],
    ['pollWatch', (b) => b.pollWatch('e1'), 'poll_watch', { eventId: 'e1' }],
    ['numberCrop', (b) => b.numberCrop('e1', 'p1', 0), 'number_crop', { eventId: 'e1', photoId: 'p1', index: 0 }],
    ['revealFolder', (b) => b.revealFolder('e1', '.'), 'reveal_folder', { eventId: 'e1', folder: '.' }],
    ['pendingCrash', (b) => b.pendingCrash(), 'pending_crash', {}],
    ['recordCrash', (b) => b.recordCrash('boom', 'at x'), 'record_frontend_crash', { message: 'boom', stack: 'at x' }],
    [
      'recordCrash with a text cut in a character',
      (b) => b.recordCrash('name cut \ud83d here', 'at \ude00 \ud83d\ude00'),
      'record_frontend_crash',
      { message: 'name cut \ufffd here', stack: 'at \ufffd \ud83d\ude00' },
    ],
    ['sendCrash', (b) => b.sendCrash('my note'), 'send_crash', { note: 'my note' }],
    ['discardCrash', (b) => b.discardCrash(), 'discard_crash', {}],
    ['recognitionSharing', (b) => b.recognitionSharing(), 'recognition_sharing', {}],
    ['setRecognitionSharing', (b) => b.setRecognitionSharing(true), 'set_recognition_sharing', { enabled: true }],
    [
      'noteTypedFiling',
      (b) => b.noteTypedFiling({ eventId: 'e1', photoIds: ['p1'], numbers: ['12'], key: 'page/1' }),
      'note_typed_filing',
      { filing: { eventId: 'e1', photoIds: ['p1'], numbers: ['12'], key: 'page/1' } },
    ],
    ['typedFilingTold', (b) => b.typedFilingTold('page/1'), 'typed_filing_told', { key: 'page/1' }],
    ['unmadeFilings', (b) => b.unmadeFilings('page'), 'unmade_filings', { page: 'page' }],
    [
      'filePhotos of a typed filing',
      (b) => b.filePhotos('e1', ['p1'], '42', { eventId: 'e1', photoIds: ['p1'], numbers: ['42'], key: 'page/2' }),
      'file_photos',
      { eventId: 'e1', photoIds: ['p1'], folder: '42', typed: { eventId: 'e1', photoIds: ['p1'], numbers: ['42'], key: 'page/2' } },
    ],
    [
      'fileSplit of a typed filing',
      (b) => b.fileSplit('e1', 'p1', ['17', '42'], { eventId: 'e1', photoIds: ['p1'], numbers: ['17', '42'], key: 'page/3' }),
      'file_split',
      {
        eventId: 'e1',
        photoId: 'p1',
        numbers: ['17', '42'],
        typed: { eventId: 'e1', photoIds: ['p1'], numbers: ['17', '42'], key: 'page/3' },
      },
    ],
  ];
  const seen = new Set<string>();
  for (const [name, run, command, args] of cases) {
    const { bridge, calls, dialogs } = fakeBridge(() => 'QUJD');
    await run(new DesktopBackend(bridge));
    assert.deepEqual(calls, [{ command, args }], name);
    assert.equal(dialogs.length, 0, name);
    seen.add(command);
  }
  assert.equal(seen.size, 33, 'every command of the bridge is covered');
});

test('replies pass through as parsed, images become JPEG addresses', async () => {
  const { bridge } = fakeBridge((command) =>
    command === 'list_events' ? [{ id: 'e1' }] : command === 'score_missing' ? 3 : command === 'pending_crash' ? null : '/9j/AAA=',
  );
  const backend = new DesktopBackend(bridge);
  assert.deepEqual(await backend.listEvents(), [{ id: 'e1' }]);
  assert.equal(await backend.scoreMissing('e1'), 3);
  assert.equal(await backend.pendingCrash(), null);
  assert.equal(await backend.thumbnail('e1', 'p1', true), 'data:image/jpeg;base64,/9j/AAA=');
  assert.equal(await backend.numberCrop('e1', 'p1', 2), 'data:image/jpeg;base64,/9j/AAA=');
});

test('a failed command rejects with its text unchanged', async () => {
  const bridge: ShellBridge = {
    invoke: () => Promise.reject('Event not found'),
    dialog: { open: async () => null },
  };
  const backend = new DesktopBackend(bridge);
  await assert.rejects(backend.getEvent('nope'), (reason) => reason === 'Event not found');
  await assert.rejects(backend.thumbnail('e1', 'p1', false), (reason) => reason === 'Event not found');
});

test('the pickers ask the native dialog with their options and shape its answer', async () => {
  const photos = { name: 'Photos', extensions: PHOTO_EXTENSIONS };
  const cases: Array<[string, (b: Backend) => Promise<unknown>, unknown, DialogOptions, unknown]> = [
    ['folder chosen', (b) => b.pickDirectory(), '/home/me/Events', { directory: true, multiple: false, title: 'Choose where to save the event', filters: [] }, '/home/me/Events'],
    ['own title', (b) => b.pickDirectory('Watch a folder for new photos'), '/card', { directory: true, multiple: false, title: 'Watch a folder for new photos', filters: [] }, '/card'],
    ['folder cancelled', (b) => b.pickDirectory(), null, { directory: true, multiple: false, title: 'Choose where to save the event', filters: [] }, null],
    ['folder answered as a list', (b) => b.pickDirectory(), ['/a'], { directory: true, multiple: false, title: 'Choose where to save the event', filters: [] }, null],
    ['files chosen', (b) => b.pickFiles(), ['/a.jpg', '/b.NEF'], { directory: false, multiple: true, title: 'Import photos', filters: [photos] }, ['/a.jpg', '/b.NEF']],
    ['one file as text', (b) => b.pickFiles(), '/a.jpg', { directory: false, multiple: true, title: 'Import photos', filters: [photos] }, ['/a.jpg']],
    ['files cancelled', (b) => b.pickFiles(), null, { directory: false, multiple: true, title: 'Import photos', filters: [photos] }, null],
    ['no file in the list', (b) => b.pickFiles(), [], { directory: false, multiple: true, title: 'Import photos', filters: [photos] }, null],
    ['import folder', (b) => b.pickFolderImport(), '/card/DCIM', { directory: true, multiple: false, title: 'Import a folder of photos', filters: [] }, ['/card/DCIM']],
    ['import folder cancelled', (b) => b.pickFolderImport(), null, { directory: true, multiple: false, title: 'Import a folder of photos', filters: [] }, null],
  ];
  for (const [name, run, answer, options, expected] of cases) {
    const { bridge, calls, dialogs } = fakeBridge(() => null, answer);
    assert.deepEqual(await run(new DesktopBackend(bridge)), expected, name);
    assert.deepEqual(dialogs, [options], name);
    assert.equal(calls.length, 0, name);
  }
  assert.deepEqual(PHOTO_EXTENSIONS, ['jpg', 'jpeg', 'png', 'webp', 'cr2', 'cr3', 'nef', 'arw', 'raf', 'rw2', 'orf', 'dng', 'pef', 'srw']);
});
