// While the review is shown, the keys of a number entry only ever file: they
// never reach the grid's selection, preview or removal, wherever the focus
// went (a toolbar button, a refused entry, a button that went away, the page
// itself, a text clicked twice or dragged over), and no Enter typed for a
// number answers a question that removes photos.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { FileOutcome, SortProgress } from '../../src/backend/types';
import { aFolder, aPhoto, anEvent, openWorkspace, progress, waitForBanner, within } from './workspaceFixtures';
import { currentName, reviewBox } from './reviewFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/**
 * An event whose photos are all in "Unsorted" at first, each suggested as 7:
 * filings move them, the undo puts the last filing back, a removal takes
 * photos out of the event, and the sort's progress is what the test sets.
 */
function eventModel(count: number) {
  const photos = Array.from({ length: count }, (_, i) =>
    aPhoto(`IMG_${String(i + 1).padStart(4, '0')}.jpg`, { suggestions: [{ number: '7', score: 0.4 }] }),
  );
  const folderOf = new Map(photos.map((photo) => [photo.id, 'Unsorted']));
  let last: { ids: string[]; from: string[] } | null = null;
  const model = {
    photos,
    folderOf,
    sort: progress() as SortProgress,
    name: (id: string) => photos.find((photo) => photo.id === id)?.fileName ?? id,
    answers: {
      get_event: () => anEvent({ photoCount: folderOf.size }),
      list_folders: () => {
        const counts = new Map<string, number>([['Unsorted', 0]]);
        for (const folder of folderOf.values()) counts.set(folder, (counts.get(folder) ?? 0) + 1);
        return [...counts].map(([name, n]) => aFolder(name, n));
      },
      list_photos: (args: Record<string, unknown>) => photos.filter((photo) => folderOf.get(photo.id) === args.folder),
      file_photos: (args: Record<string, unknown>): FileOutcome => {
        const ids = args.photoIds as string[];
        last = { ids, from: ids.map((id) => folderOf.get(id)!) };
        for (const id of ids) folderOf.set(id, String(args.folder));
        return { filed: ids.length, rematched: 0, similar: [], message: `Moved ${ids.length} photos to ${String(args.folder)}.` };
      },
      undo_last: () => {
        if (!last) throw 'Nothing to undo.';
        last.ids.forEach((id, i) => folderOf.set(id, last!.from[i]!));
        const back = last.ids.length;
        last = null;
        return back;
      },
      delete_photos: (args: Record<string, unknown>) => {
        const ids = (args.photoIds as string[]).filter((id) => folderOf.has(id));
        for (const id of ids) folderOf.delete(id);
        return ids.length;
      },
      start_sort: () => {
        model.sort = progress({ running: true, total: 5 });
        return null;
      },
      pause_sort: () => {
        model.sort = { ...model.sort, paused: true };
        return null;
      },
      resume_sort: () => {
        model.sort = { ...model.sort, paused: false };
        return null;
      },
      sort_progress: () => model.sort,
    },
  };
  return model;
}

type Model = ReturnType<typeof eventModel>;

const button = (app: AppPage, name: string) => app.page.getByRole('button', { name, exact: true });

/** Presses keys one after the other: "Control+a", "2", "Enter", ... */
async function press(app: AppPage, ...keys: string[]): Promise<void> {
  for (const key of keys) await app.page.keyboard.press(key);
  await app.settle();
}

/** Starts a sort from the toolbar and waits until the page shows it running. */
async function startSort(app: AppPage): Promise<void> {
  await button(app, 'File by number').click();
  await button(app, 'Pause').waitFor();
}

/** Ends the sort the model runs, and waits until the page has seen it end. */
async function endSort(app: AppPage, model: Model): Promise<void> {
  if (model.sort.running !== true) return;
  model.sort = progress({ total: 5, done: 5 });
  await app.tick(400);
  await button(app, 'File by number').and(app.page.locator(':enabled')).waitFor();
}

/** What took the focus, done as the user does it; `after` runs once the keys were typed. */
interface FocusTaker {
  name: string;
  take(app: AppPage, model: Model): Promise<void>;
  after?(app: AppPage, model: Model): Promise<void>;
}

const FOCUS_TAKERS: FocusTaker[] = [
  {
    name: 'Undo in the toolbar, after a filing',
    take: async (app) => {
      await press(app, '5', 'Enter');
      await waitForBanner(app, 'Moved 1 photos to 5.');
      await button(app, 'Undo').click();
      await waitForBanner(app, 'Put 1 photo back in Unsorted.');
    },
  },
  {
    name: '"File and next" after 4x6 was refused (Tab, Enter)',
    take: async (app) => {
      await app.page.keyboard.type('4x6');
      await press(app, 'Tab', 'Enter');
      await waitForBanner(app, 'Enter a competition number.');
    },
  },
  {
    name: '"File by number", disabled while the sort runs',
    take: async (app, model) => {
      await startSort(app);
      await endSort(app, model);
    },
  },
  {
    name: 'Pause, which goes away',
    take: async (app, model) => {
      await startSort(app);
      await button(app, 'Pause').click();
      await app.tick(400);
      await button(app, 'Resume').waitFor();
      assert.equal(model.sort.paused, true);
    },
    after: endSort,
  },
  {
    name: 'Resume, which goes away',
    take: async (app) => {
      await startSort(app);
      await button(app, 'Pause').click();
      await app.tick(400);
      await button(app, 'Resume').click();
      await app.tick(400);
      await button(app, 'Pause').waitFor();
    },
    after: endSort,
  },
  {
    name: 'the page body (a focused button that went away)',
    take: async (app) => {
      await app.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    },
  },
  {
    name: 'a double click on the banner',
    take: async (app) => {
      await app.page.locator('p.banner').dblclick();
    },
  },
  {
    name: 'a double click on the file name',
    take: async (app) => {
      await app.page.locator('.review-filename').dblclick();
    },
  },
  {
    name: 'a drag over the note under the box',
    take: async (app) => {
      const note = (await app.page.locator('.review-side > p.quiet').boundingBox())!;
      const { mouse } = app.page;
      await mouse.move(note.x + 4, note.y + 6);
      await mouse.down();
      await mouse.move(note.x + note.width / 2, note.y + 6, { steps: 5 });
      await mouse.up();
    },
  },
];

/** The keys an entry begins with, once the focus went elsewhere; each ends the entry with Enter. */
const ENTRIES: Array<[string, string[]]> = [
  ['Ctrl+A, 22, Enter', ['Control+a', '2', '2', 'Enter']],
  ['22, Enter', ['2', '2', 'Enter']],
  ['Backspace, 22, Enter', ['Backspace', '2', '2', 'Enter']],
  ['Delete, 22, Enter', ['Delete', '2', '2', 'Enter']],
  ['Enter', ['Enter']],
];

/** What an entry files: the photo under review into 22, or into its suggested 7 for a lone Enter; a lone Enter on 4x6 is refused again. */
function expected(taker: FocusTaker, entry: string, photo: string): string {
  if (entry !== 'Enter') return `${photo} → 22`;
  return taker.name.includes('4x6') ? 'nothing filed' : `${photo} → 7`;
}

test('whatever took the focus, the keys of an entry (Ctrl+A, digits, Backspace, Delete, Enter, then Backspace and Enter on the next photo) only file the photo under review; no photo is selected, previewed or removed', async () => {
  const cells = FOCUS_TAKERS.length * ENTRIES.length;
  const model = eventModel(cells * 3 + 5);
  const app = await openWorkspace(harness, { answers: model.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    page.setDefaultTimeout(5000);
    await reviewBox(app).waitFor();
    const got: Record<string, string> = {};
    const wanted: Record<string, string> = {};
    let gone = false;
    for (const taker of FOCUS_TAKERS) {
      for (const [entry, keys] of ENTRIES) {
        const cell = `${taker.name} × ${entry}`;
        if (gone || (await reviewBox(app).count()) === 0) {
          gone = true;
          got[cell] = 'the review is gone';
          wanted[cell] = 'filed as typed';
          continue;
        }
        await taker.take(app, model);
        const photo = (await currentName(app))!;
        const filings = bridge.count('file_photos');
        // The entry, then the user's Backspace and Enter on the next photo.
        await press(app, ...keys);
        await press(app, 'Backspace', 'Enter');
        const made = bridge
          .callsOf('file_photos')
          .slice(filings)
          .map((args) => `${(args.photoIds as string[]).map(model.name).join('+')} → ${String(args.folder)}`);
        const previewed = (await page.locator('.preview').count()) > 0;
        got[cell] = (made.join(', ') || 'nothing filed') + (previewed ? '; a preview opened' : '');
        wanted[cell] = expected(taker, entry, photo);
        await taker.after?.(app, model);
        // On to a photo of its own for the next cell: the one after, untouched.
        if ((await page.locator('.preview').count()) > 0) await press(app, 'Escape');
        if ((await reviewBox(app).count()) === 0) continue;
        await reviewBox(app).focus();
        await press(app, 'ArrowRight');
      }
    }
    assert.deepEqual(got, wanted);
    assert.deepEqual(bridge.confirms, [], 'no question to remove photos was asked');
    assert.equal(bridge.count('delete_photos'), 0);
    assert.equal(model.folderOf.size, model.photos.length, 'every photo is still in the event');
    for (const [id, folder] of model.folderOf) {
      if (folder !== 'Unsorted') assert.ok(['22', '7'].includes(folder), `${model.name(id)} in ${folder}`);
    }
    app.expectNoErrors();
  });
});

test('a drag over a text of the review selects it to copy, and the keys still go to the box; a single click on it gives the box the keys at once', async () => {
  const model = eventModel(6);
  model.answers.file_photos = () => {
    throw 'Could not remove /media/me/SHOOTS/Gala/IMG_0001.jpg (Read-only file system (os error 30))';
  };
  const app = await openWorkspace(harness, { answers: model.answers });
  await within(app, async () => {
    const { page } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await press(app, '5', 'Enter');
    await page.locator('p.banner').waitFor();
    const texts: Array<[string, string]> = [
      ['the failure in the banner', 'p.banner'],
      ['the note', '.review-side > p.quiet'],
      ['the heading', '.review-filename'],
    ];
    const got: Record<string, string> = {};
    const wanted: Record<string, string> = {};
    for (const [name, selector] of texts) {
      const text = (await page.locator(selector).first().textContent())!;
      // The first line of the text as drawn.
      const line = await page.locator(selector).first().evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const r = range.getClientRects()[0]!;
        return { x: r.left, y: r.top + r.height / 2, width: r.width };
      });
      const { mouse } = page;
      // From the text's start to the middle of its first line: its first words.
      await mouse.move(line.x + 1, line.y);
      await mouse.down();
      await mouse.move(line.x + line.width / 2, line.y, { steps: 6 });
      await mouse.up();
      const selected = await page.evaluate(() => document.getSelection()?.toString() ?? '');
      got[`${name}: dragged`] = selected.length > 3 && text.startsWith(selected) ? 'its start selected' : `"${selected}" selected`;
      wanted[`${name}: dragged`] = 'its start selected';
      // What is typed next is still the photo's number.
      await press(app, '4', '2');
      got[`${name}: typed after the drag`] = await box.inputValue();
      wanted[`${name}: typed after the drag`] = '42';
      // A single click on the text: the keys are the box's at once, the entry goes on.
      await page.locator(selector).first().click();
      got[`${name}: focus after a click`] = await page.evaluate(() => document.activeElement?.id ?? '');
      wanted[`${name}: focus after a click`] = 'review-number';
      await press(app, 'Control+a', 'Backspace');
    }
    assert.deepEqual(got, wanted);
    app.expectNoErrors();
  });
});
