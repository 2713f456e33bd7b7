// Every number typed is filed or told. A typed filing that fails is told in
// the banner while the event shows (or at the event's next opening, when the
// user had left it); one that fails while the event's drive is away is told
// in the notice of numbers not filed as soon as the event shows again. The back end keeps each failed
// filing in its record until the page has shown it, and the dropped photo is
// offered its own number again, never one typed for another photo.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { FileOutcome, PhotoView } from '../../src/backend/types';
import { aFolder, aPhoto, anEvent, bannerText, eventually, openWorkspace, within } from './workspaceFixtures';
import { currentName, reviewBox } from './reviewFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

const ROOT = '/media/me/SHOOTS/Spring Gala';
const DRIVE_TEXT = `The event's folder ${ROOT} cannot be found. Is the drive that holds it connected?`;
const DISK_TEXT = 'Could not write the catalog (No space left on device (os error 28))';
/** How long a filing takes to answer (its look is learned first), in page time. */
const FILING_MS = 3000;

/**
 * An event of `count` photos in "Unsorted" on a drive that can be pulled:
 * while it is away the event is listed as away and every command on it fails
 * with the drive text; `failing` makes filings fail with another text while
 * it is there.
 */
function pluggableEvent(count: number) {
  const photos = Array.from({ length: count }, (_, i) => aPhoto(`IMG_${String(i + 1).padStart(4, '0')}.jpg`));
  const folderOf = new Map(photos.map((photo) => [photo.id, 'Unsorted']));
  const model = {
    photos,
    folderOf,
    away: false,
    failing: null as string | null,
    name: (id: string) => photos.find((photo) => photo.id === id)!.fileName,
    answers: {
      get_event: () => anEvent({ root: ROOT, photoCount: count, folderMissing: model.away }),
      list_events: () => [anEvent({ root: ROOT, photoCount: count, folderMissing: model.away })],
      list_folders: () => {
        if (model.away) fail(DRIVE_TEXT);
        const counts = new Map<string, number>([['Unsorted', 0]]);
        for (const folder of folderOf.values()) counts.set(folder, (counts.get(folder) ?? 0) + 1);
        return [...counts].map(([name, n]) => aFolder(name, n));
      },
      list_photos: (args: Record<string, unknown>): PhotoView[] => {
        if (model.away) fail(DRIVE_TEXT);
        return photos.filter((photo) => folderOf.get(photo.id) === args.folder);
      },
      poll_watch: () => {
        if (model.away) fail(DRIVE_TEXT);
        return { imported: 0, skipped: 0, removed: 0, missing: [] };
      },
      file_photos: (args: Record<string, unknown>): FileOutcome => {
        if (model.away) fail(DRIVE_TEXT);
        if (model.failing !== null) fail(model.failing);
        const ids = args.photoIds as string[];
        for (const id of ids) folderOf.set(id, String(args.folder));
        return { filed: ids.length, rematched: 0, similar: [], message: `Moved ${ids.length} photos to ${String(args.folder)}.` };
      },
    },
  };
  return model;
}

type Model = ReturnType<typeof pluggableEvent>;

async function openEvent(model: Model): Promise<AppPage> {
  const app = await openWorkspace(harness, { answers: model.answers, options: { delays: { file_photos: FILING_MS } } });
  await reviewBox(app).waitFor();
  return app;
}

/** Types each number into the box and presses Enter after it. */
async function typeNumbers(app: AppPage, ...numbers: string[]): Promise<void> {
  for (const number of numbers) {
    await app.page.keyboard.type(number);
    await app.page.keyboard.press('Enter');
  }
  await app.settle();
}

/** The keys of the typed filings the page has said it showed, as the photos and numbers they were noted with. */
function told(app: AppPage, model: Model): string[] {
  const notes = new Map(
    app.bridge
      .callsOf('note_typed_filing')
      .map((args) => args.filing as { key: string; photoIds: string[]; numbers: string[] })
      .map((filing) => [filing.key, `${filing.photoIds.map(model.name).join('+')} → ${filing.numbers.join(', ')}`]),
  );
  return app.bridge.callsOf('typed_filing_told').map((args) => notes.get(String(args.key)) ?? `unknown ${String(args.key)}`);
}

/** The notice of numbers not filed: its lines and its other texts, or null when it is not shown. */
async function notice(app: AppPage): Promise<{ lines: string[]; texts: string[] } | null> {
  const dialog = app.page.locator('[role="dialog"][aria-labelledby="unmade-title"]');
  if ((await dialog.count()) === 0) return null;
  return {
    lines: await dialog.locator('.unmade-filings li').allTextContents(),
    texts: await dialog.locator('p').allTextContents(),
  };
}

/** Lets page time run until `count` filings sent one after the other have answered. */
async function answerFilings(app: AppPage, count: number): Promise<void> {
  for (let round = 0; round < count + 1; round++) await app.tick(FILING_MS);
}

const LEAD = 'These photos could not be filed as typed. They are where they were before:';

test('numbers typed just before the drive is pulled: the first is filed, the others are told once the drive is back, and their record kept until then', async () => {
  const model = pluggableEvent(8);
  const app = await openEvent(model);
  await within(app, async () => {
    const { page } = app;
    await typeNumbers(app, '11', '12', '13', '14');
    // The first filing is on its way (its look is being learned) when the drive goes.
    model.away = true;
    await answerFilings(app, 4);
    await app.tick(2000);
    await page.locator('.drive-away').waitFor();
    assert.equal(app.bridge.count('file_photos'), 4, 'each number went out');
    assert.equal(await notice(app), null, 'nothing is listed while the event is away');
    assert.equal(
      await page.locator('.drive-away-untold').textContent(),
      '3 numbers typed were not filed: they are listed as soon as the drive is back.',
    );
    assert.deepEqual(told(app, model), [], 'the record keeps the failed filings while nobody has seen them');

    model.away = false;
    await app.tick(2000);
    await reviewBox(app).waitFor();
    await eventually(async () => (await notice(app)) !== null, 'the notice of numbers not filed');
    assert.deepEqual(await notice(app), {
      lines: ['Spring Gala: IMG_0002.jpg → 12', 'Spring Gala: IMG_0003.jpg → 13', 'Spring Gala: IMG_0004.jpg → 14'],
      texts: [LEAD, DRIVE_TEXT],
    });
    await eventually(async () => told(app, model).length === 3, 'the record told');
    assert.deepEqual(told(app, model), ['IMG_0002.jpg → 12', 'IMG_0003.jpg → 13', 'IMG_0004.jpg → 14']);
    assert.equal(model.folderOf.get(model.photos[0]!.id), '11');

    // The review is back on the first photo dropped, offering its own number.
    assert.equal(await currentName(app), 'IMG_0002.jpg');
    assert.equal(await reviewBox(app).inputValue(), '12');
    await page.getByRole('button', { name: 'OK' }).click();
    assert.equal(await notice(app), null);
    // Each dropped photo offers what was typed for it; a photo after them the number held.
    const offered: string[] = [];
    for (let i = 0; i < 4; i++) {
      offered.push(`${await currentName(app)} ${await reviewBox(app).inputValue()}`);
      await reviewBox(app).press('ArrowRight');
    }
    assert.deepEqual(offered, ['IMG_0002.jpg 12', 'IMG_0003.jpg 13', 'IMG_0004.jpg 14', 'IMG_0005.jpg 14']);
    await app.tick(4000);
    assert.equal(told(app, model).length, 3, 'told once');
    app.expectNoErrors();
  });
});

interface WhenCase {
  name: string;
  /** Why the filing fails: the drive away or the disk full when it is sent. */
  failure: string;
  /** What the user does once the number is typed, before the failure comes. */
  meanwhile?(app: AppPage): Promise<void>;
  /** What brings the event back on screen, when the failure could not be shown at once. */
  back?(app: AppPage, model: Model): Promise<void>;
  /** Where it is told. */
  shownIn: 'banner' | 'notice';
  /** What the box offers on the photo once it is told: its own number, or nothing in a new opening. */
  offered: string;
}

const WHEN: WhenCase[] = [
  { name: 'the event shows', failure: DISK_TEXT, shownIn: 'banner', offered: '21' },
  {
    name: 'the drive was pulled',
    failure: DRIVE_TEXT,
    back: async (app, model) => {
      model.away = false;
      await app.tick(2000);
    },
    shownIn: 'notice',
    offered: '21',
  },
  {
    name: 'the user went home',
    failure: DISK_TEXT,
    meanwhile: async (app) => {
      await app.page.locator('.topbar .wordmark').click();
      await app.page.locator('.event-card').waitFor();
    },
    back: async (app) => {
      await app.page.locator('.event-card').click();
      await reviewBox(app).waitFor();
    },
    shownIn: 'banner',
    offered: '',
  },
];

test('a failed typed filing is told once where the user sees it: in the banner while the event shows or at its next opening, in the notice once a pulled drive is back; its record goes only then', async () => {
  for (const when of WHEN) {
    const model = pluggableEvent(3);
    const app = await openEvent(model);
    await within(app, async () => {
      if (when.failure === DRIVE_TEXT) model.away = true;
      else model.failing = DISK_TEXT;
      await typeNumbers(app, '21');
      await when.meanwhile?.(app);
      await app.tick(FILING_MS);
      await app.settle();
      if (when.back) {
        await app.tick(1000);
        assert.deepEqual(told(app, model), [], `${when.name}: kept while not shown`);
        if (when.failure === DRIVE_TEXT) {
          assert.equal(
            await app.page.locator('.drive-away-untold').textContent(),
            '1 number typed was not filed: it is listed as soon as the drive is back.',
          );
        }
        await when.back(app, model);
      }
      if (when.shownIn === 'banner') {
        await eventually(async () => (await bannerText(app)) === when.failure, `${when.name}: the banner`);
        assert.equal(await notice(app), null, when.name);
      } else {
        await eventually(async () => (await notice(app)) !== null, `${when.name}: the notice`);
        assert.deepEqual(await notice(app), { lines: ['Spring Gala: IMG_0001.jpg → 21'], texts: [LEAD, when.failure] }, when.name);
      }
      await eventually(async () => told(app, model).length === 1, `${when.name}: told`);
      assert.deepEqual(told(app, model), ['IMG_0001.jpg → 21'], when.name);
      assert.equal(await currentName(app), 'IMG_0001.jpg', when.name);
      assert.equal(await reviewBox(app).inputValue(), when.offered, `${when.name}: what the photo offers`);
      app.expectNoErrors();
    });
  }
});
