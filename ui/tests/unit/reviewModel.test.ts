// The review's pure rules: split candidates, the box value and its label, the
// held number, key decisions in the box and the finish line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { PhotoView } from '../../src/backend/types';
import { samplePhoto } from '../samples';
import {
  boxLabel,
  decideBoxKey,
  finishSummary,
  heldFromSuggestion,
  reviewView,
  splitCandidates,
  stripCaption,
} from '../../src/workspace/reviewModel';
import type { BoxKey, ReviewInput } from '../../src/workspace/reviewModel';

function photo(id: string, fields: Partial<PhotoView> = {}): PhotoView {
  return samplePhoto(id, { importedAt: '', ...fields });
}

const crops = (...numbers: string[]) => numbers.map((number) => ({ number, confidence: 0.9 }));
const suggestions = (...numbers: string[]) => numbers.map((number) => ({ number, score: 0.5 }));

test('splitCandidates: crops first, then suggestions, each number once, at most three', () => {
  const cases: Array<[string, string[], string[], string[]]> = [
    ['crops and suggestions', ['17', '42'], ['42', '8'], ['17', '42', '8']],
    ['only one number named', ['5'], ['5'], ['5']],
    ['more than three', ['1', '2'], ['3', '4'], ['1', '2', '3']],
    ['repeated crop', ['9', '9'], [], ['9']],
    ['nothing', [], [], []],
  ];
  for (const [name, c, s, expected] of cases) {
    assert.deepEqual(splitCandidates({ crops: crops(...c), suggestions: suggestions(...s) }), expected, name);
  }
});

test('the box value and its label follow group mode, typed text, top number and held number', () => {
  const a = photo('a', { suggestions: suggestions('17') });
  const b = photo('b');
  const base: ReviewInput = { photos: [a, b], requestedId: 'a', heldNumber: '42', lookalikeIds: [], typed: null };
  const cases: Array<[string, Partial<ReviewInput>, string, string]> = [
    ['own suggestion', {}, '17', 'Suggested number'],
    ['no suggestion: held number', { requestedId: 'b' }, '42', 'Number'],
    ['typed for this photo', { typed: { photoId: 'a', text: ' 8' } }, ' 8', 'Number'],
    ['typed for another photo', { typed: { photoId: 'b', text: '8' } }, '17', 'Suggested number'],
    ['typed empty text', { typed: { photoId: 'a', text: '' } }, '', 'Number'],
    ['group mode: held number', { lookalikeIds: ['a'], typed: { photoId: 'a', text: '8' } }, '42', 'File this group as'],
    ['unknown requested id: first photo', { requestedId: 'zzz' }, '17', 'Suggested number'],
    ['its filing failed: the number typed for it, not its suggestion', { dropped: { a: '12' } }, '12', 'Number'],
    ['its filing failed: the number typed for it, not the held one', { requestedId: 'b', dropped: { b: '12' } }, '12', 'Number'],
    ['its reject failed: nothing, not the held number', { requestedId: 'b', dropped: { b: '' } }, '', 'Number'],
    ['another photo\'s filing failed', { requestedId: 'b', dropped: { a: '12' } }, '42', 'Number'],
    ['typed for it since its filing failed', { dropped: { a: '12' }, typed: { photoId: 'a', text: '9' } }, '9', 'Number'],
    ['group mode over a failed filing: held number', { lookalikeIds: ['a'], dropped: { a: '12' } }, '42', 'File this group as'],
  ];
  for (const [name, change, value, label] of cases) {
    const view = reviewView({ ...base, ...change });
    assert.equal(view.boxValue, value, name);
    assert.equal(boxLabel(view), label, name);
  }
  const group = reviewView({ ...base, lookalikeIds: ['b', 'gone'], requestedId: 'a' });
  assert.deepEqual(group.pile.map((p) => p.id), ['b'], 'the pile holds visible lookalikes only');
  assert.equal(group.current?.id, 'b', 'a requested photo outside the pile gives its first photo');
  assert.equal(reviewView({ ...base, photos: [] }).current, null);
});

test('the held number takes the top number only when nothing was typed for the photo and not in group mode', () => {
  const a = photo('a', { suggestions: suggestions('17') });
  const base: ReviewInput = { photos: [a, photo('b')], requestedId: 'a', heldNumber: '42', lookalikeIds: [], typed: null };
  assert.equal(heldFromSuggestion(reviewView(base), '42'), '17');
  assert.equal(heldFromSuggestion(reviewView(base), '17'), null, 'already held');
  assert.equal(heldFromSuggestion(reviewView({ ...base, typed: { photoId: 'a', text: '8' } }), '8'), null);
  assert.equal(heldFromSuggestion(reviewView({ ...base, lookalikeIds: ['a'] }), '42'), null);
  assert.equal(heldFromSuggestion(reviewView({ ...base, requestedId: 'b' }), '42'), null);
});

test('keys in the box: arrows walk the pile without wrapping, Backspace rejects and Alt+digit files on a real press, by key place, for the photo typed on', () => {
  const a = photo('a', { suggestions: suggestions('17', '42') });
  const view = reviewView({ photos: [a, photo('b'), photo('c')], requestedId: 'a', heldNumber: '', lookalikeIds: [], typed: null });
  const last = reviewView({ photos: [a, photo('b'), photo('c')], requestedId: 'c', heldNumber: '', lookalikeIds: [], typed: null });
  const press = (fields: Partial<BoxKey>): BoxKey => ({
    key: '',
    code: '',
    alt: false,
    ctrl: false,
    meta: false,
    repeat: false,
    value: '17',
    begunOn: null,
    ...fields,
  });
  const cases: Array<[string, BoxKey, typeof view, boolean, unknown]> = [
    ['ArrowRight', press({ key: 'ArrowRight' }), view, true, { kind: 'review', id: 'b' }],
    ['ArrowDown on the last', press({ key: 'ArrowDown' }), last, true, { kind: 'none' }],
    ['ArrowLeft on the first', press({ key: 'ArrowLeft' }), view, true, { kind: 'none' }],
    ['ArrowUp', press({ key: 'ArrowUp' }), last, true, { kind: 'review', id: 'b' }],
    ['Backspace, empty', press({ key: 'Backspace', value: '' }), view, true, { kind: 'reject', id: 'a' }],
    ['Backspace, repeating', press({ key: 'Backspace', value: '', repeat: true }), view, true, { kind: 'none' }],
    ['Backspace, a blank', press({ key: 'Backspace', value: ' ' }), view, false, { kind: 'none' }],
    ['Alt+2', press({ key: '2', code: 'Digit2', alt: true }), view, true, { kind: 'file', number: '42', id: 'a' }],
    ['Alt+2 on AZERTY', press({ key: 'é', code: 'Digit2', alt: true }), view, true, { kind: 'file', number: '42', id: 'a' }],
    ['Alt+numpad 1', press({ key: '1', code: 'Numpad1', alt: true }), view, true, { kind: 'file', number: '17', id: 'a' }],
    ['Alt+3, no third', press({ key: '3', code: 'Digit3', alt: true }), view, true, { kind: 'none' }],
    ['Alt+4', press({ key: '4', code: 'Digit4', alt: true }), view, false, { kind: 'none' }],
    ['AltGr+2', press({ key: '²', code: 'Digit2', alt: true, ctrl: true }), view, false, { kind: 'none' }],
    ['2 without Alt', press({ key: '2', code: 'Digit2' }), view, false, { kind: 'none' }],
    ['Ctrl+Z is the workspace\'s', press({ key: 'z', code: 'KeyZ', ctrl: true }), view, false, { kind: 'none' }],
    ['Enter is the form\'s', press({ key: 'Enter', begunOn: 'a' }), view, false, { kind: 'none' }],
    ['Enter, repeating', press({ key: 'Enter', repeat: true }), view, true, { kind: 'none' }],
    ['Alt+1, repeating', press({ key: '1', code: 'Digit1', alt: true, repeat: true }), view, true, { kind: 'none' }],
    // What was typed for a photo that has left the pile since is dropped by the key that would file or reject.
    ['Enter, begun on another photo', press({ key: 'Enter', begunOn: 'x' }), view, true, { kind: 'drop' }],
    ['Backspace, empty, begun on another', press({ key: 'Backspace', value: '', begunOn: 'x' }), view, true, { kind: 'drop' }],
    ['Alt+2, begun on another', press({ key: '2', code: 'Digit2', alt: true, begunOn: 'x' }), view, true, { kind: 'drop' }],
    ['a digit, begun on another', press({ key: '4', code: 'Digit4', begunOn: 'x' }), view, false, { kind: 'none' }],
    ['ArrowRight, begun on another', press({ key: 'ArrowRight', begunOn: 'x' }), view, true, { kind: 'review', id: 'b' }],
  ];
  for (const [name, key, v, prevent, effect] of cases) {
    assert.deepEqual(decideBoxKey(key, v), { preventDefault: prevent, effect }, name);
  }
});

test('strip captions: the burst place (or strip place for 0), the first suggestion, "similar"', () => {
  assert.equal(stripCaption(photo('a', { burstIndex: 2 }), 0), '2');
  assert.equal(stripCaption(photo('a', { burstIndex: 0 }), 4), '5');
  assert.equal(stripCaption(photo('a', { burstIndex: 3, suggestions: suggestions('8', '9'), nearDuplicate: true }), 0), '3 · 8 · similar');
});

test('the finish line counts number folders with photos and the photos set aside', () => {
  const f = (name: string, count: number) => ({ name, count, coverId: null });
  const cases: Array<[string, ReturnType<typeof f>[], string, string[]]> = [
    ['two numbers, two set aside', [f('Unsorted', 0), f('Rejected', 2), f('5', 3), f('7', 1), f('9', 0)], '4 photos across 2 numbers, 2 set aside.', ['5', '7']],
    ['one of each', [f('Unsorted', 0), f('12', 1)], '1 photo across 1 number.', ['12']],
    ['only rejected', [f('Rejected', 3)], '0 photos across 0 numbers, 3 set aside.', []],
  ];
  for (const [name, folders, line, numbers] of cases) {
    const summary = finishSummary(folders);
    assert.equal(summary.line, line, name);
    assert.deepEqual(summary.numbers.map((folder) => folder.name), numbers, name);
  }
});
