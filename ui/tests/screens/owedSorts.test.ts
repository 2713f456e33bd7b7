// The sorts the workspace asks for by itself, against a back end that keeps
// the one sort, its pause flag and the event's owed mark as the desktop's
// does: they never resume a sort the user paused, they start only what is
// owed, and what is owed survives the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { Harness } from '../harness/app';
import type { SortProgress } from '../../src/backend/types';
import { anEvent, eventually, openWorkspace, progress, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

type Holder = 'none' | 'own' | 'other';

/** The back end's one sort: who holds it, the pause flag, this event's owed mark. */
function sortWorld(start: { holder: Holder; paused: boolean; owed: boolean; last?: SortProgress }) {
  const world = {
    holder: start.holder,
    paused: start.paused,
    owed: start.owed,
    /** Sorts of this event started since the opening. */
    ownStarts: 0,
    own: start.last ?? (start.holder === 'own' ? progress({ running: true, total: 9, done: 3 }) : progress()),
    /** Frames the watch brings in at its next polls. */
    frames: 0,
    away: false,
    begin() {
      world.holder = 'own';
      world.owed = false;
      world.ownStarts += 1;
      world.own = progress({ running: true, total: 2, done: 0 });
    },
    /** The sort that holds the place ends. */
    end(fields: Partial<SortProgress> = { message: 'Done.' }) {
      if (world.holder === 'own') world.own = progress({ total: world.own.total, done: world.own.total, ...fields });
      world.holder = 'none';
      world.paused = false;
    },
  };
  const answers = {
    get_event: () => anEvent({ folderMissing: world.away }),
    // The user's start: the pause is cleared before the refusal.
    start_sort: () => {
      world.paused = false;
      if (world.holder !== 'none') return fail('A sort is already running.');
      world.begin();
      return null;
    },
    start_owed_sort: () => {
      if (world.away) return fail('The drive is not connected.');
      if (world.holder !== 'none') return { started: false, owed: world.owed, paused: world.paused };
      if (!world.owed) return { started: false, owed: false, paused: false };
      world.paused = false;
      world.begin();
      return { started: true, owed: false, paused: false };
    },
    pause_sort: () => {
      world.paused = true;
      return null;
    },
    resume_sort: () => {
      world.paused = false;
      return null;
    },
    sort_progress: () => (world.holder === 'own' ? { ...world.own, paused: world.paused } : world.own),
    poll_watch: () => {
      if (world.away) return fail('The drive is not connected.');
      const imported = world.frames > 0 ? 2 : 0;
      if (imported > 0) {
        world.frames -= 1;
        world.owed = true;
      }
      return { imported, skipped: 0, removed: 0 };
    },
  };
  return { world, answers };
}

/** Lets the page's clock run `ms`, 200 ms at a time so that answers come between. */
async function run(app: { advance(ms: number, step: number): Promise<void> }, ms: number) {
  await app.advance(ms, 200);
}

test('a sort asked for by itself never resumes a paused sort and starts only what is owed, once', async () => {
  // Who holds the one sort when the event is opened, and what happens to it.
  const states: Array<[string, Holder, boolean, 'resume' | null]> = [
    ['no sort', 'none', false, null],
    ['its own sort running', 'own', false, null],
    ["another event's sort running", 'other', false, null],
    ["another event's sort paused by the user", 'other', true, null],
    ['its own sort paused by the user', 'own', true, null],
    ["another event's sort paused, then resumed by the user", 'other', true, 'resume'],
    ['its own earlier sort ended', 'none', false, null],
  ];
  for (const [name, holder, paused, then] of states) {
    for (const owed of [false, true]) {
      const label = `${name}, ${owed ? 'frames owed a sort' : 'nothing owed'}`;
      const last = name.includes('ended') ? progress({ total: 4, done: 4, filed: 4, message: '4 filed. 0 unsorted.' }) : undefined;
      const { world, answers } = sortWorld({ holder, paused, owed: false, last });
      // The frames come in by the watch while the sort holds the place.
      if (owed) world.frames = 1;
      const app = await openWorkspace(harness, { answers });
      await within(app, async () => {
        await run(app, 6000);
        const free = holder === 'none';
        assert.equal(world.paused, paused, `${label}: the pause is the user's`);
        assert.equal(world.ownStarts, owed && free ? 1 : 0, `${label}: started while the place was free`);
        if (then === 'resume') {
          world.paused = false;
          await run(app, 4000);
          assert.equal(world.ownStarts, 0, `${label}: still held after the resume`);
        }
        // The sort that held the place ends (the one started here, when free).
        world.end();
        await run(app, 4000);
        assert.equal(world.ownStarts, owed ? 1 : 0, `${label}: owed frames are sorted once`);
        assert.equal(app.bridge.count('start_sort'), 0, label);
        world.end();
        await run(app, 3000);
        assert.equal(world.ownStarts, owed ? 1 : 0, `${label}: nothing more`);
        app.expectNoErrors();
      });
    }
  }
});

test('a sort owed before the page was loaded again runs at the opening; nothing starts when none is owed', async () => {
  for (const owed of [true, false]) {
    const { world, answers } = sortWorld({ holder: 'none', paused: false, owed });
    const app = await openWorkspace(harness, { answers });
    await within(app, async () => {
      if (owed) await eventually(async () => world.ownStarts === 1, 'the owed sort');
      await run(app, 4000);
      assert.equal(world.ownStarts, owed ? 1 : 0);
      await app.page.locator('.progress-block').waitFor({ state: owed ? 'visible' : 'detached' });
      app.expectNoErrors();
    });
  }
});

test("a sort stopped by a pulled drive: once the drive is back its error goes and what it left is sorted", async () => {
  const driveText = "The event's folder /media/shoots/Gala cannot be found. Is the drive that holds it connected?";
  const { world, answers } = sortWorld({ holder: 'own', paused: false, owed: false });
  const app = await openWorkspace(harness, { answers });
  await within(app, async () => {
    const { page } = app;
    await run(app, 1000);
    // The drive goes: the sort stops with the drive text, and the back end
    // marks the event owed.
    world.away = true;
    world.end({ total: 9, done: 9, filed: 3, leftUnsorted: 6, error: driveText });
    world.owed = true;
    await run(app, 3000);
    assert.equal(world.ownStarts, 0, 'nothing starts while the drive is away');
    world.away = false;
    await run(app, 6000);
    assert.equal(world.ownStarts, 1, 'the photos the stopped sort left are sorted');
    assert.equal(await page.locator('.progress-error').count(), 0, 'the drive error is gone');
    world.end({ total: 2, done: 2, message: '2 filed. 0 unsorted.' });
    await run(app, 4000);
    assert.equal(world.ownStarts, 1);
  });
});

test('with the drive back and another sort holding the place, the stale drive error goes all the same', async () => {
  const driveText = "The event's folder /media/shoots/Gala cannot be found. Is the drive that holds it connected?";
  const { world, answers } = sortWorld({ holder: 'own', paused: false, owed: false });
  const app = await openWorkspace(harness, { answers });
  await within(app, async () => {
    await run(app, 1000);
    world.away = true;
    world.end({ total: 9, done: 9, error: driveText });
    world.owed = true;
    world.holder = 'other';
    await run(app, 3000);
    world.away = false;
    await run(app, 4000);
    assert.equal(await app.page.locator('.progress-error').count(), 0, 'the drive error is gone');
    assert.equal(world.ownStarts, 0, 'the other sort holds the place');
    world.end();
    await run(app, 4000);
    assert.equal(world.ownStarts, 1);
  });
});
