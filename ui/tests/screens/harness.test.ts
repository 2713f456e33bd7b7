// The screen-test harness itself: what the scripted bridge promises the screen tests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/** Calls the bridge from the page and reports how the promise settled. */
function invokeInPage(app: AppPage, command: string, args: object = {}) {
  return app.page.evaluate(
    ([c, a]) =>
      window.__CORVANTA__!.invoke(c, a as Record<string, unknown>).then(
        (value) => ({ resolved: value }),
        (reason: unknown) => ({ rejected: reason, type: typeof reason }),
      ),
    [command, args] as const,
  );
}

test('answers, failures and unscripted commands reach the page as the shell delivers them', async () => {
  const app = await harness.open({
    answers: {
      get_event: (args) => ({ id: args.eventId, name: 'Gala' }),
      undo_last: () => fail('Nothing to undo.'),
      delete_photos: () => {
        throw 'Photo not found';
      },
    },
  });
  try {
    assert.deepEqual(await invokeInPage(app, 'get_event', { eventId: 'e7' }), { resolved: { id: 'e7', name: 'Gala' } });
    assert.deepEqual(await invokeInPage(app, 'undo_last', { eventId: 'e7' }), { rejected: 'Nothing to undo.', type: 'string' });
    assert.deepEqual(await invokeInPage(app, 'delete_photos'), { rejected: 'Photo not found', type: 'string' });
    assert.deepEqual(await invokeInPage(app, 'accept_privacy', { eventId: 'e7' }), {
      rejected: 'No scripted answer for accept_privacy',
      type: 'string',
    });
    assert.deepEqual(app.bridge.unscripted, ['accept_privacy']);
    assert.deepEqual(app.bridge.callsOf('get_event'), [{ eventId: 'e7' }]);
    app.bridge.answer('accept_privacy', null);
    assert.deepEqual(await invokeInPage(app, 'accept_privacy', { eventId: 'e7' }), { resolved: null });
    app.expectNoErrors();
  } finally {
    await app.close();
  }
});

test('delays run on the page clock, and held calls answer when the test says', async () => {
  const app = await harness.open({ delays: { list_folders: 500 } });
  try {
    app.bridge.answer('list_folders', [{ name: 'Unsorted', count: 0, coverId: null }]);
    const gate = app.bridge.hold('list_photos');
    app.bridge.answer('list_photos', []);
    await app.page.evaluate(() => {
      const w = window as unknown as { settled: string[] };
      w.settled = [];
      const bridge = window.__CORVANTA__!;
      void bridge.invoke('list_folders', {}).then(() => w.settled.push('folders'));
      void bridge.invoke('list_photos', {}).then(() => w.settled.push('photos held'));
      void bridge.invoke('list_photos', {}).then(() => w.settled.push('photos'));
    });
    const settled = () => app.page.evaluate(() => (window as unknown as { settled: string[] }).settled);
    await gate.called;
    await app.settle();
    assert.deepEqual(await settled(), ['photos']);
    await app.tick(499);
    assert.deepEqual(await settled(), ['photos']);
    await app.tick(1);
    assert.deepEqual(await settled(), ['photos', 'folders']);
    gate.resolve([]);
    await app.settle();
    assert.deepEqual(await settled(), ['photos', 'folders', 'photos held']);

    await app.bridge.delay('list_folders', 0);
    assert.deepEqual(await invokeInPage(app, 'list_folders'), { resolved: [{ name: 'Unsorted', count: 0, coverId: null }] });
  } finally {
    await app.close();
  }
});

test('the native dialog, confirm and alert are scripted and logged', async () => {
  const app = await harness.open({ answers: { 'dialog.open': '/home/me/Events' } });
  try {
    const picked = await app.page.evaluate(() =>
      window.__CORVANTA__!.dialog.open({ directory: true, multiple: false, title: 'Pick', filters: [] }),
    );
    assert.equal(picked, '/home/me/Events');
    assert.deepEqual(app.bridge.callsOf('dialog.open'), [{ directory: true, multiple: false, title: 'Pick', filters: [] }]);

    app.bridge.answerConfirm((text) => text.startsWith('Remove'));
    const answers = await app.page.evaluate(async () => [
      await Promise.resolve(window.confirm('Remove this photo from the event?')),
      await Promise.resolve(window.confirm('Something else?')),
    ]);
    assert.deepEqual(answers, [true, false]);
    assert.deepEqual(app.bridge.confirms, ['Remove this photo from the event?', 'Something else?']);

    await app.page.evaluate(() => window.alert('Saved.'));
    await app.settle();
    assert.deepEqual(app.bridge.alerts, ['Saved.']);
  } finally {
    await app.close();
  }
});

test('without the shell the page sees no bridge; storage is seeded once per tab', async () => {
  const app = await harness.open({ shell: false, storage: { 'twk-share-recognition': '1' } });
  try {
    assert.equal(await app.page.evaluate(() => '__CORVANTA__' in window), false);
    assert.equal(await app.page.evaluate(() => localStorage.getItem('twk-share-recognition')), '1');
    await app.page.evaluate(() => localStorage.setItem('twk-share-recognition', '0'));
    await app.page.reload();
    assert.equal(await app.page.evaluate(() => localStorage.getItem('twk-share-recognition')), '0');
    await app.settle();
    assert.deepEqual(app.bridge.calls, []);
  } finally {
    await app.close();
  }
});
