import { test } from 'node:test';
import assert from 'node:assert/strict';
import { crashOfErrorEvent, crashOfRejection, installCrashListeners, wellFormed } from '../../src/app/crashListeners';
import type { CrashHost } from '../../src/app/crashListeners';
import type { CrashReport } from '../../src/backend/types';

const withStack = (message: string) => {
  const error = new Error(message);
  error.stack = `Error: ${message}\n    at somewhere (index.js:1:1)`;
  return error;
};

test('window error events: which are recorded, with what message and stack', () => {
  const boom = withStack('boom');
  const noStack = new Error('bare');
  noStack.stack = undefined;
  const cases: Array<[string, { error?: unknown; message?: unknown }, { message: string; stack: string } | null]> = [
    ['no error object', { message: 'Script error.' }, null],
    ['error null', { error: null, message: 'ResizeObserver loop completed with undelivered notifications.' }, null],
    ['an error', { error: boom, message: 'Uncaught Error: boom' }, { message: 'Uncaught Error: boom', stack: boom.stack! }],
    ['empty message', { error: boom, message: '' }, { message: 'Something went wrong.', stack: boom.stack! }],
    ['error without stack', { error: noStack, message: 'Uncaught Error: bare' }, { message: 'Uncaught Error: bare', stack: '' }],
    ['a thrown text', { error: 'oops', message: 'Uncaught oops' }, { message: 'Uncaught oops', stack: '' }],
    [
      'a failed report send',
      { error: new Error('x'), message: 'Uncaught The report is still on this computer. It can be sent next time.' },
      null,
    ],
  ];
  for (const [name, event, expected] of cases) assert.deepEqual(crashOfErrorEvent(event), expected, name);
});

test('unhandled rejections: which are recorded, with what message and stack', () => {
  const boom = withStack('boom');
  const cases: Array<[string, unknown, { message: string; stack: string } | null]> = [
    ['a plain text', 'Event not found', { message: 'Something went wrong.', stack: '' }],
    ['an error', boom, { message: 'boom', stack: boom.stack! }],
    ['an error with an empty message', withStack(''), { message: 'Something went wrong.', stack: withStack('').stack! }],
    ['an object that is not an error', { message: 'looks like one' }, { message: 'Something went wrong.', stack: '' }],
    ['undefined', undefined, { message: 'Something went wrong.', stack: '' }],
    ['a failed report send', new Error('The report is still on this computer. It can be sent next time.'), null],
    // A plain text carrying the mark still gives the general message, which is recorded.
    ['the mark in a plain text', 'The report is still on this computer.', { message: 'Something went wrong.', stack: '' }],
  ];
  for (const [name, reason, expected] of cases) assert.deepEqual(crashOfRejection(reason), expected, name);
});

function fakeHost() {
  const listeners = new Map<string, Set<(event: Event) => void>>();
  const timers = new Map<number, { handler: () => void; ms: number }>();
  let next = 1;
  const host: CrashHost = {
    addEventListener: (type, listener) => {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type)!.add(listener);
    },
    removeEventListener: (type, listener) => listeners.get(type)?.delete(listener),
    setInterval: (handler, ms) => {
      timers.set(next, { handler, ms });
      return next++;
    },
    clearInterval: (id) => timers.delete(id),
  };
  const fire = (type: string, fields: object) => {
    for (const listener of listeners.get(type) ?? []) listener(Object.assign(new Event(type), fields));
  };
  const listenerCount = () => [...listeners.values()].reduce((sum, set) => sum + set.size, 0);
  return { host, timers, fire, listenerCount };
}

const report = (message: string): CrashReport => ({
  appVersion: '0.2.3',
  os: 'linux',
  arch: 'x86_64',
  message,
  stack: '',
  breadcrumbs: [],
  machineId: 'm',
  note: '',
  occurredAt: '2026-08-01T12:00:00Z',
});

const flush = () => new Promise((resolve) => setImmediate(resolve));

test('the pending report is asked for at once, on every interval and on focus; answers are held', async () => {
  const { host, timers, fire } = fakeHost();
  const answers: Array<CrashReport | null | 'fail'> = [null, 'fail', report('first'), report('second')];
  let polls = 0;
  const held: string[] = [];
  installCrashListeners(
    host,
    {
      pendingCrash: () => {
        polls++;
        const answer = answers.shift() ?? null;
        return answer === 'fail' ? Promise.reject('No data folder') : Promise.resolve(answer);
      },
      recordCrash: () => Promise.resolve(null),
    },
    (r) => held.push(r.message),
    250,
  );
  assert.equal(polls, 1, 'asked at once');
  assert.equal(timers.size, 1);
  const [{ handler, ms }] = timers.values();
  assert.equal(ms, 250);
  handler();
  fire('focus', {});
  handler();
  await flush();
  assert.equal(polls, 4);
  // null answers and a failed poll change nothing; each report goes to the holder.
  assert.deepEqual(held, ['first', 'second']);
});

test('recorded failures hand their report to the holder; failures of the recording are ignored', async () => {
  const { host, fire } = fakeHost();
  const recorded: Array<[string, string]> = [];
  const held: string[] = [];
  let fail = false;
  installCrashListeners(
    host,
    {
      pendingCrash: () => Promise.resolve(null),
      recordCrash: (message, stack) => {
        recorded.push([message, stack]);
        return fail ? Promise.reject('Could not write the report') : Promise.resolve(report(message));
      },
    },
    (r) => held.push(r.message),
  );
  fire('error', { message: 'Script error.', error: null });
  fire('unhandledrejection', { reason: 'Unknown folder' });
  fail = true;
  fire('unhandledrejection', { reason: new Error('second') });
  await flush();
  assert.deepEqual(recorded.map(([m]) => m), ['Something went wrong.', 'second']);
  assert.deepEqual(recorded[0], ['Something went wrong.', '']);
  assert.deepEqual(held, ['Something went wrong.']);
});

test('after removal nothing listens, the timer is gone and late answers are dropped', async () => {
  const { host, timers, fire, listenerCount } = fakeHost();
  let answer!: (r: CrashReport) => void;
  const held: string[] = [];
  const remove = installCrashListeners(
    host,
    {
      pendingCrash: () => new Promise((resolve) => (answer = resolve)),
      recordCrash: () => Promise.resolve(report('late')),
    },
    (r) => held.push(r.message),
  );
  assert.equal(listenerCount(), 3);
  remove();
  assert.equal(listenerCount(), 0);
  assert.equal(timers.size, 0);
  answer(report('pending'));
  fire('unhandledrejection', { reason: new Error('x') });
  await flush();
  assert.deepEqual(held, []);
});

test('a lone surrogate in a report text becomes U+FFFD; pairs and other text stay', () => {
  const cases: Array<[string, string]> = [
    ['', ''],
    ['plain text', 'plain text'],
    ['name cut \ud83d here', 'name cut \ufffd here'],
    ['\ud83d', '\ufffd'],
    ['\ude00', '\ufffd'],
    ['end \ud83d', 'end \ufffd'],
    ['\ude00 start', '\ufffd start'],
    ['\ud83d\ude00', '\ud83d\ude00'],
    ['\ud83d\ud83d\ude00', '\ufffd\ud83d\ude00'],
    ['\ude00\ud83d', '\ufffd\ufffd'],
    ['a\ud83d\ude00b\udbffc\udc00', 'a\ud83d\ude00b\ufffdc\ufffd'],
    ['\ufffd stays', '\ufffd stays'],
  ];
  for (const [text, expected] of cases) {
    assert.equal(wellFormed(text), expected, JSON.stringify(text));
    // What reaches the bridge holds no surrogate escape that names no character.
    assert.doesNotMatch(JSON.stringify(wellFormed(text)), /\\ud[89a-f]/i, JSON.stringify(text));
  }
});
