// A drive pulled in the middle of a reload, in Chromium against the scripted
// shell bridge: the reload's `get_event` is answered while the drive is there,
// its lists after the pull, with the drive text. Whichever reload it is (the
// first load, the ones the sort's progress starts, the watch poll's, the ones
// after the user's actions), the workspace shows the drive notice, never a
// crash report. And a drive plugged back full ends the notice although every
// watch poll fails; that failure then shows as itself.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { Answer, AppPage, Harness } from '../harness/app';
import type { SortProgress } from '../../src/backend/types';
import { aFolder, aPhoto, anEvent, bannerText, eventually, openWorkspace, owedSorts, progress, waitForBanner, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

const ROOT = '/media/me/SHOOTS/Spring Gala';
const DRIVE_TEXT = `The event's folder ${ROOT} cannot be found. Is the drive that holds it connected?`;
const PRESENT = anEvent({ root: ROOT, photoCount: 5, unsortedCount: 3, folderCount: 1 });
const AWAY = anEvent({ root: ROOT, folderMissing: true });
const FOLDERS = [aFolder('Unsorted', 3), aFolder('42', 2)];
const PHOTOS = {
  Unsorted: [aPhoto('a.jpg', { suggestions: [{ number: '42', score: 0.9 }] }), aPhoto('b.jpg'), aPhoto('c.jpg')],
  '42': [aPhoto('d.jpg'), aPhoto('e.jpg')],
};
const FILED = { filed: 1, rematched: 0, similar: [], message: 'Moved 1 photo to 42.' };

/**
 * The drive goes inside the next reload: its `get_event` still finds the
 * event, every later one finds it away, and the lists fail with the drive text.
 */
function pullWithinNextReload(app: AppPage) {
  const { bridge } = app;
  let found = false;
  bridge.answer('get_event', () => {
    if (found) return AWAY;
    found = true;
    return PRESENT;
  });
  for (const command of ['list_folders', 'list_photos', 'poll_watch', 'score_missing', 'start_sort']) bridge.fail(command, DRIVE_TEXT);
}

/** Steps the paused clock in small ticks, so the progress chain's reads keep their times. */
async function advance(app: AppPage, ms: number) {
  await app.advance(ms, 100);
}

interface ReloadPath {
  name: string;
  answers?: Record<string, Answer>;
  /** Starts what the drive's going interrupts. */
  run(app: AppPage): Promise<void>;
}

const RUNNING: SortProgress = progress({ running: true, total: 9, done: 1 });

const PATHS: ReloadPath[] = [
  {
    name: 'the reload at the end of a sort',
    answers: { sort_progress: RUNNING },
    async run(app) {
      app.bridge.answer('sort_progress', progress({ running: false, total: 9, done: 9, filed: 9, message: '9 filed. 0 unsorted.' }));
      await advance(app, 400);
    },
  },
  {
    name: 'the catch-up reload while sorting',
    answers: { sort_progress: RUNNING },
    async run(app) {
      app.bridge.answer('sort_progress', progress({ running: true, total: 9, done: 2 }));
      await advance(app, 1100);
    },
  },
  {
    name: "the watch poll's reload",
    async run(app) {
      app.bridge.answer('poll_watch', { imported: 2, skipped: 0, removed: 0, missing: [] });
      await app.tick(2000);
    },
  },
  {
    name: 'the reload after a filing from the review',
    answers: { file_photos: FILED },
    async run(app) {
      await app.page.locator('#review-number').fill('42');
      await app.page.locator('#review-number').press('Enter');
    },
  },
  {
    name: 'the reload after "File confident"',
    answers: { file_confident: FILED },
    async run(app) {
      await app.page.getByRole('button', { name: 'File confident' }).click();
    },
  },
  {
    name: 'the reload after undo',
    answers: { undo_last: 1 },
    async run(app) {
      await app.page.locator('body').press('Control+z');
    },
  },
  {
    name: 'the reload after an import',
    answers: { 'dialog.open': '/media/me/CARD', import_photos: { imported: 2, skipped: 0 } },
    async run(app) {
      await app.page.getByRole('button', { name: 'Import folder' }).click();
    },
  },
  {
    name: 'the reload of a folder opened',
    async run(app) {
      await app.page.locator('.folder-name', { hasText: '42' }).click();
    },
  },
];

/** The drive notice is up, alone: no banner, no crash report and no crash dialog. */
async function showsTheNoticeOnly(app: AppPage, what: string) {
  await eventually(async () => (await app.page.locator('.drive-away').count()) === 1, `the drive notice after ${what}`);
  await app.settle();
  assert.equal(await app.page.locator('.drive-away h2').textContent(), "This event's drive is not connected", what);
  assert.equal(await bannerText(app), null, what);
  assert.equal(app.bridge.count('record_frontend_crash'), 0, `no crash report after ${what}`);
  assert.equal(await app.page.locator('.crash-backdrop').count(), 0, what);
  app.expectNoErrors();
}

for (const path of PATHS) {
  test(`a drive pulled inside ${path.name} shows the drive notice, not a crash report`, async () => {
    const app = await openWorkspace(harness, { event: PRESENT, folders: FOLDERS, photos: PHOTOS, answers: path.answers ?? {} });
    await within(app, async () => {
      await app.page.locator('.review').waitFor();
      pullWithinNextReload(app);
      const loads = app.bridge.count('get_event');
      await path.run(app);
      await showsTheNoticeOnly(app, path.name);
      assert.ok(app.bridge.count('get_event') >= loads + 2, 'the event was looked at again after its lists failed');
    });
  });
}

test('a drive pulled inside the first load shows the drive notice, not a crash report', async () => {
  const app = await harness.open({ answers: { list_events: [PRESENT] } });
  await within(app, async () => {
    pullWithinNextReload(app);
    await app.page.locator('.event-card').click();
    await showsTheNoticeOnly(app, 'the first load');
  });
});

test('a reload whose lists fail while the event is still there keeps its failure', async () => {
  const app = await openWorkspace(harness, { event: PRESENT, folders: FOLDERS, photos: PHOTOS });
  await within(app, async () => {
    await app.page.locator('.review').waitFor();
    app.bridge.fail('list_photos', 'Could not read catalog.json (Input/output error)');
    await app.page.locator('.folder-name', { hasText: '42' }).click();
    await waitForBanner(app, 'Could not read catalog.json (Input/output error)');
    assert.equal(await app.page.locator('.drive-away').count(), 0);
  });
});

test('a drive plugged back full ends the notice although every watch poll fails, and then that failure shows', async () => {
  const FULL = 'Could not write /media/me/SHOOTS/Spring Gala/.orbeline/watch.json (No space left on device (os error 28))';
  const app = await openWorkspace(harness, { event: PRESENT, folders: FOLDERS, photos: PHOTOS });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.review').waitFor();
    // Pulled: the next poll fails with the drive text and the event reads as away.
    bridge.answer('get_event', AWAY);
    for (const command of ['list_folders', 'list_photos', 'poll_watch']) bridge.fail(command, DRIVE_TEXT);
    await app.tick(2000);
    await page.locator('.drive-away').waitFor();

    // Plugged back full: the event is there, and every watch poll fails.
    bridge.answer('get_event', PRESENT);
    bridge.answer('list_folders', FOLDERS);
    bridge.answer('list_photos', (args) => PHOTOS[String(args.folder) as keyof typeof PHOTOS] ?? []);
    bridge.fail('poll_watch', FULL);
    await app.tick(2000);
    await page.locator('.review').waitFor();
    assert.equal(await page.locator('.drive-away').count(), 0, 'the notice ends with the folder back');
    // The next poll's failure is what it is, not the drive.
    await app.tick(2000);
    await waitForBanner(app, FULL);
    assert.equal(await page.locator('.drive-away').count(), 0);
    assert.equal(bridge.count('record_frontend_crash'), 0);
    app.expectNoErrors();
  });
});

test('photos the watch imported just before the drive went are sorted once it is back', async () => {
  // The back end marks the event owed a sort by the poll's import; it starts
  // nothing while the event's folder is away.
  let away = false;
  const owed = owedSorts();
  const app = await openWorkspace(harness, {
    event: PRESENT,
    folders: FOLDERS,
    photos: PHOTOS,
    answers: { start_owed_sort: () => (away ? { started: false, owed: owed.owed, paused: false } : owed.answer()) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.review').waitFor();
    pullWithinNextReload(app);
    away = true;
    bridge.answer('poll_watch', owed.mark({ imported: 2, skipped: 0, removed: 0, missing: [] }));
    await app.tick(2000);
    await page.locator('.drive-away').waitFor();
    await app.settle();
    assert.equal(owed.starts, 0, 'no sort starts while the drive is away');

    away = false;
    bridge.answer('get_event', PRESENT);
    bridge.answer('list_folders', FOLDERS);
    bridge.answer('list_photos', (args) => PHOTOS[String(args.folder) as keyof typeof PHOTOS] ?? []);
    bridge.answer('poll_watch', { imported: 0, skipped: 0, removed: 0, missing: [] });
    await app.tick(2000);
    await page.locator('.review').waitFor();
    await app.tick(2000);
    await eventually(async () => owed.starts === 1, 'the owed sort started once the drive is back');
    assert.equal(bridge.count('start_sort'), 0, 'the page never asks start_sort by itself');
    assert.equal(bridge.count('record_frontend_crash'), 0);
  });
});
