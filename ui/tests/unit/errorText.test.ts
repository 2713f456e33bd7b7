import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorText } from '../../src/lib/errorText';

test('errorText turns any failure into the text a banner shows', () => {
  class CustomError extends Error {}
  const cases: Array<[string, unknown, string]> = [
    ['a back-end sentence', 'Event not found', 'Event not found'],
    ['a text is kept exactly', '  Unknown folder ', '  Unknown folder '],
    ['an error', new Error('Disk full'), 'Disk full'],
    ['a subclass of error', new TypeError('x is not a function'), 'x is not a function'],
    ['a custom error', new CustomError('custom'), 'custom'],
    ['an error without a message', new Error(''), 'Something went wrong.'],
    ['an object that only looks like an error', { message: 'not an error' }, 'Something went wrong.'],
    ['null', null, 'Something went wrong.'],
    ['undefined', undefined, 'Something went wrong.'],
    ['a number', 42, 'Something went wrong.'],
    ['a list', ['Event not found'], 'Something went wrong.'],
  ];
  for (const [name, failure, expected] of cases) assert.equal(errorText(failure), expected, name);
});
