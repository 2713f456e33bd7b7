// The workspace's pure rules: filters, content choice, progress figures, keys,
// the review photo, dropped ids and the texts of its actions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { PhotoView, SortProgress } from '../../src/backend/types';
import { samplePhoto } from '../samples';
import { chooseContent } from '../../src/workspace/content';
import { parseDroppedIds } from '../../src/workspace/drag';
import {
  PhotoFilters,
  applicableFilters,
  filterCount,
  filtersFor,
  toggleFilter,
  visiblePhotos,
} from '../../src/workspace/filters';
import type { PhotoFilterId } from '../../src/workspace/filters';
import { decideKey } from '../../src/workspace/keys';
import type { KeyPress } from '../../src/workspace/keys';
import { progressView } from '../../src/workspace/progress';
import { chooseReviewPhoto } from '../../src/workspace/review';
import {
  deleteQuestion,
  importMessage,
  initialWorkspaceState,
  keepLoaded,
  matchingFolders,
  putBackMessage,
  removedMessage,
  shownPhotos,
} from '../../src/workspace/state';

function aPhoto(id: string, fields: Partial<PhotoView> = {}): PhotoView {
  return samplePhoto(id, fields);
}

const photos = [
  aPhoto('a', { blurry: true, suggestions: [{ number: '42', score: 0.9 }] }),
  aPhoto('b', { blurry: true, dark: true, holdReason: 'No number found.' }),
  aPhoto('c', { nearDuplicate: true, burstSize: 2, suggestions: [{ number: '7', score: 0.5 }] }),
  aPhoto('d', { blown: true, burstSize: 2, holdReason: 'Several people, and no clear number.' }),
];
const ids = (list: PhotoView[]) => list.map((photo) => photo.id);

test('the six filters in order, "No number" only in Unsorted', () => {
  assert.deepEqual(
    PhotoFilters.map((filter) => [filter.id, filter.label]),
    [
      ['blurry', 'May be blurry'],
      ['similar', 'Similar'],
      ['bursts', 'Bursts'],
      ['number', 'No number'],
      ['dark', 'Dark'],
      ['blown', 'Blown'],
    ],
  );
  assert.equal(filtersFor('Unsorted').length, 6);
  assert.deepEqual(filtersFor('42').map((filter) => filter.id), ['blurry', 'similar', 'bursts', 'dark', 'blown']);
  assert.deepEqual(
    PhotoFilters.map((filter) => filterCount(photos, filter)),
    [2, 1, 2, 2, 1, 1],
  );
});

test('"No number" counts only photos the engine has read: a photo not read yet has no hold reason', () => {
  const number = PhotoFilters.find((filter) => filter.id === 'number')!;
  const cases: Array<[Partial<PhotoView>, boolean]> = [
    [{}, false],
    [{ holdReason: 'No number found.' }, true],
    [{ holdReason: 'Read 12, but not clearly enough to file.' }, true],
    [{ holdReason: 'Looks like 42.', suggestions: [{ number: '42', score: 0.8 }] }, false],
    [{ suggestions: [{ number: '42', score: 0.8 }] }, false],
  ];
  for (const [fields, passes] of cases) {
    assert.equal(number.test(aPhoto('x', fields)), passes, JSON.stringify(fields));
  }
});

test('visible photos pass every applicable filter, in loaded order', () => {
  const cases: Array<[PhotoFilterId[], string, string[]]> = [
    [[], 'Unsorted', ['a', 'b', 'c', 'd']],
    [['blurry'], 'Unsorted', ['a', 'b']],
    [['blurry', 'number'], 'Unsorted', ['b']],
    // "No number" stays active but does not apply outside "Unsorted".
    [['number'], '42', ['a', 'b', 'c', 'd']],
    [['number', 'bursts'], '42', ['c', 'd']],
    [['number', 'bursts'], 'Unsorted', ['d']],
    [['blown', 'dark'], 'Rejected', []],
  ];
  for (const [active, folder, expected] of cases) {
    assert.deepEqual(ids(visiblePhotos(photos, active, folder)), expected, `${active.join('+')} in ${folder}`);
  }
  assert.deepEqual(applicableFilters(['blown', 'number', 'blurry'], 'Unsorted').map((f) => f.id), ['blurry', 'number', 'blown']);
  assert.deepEqual(toggleFilter(['dark'], 'blurry'), ['dark', 'blurry']);
  assert.deepEqual(toggleFilter(['dark', 'blurry'], 'dark'), ['blurry']);
});

test('in Unsorted the photos the review has sent off are not shown; another folder is shown whole', () => {
  const sent = [{ id: 'b', answeredAfter: null }, { id: 'd', answeredAfter: 3 }];
  const state = { ...initialWorkspaceState(), photos, sent };
  assert.deepEqual(ids(shownPhotos(state)), ['a', 'c']);
  assert.deepEqual(ids(shownPhotos({ ...state, activeFilters: ['blurry'] })), ['a']);
  // Another folder's list is shown whole.
  assert.deepEqual(ids(shownPhotos({ ...state, selectedFolder: '42', loadedFolder: '42' })), ids(photos));
});

test('the content is the first case that holds', () => {
  const base = { ...initialWorkspaceState(), event: null };
  const withPhotos = (count: number) => ({ photoCount: count }) as never;
  const cases: Array<[string, Partial<typeof base>, PhotoView[], string]> = [
    ['the drive away over everything', { event: { folderMissing: true } as never, boardShown: true, photos }, photos, 'driveAway'],
    ['board over everything else', { boardShown: true, selectedFolder: '42' }, [], 'board'],
    ['a folder still loading', { selectedFolder: '42', loadedFolder: 'Unsorted' }, [], 'opening'],
    ['Unsorted empty in an event with photos', { event: withPhotos(3) }, [], 'finish'],
    ['Unsorted empty in an event without photos', { event: withPhotos(0) }, [], 'grid'],
    ['Unsorted before the event loaded', {}, [], 'grid'],
    ['filters hide every loaded photo', { photos, activeFilters: ['blown', 'dark'] }, [], 'filterEmpty'],
    ['filters hide every photo of a folder', { photos, selectedFolder: '42', loadedFolder: '42', activeFilters: ['blown', 'dark'] }, [], 'filterEmpty'],
    ['the review has sent off every photo that passes', { photos, activeFilters: ['blown'], sent: [{ id: 'd', answeredAfter: null }] }, [], 'review'],
    ['Unsorted with visible photos', { photos }, photos, 'review'],
    ['a number folder with photos', { photos, selectedFolder: '42', loadedFolder: '42' }, photos, 'grid'],
  ];
  for (const [name, fields, visible, expected] of cases) {
    assert.equal(chooseContent({ ...base, ...fields }, visible), expected, name);
  }
});

function progress(fields: Partial<SortProgress>): SortProgress {
  return { running: true, total: 0, done: 0, filed: 0, leftUnsorted: 0, message: '', error: null, paused: false, ...fields };
}

test('progress figures: running, finished, message, error', () => {
  assert.deepEqual(progressView(null), { kind: 'hidden' });
  assert.deepEqual(progressView(progress({ running: false })), { kind: 'hidden' });
  assert.deepEqual(progressView(progress({ running: false, message: 'Starting sort.' })), { kind: 'message', text: 'Starting sort.' });
  assert.deepEqual(progressView(progress({ running: true, error: 'Sorting stopped unexpectedly.', total: 5 })), {
    kind: 'error',
    text: 'Sorting stopped unexpectedly.',
  });
  assert.deepEqual(progressView(progress({ running: false, total: 10, done: 10, filed: 7, leftUnsorted: 3, message: '7 filed. 3 unsorted.' })), {
    kind: 'done',
    filed: 7,
    leftUnsorted: 3,
    total: 10,
    label: '7 filed, 3 unsorted',
  });
  const running: Array<[number, number, [number, number, number, number]]> = [
    // [total, done] -> [current, left, finished, percent]
    [10, 10, [10, 0, 10, 100]],
    [0, 0, [0, 0, 0, 0]],
    [10, 0, [1, 9, 0, 0]],
    [8, 1, [2, 6, 1, 13]], // 12.5 % rounds up
    [3, 2, [3, 0, 2, 67]],
    [4, 9, [4, 0, 4, 100]], // done past total counts as total
  ];
  for (const [total, done, [current, left, finished, percent]] of running) {
    assert.deepEqual(progressView(progress({ total, done, message: 'ignored while running' })), {
      kind: 'running',
      current,
      total,
      left,
      finished,
      percent,
      label: `Photo ${current} of ${total}, ${left} left`,
      note: '',
    });
  }
});

test('a running sort shows what its step text says beyond the step', () => {
  const noReader = 'The number reader is not installed. Matching uses looks you have already filed.';
  const cases: Array<[string, string]> = [
    [`Photo 2 of 9. 7 left. ${noReader}`, noReader],
    ['Photo 2 of 9. 7 left.', ''],
    ['Photo 10 of 10. 0 left.  Something else. ', 'Something else.'],
    // Other step texts stay out of view while running, as before.
    ['Starting sort.', ''],
    [noReader, ''],
    ['Paused. The unsorted pile is ready to review.', ''],
  ];
  for (const [message, note] of cases) {
    const view = progressView(progress({ total: 9, done: 1, message }));
    assert.equal(view.kind === 'running' && view.note, note, message);
  }
});

function press(key: string, fields: Partial<KeyPress> = {}): KeyPress {
  return { key, ctrl: false, meta: false, typing: false, targetId: '', ...fields };
}

test('keyboard shortcuts decide by key, board, preview, selection and typing', () => {
  const visible = photos;
  const idle = { boardShown: false, previewId: null as string | null, selection: [] as string[] };
  const selected = { ...idle, selection: ['c', 'a'] };
  const previewing = { ...idle, previewId: 'b', selection: ['c'] };
  const board = { ...selected, boardShown: true };
  // The review of "Unsorted" is shown, with photos selected and previewed (a selection left from before).
  const review = { ...previewing, reviewShown: true };
  const cases: Array<[string, KeyPress, typeof idle & { reviewShown?: boolean }, boolean, unknown[]]> = [
    ['Escape hides the board, even typing', press('Escape', { typing: true }), board, false, [{ kind: 'hideBoard' }]],
    ['Escape closes the preview, even typing', press('Escape', { typing: true }), previewing, false, [{ kind: 'closePreview' }]],
    ['nothing else while the board shows', press('Delete'), board, false, []],
    ['Ctrl+Z undoes', press('z', { ctrl: true }), idle, true, [{ kind: 'undo' }]],
    ['Cmd+Shift+Z undoes', press('Z', { meta: true }), idle, true, [{ kind: 'undo' }]],
    ['Ctrl+Z in the review box undoes', press('z', { ctrl: true, typing: true, targetId: 'review-number' }), idle, true, [{ kind: 'undo' }]],
    ['Ctrl+Z in another field is the field\'s own', press('z', { ctrl: true, typing: true, targetId: 'move-number' }), idle, false, []],
    ['Ctrl+A selects every visible photo', press('a', { ctrl: true }), idle, true, [{ kind: 'selectAll', ids: ['a', 'b', 'c', 'd'] }]],
    ['Ctrl+A while typing is the field\'s own', press('A', { ctrl: true, typing: true }), idle, false, []],
    ['Enter previews the first selected', press('Enter'), selected, false, [{ kind: 'openPreview', id: 'c' }]],
    ['Enter with nothing selected', press('Enter'), idle, false, []],
    ['Enter with a preview open', press('Enter'), previewing, false, []],
    ['Delete removes the selection', press('Delete'), selected, true, [{ kind: 'delete', ids: ['c', 'a'] }]],
    ['Backspace removes the previewed photo alone', press('Backspace'), previewing, true, [{ kind: 'delete', ids: ['b'] }]],
    ['Delete while typing', press('Delete', { typing: true }), selected, false, []],
    ['Delete with nothing selected', press('Delete'), idle, false, []],
    ['ArrowRight moves the preview on', press('ArrowRight'), previewing, false, [{ kind: 'previewTo', id: 'c' }]],
    ['ArrowLeft moves the preview back', press('ArrowLeft'), previewing, false, [{ kind: 'previewTo', id: 'a' }]],
    ['ArrowLeft at the start does not wrap', press('ArrowLeft'), { ...idle, previewId: 'a' }, false, []],
    ['ArrowRight at the end does not wrap', press('ArrowRight'), { ...idle, previewId: 'd' }, false, []],
    ['arrows without a preview', press('ArrowRight'), selected, false, []],
    ['in the review Ctrl+A selects nothing', press('a', { ctrl: true }), review, false, []],
    ['in the review Enter previews nothing', press('Enter'), { ...review, previewId: null }, false, []],
    ['in the review Delete removes nothing', press('Delete'), review, false, []],
    ['in the review Backspace removes nothing', press('Backspace'), { ...review, previewId: null }, false, []],
    ['in the review arrows move no preview', press('ArrowRight'), review, false, []],
    ['in the review Ctrl+Z undoes', press('z', { ctrl: true }), review, true, [{ kind: 'undo' }]],
    ['in the review Escape closes a preview', press('Escape'), review, false, [{ kind: 'closePreview' }]],
  ];
  for (const [name, key, state, prevent, effects] of cases) {
    const decision = decideKey(key, state, visible);
    assert.deepEqual([decision.preventDefault, decision.effects], [prevent, effects], name);
  }
});

test('the review photo follows the visible photos', () => {
  const visible = [aPhoto('p1'), aPhoto('p2'), aPhoto('p3')];
  const order = ['p1', 'p2', 'p3'];
  // A visible review photo: its position and the order around it are remembered.
  assert.deepEqual(chooseReviewPhoto(visible, [], { id: 'p3', position: 0, order: [] }), {
    lookalikeIds: [],
    review: { id: 'p3', position: 2, order },
  });
  assert.equal(chooseReviewPhoto(visible, [], { id: 'p2', position: 1, order: [...order] }), null);
  // Nothing visible: none, and group mode ends when no lookalike is left.
  assert.deepEqual(chooseReviewPhoto([], ['p1'], { id: 'p1', position: 0, order }), {
    lookalikeIds: [],
    review: { id: null, position: 0, order },
  });
  assert.equal(chooseReviewPhoto([], [], { id: null, position: 0, order: [] }), null);
  assert.deepEqual(chooseReviewPhoto(visible, ['p1', 'x', 'p3'], { id: 'p1', position: 0, order }), {
    lookalikeIds: ['p1', 'p3'],
    review: { id: 'p1', position: 0, order },
  });
});

test('when the review photo goes, the review goes on with the first photo after it that is left', () => {
  const pile = ['43', '44', '45', '48', '49', '50', '51', '62', '63'];
  // [what was shown, the review photo, what is shown now, the review photo now]
  const cases: Array<[string, string[], string, string[], string]> = [
    ['the next one moved up into its place', pile, '44', ['43', '45', '48', '49', '50', '51', '62', '63'], '45'],
    ['the photos between went with it', pile, '44', ['62', '63'], '62'],
    ['the photos between went, new ones came first', pile, '44', ['1', '2', '62', '63'], '62'],
    ['the last one went: the one before it', pile, '63', pile.slice(0, 8), '62'],
    ['everything after it went: the nearest before it', pile, '49', ['43', '44', '45'], '45'],
    ['none it knew is left: the one at its position', pile, '44', ['a', 'b', 'c'], 'b'],
    ['none it knew is left, past the end: the last one', pile, '62', ['a', 'b', 'c'], 'c'],
    ['it was never seen: the one at its position', [], '44', ['a', 'b', 'c'], 'a'],
  ];
  for (const [name, before, id, now, expected] of cases) {
    const review = { id, position: Math.max(0, before.indexOf(id)), order: before };
    const choice = chooseReviewPhoto(now.map((n) => aPhoto(n)), [], review);
    assert.equal(choice?.review.id, expected, name);
    assert.deepEqual(chooseReviewPhoto(now.map((n) => aPhoto(n)), [], choice!.review)?.review.position, now.indexOf(expected), name);
  }
});

test('dropped ids are the texts of a JSON array, anything else none', () => {
  const cases: Array<[string, string[]]> = [
    ['["a","b"]', ['a', 'b']],
    ['["a",1,null,{"b":2},"c"]', ['a', 'c']],
    ['"a"', []],
    ['{"ids":["a"]}', []],
    ['not json', []],
    ['', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseDroppedIds(text), expected, text);
});

test('selection, search and action texts', () => {
  assert.deepEqual(keepLoaded(['x', 'c', 'a'], photos), ['c', 'a']);
  const folders = ['Unsorted', 'Rejected', '4', '14', '42', '7'].map((name) => ({ name, count: 0, coverId: null }));
  assert.deepEqual(matchingFolders(folders, ' 4 ').map((f) => f.name), ['4', '14', '42']);
  assert.deepEqual(matchingFolders(folders, 'UNS').map((f) => f.name), ['Unsorted']);
  assert.equal(matchingFolders(folders, '').length, 6);
  assert.equal(importMessage(12, 0), 'Imported 12 photos.');
  assert.equal(importMessage(12, 3), 'Imported 12 photos, skipped 3.');
  // Each path that names nothing: a photo file by its extension (any case), else a folder.
  assert.equal(
    importMessage(0, 2, ['/media/CARD/DCIM', '/media/CARD/IMG_1.CR3', '/home/me/v1.2/shots', '/media/x.jpeg']),
    'Imported 0 photos, skipped 2. The folder /media/CARD/DCIM cannot be found. The file /media/CARD/IMG_1.CR3 cannot be found. ' +
      'The folder /home/me/v1.2/shots cannot be found. The file /media/x.jpeg cannot be found.',
  );
  // Each copy that a completion could not replace, as the back end names it.
  assert.equal(
    importMessage(0, 2, [], ['Could not replace /e/3/IMG_1.JPG (Permission denied)', 'Could not replace /e/U/B.JPG (x).']),
    'Imported 0 photos, skipped 2. Could not replace /e/3/IMG_1.JPG (Permission denied). Could not replace /e/U/B.JPG (x).',
  );
  assert.equal(
    deleteQuestion(1),
    'Remove this photo from the event? Copies in the event folder are deleted. The originals you imported stay where they are.',
  );
  assert.match(deleteQuestion(3), /^Remove 3 photos from the event\? /);
  assert.deepEqual([removedMessage(1), removedMessage(0), removedMessage(4)], ['Removed 1 photo.', 'Removed 0 photos.', 'Removed 4 photos.']);
  assert.deepEqual([putBackMessage(1), putBackMessage(2)], ['Put 1 photo back in Unsorted.', 'Put 2 photos back in Unsorted.']);
});
