import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cut } from '../../src/backend/preview';
import { parseStore } from '../../src/backend/preview/store';
import { MemoryStorage, NOW, backendOf, failureOf, fakes, file } from './previewFakes';

const STORE = 'twk-browser-db';

test('a stored value that is missing, not JSON or incomplete starts with no events', async () => {
  const values = [
    null,
    'not json',
    '{"events":[',
    '[]',
    'null',
    '{"events":[]}',
    '{"catalogs":{}}',
    '{"events":{},"catalogs":{}}',
    '{"events":[],"catalogs":[]}',
  ];
  for (const value of values) {
    const f = fakes(new MemoryStorage(value === null ? {} : { [STORE]: value }));
    assert.deepEqual(await backendOf(f).listEvents(), [], String(value));
  }
});

test('stored records get their defaults; the store survives a reload', async () => {
  const stored = {
    events: [{ id: 'e1', name: 'Gala', root: 'Events/Gala', createdAt: '2026-07-01T10:00:00.000Z' }, { name: 'no id' }],
    catalogs: {
      e1: { photos: [{ id: 'p1', fileName: 'a.jpg', folders: ['Unsorted'], importedAt: '2026-07-02T08:00:00.000Z' }, { fileName: 'no id' }] },
      orphan: {},
    },
  };
  const f = fakes(new MemoryStorage({ [STORE]: JSON.stringify(stored) }));
  const backend = backendOf(f);
  const [event] = await backend.listEvents();
  assert.deepEqual(event, {
    id: 'e1',
    name: 'Gala',
    root: 'Events/Gala',
    createdAt: '2026-07-01T10:00:00.000Z',
    privacyAccepted: false,
    photoCount: 1,
    unsortedCount: 1,
    autoCount: 0,
    manualCount: 0,
    folderCount: 0,
    rosterFiled: 0,
    lastImportedAt: '2026-07-02T08:00:00.000Z',
    roster: [],
    recent: [],
    watchPath: '',
    folderMissing: false,
  });
  assert.deepEqual(await backend.listPhotos('e1', 'Unsorted'), [
    {
      id: 'p1',
      sourcePath: '',
      fileName: 'a.jpg',
      folders: ['Unsorted'],
      placement: 'unsorted',
      suggestions: [],
      importedAt: '2026-07-02T08:00:00.000Z',
      capturedAt: '',
      holdReason: '',
      crops: [],
      burstId: 1,
      burstIndex: 1,
      burstSize: 1,
      nearDuplicate: false,
      blurry: false,
      dark: false,
      blown: false,
    },
  ]);
  assert.deepEqual(await backend.listFolders('e1'), [{ name: 'Unsorted', count: 1, coverId: 'p1' }]);

  const made = await backend.createEvent('  Spring Cup ', 'Events/');
  await backend.setRoster(made.id, '12 7');
  const again = backendOf(fakes(f.local));
  assert.deepEqual(await again.listEvents(), await backend.listEvents());
  assert.deepEqual((await again.getEvent(made.id)).roster, ['7', '12']);
});

test('creating an event: trimmed name, root from the parent, newest first, only Unsorted', async () => {
  const f = fakes();
  const backend = backendOf(f);
  assert.equal(await failureOf(backend.createEvent(' \u3000 ', 'Events')), 'Name the event.');
  assert.equal(await failureOf(backend.createEvent('Gala', '  ')), 'Choose a folder for the event.');
  const roots: Array<[string, string]> = [
    ['Events', 'Events/Gala'],
    ['Events/', 'Events/Gala'],
    ['C:\\Shoots\\', 'C:\\Shoots/Gala'],
    ['Events//', 'Events//Gala'],
  ];
  for (const [parent, root] of roots) {
    const event = await backend.createEvent(' Gala ', parent);
    assert.equal(event.root, root, parent);
    assert.equal(event.name, 'Gala');
  }
  const events = await backend.listEvents();
  assert.deepEqual(
    events.map((e) => e.root),
    ['Events//Gala', 'C:\\Shoots/Gala', 'Events/Gala', 'Events/Gala'],
  );
  assert.equal(events[0]!.createdAt, NOW.toISOString());
  assert.equal(events[0]!.privacyAccepted, false);
  assert.deepEqual(await backend.listFolders(events[0]!.id), [{ name: 'Unsorted', count: 0, coverId: null }]);
  await backend.acceptPrivacy(events[0]!.id);
  assert.equal((await backend.getEvent(events[0]!.id)).privacyAccepted, true);
});

test('every operation on an unknown event fails with "Event not found"', async () => {
  const backend = backendOf(fakes());
  const calls: Array<[string, () => Promise<unknown>]> = [
    ['getEvent', () => backend.getEvent('x')],
    ['acceptPrivacy', () => backend.acceptPrivacy('x')],
    ['importFiles', () => backend.importFiles('x', [])],
    ['loadSampleCard', () => backend.loadSampleCard('x')],
    ['listFolders', () => backend.listFolders('x')],
    ['listPhotos', () => backend.listPhotos('x', 'Unsorted')],
    ['scoreMissing', () => backend.scoreMissing('x')],
    ['thumbnail', () => backend.thumbnail('x', 'p', false)],
    ['createFolder', () => backend.createFolder('x', '7')],
    ['filePhotos', () => backend.filePhotos('x', [], '7')],
    ['fileConfident', () => backend.fileConfident('x')],
    ['fileSplit', () => backend.fileSplit('x', 'p', ['1', '2'])],
    ['deletePhotos', () => backend.deletePhotos('x', [])],
    ['undoLast', () => backend.undoLast('x')],
    ['setRoster', () => backend.setRoster('x', '1')],
    ['setWatch', () => backend.setWatch('x', 'p')],
    ['numberCrop', () => backend.numberCrop('x', 'p', 0)],
  ];
  for (const [name, call] of calls) assert.equal(await failureOf(call()), 'Event not found', name);
});

test('the desktop-only operations answer with their own sentences or harmlessly', async () => {
  const backend = backendOf(fakes());
  const { id } = await backend.createEvent('Gala', 'Events');
  assert.equal(await failureOf(backend.importPhotos(id, ['/a.jpg'])), 'Choose photos from this computer in the desktop app.');
  assert.equal(
    await failureOf(backend.startSort(id)),
    'Number reading runs in the desktop app. File anything you already recognize from the sidebar.',
  );
  assert.equal(await failureOf(backend.revealFolder(id, '.')), 'The event folder is on disk in the desktop app.');
  assert.deepEqual(await backend.sortProgress(id), {
    running: false,
    total: 0,
    done: 0,
    filed: 0,
    leftUnsorted: 0,
    message: '',
    error: null,
    paused: false,
  });
  assert.deepEqual(await backend.pollWatch(id), { imported: 0, skipped: 0, removed: 0, missing: [] });
  await backend.pauseSort();
  await backend.resumeSort();
  assert.equal(await backend.pickDirectory('Choose'), 'Events');
  assert.equal(await backend.pickFiles(), null);
  assert.equal(await backend.pickFolderImport(), null);
  assert.equal(await backend.setWatch(id, '  /cards/in \n'), '/cards/in');
  assert.equal((await backend.getEvent(id)).watchPath, '/cards/in');
  assert.equal(await failureOf(backend.createFolder(id, '12345')), 'Enter a competition number up to 4 digits.');
  assert.deepEqual(await backend.createFolder(id, ' 007'), { name: '7', count: 0, coverId: null });
  await backend.createFolder(id, '7');
  assert.deepEqual((await backend.listFolders(id)).map((f) => f.name), ['Unsorted', '7']);
});

test('the sample card: frame 1 into 42 leaves frame 2 similar, File confident files frame 4 alone', async () => {
  const f = fakes();
  const backend = backendOf(f);
  const { id } = await backend.createEvent('Gala', 'Events');
  await backend.loadSampleCard(id);
  const photos = await backend.listPhotos(id, 'Unsorted');
  assert.deepEqual(
    photos.map((p) => [p.fileName, p.capturedAt.slice(11), p.burstId, p.burstIndex, p.burstSize]),
    [
      ['heat-42.jpg', '12:00:01', 1, 1, 2],
      ['heat-open-2.jpg', '12:00:02', 1, 2, 2],
      ['heat-17.jpg', '12:00:10', 2, 1, 2],
      ['heat-open-4.jpg', '12:00:11', 2, 2, 2],
      ['heat-8.jpg', '12:00:20', 3, 1, 1],
      ['heat-open-6.jpg', '12:00:28', 4, 1, 1],
      ['heat-103.jpg', '12:00:36', 5, 1, 1],
      ['heat-open-8.jpg', '12:00:44', 6, 1, 1],
    ],
  );
  const [frame1, frame2, , frame4] = photos as [typeof photos[0], typeof photos[0], unknown, typeof photos[0]];
  assert.equal(frame2.sourcePath, 'heat-open-2.jpg');
  assert.equal(await backend.thumbnail(id, frame1.id, true), 'data:image/jpeg;paint=#8e2430/42');
  assert.equal(await backend.numberCrop(id, frame2.id, 0), 'data:image/jpeg;paint=#111111/42');
  assert.equal(await failureOf(backend.numberCrop(id, frame2.id, 1)), 'That crop is missing.');
  assert.equal(await failureOf(backend.numberCrop(id, frame1.id, 0)), 'That crop is missing.');
  assert.equal(await failureOf(backend.thumbnail(id, 'nope', false)), 'Photo not found');
  assert.equal(await backend.scoreMissing(id), 0, 'painted frames come with their estimate');

  const filed = await backend.filePhotos(id, [frame1.id], '42');
  assert.deepEqual(filed, {
    filed: 1,
    rematched: 0,
    similar: [frame2.id],
    message: 'Moved 1 photo to 42. Their look is saved for the next sort. 1 more looks like 42.',
  });
  assert.equal(await backend.undoLast(id), 1);

  const confident = await backend.fileConfident(id);
  assert.deepEqual(confident, { filed: 1, rematched: 0, similar: [], message: 'Filed 1 photos from confident suggestions.' });
  assert.deepEqual((await backend.listPhotos(id, '17')).map((p) => p.id), [frame4.id]);
  const event = await backend.getEvent(id);
  assert.deepEqual(
    [event.photoCount, event.unsortedCount, event.manualCount, event.folderCount, event.recent],
    [8, 7, 1, 2, ['17', '42']],
  );

  // A second card numbers its open frames after the photos already there.
  await backend.loadSampleCard(id);
  const names = (await backend.listPhotos(id, 'Unsorted')).map((p) => p.fileName).filter((n) => n.startsWith('heat-open'));
  assert.deepEqual(names.sort(), ['heat-open-10.jpg', 'heat-open-12.jpg', 'heat-open-14.jpg', 'heat-open-16.jpg', 'heat-open-2.jpg', 'heat-open-6.jpg', 'heat-open-8.jpg']);
});

test('sample frames take their flags from the estimate of the painted image', async () => {
  const f = fakes();
  f.estimates.set('data:image/jpeg;paint=#8e2430/42', { blurry: true, dark: false, blown: false });
  f.estimates.set('data:image/jpeg;paint=#6d5a3a', null);
  const backend = backendOf(f);
  const { id } = await backend.createEvent('Gala', 'Events');
  await backend.loadSampleCard(id);
  const photos = await backend.listPhotos(id, 'Unsorted');
  assert.deepEqual(photos.map((p) => p.blurry), [true, false, false, false, false, false, false, false]);
  assert.equal(photos[1]!.nearDuplicate, true);
  // The last frame has no estimate yet; a later estimate is counted once.
  f.estimates.set('data:image/jpeg;paint=#6d5a3a', { blurry: false, dark: true, blown: false });
  assert.equal(await backend.scoreMissing(id), 1);
  assert.equal((await backend.listPhotos(id, 'Unsorted'))[7]!.dark, true);
  assert.equal(await backend.scoreMissing(id), 0);
});

test('importing picked files: photos and RAW files in, other files and unreadable ones skipped', async () => {
  const f = fakes();
  f.clock.now = new Date('2026-08-02T09:30:00.000Z');
  f.estimates.set('data:image/png;name=dark.png', { blurry: false, dark: true, blown: false });
  const backend = backendOf(f);
  const { id } = await backend.createEvent('Gala', 'Events');
  const summary = await backend.importFiles(id, [
    file('dark.png', 'image/png'),
    file('notes.txt', 'text/plain'),
    file('IMG_2.CR3', ''),
    file('unreadable.jpg', 'image/jpeg'),
    file('b.jpg', 'image/jpeg'),
  ]);
  assert.deepEqual(summary, { imported: 3, skipped: 2, removed: 0, missing: [] });
  const photos = await backend.listPhotos(id, 'Unsorted');
  assert.deepEqual(
    photos.map((p) => [p.fileName, p.sourcePath, p.placement, p.folders, p.dark]),
    [
      ['IMG_2.CR3', 'IMG_2.CR3', 'unsorted', ['Unsorted'], false],
      ['b.jpg', 'b.jpg', 'unsorted', ['Unsorted'], false],
      ['dark.png', 'dark.png', 'unsorted', ['Unsorted'], true],
    ],
  );
  for (const p of photos) assert.deepEqual([p.importedAt, p.capturedAt], ['2026-08-02T09:30:00.000Z', '2026-08-02T09:30:00.000Z']);
  // Taken within the same second: one burst.
  assert.deepEqual(photos.map((p) => p.burstSize), [3, 3, 3]);
  assert.equal(await failureOf(backend.thumbnail(id, photos[0]!.id, false)), 'This photo has no preview in the browser.');
  assert.equal(await backend.thumbnail(id, photos[1]!.id, false), 'data:image/jpeg;name=b.jpg');
  // The RAW file got no estimate: it is tried again, and still gets none.
  assert.equal(await backend.scoreMissing(id), 0);
  assert.equal((await backend.getEvent(id)).lastImportedAt, '2026-08-02T09:30:00.000Z');
  assert.deepEqual(await backend.importFiles(id, []), { imported: 0, skipped: 0, removed: 0, missing: [] });
});

test('summaries count from the catalog; delete and undo', async () => {
  const backend = backendOf(fakes());
  const { id } = await backend.createEvent('Gala', 'Events');
  await backend.loadSampleCard(id);
  const [a, b, c, d] = (await backend.listPhotos(id, 'Unsorted')).map((p) => p.id) as [string, string, string, string];
  await backend.setRoster(id, '42, 17 8');
  await backend.filePhotos(id, [a], '42');
  await backend.fileSplit(id, b, ['42', '103']);
  await backend.filePhotos(id, [c], 'Rejected');
  let event = await backend.getEvent(id);
  assert.deepEqual(
    [event.photoCount, event.unsortedCount, event.manualCount, event.autoCount, event.folderCount, event.rosterFiled, event.roster, event.recent],
    [8, 5, 2, 0, 2, 1, ['8', '17', '42'], ['103', '42']],
  );
  assert.deepEqual(await backend.deletePhotos(id, [c, d, 'gone', c]), 2);
  assert.equal(await backend.undoLast(id), 0, 'the photo set aside is gone');
  assert.equal(await failureOf(backend.undoLast(id)), 'Nothing to undo.');
  event = await backend.getEvent(id);
  assert.deepEqual([event.photoCount, event.unsortedCount], [6, 4]);
  assert.deepEqual((await backend.listFolders(id)).map((f) => [f.name, f.count]), [
    ['Unsorted', 4],
    ['Rejected', 0],
    ['42', 2],
    ['103', 1],
  ]);
  // The stored record carries the same counts as the summary.
  const stored = parseStore((backend as unknown as { env: { local: MemoryStorage } }).env.local.getItem(STORE));
  assert.equal(stored.events[0]!.photoCount, 6);
});

test('a storage that refuses writes loses changes silently; the page goes on', async () => {
  const f = fakes();
  f.local.refuseWrites = true;
  const backend = backendOf(f);
  const { id } = await backend.createEvent('Gala', 'Events');
  await backend.loadSampleCard(id);
  assert.equal((await backend.listPhotos(id, 'Unsorted')).length, 8);
  await backend.setRecognitionSharing(true);
  assert.equal(await backend.recognitionSharing(), false);
  assert.deepEqual(await backendOf(fakes(f.local)).listEvents(), []);
});

test('recognition sharing is "1" or "0" in local storage', async () => {
  const f = fakes(new MemoryStorage({ 'twk-share-recognition': 'true' }));
  const backend = backendOf(f);
  assert.equal(await backend.recognitionSharing(), false);
  await backend.setRecognitionSharing(true);
  assert.equal(f.local.getItem('twk-share-recognition'), '1');
  assert.equal(await backend.recognitionSharing(), true);
  await backend.setRecognitionSharing(false);
  assert.equal(f.local.getItem('twk-share-recognition'), '0');
});

test('crash reports: recorded once per tab, cut to size, sent with the note or kept without it', async () => {
  const f = fakes();
  const backend = backendOf(f);
  assert.equal(await backend.pendingCrash(), null);
  assert.equal(await backend.sendCrash('note'), undefined, 'nothing pending: nothing sent');
  assert.equal(f.posts.length, 0);

  const report = await backend.recordCrash('m'.repeat(2500), 's'.repeat(9000));
  assert.ok(report);
  assert.deepEqual({ ...report, message: report.message.length, stack: report.stack.length }, {
    appVersion: '0.2.3',
    os: 'Linux x86_64',
    arch: 'browser',
    message: 2000,
    stack: 8000,
    breadcrumbs: [],
    machineId: '00000000-0000-4000-8000-000000000001',
    note: '',
    occurredAt: NOW.toISOString(),
  });
  assert.equal(f.local.getItem('twk-machine-id'), report.machineId);
  assert.deepEqual(await backend.recordCrash('second', ''), report, 'a pending report is answered unchanged');
  assert.deepEqual(await backend.pendingCrash(), report);

  f.postAnswer = false;
  assert.equal(await failureOf(backend.sendCrash('n'.repeat(1200))), 'The report is still on this computer. It can be sent next time.');
  assert.equal(f.posts[0]!.url, 'http://localhost:8787/v1/crash');
  assert.equal(JSON.parse(f.posts[0]!.body).note.length, 1000);
  assert.equal((await backend.pendingCrash())!.note, '', 'kept without the note');
  f.postAnswer = 'throw';
  assert.equal(await failureOf(backend.sendCrash('x')), 'The report is still on this computer. It can be sent next time.');
  f.postAnswer = true;
  await backend.sendCrash('It froze.');
  assert.deepEqual(JSON.parse(f.posts[2]!.body), { ...report, note: 'It froze.' });
  assert.equal(await backend.pendingCrash(), null);

  const next = await backend.recordCrash('again', '');
  assert.equal(next!.machineId, report.machineId, 'the machine id is made once');
  await backend.discardCrash();
  assert.equal(await backend.pendingCrash(), null);
});

test('a pending report that does not parse or has no message counts as none', async () => {
  const values = ['{', '[]', '{"message":""}', '{"message":5}', 'null'];
  for (const value of values) {
    const f = fakes(new MemoryStorage(), new MemoryStorage({ 'twk-crash-pending': value }));
    f.env.platform = '';
    const backend = backendOf(f);
    assert.equal(await backend.pendingCrash(), null, value);
    const made = await backend.recordCrash('boom', 'at x');
    assert.deepEqual([made!.message, made!.os], ['boom', 'browser'], value);
  }
});

test('cut keeps whole characters', () => {
  assert.equal(cut('abc', 5), 'abc');
  assert.equal(cut('abcdef', 3), 'abc');
  assert.equal(cut('😀😀😀', 2), '😀😀');
});
