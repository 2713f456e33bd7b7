// An event whose drive is not connected, in Chromium against the scripted
// shell bridge: the back end lists the event with `folderMissing` and answers
// every command on it with the drive text. The workspace and the Dashboard say
// that the drive is not connected, never that the event is empty, and show the
// event again by themselves once the drive is back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { EventSummary } from '../../src/backend/types';
import { aFolder, aPhoto, anEvent, bannerText, eventually, openWorkspace, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

const ROOT = '/media/me/SHOOTS/Spring Gala';
const DRIVE_TEXT = `The event's folder ${ROOT} cannot be found. Is the drive that holds it connected?`;
const PRESENT = anEvent({ root: ROOT, photoCount: 17, unsortedCount: 3, folderCount: 1, watchPath: '/media/me/CARD' });
// What the back end answers about the event while its folder cannot be found.
const AWAY = anEvent({ root: ROOT, folderMissing: true });
const PHOTOS = { Unsorted: [aPhoto('a.jpg'), aPhoto('b.jpg'), aPhoto('c.jpg')], '42': [aPhoto('d.jpg')] };

/** Scripts the bridge as the back end answers with the drive there (true) or away. */
function plug(app: AppPage, connected: boolean) {
  const { bridge } = app;
  if (connected) {
    bridge.answer('get_event', PRESENT);
    bridge.answer('list_events', [PRESENT]);
    bridge.answer('list_folders', [aFolder('Unsorted', 3), aFolder('42', 1)]);
    bridge.answer('list_photos', (args) => PHOTOS[String(args.folder) as keyof typeof PHOTOS] ?? []);
    bridge.answer('poll_watch', { imported: 0, skipped: 0, removed: 0, missing: [] });
    bridge.answer('score_missing', 0);
    return;
  }
  bridge.answer('get_event', AWAY);
  bridge.answer('list_events', [AWAY]);
  for (const command of ['list_folders', 'list_photos', 'poll_watch', 'score_missing', 'start_sort', 'create_folder']) {
    bridge.fail(command, DRIVE_TEXT);
  }
}

/** What the workspace shows: the notice, the sidebar's rows, the toolbar's buttons, the content's empty text. */
function shown(app: AppPage) {
  return app.page.evaluate(() => ({
    notice: [...document.querySelectorAll('.drive-away > *')].map((el) => el.textContent),
    folders: [...document.querySelectorAll('.folder-list .folder-name')].map((el) => el.textContent),
    sidebarNote: document.querySelector('.sidebar .drive-away-note')?.textContent ?? null,
    buttons: [...document.querySelectorAll('.toolbar button')].map((el) => el.textContent),
    empty: [...document.querySelectorAll('.stage .empty')].map((el) => el.textContent),
    cards: document.querySelectorAll('.stage article.card, .stage .review').length,
  }));
}

/** What the workspace shows while the drive is away: the notice alone. */
const AWAY_SHOWN = {
  notice: [
    "This event's drive is not connected",
    `The folder ${ROOT} cannot be found. Connect the drive that holds it: the event shows here again as soon as the drive is back.`,
  ],
  folders: [],
  sidebarNote: 'The folders show again when the drive is connected.',
  buttons: [],
  empty: [],
  cards: 0,
};

test('a drive pulled while the event is open: the next watch poll shows the notice; plugged back, the event comes back by itself', async () => {
  const app = await openWorkspace(harness, { event: PRESENT, folders: [aFolder('Unsorted', 3), aFolder('42', 1)], photos: PHOTOS });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card').waitFor();
    assert.equal(await page.locator('.toolbar button', { hasText: 'Stop watching' }).count(), 1);

    plug(app, false);
    await app.tick(2000);
    await page.locator('.drive-away').waitFor();
    assert.deepEqual(await shown(app), AWAY_SHOWN);
    assert.equal(await bannerText(app), null, 'the notice says it; no banner repeats it');
    // Polls go on quietly while the drive is away.
    await app.tick(4000);
    assert.equal(await bannerText(app), null);
    assert.equal(await page.locator('.drive-away').count(), 1);

    plug(app, true);
    await app.tick(2000);
    await page.locator('article.card').waitFor();
    const back = await shown(app);
    assert.deepEqual(back.notice, []);
    assert.deepEqual(back.folders, ['Unsorted 3', '42 1']);
    assert.equal(back.sidebarNote, null);
    assert.ok(back.buttons.includes('Stop watching'), back.buttons.join(', '));
    assert.equal(await page.locator('.folder.active .folder-name').textContent(), '42 1', 'the folder open before stays open');
    assert.equal(await bannerText(app), null);
    app.expectNoErrors();
  });
});

test('an event opened with its drive away shows the notice at once, and the focus check stays quiet', async () => {
  const app = await harness.open({ answers: { list_events: [AWAY] } });
  await within(app, async () => {
    const { page } = app;
    plug(app, false);
    await page.locator('.event-card').click();
    await page.locator('.drive-away').waitFor();
    await app.settle();
    assert.deepEqual(await shown(app), AWAY_SHOWN);
    assert.equal(await bannerText(app), null);

    plug(app, true);
    await app.tick(2000);
    await page.locator('.review, article.card').first().waitFor();
    assert.deepEqual((await shown(app)).folders, ['Unsorted 3', '42 1']);
    app.expectNoErrors();
  });
});

test('a command that fails while the event is shown as present reloads, and a failure of another kind still shows', async () => {
  const app = await openWorkspace(harness, { event: PRESENT, folders: [aFolder('Unsorted', 3)], photos: PHOTOS });
  await within(app, async () => {
    app.bridge.fail('poll_watch', 'The watch folder cannot be read: Input/output error (os error 5)');
    await app.tick(2000);
    await eventually(async () => (await bannerText(app)) === 'The watch folder cannot be read: Input/output error (os error 5)', 'the banner');
    assert.equal(await app.page.locator('.drive-away').count(), 0);
    // The same failure at the next polls shows again without reloading the photos.
    const listed = app.bridge.count('list_photos');
    await app.tick(2000);
    await app.tick(2000);
    await app.settle();
    assert.equal(app.bridge.count('poll_watch') >= 3, true);
    assert.equal(app.bridge.count('list_photos'), listed);
    assert.equal(await bannerText(app), 'The watch folder cannot be read: Input/output error (os error 5)');
  });
});

/** Each card's top line and the texts under its path. */
function cardTexts(app: AppPage) {
  return app.page.locator('.event-cards > button.event-card').evaluateAll((els) =>
    els.map((el) => ({
      top: el.querySelector('.event-card-top .counts')?.textContent ?? null,
      lines: [...el.querySelectorAll(':scope > span.quiet, :scope > .meter-label .quiet, :scope > .drive-away-line')].map(
        (line) => line.textContent,
      ),
      chips: [...el.querySelectorAll('.chip-row > span')].map((chip) => chip.textContent),
    })),
  );
}

test('the Dashboard marks an event whose drive is away, leaves it out of the totals, and shows it again once the drive is back', async () => {
  const other: EventSummary = anEvent({ id: '00000000-0000-4000-8000-000000000002', name: 'Autumn Cup', root: '/home/me/Events/Autumn Cup', photoCount: 5, unsortedCount: 2 });
  let away = true;
  const app = await harness.open({ answers: { list_events: () => (away ? [AWAY, other] : [PRESENT, other]) } });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.event-card').first().waitFor();
    assert.deepEqual((await cardTexts(app))[0], {
      top: 'Drive not connected',
      lines: [`The folder ${ROOT} cannot be found. Connect the drive that holds it to see this event.`],
      chips: ['Started 30 Jul 2026'],
    });
    assert.equal(
      await page.locator('.drive-away-summary').textContent(),
      "Spring Gala is not counted: its drive is not connected.",
    );
    assert.deepEqual(
      await page.locator('section.stat-row > article strong').allTextContents(),
      ['2', '5', '3', '2', '0'],
    );

    away = false;
    await app.tick(2000);
    await eventually(async () => (await cardTexts(app))[0]!.top === '3 unsorted', 'the card with its figures');
    assert.equal(await page.locator('.drive-away-summary').count(), 0);
    assert.deepEqual(await page.locator('section.stat-row > article strong').allTextContents(), ['2', '22', '17', '5', '1']);

    // Pulled again while the Dashboard is shown: its next read sees it.
    away = true;
    await app.tick(2000);
    await eventually(async () => (await cardTexts(app))[0]!.top === 'Drive not connected', 'the card of the pulled drive');
    assert.equal(await page.locator('.drive-away-summary').count(), 1);
    assert.deepEqual(
      await page.locator('.attention-row').evaluateAll((els) => els.map((el) => el.querySelector('.counts')!.textContent)),
      ['2 unsorted', 'Drive not connected'],
    );
    assert.equal(await page.getByText('Every photo is filed.').count(), 0);
    app.expectNoErrors();
  });
});

test('two events away: the Dashboard names how many', async () => {
  const second = { ...AWAY, id: '00000000-0000-4000-8000-000000000003', name: 'Winter Ball', root: '/media/me/OLD/Winter Ball' };
  const app = await harness.open({ answers: { list_events: [AWAY, second] } });
  await within(app, async () => {
    await app.page.locator('.drive-away-summary').waitFor();
    assert.equal(await app.page.locator('.drive-away-summary').textContent(), '2 events are not counted: their drives are not connected.');
  });
});
