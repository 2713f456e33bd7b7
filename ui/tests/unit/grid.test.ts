// The grid's arithmetic and selection rules, and which drops on a folder file photos.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PHOTO_IDS_TYPE, dropPhotoIds, isCardDrag } from '../../src/workspace/drag';
import {
  cellRect,
  computeGridLayout,
  dragOfCard,
  finishMarquee,
  missingThumbText,
  selectCard,
} from '../../src/workspace/grid';

const near = (actual: number, expected: number, what: string) =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual}, expected ${expected}`);

test('layout table: columns, card size, content height and the cards created', () => {
  // [count, width, height, scroll, wished] -> [cols, cellW, cellH, totalH, start, end]
  const cases: Array<[string, [number, number, number, number, number], [number, number, number, number, number, number]]> = [
    ['800 wide at 176', [8, 800, 600, 0, 176], [4, 186.5, 190.28, 2 * 12 + 2 * 190.28 + 10, 0, 8]],
    ['narrower than one card: one column as wide as inner', [3, 150, 600, 0, 176], [1, 126, 126 * 0.72 + 56, 24 + 3 * (126 * 0.72 + 56) + 20, 0, 3]],
    ['nothing to show', [0, 800, 600, 0, 176], [4, 186.5, 190.28, 0, 0, 0]],
    ['no width at all still has one column', [2, 0, 600, 0, 176], [1, 0, 56, 24 + 2 * 56 + 10, 0, 2]],
    ['exactly two wished cards', [2, 2 * 12 + 2 * 176 + 10, 600, 0, 176], [2, 176, 176 * 0.72 + 56, 24 + 176 * 0.72 + 56, 0, 2]],
    ['one pixel short of two', [2, 2 * 12 + 2 * 176 + 9, 600, 0, 176], [1, 361, 361 * 0.72 + 56, 24 + 2 * (361 * 0.72 + 56) + 10, 0, 2]],
  ];
  for (const [what, [count, width, height, scrollTop, wished], [cols, cellW, cellH, totalH, start, end]] of cases) {
    const layout = computeGridLayout(count, { width, height, scrollTop }, wished);
    assert.equal(layout.cols, cols, `${what}: cols`);
    near(layout.cellW, cellW, `${what}: cellW`);
    near(layout.cellH, cellH, `${what}: cellH`);
    near(layout.totalH, totalH, `${what}: totalH`);
    assert.deepEqual([layout.start, layout.end], [start, end], `${what}: created range`);
  }
});

test('only the rows in view, one above and two below, get cards, however many photos there are', () => {
  // 800 × 600 at 176: 4 columns, pitch 200.28.
  const pitch = 190.28 + 10;
  const at = (scrollTop: number) => computeGridLayout(5000, { width: 800, height: 600, scrollTop }, 176);
  assert.deepEqual([at(0).start, at(0).end], [0, 4 * 5], 'rows 0-2 in view, two more below');
  // Four rows are at most partly in view (600 / 200.28), so at most eight rows exist.
  // Scrolled so that row 10 starts at the top: rows 9 to 10 + 3 + 2.
  const row10 = at(12 + 10 * pitch);
  assert.deepEqual([row10.start, row10.end], [9 * 4, 16 * 4]);
  const bottom = at(at(0).totalH - 600);
  assert.equal(bottom.end, 5000, 'the last card exists at the bottom');
  assert.ok(bottom.end - bottom.start <= 8 * 4, `at most eight rows exist: ${bottom.end - bottom.start}`);
  for (let scrollTop = 0; scrollTop < at(0).totalH; scrollTop += 997) {
    const layout = at(scrollTop);
    assert.ok(layout.end - layout.start <= 8 * 4, `bounded at ${scrollTop}`);
  }
});

test('a card is placed by its position alone', () => {
  const layout = { cols: 4, cellW: 186.5, cellH: 190.28 };
  assert.deepEqual(cellRect(0, layout), { x: 12, y: 12, width: 186.5, height: 190.28 });
  const r = cellRect(6, layout);
  near(r.x, 12 + 2 * 196.5, 'x');
  near(r.y, 12 + 200.28, 'y');
});

test('clicks: plain, Ctrl or Cmd, Shift ranges over the loaded photos', () => {
  const loaded = ['a', 'b', 'c', 'd', 'e'];
  const plain = { shift: false, toggle: false };
  const toggle = { shift: false, toggle: true };
  const shift = { shift: true, toggle: false };
  const both = { shift: true, toggle: true };
  const cases: Array<[string, typeof plain, string, string[], string | null, string[], string | null]> = [
    ['plain click selects alone', plain, 'c', ['a', 'b'], 'a', ['c'], 'c'],
    ['Ctrl adds and anchors', toggle, 'c', ['a'], 'a', ['a', 'c'], 'c'],
    ['Ctrl removes and anchors', toggle, 'a', ['a', 'c'], 'c', ['c'], 'a'],
    ['Shift gives the range, anchor kept', shift, 'd', ['a', 'e'], 'b', ['b', 'c', 'd'], 'b'],
    ['Shift backwards', shift, 'a', [], 'c', ['a', 'b', 'c'], 'c'],
    ['Shift with Ctrl adds the range', both, 'd', ['a'], 'c', ['a', 'c', 'd'], 'c'],
    ['Shift without anchor is a plain click', shift, 'b', ['a'], null, ['b'], 'b'],
    ['Shift from an anchor no longer loaded is a plain click', shift, 'b', [], 'gone', ['b'], 'b'],
    ['Shift with Ctrl without anchor toggles', both, 'b', ['a'], null, ['a', 'b'], 'b'],
  ];
  for (const [what, click, id, selection, anchor, expected, expectedAnchor] of cases) {
    assert.deepEqual(selectCard(click, id, loaded, selection, anchor), { selection: expected, selectionAnchor: expectedAnchor }, what);
  }
});

test('marquee: under 4 pixels both ways empties; otherwise overlap in content coordinates, visible order', () => {
  const layout = { cols: 4, cellW: 186.5, cellH: 190.28 };
  const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'];
  const frame = { left: 300, top: 100, scrollLeft: 0, scrollTop: 0 };
  // The gap between the first two cards lies at content x 198.5 to 208.5.
  const at = (x: number, y: number, x2: number, y2: number, f = frame) =>
    finishMarquee({ x: f.left + x, y: f.top + y, x2: f.left + x2, y2: f.top + y2 }, f, layout, ids);
  assert.deepEqual(at(206, 30, 209, 33), { selection: [], selectionAnchor: null }, '3 pixels both ways: a background click');
  assert.deepEqual(at(206, 30, 210, 30), { selection: ['b'], selectionAnchor: 'b' }, '4 pixels across reaches b');
  assert.deepEqual(at(206, 30, 206, 34), { selection: [], selectionAnchor: null }, '4 pixels down inside the gap touches nothing');
  assert.deepEqual(at(210, 30, 206, 30).selection, ['b'], 'dragged leftwards');
  // From the middle of b down into the second row: b, c and f, g.
  assert.deepEqual(at(300, 100, 500, 300).selection, ['b', 'c', 'f', 'g']);
  // Scrolled down by one row: the same screen rectangle now covers rows 1 and 2.
  const scrolled = { ...frame, scrollTop: 200.28 };
  assert.deepEqual(at(300, 100, 500, 300, scrolled).selection, ['f', 'g']);
  // Cards that are not created count: a tall band over every row.
  assert.deepEqual(at(20, 0, 21, 5000).selection, ['a', 'e', 'i']);
  // Touching edges do not overlap: the band ends exactly where b starts.
  assert.deepEqual(at(100, 30, 208.5, 40).selection, ['a']);
});

test('a drag carries the selection when its card is selected, else the card alone', () => {
  assert.deepEqual(dragOfCard('b', ['c', 'b', 'a']), { ids: ['c', 'b', 'a'], selection: ['c', 'b', 'a'] });
  assert.deepEqual(dragOfCard('d', ['c', 'b']), { ids: ['d'], selection: ['d'] });
});

test('missing thumbnails show the extension, or the whole name without a dot', () => {
  const cases: Array<[string, string]> = [
    ['IMG_0001.CR3', 'CR3'],
    ['a.b.jpeg', 'jpeg'],
    ['README', 'README'],
    ['trailing.', ''],
  ];
  for (const [name, text] of cases) assert.equal(missingThumbText(name), text, name);
});

test('a drop on a folder files photos only for a card drag of this page', () => {
  const ours = JSON.stringify(['p1', 'p2']);
  const data = (entries: Record<string, string>, files = false) => ({
    types: [...Object.keys(entries), ...(files ? ['Files'] : [])],
    getData: (type: string) => entries[type] ?? '',
  });
  const cases: Array<[string, ReturnType<typeof data>, string | null, string[] | null]> = [
    ['our drag carries its ids', data({ [PHOTO_IDS_TYPE]: ours, 'text/plain': ours }), ours, ['p1', 'p2']],
    ['our drag whose ids cannot be read files the selection', data({ [PHOTO_IDS_TYPE]: '' }), ours, []],
    ['our drag falls back to the plain text', data({ [PHOTO_IDS_TYPE]: '', 'text/plain': ours }), ours, ['p1', 'p2']],
    ['files from the desktop', data({}, true), null, null],
    ['files dropped while a card drag is remembered', data({}, true), ours, null],
    ['text from elsewhere, even a list of ids', data({ 'text/plain': ours }), null, null],
    ['text from elsewhere while a stale card drag is remembered', data({ 'text/plain': 'hello' }), ours, null],
    ['photo ids with no drag of this page', data({ [PHOTO_IDS_TYPE]: ours }), null, null],
  ];
  for (const [what, dropped, current, expected] of cases) {
    assert.deepEqual(dropPhotoIds(dropped, current), expected, what);
    assert.equal(isCardDrag(dropped, current), expected !== null, `${what}: highlight`);
  }
});
