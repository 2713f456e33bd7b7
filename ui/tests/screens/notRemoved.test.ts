// Copies that stay where they lie (a filing cut short left one the back end
// could not delete): each answer that meets one tells it beside its own
// outcome, and the workspace shows it once, after that outcome.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { Answer } from '../harness/app';
import { aFolder, aPhoto, bannerText, openWorkspace, waitForBanner, within } from './workspaceFixtures';
import { cardModel, reviewBox } from './reviewFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

const STAYED = 'Could not remove /e/Gala/3/IMG_0.JPG (Operation not permitted (os error 1))';
const TOLD = `${STAYED}.`;

interface Case {
  name: string;
  answers: Record<string, Answer>;
  /** Opens the folder holding the photos ("Unsorted" when absent). */
  folder?: string;
  act: (app: AppPage) => Promise<void>;
  banner: string;
}

const inFolder42 = { folders: [aFolder('Unsorted'), aFolder('42', 1)] };

const cases: Case[] = [
  {
    name: 'a move by the form',
    folder: '42',
    answers: { file_photos: { filed: 1, rematched: 0, similar: [], message: 'Set aside 1 photos.', notRemoved: [STAYED] } },
    act: async ({ page }) => {
      await page.locator('body').press('Control+a');
      await page.locator('#move-number').fill('Rejected');
      await page.getByRole('button', { name: 'Move', exact: true }).click();
    },
    banner: `Set aside 1 photos. ${TOLD}`,
  },
  {
    name: 'a delete',
    folder: '42',
    answers: { delete_photos: { count: 1, notRemoved: [STAYED] } },
    act: async ({ page, bridge }) => {
      await page.locator('body').press('Control+a');
      bridge.answerConfirm(true);
      await page.locator('body').press('Delete');
    },
    banner: `Removed 1 photo. ${TOLD}`,
  },
  {
    name: 'an undo',
    answers: { undo_last: { count: 2, notRemoved: [STAYED] } },
    act: ({ page }) => page.locator('body').press('Control+z'),
    banner: `Put 2 photos back in Unsorted. ${TOLD}`,
  },
  {
    name: 'File confident',
    answers: {
      file_confident: { filed: 3, rematched: 0, similar: [], message: 'Filed 3 photos from confident suggestions.', notRemoved: [STAYED] },
    },
    act: ({ page }) => page.getByRole('button', { name: 'File confident' }).click(),
    banner: `Filed 3 photos from confident suggestions. ${TOLD}`,
  },
  {
    name: 'an import',
    answers: {
      'dialog.open': '/card/IMG_9.JPG',
      import_photos: { imported: 1, skipped: 0, removed: 0, missing: [], notRemoved: [STAYED] },
      start_owed_sort: { started: false, owed: false, paused: false },
    },
    act: ({ page }) => page.getByRole('button', { name: 'Import photos' }).click(),
    banner: `Imported 1 photos. ${TOLD}`,
  },
  {
    name: 'a start list saved',
    answers: { set_roster: { roster: ['17', '42'], notRemoved: [STAYED] } },
    act: async ({ page }) => {
      await page.locator('.roster summary', { hasText: 'Start list' }).click();
      const list = page.getByRole('textbox', { name: 'Start list' });
      await list.fill('42 17');
      await list.blur();
      await page.waitForFunction(() => {
        const field = document.querySelector<HTMLTextAreaElement>('.roster textarea');
        return field?.value === '17, 42';
      });
    },
    banner: TOLD,
  },
  {
    name: 'a watch poll',
    answers: { poll_watch: { imported: 0, skipped: 0, removed: 0, missing: [], notRemoved: [STAYED] } },
    act: (app) => app.tick(2000),
    banner: TOLD,
  },
];

for (const c of cases) {
  test(`${c.name}: a copy that stays is told after the outcome`, async () => {
    const app = await openWorkspace(harness, {
      ...(c.folder ? inFolder42 : {}),
      photos: c.folder ? { [c.folder]: [aPhoto('a.jpg', { folders: [c.folder] })] } : { Unsorted: [aPhoto('a.jpg')] },
      answers: c.answers,
    });
    await within(app, async () => {
      if (c.folder) {
        await app.page.locator('.folder-name', { hasText: c.folder }).click();
        await app.page.locator('.grid-scroll article.card').first().waitFor();
      }
      await c.act(app);
      await waitForBanner(app, c.banner);
      app.expectNoErrors();
    });
  });
}

test('an answer without copies to tell shows its outcome alone, also a bare count', async () => {
  const app = await openWorkspace(harness, { answers: { undo_last: 2 } });
  await within(app, async () => {
    await app.page.locator('body').press('Control+z');
    await waitForBanner(app, 'Put 2 photos back in Unsorted.');
  });
});

test('a watch poll tells a copy that stays once: the next polls leave the banner to what came since', async () => {
  let answer: object = { imported: 0, skipped: 0, removed: 0, missing: [], notRemoved: [STAYED] };
  const app = await openWorkspace(harness, { answers: { poll_watch: () => answer } });
  await within(app, async () => {
    await app.tick(2000);
    await waitForBanner(app, TOLD);
    answer = { imported: 0, skipped: 0, removed: 0, missing: [] };
    app.bridge.fail('poll_watch', 'Another program is working on this event. Try again in a moment.');
    await app.tick(2000);
    await waitForBanner(app, 'Another program is working on this event. Try again in a moment.');
    app.bridge.answer('poll_watch', () => answer);
    await app.tick(2000);
    await app.tick(2000);
    await app.settle();
    assert.equal(await bannerText(app), 'Another program is working on this event. Try again in a moment.');
  });
});

test('a filing typed in the review tells the copy that stays after its message', async () => {
  const a = aPhoto('a.jpg');
  const card = cardModel([a, aPhoto('b.jpg')]);
  const file = card.answers.file_photos as (args: Record<string, unknown>) => object;
  const app = await openWorkspace(harness, {
    answers: { ...card.answers, file_photos: (args) => ({ ...file(args), notRemoved: [STAYED] }) },
  });
  await within(app, async () => {
    const box = reviewBox(app);
    await box.waitFor();
    await box.fill('44');
    await app.page.keyboard.press('Enter');
    await waitForBanner(app, `Moved 1 photos to 44. ${TOLD}`);
    app.expectNoErrors();
  });
});
