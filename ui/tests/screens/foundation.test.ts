// The page's foundation in Chromium: start-up, top bar, screen choice and the
// application-wide crash handling, against the scripted shell bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { CrashReport, EventSummary } from '../../src/backend/types';
import { sampleEvent } from '../samples';
import { within } from './workspaceFixtures';

const VERSION = readFileSync(new URL('../../../VERSION', import.meta.url), 'utf8').trim();
const KEPT = 'The report is still on this computer. It can be sent next time.';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

function anEvent(fields: Partial<EventSummary> = {}): EventSummary {
  return sampleEvent(fields);
}

function aReport(message: string, fields: Partial<CrashReport> = {}): CrashReport {
  return {
    appVersion: VERSION,
    os: 'linux',
    arch: 'x86_64',
    message,
    stack: '',
    breadcrumbs: ['create_event', 'import_photos'],
    machineId: 'ab'.repeat(32),
    note: '',
    occurredAt: '2026-08-01T11:59:00Z',
    ...fields,
  };
}

const dialog = (app: AppPage) => app.page.locator('.crash-backdrop [role="dialog"]');

test('the page starts with its title, the top bar and the brand pictures, within the shell policy', async () => {
  const app = await harness.open();
  await within(app, async () => {
    const { page } = app;
    assert.equal(await page.title(), `Corvanta ${VERSION}`);
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');

    const bar = page.locator('header.topbar');
    assert.deepEqual(
      await bar.evaluate((el) => [...el.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`)),
      ['button.wordmark inert', 'span.app-version'],
    );
    assert.equal(await bar.locator('.app-version').textContent(), `v${VERSION}`);
    const wordmark = page.getByRole('button', { name: 'Corvanta', exact: true });
    assert.deepEqual(
      await wordmark.evaluate((el) =>
        [...el.children].map((child) => [
          child.tagName.toLowerCase(),
          child.className,
          child.getAttribute('src'),
          child.getAttribute('alt'),
          child.textContent,
        ]),
      ),
      [
        ['img', 'brand-mark', '/mark.png', '', ''],
        ['span', 'wordmark-head', null, null, 'Corv'],
        ['span', 'wordmark-tail', null, null, 'anta'],
      ],
    );

    // Every picture loads from the page's own files at its size.
    const sizes = await page.evaluate(async () => {
      const load = (src: string) =>
        new Promise<number[]>((resolve, reject) => {
          const image = new Image();
          image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
          image.onerror = () => reject(new Error(`cannot load ${src}`));
          image.src = src;
        });
      const icon = document.querySelector('link[rel="icon"]')!.getAttribute('href')!;
      const touch = document.querySelector('link[rel="apple-touch-icon"]')!.getAttribute('href')!;
      return [await load('/mark.png'), await load(icon), await load(touch)];
    });
    assert.deepEqual(sizes, [[128, 128], [32, 32], [256, 256]]);

    // The wordmark without a home action does nothing.
    await wordmark.click();
    await app.settle();
    assert.equal(app.bridge.count('list_events'), 1);
    assert.equal(await page.locator('main.home').count(), 1);
    app.expectNoErrors();
  });
});

test('opening an event, going home and opening it again mounts each screen afresh', async () => {
  const gala = anEvent();
  const app = await harness.open({
    answers: { list_events: [gala], get_event: (args) => ({ ...gala, id: String(args.eventId) }) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.event-card').click();
    await page.locator('.event-title').waitFor();
    assert.equal(await page.locator('.event-title').textContent(), 'Spring Gala');
    assert.equal(await page.locator('header.topbar > button').getAttribute('class'), 'wordmark');
    assert.deepEqual(bridge.callsOf('get_event'), [{ eventId: gala.id }]);

    await page.getByRole('button', { name: 'Corvanta', exact: true }).click();
    await page.locator('main.home').waitFor();
    await bridge.waitForCalls('list_events', 2);

    await page.locator('.event-card').click();
    await bridge.waitForCalls('get_event', 2);
    await page.locator('.event-title').waitFor();
    assert.equal(bridge.unscripted.length, 0);
    app.expectNoErrors();
  });
});

test('the pending report is asked for at start, every 4000 ms and when the window gains focus', async () => {
  let pending: CrashReport | null = null;
  const app = await harness.open({ answers: { pending_crash: () => pending } });
  await within(app, async () => {
    const { page, bridge } = app;
    await bridge.waitForCalls('pending_crash', 1);
    await app.tick(3999);
    assert.equal(bridge.count('pending_crash'), 1);
    await app.tick(1);
    await bridge.waitForCalls('pending_crash', 2);
    assert.equal(await dialog(app).count(), 0, 'a null answer shows nothing');

    bridge.fail('pending_crash', 'The crash report could not be read.');
    await app.tick(4000);
    await bridge.waitForCalls('pending_crash', 3);
    await app.settle();
    assert.equal(await dialog(app).count(), 0, 'a failed poll shows nothing');
    assert.equal(bridge.count('record_frontend_crash'), 0, 'nor is it recorded');

    pending = aReport('Sorting stopped unexpectedly.');
    bridge.answer('pending_crash', () => pending);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await bridge.waitForCalls('pending_crash', 4);
    await dialog(app).waitFor();
    assert.equal(await dialog(app).locator('h2').textContent(), 'Corvanta ran into a problem');
    assert.equal(await dialog(app).locator('.banner.error').first().textContent(), 'Sorting stopped unexpectedly.');
    assert.equal(
      await dialog(app).locator('.quiet').textContent(),
      'Last actions: create_event, import_photos',
    );
    app.expectNoErrors();
  });
});

test('while a report is shown, later reports do not replace it and the note stays; a failed discard lets it come back', async () => {
  const first = aReport('Could not copy /card/IMG_0001.JPG');
  let pending: CrashReport | null = first;
  const app = await harness.open({
    answers: {
      pending_crash: () => pending,
      record_frontend_crash: () => aReport('a later front-end failure'),
      discard_crash: () => fail('Could not remove the crash report.'),
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await dialog(app).waitFor();
    await page.fill('#crash-note', 'It froze during the import.');

    pending = aReport('another pending report');
    await app.tick(4000);
    await page.evaluate(() => void Promise.reject(new Error('late failure')));
    await bridge.waitForCalls('record_frontend_crash', 1);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await bridge.waitForCalls('pending_crash', 3);
    await app.settle();

    assert.equal(await dialog(app).count(), 1);
    assert.equal(await dialog(app).locator('.banner.error').first().textContent(), first.message);
    assert.equal(await page.inputValue('#crash-note'), 'It froze during the import.');

    // "Don't send" closes the dialog even though the discard failed; the report is
    // still pending, so the next poll offers it again.
    pending = first;
    await page.getByRole('button', { name: "Don't send" }).click();
    await dialog(app).waitFor({ state: 'detached' });
    assert.equal(bridge.count('discard_crash'), 1);
    await app.tick(4000);
    await dialog(app).waitFor();
    assert.equal(await dialog(app).locator('.banner.error').first().textContent(), first.message);
    assert.equal(await page.inputValue('#crash-note'), '');
    assert.equal(bridge.count('record_frontend_crash'), 1, 'the ignored discard failure is not recorded');
  });
});

test('window errors and unhandled rejections become front-end reports by their rules', async () => {
  const app = await harness.open({ answers: { record_frontend_crash: null } });
  await within(app, async () => {
    const { page, bridge } = app;
    const cases: Array<[string, () => void, { message: string; stack: RegExp } | null]> = [
      ['an error event without an error object', () => window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' })), null],
      [
        'an uncaught error',
        () =>
          queueMicrotask(() => {
            throw new Error('boom');
          }),
        { message: 'Uncaught Error: boom', stack: /^Error: boom\n/ },
      ],
      [
        'an uncaught error from sending a report',
        () =>
          queueMicrotask(() => {
            throw new Error('The report is still on this computer. It can be sent next time.');
          }),
        null,
      ],
      ['a rejection with a plain text', () => void Promise.reject('Unknown folder'), { message: 'Something went wrong.', stack: /^$/ }],
      ['a rejection with an error', () => void Promise.reject(new RangeError('kaput')), { message: 'kaput', stack: /^RangeError: kaput\n/ }],
      [
        'a rejection from sending a report',
        () => void Promise.reject(new Error('The report is still on this computer. It can be sent next time.')),
        null,
      ],
    ];
    for (const [name, trigger, expected] of cases) {
      const before = bridge.count('record_frontend_crash');
      await page.evaluate(trigger);
      if (expected) {
        const calls = await bridge.waitForCalls('record_frontend_crash', before + 1);
        const { message, stack } = calls[before].args as { message: string; stack: string };
        assert.equal(message, expected.message, name);
        assert.match(stack, expected.stack, name);
      } else {
        // A marker call proves the page handled the event before we look.
        await page.evaluate(() => void Promise.reject(new Error('marker')));
        const calls = await bridge.waitForCalls('record_frontend_crash', before + 1);
        assert.equal(calls[before].args.message, 'marker', `${name} records nothing`);
      }
    }
    // A null answer shows nothing.
    await app.settle();
    assert.equal(await dialog(app).count(), 0);
  });
});

test('a failure of the recording is ignored and not recorded in turn', async () => {
  const app = await harness.open({ answers: { record_frontend_crash: () => fail('Could not write the crash report.') } });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.evaluate(() => void Promise.reject(new Error('first')));
    await bridge.waitForCalls('record_frontend_crash', 1);
    await app.tick(8000);
    assert.equal(bridge.count('record_frontend_crash'), 1);
    assert.equal(await dialog(app).count(), 0);
  });
});

test('a failed send keeps the dialog with the back end text, and that failure is never recorded', async () => {
  const app = await harness.open({
    answers: { pending_crash: aReport('boom', { breadcrumbs: [], note: 'typed before' }), send_crash: () => fail(KEPT) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await dialog(app).waitFor();
    assert.equal(await dialog(app).locator('.quiet').count(), 0, 'no "Last actions" without breadcrumbs');
    assert.equal(await page.inputValue('#crash-note'), 'typed before');
    await page.getByRole('button', { name: 'Send report' }).click();
    await dialog(app).getByText(KEPT).waitFor();
    assert.deepEqual(bridge.callsOf('send_crash'), [{ note: 'typed before' }]);
    assert.equal(await page.getByRole('button', { name: 'Send report' }).isEnabled(), true);
    assert.equal(await page.getByRole('button', { name: "Don't send" }).isEnabled(), true);
    await app.settle();
    assert.equal(bridge.count('record_frontend_crash'), 0);

    bridge.answer('send_crash', null);
    bridge.answer('pending_crash', null);
    await page.getByRole('button', { name: 'Send report' }).click();
    await dialog(app).waitFor({ state: 'detached' });
    assert.equal(bridge.count('send_crash'), 2);
  });
});
