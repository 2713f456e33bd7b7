// The workspace toolbar and filter row in Chromium: which controls each folder
// shows, the watch button, the card size and the filter chips' counts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import { EVENT_ID, aFolder, aPhoto, anEvent, cardNames, eventually, openWorkspace, waitForBanner, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/** The toolbar's controls: button names, with "[label]" for labels and "(count)" for the count. */
function toolbar(app: AppPage) {
  return app.page.locator('.toolbar').evaluate((bar) =>
    [...bar.querySelectorAll('button, label, .selection-count')].map((el) =>
      el.tagName === 'BUTTON'
        ? `${el.textContent}${(el as HTMLButtonElement).disabled ? ' (disabled)' : ''}`
        : el.tagName === 'LABEL'
          ? `[${el.textContent}]`
          : `(${el.textContent})`,
    ),
  );
}

test('"File confident" only in "Unsorted"; the move form, "Delete" and the size only in other folders; the board shows neither', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3 }),
    folders: [aFolder('Unsorted', 1), aFolder('42', 2)],
    photos: { Unsorted: [aPhoto('u.jpg')], '42': [aPhoto('a.jpg'), aPhoto('b.jpg')] },
  });
  await within(app, async () => {
    const { page } = app;
    const common = ['Import photos', 'Import folder', 'File by number'];
    assert.deepEqual(await toolbar(app), [...common, 'File confident', 'Undo', 'Watch folder', '(1 left to review)']);

    // Filters that hide every photo of "Unsorted" leave "File confident" enabled.
    await page.getByRole('button', { name: 'Dark 0' }).click();
    await page.locator('.filter-empty').waitFor();
    assert.equal(await page.getByRole('button', { name: 'File confident' }).isEnabled(), true);
    assert.deepEqual((await toolbar(app)).at(-1), 'Watch folder', 'nothing left to review shows no count');
    await page.getByRole('button', { name: 'Clear filters' }).click();

    await page.locator('.folder-name', { hasText: /^42 / }).click();
    await page.locator('article.card').first().waitFor();
    assert.deepEqual(await toolbar(app), [
      ...common,
      'Undo',
      'Watch folder',
      '[Move selected to]',
      'Move (disabled)',
      'Delete (disabled)',
      '[Size]',
      '(Select photos, then Move or Delete)',
    ]);
    const move = page.locator('#move-number');
    assert.equal(await move.getAttribute('placeholder'), '42');
    assert.equal(await page.getByLabel('Move selected to').getAttribute('id'), 'move-number');
    await page.locator('article.card', { hasText: 'a.jpg' }).click();
    assert.deepEqual((await toolbar(app)).slice(-4), ['Move', 'Delete', '[Size]', '(1 selected)']);

    await page.getByRole('button', { name: 'All folders' }).click();
    assert.deepEqual(await toolbar(app), [...common, 'Undo', 'Watch folder', '(Open a folder)']);
    app.expectNoErrors();
  });
});

test('the size control sets the wished card width from 120 to 320', async () => {
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 8)],
    photos: { '42': Array.from({ length: 8 }, (_, i) => aPhoto(`s${i}.jpg`)) },
    options: { viewport: { width: 272 + 800, height: 840 } },
  });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.folder-name', { hasText: /^42 / }).click();
    await page.locator('article.card').first().waitFor();
    const size = page.locator('.size-slider input[type="range"]');
    assert.deepEqual(
      await size.evaluate((el: HTMLInputElement) => [el.min, el.max, el.step, el.value]),
      ['120', '320', '1', '176'],
    );
    const firstWidth = () => page.locator('article.card').first().evaluate((el) => el.getBoundingClientRect().width);
    assert.equal(await firstWidth(), 186.5);
    // 800 wide: 320 fits two cards of (776 - 10) / 2; 120 fits six of (776 - 50) / 6.
    await size.fill('320');
    await eventually(async () => (await firstWidth()) === 383, 'two columns');
    await size.fill('120');
    await eventually(async () => Math.abs((await firstWidth()) - 121) < 0.01, 'six columns');
    assert.equal((await cardNames(app)).length, 8);
  });
});

test('the watch button: a chosen folder is watched, a cancelled picker does nothing, "Stop watching" clears it', async () => {
  let watchPath = '';
  const app = await openWorkspace(harness, {
    answers: {
      get_event: () => anEvent({ watchPath }),
      set_watch: (args) => {
        watchPath = String(args.path);
        return watchPath;
      },
      'dialog.open': null,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.getByRole('button', { name: 'Watch folder' }).click();
    await bridge.waitForCalls('dialog.open');
    assert.deepEqual(bridge.callsOf('dialog.open'), [
      { directory: true, multiple: false, title: 'Watch a folder for new photos', filters: [] },
    ]);
    await app.settle();
    assert.equal(bridge.count('set_watch'), 0, 'a cancelled picker sends nothing');

    bridge.answer('dialog.open', '/media/camera');
    const loads = bridge.count('get_event');
    await page.getByRole('button', { name: 'Watch folder' }).click();
    await page.getByRole('button', { name: 'Stop watching' }).waitFor();
    assert.deepEqual(bridge.callsOf('set_watch'), [{ eventId: EVENT_ID, path: '/media/camera' }]);
    assert.ok(bridge.count('get_event') > loads, 'the workspace reloaded');

    await page.getByRole('button', { name: 'Stop watching' }).click();
    await page.getByRole('button', { name: 'Watch folder' }).waitFor();
    assert.deepEqual(bridge.callsOf('set_watch').at(-1), { eventId: EVENT_ID, path: '' });
    assert.equal(bridge.count('dialog.open'), 2, 'stopping asks nothing');

    bridge.fail('set_watch', 'The watch folder does not exist.');
    await page.getByRole('button', { name: 'Watch folder' }).click();
    await waitForBanner(app, 'The watch folder does not exist.');
    assert.equal(await page.getByRole('button', { name: 'Watch folder' }).isEnabled(), true);
    assert.equal(bridge.count('record_frontend_crash'), 0);
  });
});

test('each chip counts the loaded photos that pass its filter alone, whatever other filters are on', async () => {
  const photos = [
    aPhoto('a.jpg', { blurry: true, dark: true }),
    aPhoto('b.jpg', { blurry: true, nearDuplicate: true, burstSize: 2 }),
    aPhoto('c.jpg', { dark: true, burstSize: 2 }),
    aPhoto('d.jpg', { blown: true }),
    aPhoto('e.jpg', { blurry: true }),
  ];
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 5)],
    photos: { '42': photos },
    // The focus check answers only when the page's paused clock moves.
    options: { delays: { score_missing: 1000 } },
  });
  await within(app, async () => {
    const { page } = app;
    assert.equal(await page.locator('.filter-row .filter-note').textContent(), 'Checking focus…');
    assert.equal(await page.locator('.filter-row').getAttribute('aria-label'), 'Photo filters');
    assert.equal(await page.locator('.filter-row').getAttribute('role'), 'toolbar');
    await page.locator('.folder-name', { hasText: /^42 / }).click();
    await page.locator('article.card').first().waitFor();
    const counts = ['May be blurry 3', 'Similar 1', 'Bursts 2', 'Dark 2', 'Blown 1'];
    const chips = () => page.locator('.filter-chip').allTextContents();
    assert.deepEqual(await chips(), counts);
    await page.getByRole('button', { name: 'May be blurry 3' }).click();
    await page.getByRole('button', { name: 'Dark 2' }).click();
    assert.deepEqual(await cardNames(app), ['a.jpg']);
    assert.deepEqual(await chips(), counts, 'two filters on, the counts stay');
    assert.deepEqual(await page.locator('.filter-chip.on').allTextContents(), ['May be blurry 3', 'Dark 2']);
    assert.deepEqual(await page.locator('.filter-chip[aria-pressed="true"]').allTextContents(), ['May be blurry 3', 'Dark 2']);
    await page.getByRole('button', { name: 'May be blurry 3' }).click();
    assert.deepEqual(await cardNames(app), ['a.jpg', 'c.jpg']);
    assert.deepEqual(await chips(), counts);
    await app.tick(1000);
    await eventually(async () => (await page.locator('.filter-note').count()) === 0, 'the focus check ended');
  });
});
