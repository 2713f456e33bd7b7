import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isPhotoFile, randomUuid } from '../../src/backend/preview/files';
import { BLUR_VARIANCE, lumaMeasures, qualityFlags, scaledSize } from '../../src/backend/preview/quality';
import {
  captureSeconds,
  compareFolders,
  fileConfidentIn,
  filePhotosIn,
  fileSplitIn,
  filingMessage,
  folderRank,
  folderSummaries,
  groupBursts,
  parseRoster,
  undoIn,
  withRecent,
} from '../../src/backend/preview/rules';
import { darken, sampleFacts, SAMPLE_FRAMES } from '../../src/backend/preview/sample';
import { newCatalog, readPhoto } from '../../src/backend/preview/store';
import type { PreviewCatalog, PreviewPhoto } from '../../src/backend/preview/store';

function photo(id: string, fields: Partial<PreviewPhoto> = {}): PreviewPhoto {
  return { ...readPhoto({ id, fileName: `${id}.jpg`, folders: ['Unsorted'] })!, ...fields };
}

function catalogOf(...photos: PreviewPhoto[]): PreviewCatalog {
  return { ...newCatalog(), photos };
}

function thrown(run: () => unknown): unknown {
  try {
    run();
  } catch (failure) {
    return failure;
  }
  return undefined;
}

test('folderRank: Unsorted, Rejected, numbers by value, then other names; ties by text', () => {
  const cases: Array<[string, number]> = [
    ['Unsorted', -2],
    ['Rejected', -1],
    ['7', 7],
    ['0042', 42],
    ['1.5', 1.5],
    ['1e3', 1000],
    ['unsorted', 10000],
    ['Finals', 10000],
    ['', 10000],
    ['Infinity', 10000],
  ];
  for (const [name, rank] of cases) assert.equal(folderRank(name), rank, JSON.stringify(name));
  const names = ['Finals', '12', 'Rejected', '7', 'Backstage', 'Unsorted', '007', '103'];
  assert.deepEqual([...names].sort(compareFolders), ['Unsorted', 'Rejected', '007', '7', '12', '103', 'Backstage', 'Finals']);
});

test('folder summaries: Unsorted added when missing, counts, cover by capture time then file name', () => {
  const catalog = catalogOf(
    photo('a', { folders: ['12'], capturedAt: '2026:08:01 12:00:05', fileName: 'z.jpg' }),
    photo('b', { folders: ['12', '7'], capturedAt: '2026:08:01 12:00:05', fileName: 'b.jpg' }),
    photo('c', { folders: ['7'], capturedAt: '' }),
  );
  catalog.folders = ['12', '7', 'Rejected'];
  assert.deepEqual(folderSummaries(catalog), [
    { name: 'Unsorted', count: 0, coverId: null },
    { name: 'Rejected', count: 0, coverId: null },
    { name: '7', count: 2, coverId: 'c' },
    { name: '12', count: 2, coverId: 'b' },
  ]);
});

test('capture seconds: camera form as UTC, other texts by date reading, else none', () => {
  const base = Date.UTC(2026, 7, 1, 12, 0, 1) / 1000;
  const cases: Array<[string, number | null]> = [
    ['2026:08:01 12:00:01', base],
    ['2026:08:01 12:00:01.250', base],
    ['2026:08:01 12:00:0', null], // 18 characters: read by the browser, which cannot
    ['2026:13:01 12:00:01', null],
    ['2026:08:01T12:00:01', null],
    ['2026-08-01T12:00:01.000Z', base],
    ['', null],
    ['yesterday', null],
  ];
  for (const [text, seconds] of cases) assert.equal(captureSeconds(text), seconds, JSON.stringify(text));
});

test('groupBursts: capture order, gaps of up to 2 seconds join, photos without a time stand alone', () => {
  const at = (s: string) => `2026:08:01 10:00:${s}`;
  const photos = [
    photo('d', { capturedAt: at('06') }),
    photo('b', { capturedAt: at('01') }),
    photo('a', { capturedAt: at('00') }),
    photo('c', { capturedAt: at('03') }),
    photo('n2', { capturedAt: '', fileName: 'y.jpg' }),
    photo('n1', { capturedAt: '', fileName: 'x.jpg', nearDuplicate: true }),
    photo('e', { capturedAt: at('06'), fileName: 'a-first.jpg' }),
  ];
  const grouped = groupBursts(photos);
  assert.deepEqual(
    grouped.map((p) => [p.id, p.burstId, p.burstIndex, p.burstSize]),
    [
      ['n1', 1, 1, 1],
      ['n2', 2, 1, 1],
      ['a', 3, 1, 3],
      ['b', 3, 2, 3],
      ['c', 3, 3, 3],
      ['e', 4, 1, 2],
      ['d', 4, 2, 2],
    ],
  );
  assert.equal(grouped[0]!.nearDuplicate, true, 'nearDuplicate is kept as stored');
  assert.equal(photos[0]!.burstId, 0, 'the photos given are not changed');
  assert.deepEqual(groupBursts([]), []);
});

test('the sample card forms bursts of frames 1 and 2 and of 3 and 4; frames 5 to 8 stand alone', () => {
  const frames = SAMPLE_FRAMES.map((frame, index) => {
    const facts = sampleFacts(frame, index, index);
    return photo(`f${index + 1}`, { ...facts });
  });
  const grouped = groupBursts(frames);
  assert.deepEqual(
    grouped.map((p) => [p.id, p.burstId, p.burstSize]),
    [
      ['f1', 1, 2],
      ['f2', 1, 2],
      ['f3', 2, 2],
      ['f4', 2, 2],
      ['f5', 3, 1],
      ['f6', 4, 1],
      ['f7', 5, 1],
      ['f8', 6, 1],
    ],
  );
});

test('sample frames: names, hold reasons, scores, crops and the near duplicate', () => {
  const facts = SAMPLE_FRAMES.map((frame, index) => sampleFacts(frame, index, 10 + index));
  assert.deepEqual(
    facts.map((f) => [f.fileName, f.holdReason, f.suggestions, f.crops, f.nearDuplicate]),
    [
      ['heat-42.jpg', '', [], [], false],
      ['heat-open-12.jpg', 'Looks like 42.', [{ number: '42', score: 0.8 }], [{ number: '42', confidence: 0.8 }], true],
      ['heat-17.jpg', '', [], [], false],
      ['heat-open-14.jpg', 'Looks like 17.', [{ number: '17', score: 0.84 }], [{ number: '17', confidence: 0.8 }], false],
      ['heat-8.jpg', '', [], [], false],
      ['heat-open-16.jpg', 'Looks like 8.', [{ number: '8', score: 0.8 }], [{ number: '8', confidence: 0.8 }], false],
      ['heat-103.jpg', '', [], [], false],
      ['heat-open-18.jpg', 'No number found.', [], [], false],
    ],
  );
  assert.equal(facts[7]!.capturedAt, '2026:08:01 12:00:44');
  assert.deepEqual(
    [darken('#8e2430', 28), darken('#1d4c86', 28), darken('#0a0b1c', 28), darken('#FFFFFF', 28)],
    ['#720814', '#01306a', '#000000', '#e3e3e3'],
  );
});

test('filing messages', () => {
  const cases: Array<[string, number, number, number, string]> = [
    ['Rejected', 1, 0, 0, 'Set aside 1 photo.'],
    ['Rejected', 3, 0, 0, 'Set aside 3 photos.'],
    ['Rejected', 0, 0, 0, 'Set aside 0 photos.'],
    ['Unsorted', 1, 0, 0, 'Moved 1 photo back to Unsorted.'],
    ['Unsorted', 2, 0, 0, 'Moved 2 photos back to Unsorted.'],
    ['42', 1, 0, 0, 'Moved 1 photo to 42. Their look is saved for the next sort.'],
    ['42', 0, 0, 0, 'Moved 0 photos to 42. Their look is saved for the next sort.'],
    ['42', 1, 0, 1, 'Moved 1 photo to 42. Their look is saved for the next sort. 1 more looks like 42.'],
    ['7', 2, 0, 5, 'Moved 2 photos to 7. Their look is saved for the next sort. 5 more look like 7.'],
    ['12', 3, 2, 1, 'Moved 3 photos to 12. Matched 2 more that already had a scan. 1 more looks like 12.'],
    ['12', 1, 1, 0, 'Moved 1 photo to 12. Matched 1 more that already had a scan.'],
  ];
  for (const [target, moved, rematched, similar, message] of cases) {
    assert.equal(filingMessage(target, moved, rematched, similar), message);
  }
});

test('filing by hand: targets, rematch at 0.86, similar, undo list and recent numbers', () => {
  const catalog = catalogOf(
    photo('p1'),
    photo('p2', { suggestions: [{ number: '42', score: 0.86 }], holdReason: 'Looks like 42.' }),
    photo('p3', { suggestions: [{ number: '42', score: 0.85 }] }),
    photo('p4', { suggestions: [{ number: '42', score: 0.9 }], placement: 'manual' }),
    photo('p5', { folders: ['Rejected', '7'], placement: 'rejected' }),
    photo('p6', { folders: ['12'], suggestions: [{ number: '42', score: 0.99 }], placement: 'auto' }),
  );
  catalog.recent = ['1', '2', '3', '4', '5', '6', '7', '42'];
  const outcome = filePhotosIn(catalog, ['p1', 'p5', 'gone', 'p1'], ' 042 ');
  assert.deepEqual(outcome, {
    filed: 2,
    rematched: 1,
    similar: ['p3', 'p4'],
    message: 'Moved 2 photos to 42. Matched 1 more that already had a scan. 2 more look like 42.',
  });
  const byId = (id: string) => catalog.photos.find((p) => p.id === id)!;
  assert.deepEqual([byId('p1').folders, byId('p1').placement], [['42'], 'manual']);
  assert.deepEqual([byId('p5').folders, byId('p5').placement], [['7', '42'], 'manual']);
  assert.deepEqual([byId('p2').folders, byId('p2').placement, byId('p2').suggestions, byId('p2').holdReason], [['42'], 'auto', [], '']);
  assert.deepEqual(byId('p6').folders, ['12'], 'only photos in Unsorted are rematched');
  assert.deepEqual(catalog.folders, ['Unsorted', '42']);
  assert.deepEqual(catalog.undoIds, ['p1', 'p5', 'p2']);
  assert.deepEqual(catalog.recent, ['42', '1', '2', '3', '4', '5', '6', '7']);

  assert.equal(filePhotosIn(catalog, ['p1'], 'Rejected').message, 'Set aside 1 photo.');
  assert.deepEqual([byId('p1').folders, byId('p1').placement], [['Rejected'], 'rejected']);
  assert.deepEqual(catalog.folders, ['Unsorted', '42', 'Rejected']);
  const back = filePhotosIn(catalog, ['p1', 'p2'], 'Unsorted');
  assert.deepEqual(back, { filed: 2, rematched: 0, similar: [], message: 'Moved 2 photos back to Unsorted.' });
  assert.deepEqual([byId('p2').folders, byId('p2').placement], [['Unsorted'], 'unsorted']);
  assert.deepEqual(catalog.undoIds, ['p1', 'p2']);

  for (const folder of ['unsorted', 'Unsorted ', '0', '12345', '', 'Finals']) {
    const before = JSON.stringify(catalog);
    assert.equal(thrown(() => filePhotosIn(catalog, ['p1'], folder)), 'Enter a competition number.', folder);
    assert.equal(JSON.stringify(catalog), before, 'a refused filing changes nothing');
  }

  assert.equal(undoIn(catalog), 2);
  assert.deepEqual(catalog.undoIds, []);
  assert.equal(thrown(() => undoIn(catalog)), 'Nothing to undo.');
});

test('recent numbers keep at most 8, newest first, without repeats', () => {
  assert.deepEqual(withRecent([], '5'), ['5']);
  assert.deepEqual(withRecent(['1', '5', '9'], '5'), ['5', '1', '9']);
  assert.deepEqual(withRecent(['1', '2', '3', '4', '5', '6', '7', '8'], '9'), ['9', '1', '2', '3', '4', '5', '6', '7']);
});

test('File confident: unsorted photos whose first suggestion reaches 0.82, each into its number alone', () => {
  const catalog = catalogOf(
    photo('a', { suggestions: [{ number: '17', score: 0.82 }, { number: '4', score: 0.9 }] }),
    photo('b', { suggestions: [{ number: '17', score: 0.8199 }] }),
    photo('c', { folders: ['Rejected'], suggestions: [{ number: '9', score: 0.95 }] }),
    photo('d', { folders: ['Unsorted', '3'], suggestions: [{ number: '8', score: 0.9 }] }),
    photo('e', { suggestions: [{ number: '', score: 0.99 }] }),
  );
  const outcome = fileConfidentIn(catalog);
  assert.deepEqual(outcome, { filed: 2, rematched: 0, similar: [], message: 'Filed 2 photos from confident suggestions.' });
  assert.deepEqual(
    catalog.photos.map((p) => [p.id, p.folders, p.placement]),
    [
      ['a', ['17'], 'manual'],
      ['b', ['Unsorted'], 'unsorted'],
      ['c', ['Rejected'], 'unsorted'],
      ['d', ['8'], 'manual'],
      ['e', ['Unsorted'], 'unsorted'],
    ],
  );
  assert.deepEqual(catalog.folders, ['Unsorted', '17', '8']);
  assert.deepEqual(catalog.recent, ['8', '17']);
  assert.deepEqual(catalog.undoIds, ['a', 'd']);
  assert.deepEqual(fileConfidentIn(catalog), { filed: 0, rematched: 0, similar: [], message: 'No confident suggestions to file.' });
  assert.deepEqual(catalog.undoIds, ['a', 'd'], 'nothing filed leaves the undo list alone');
});

test('split: numbers normalised, invalid ones and repeats dropped, at least two', () => {
  const catalog = catalogOf(photo('p', { suggestions: [{ number: '5', score: 0.5 }] }), photo('q'));
  catalog.recent = ['34', '9'];
  assert.equal(thrown(() => fileSplitIn(catalog, 'nope', ['1', '2'])), 'Photo not found');
  for (const numbers of [['12'], ['12', '012', ' 12 '], ['12', 'x', '0', '']]) {
    assert.equal(thrown(() => fileSplitIn(catalog, 'p', numbers)), 'Choose at least two competition numbers.', numbers.join('|'));
  }
  const outcome = fileSplitIn(catalog, 'p', ['12', ' 034', 'x', '12', '56']);
  assert.deepEqual(outcome, { filed: 1, rematched: 0, similar: [], message: 'Filed the photo into 12 and 34 and 56.' });
  const p = catalog.photos[0]!;
  assert.deepEqual([p.folders, p.placement, p.suggestions], [['12', '34', '56'], 'manual', []]);
  assert.deepEqual(catalog.folders, ['Unsorted', '12', '34', '56']);
  assert.deepEqual(catalog.recent, ['56', '34', '12', '9']);
  assert.deepEqual(catalog.undoIds, ['p']);
});

test('start list: split at blanks and commas, normalised, once each, by value', () => {
  const cases: Array<[string, string[]]> = [
    ['12, 7 103,,007\n42\t12', ['7', '12', '42', '103']],
    ['', []],
    [' , ,', []],
    ['0 12345 abc 4.5 9999', ['9999']],
  ];
  for (const [typed, roster] of cases) assert.deepEqual(parseRoster(typed), roster, JSON.stringify(typed));
});

test('picked files: image types and RAW extensions are photos, anything else is skipped', () => {
  const cases: Array<[string, string, boolean]> = [
    ['a.jpg', 'image/jpeg', true],
    ['a.webp', 'image/webp', true],
    ['noext', 'image/png', true],
    ['IMG_1.CR2', '', true],
    ['x.nef', 'application/octet-stream', true],
    ['x.Srw', '', true],
    ['notes.txt', 'text/plain', false],
    ['.DS_Store', '', false],
    ['clip.mp4', 'video/mp4', false],
    ['cr2', '', false],
  ];
  for (const [name, type, photo] of cases) assert.equal(isPhotoFile(name, type), photo, name);
});

test('random UUIDs are version 4 texts from the random bytes', () => {
  assert.equal(randomUuid((b) => b.fill(0xff)), 'ffffffff-ffff-4fff-bfff-ffffffffffff');
  assert.equal(randomUuid((b) => b.fill(0)), '00000000-0000-4000-8000-000000000000');
  const made = new Set(Array.from({ length: 50 }, () => randomUuid()));
  assert.equal(made.size, 50);
  for (const id of made) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

/** RGBA pixels of grey values, row by row. */
function grey(values: number[]): Uint8ClampedArray {
  return Uint8ClampedArray.from(values.flatMap((v) => [v, v, v, 255]));
}

test('quality arithmetic: scaled size, mean luma, bright share and Laplacian variance', () => {
  const sizes: Array<[number, number, [number, number]]> = [
    [6000, 4000, [256, 171]],
    [480, 640, [192, 256]],
    [100, 50, [100, 50]],
    [10000, 1, [256, 1]],
    [256, 256, [256, 256]],
  ];
  for (const [w, h, size] of sizes) assert.deepEqual(scaledSize(w, h), size, `${w}x${h}`);

  // Luma weights on pure red, green and blue.
  const rgb = lumaMeasures(Uint8ClampedArray.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255]), 3, 1);
  assert.ok(Math.abs(rgb.mean - 255 / 3) < 1e-9);

  const flat = lumaMeasures(grey(Array(9).fill(100)), 3, 3);
  assert.deepEqual(flat, { pixels: 9, mean: 100, share: 0, variance: 0 });

  // One interior pixel: the variance of a single value is 0.
  const spike = lumaMeasures(grey([0, 0, 0, 0, 200, 0, 0, 0, 0]), 3, 3);
  assert.equal(spike.variance, 0);

  // 4x3 with interior pixels 200 and 0: Laplacians 800 and -200; variance 250000.
  const pair = lumaMeasures(grey([0, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0]), 4, 3);
  assert.equal(pair.variance, 250000);
  assert.ok(Math.abs(pair.mean - 200 / 12) < 1e-9);

  // Smaller than 3 on a side: no Laplacian.
  assert.equal(lumaMeasures(grey([0, 255, 0, 255]), 2, 2).variance, 0);
  assert.equal(lumaMeasures(grey([0, 255, 0, 255, 0, 255]), 6, 1).variance, 0);

  const cases: Array<[string, Parameters<typeof qualityFlags>[0], [boolean, boolean, boolean]]> = [
    ['no pixels', { pixels: 0, mean: 0, share: 0, variance: 0 }, [false, false, false]],
    ['flat mid grey', { pixels: 9, mean: 100, share: 0, variance: 0 }, [true, false, false]],
    ['sharp enough', { pixels: 9, mean: 100, share: 0, variance: BLUR_VARIANCE }, [false, false, false]],
    ['just blurry', { pixels: 9, mean: 100, share: 0, variance: 79.99 }, [true, false, false]],
    ['dark', { pixels: 9, mean: 27.99, share: 0, variance: 500 }, [false, true, false]],
    ['not dark', { pixels: 9, mean: 28, share: 0, variance: 500 }, [false, false, false]],
    ['blown', { pixels: 9, mean: 250, share: 0.55, variance: 500 }, [false, false, true]],
    ['not blown', { pixels: 9, mean: 250, share: 0.5499, variance: 500 }, [false, false, false]],
  ];
  for (const [name, measures, [blurry, dark, blown]] of cases) {
    assert.deepEqual(qualityFlags(measures), { blurry, dark, blown }, name);
  }
  // Luma 245 counts as bright, 244.9 does not.
  assert.equal(lumaMeasures(grey([245, 244]), 2, 1).share, 0.5);
});
