import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeNumber, trimUnicode } from '../../src/lib/numbers';

test('normalizeNumber gives the one normal form of a competitor number, or null', () => {
  const cases: Array<[string, string | null]> = [
    [' 007 ', '7'],
    ['\t007\n', '7'],
    ['9999', '9999'],
    ['1', '1'],
    ['0042', '42'],
    ['\u00a042\u3000', '42'], // no-break space and ideographic space are trimmed too
    ['\u2003\u2028 8 \u0085', '8'],
    ['0', null],
    ['0000', null],
    ['12345', null],
    ['10000', null],
    ['+5', null],
    ['-5', null],
    ['4a', null],
    ['4.0', null],
    ['1e3', null],
    ['0x1', null],
    ['4 2', null],
    ['\u0664\u0662', null], // digits of other scripts are not ASCII digits
    ['\uff14\uff12', null], // nor are full-width digits
    ['\u200b42', null], // a zero-width space is not white space
    ['', null],
    ['   ', null],
  ];
  for (const [input, expected] of cases) {
    assert.equal(normalizeNumber(input), expected, JSON.stringify(input));
  }
});

test('trimUnicode removes the White_Space code points at both ends only', () => {
  assert.equal(trimUnicode('\u1680\u2000a b\u200a\u205f'), 'a b');
  assert.equal(trimUnicode('\ufeffa'), '\ufeffa'); // a byte-order mark is not white space
});
