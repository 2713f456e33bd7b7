import { test } from 'node:test';
import assert from 'node:assert/strict';
import { confirmBox } from '../../src/lib/confirm';

test('confirmBox awaits a synchronous or an asynchronous answer alike', async () => {
  const cases: Array<[string, unknown, boolean]> = [
    ['accepted at once', true, true],
    ['declined at once', false, false],
    ['accepted later', Promise.resolve(true), true],
    ['declined later', Promise.resolve(false), false],
    ['no answer', undefined, false],
  ];
  const asked: string[] = [];
  const host = globalThis as { window?: unknown };
  const saved = host.window;
  try {
    for (const [name, answer, expected] of cases) {
      host.window = {
        confirm: (text: string) => {
          asked.push(text);
          return answer;
        },
      };
      assert.equal(await confirmBox('Remove this photo from the event?'), expected, name);
    }
  } finally {
    host.window = saved;
  }
  assert.equal(asked.length, cases.length);
});
