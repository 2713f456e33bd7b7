// The workspace's polls in Chromium with the paused clock: the sort progress
// chain and its reloads, the watch-folder poll, the focus check, starting a
// sort and importing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { SortProgress } from '../../src/backend/types';
import { EVENT_ID, aFolder, aPhoto, anEvent, bannerText, eventually, openWorkspace, owedSorts, progress, waitForBanner, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/** The progress block as [status texts, bar attributes] or its single paragraph. */
function progressShown(app: AppPage) {
  return app.page.locator('.progress-block').evaluate((block) => {
    const bar = block.querySelector('[role="progressbar"]');
    return {
      text: [...block.querySelectorAll('p > strong, p > span, p.progress-error, p:not(.progress-status)')].map((el) => el.textContent),
      bar: bar && [
        bar.getAttribute('aria-valuemin'),
        bar.getAttribute('aria-valuemax'),
        bar.getAttribute('aria-valuenow'),
        bar.getAttribute('aria-label'),
        (bar.firstElementChild as HTMLElement).style.width,
      ],
    };
  });
}

test('the progress of a running sort is read every 400 ms; the block shows each state', async () => {
  let current: SortProgress = progress({ running: true, total: 10, done: 10, message: 'Photo 10 of 10. 0 left.' });
  const app = await openWorkspace(harness, { answers: { sort_progress: () => current } });
  await within(app, async () => {
    const { bridge } = app;
    assert.deepEqual(await progressShown(app), {
      text: ['Photo 10 of 10', '0 left'],
      bar: ['0', '10', '10', 'Photo 10 of 10, 0 left', '100%'],
    });
    assert.equal(await app.page.locator('.toolbar .primary').textContent(), 'Filing');
    assert.equal(await app.page.locator('.toolbar .primary').isDisabled(), true);

    current = progress({ running: true, total: 0, done: 0, message: 'Starting sort.' });
    await app.tick(399);
    assert.equal(bridge.count('sort_progress'), 1);
    await app.tick(1);
    assert.equal(bridge.count('sort_progress'), 2);
    assert.deepEqual(await progressShown(app), { text: ['Photo 0 of 0', '0 left'], bar: ['0', '0', '0', 'Photo 0 of 0, 0 left', '0%'] });

    current = progress({ running: true, total: 3, done: 2 });
    await app.tick(400);
    assert.deepEqual(await progressShown(app), { text: ['Photo 3 of 3', '0 left'], bar: ['0', '3', '2', 'Photo 3 of 3, 0 left', '67%'] });

    // What the step text says beyond the step stays in view under the bar.
    const noReader = 'The number reader is not installed. Matching uses looks you have already filed.';
    current = progress({ running: true, total: 3, done: 2, message: `Photo 3 of 3. 0 left. ${noReader}` });
    await app.tick(400);
    assert.deepEqual(await progressShown(app), {
      text: ['Photo 3 of 3', '0 left', noReader],
      bar: ['0', '3', '2', 'Photo 3 of 3, 0 left', '67%'],
    });

    current = progress({ running: false, total: 3, done: 3, filed: 2, leftUnsorted: 1, message: '2 filed. 1 unsorted.' });
    await app.tick(400);
    assert.deepEqual(await progressShown(app), { text: ['2 filed', '1 unsorted'], bar: ['0', '3', '3', '2 filed, 1 unsorted', '100%'] });
    const reads = bridge.count('sort_progress');
    await app.tick(4000);
    assert.equal(bridge.count('sort_progress'), reads, 'the chain ends at the first answer that is not running');
    app.expectNoErrors();
  });
});

test('a stopped sort shows only its error; a message without a total shows alone', async () => {
  const app = await openWorkspace(harness, {
    answers: { sort_progress: progress({ running: false, total: 4, done: 2, error: 'Sorting stopped unexpectedly.', message: 'x' }) },
  });
  await within(app, async () => {
    assert.deepEqual(await progressShown(app), { text: ['Sorting stopped unexpectedly.'], bar: null });
  });
  const idle = await openWorkspace(harness, { answers: { sort_progress: progress({ message: 'Nothing to sort.' }) } });
  await within(idle, async () => {
    assert.deepEqual(await progressShown(idle), { text: ['Nothing to sort.'], bar: null });
  });
});

test('while sorting, a change of done or paused reloads 700 ms later, a later change moves it; the end reloads once more', async () => {
  const answers: SortProgress[] = [
    progress({ running: true, total: 9, done: 1 }), // t=0 (at opening)
    progress({ running: true, total: 9, done: 2 }), // t=400: change, reload due at 1100
    progress({ running: true, total: 9, done: 3 }), // t=800: change, reload moves to 1500
    progress({ running: true, total: 9, done: 3 }), // t=1200: no change
    progress({ running: true, total: 9, done: 3 }), // t=1600
    progress({ running: true, total: 9, done: 3, paused: true }), // t=2000: pause counts, reload due at 2700
    progress({ running: false, total: 9, done: 9, filed: 9, message: '9 filed. 0 unsorted.' }), // t=2400: end
  ];
  let next = 0;
  const app = await openWorkspace(harness, {
    answers: { sort_progress: () => answers[Math.min(next++, answers.length - 1)] },
    options: { answers: {} },
  });
  await within(app, async () => {
    const { bridge } = app;
    const reloads = () => bridge.count('list_photos') - 1;
    // Answers reach the page after the clock stopped, so step in small ticks to
    // keep the chain's 400 ms reads on time.
    const advance = (ms: number) => app.advance(ms, 100);
    await advance(1100); // t=1100: the first catch-up was moved
    assert.equal(reloads(), 0);
    await advance(300); // t=1400
    assert.equal(reloads(), 0);
    await advance(100); // t=1500
    assert.equal(reloads(), 1);
    await advance(900); // t=2400: the sort ended: reload at once
    assert.equal(reloads(), 2);
    await advance(300); // t=2700: the catch-up scheduled by the pause
    assert.equal(reloads(), 3);
    await advance(2000);
    assert.equal(reloads(), 3);
    assert.equal(bridge.count('sort_progress'), 7);
  });
});

test('a failed reload at the end of a sort is not caught: it becomes a crash report', async () => {
  let running = true;
  const app = await openWorkspace(harness, {
    answers: {
      sort_progress: () => progress({ running, total: 2, done: running ? 1 : 2, message: 'done' }),
      record_frontend_crash: null,
    },
  });
  await within(app, async () => {
    running = false;
    app.bridge.fail('list_folders', 'Could not read catalog.json');
    await app.tick(400);
    await app.bridge.waitForCalls('record_frontend_crash');
    assert.equal(await bannerText(app), null);
  });
});

test('a paused sort: "File by number" is sent and its refusal shows, the chain keeps reading; Resume resumes', async () => {
  const app = await openWorkspace(harness, {
    answers: {
      sort_progress: progress({ running: true, paused: true, total: 8, done: 3 }),
      start_sort: () => fail('A sort is already running.'),
      resume_sort: null,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const filing = page.locator('.toolbar .primary');
    assert.equal(await filing.textContent(), 'File by number');
    assert.equal(await filing.isDisabled(), false);
    assert.equal(await page.getByRole('button', { name: 'Pause' }).count(), 0);
    await filing.click();
    await bridge.waitForCalls('start_sort');
    assert.deepEqual(bridge.callsOf('start_sort'), [{ eventId: EVENT_ID }]);
    await waitForBanner(app, 'A sort is already running.');

    await app.tick(400);
    assert.equal(bridge.count('sort_progress'), 2);
    await page.getByRole('button', { name: 'Resume' }).click();
    await bridge.waitForCalls('resume_sort');
    await app.settle();
    await app.tick(400);
    assert.equal(bridge.count('sort_progress'), 3, 'a success does not start a second chain beside the running one');
  });
});

test('pause and resume start the progress chain when none runs; their failures show', async () => {
  let current = progress();
  const app = await openWorkspace(harness, {
    answers: { sort_progress: () => current, pause_sort: () => fail('No sort is running.') },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    current = progress({ running: true, total: 4, done: 1 });
    bridge.answer('start_sort', null);
    await page.locator('.toolbar .primary').click();
    await bridge.waitForCalls('sort_progress', 2);
    await page.getByRole('button', { name: 'Pause' }).click();
    await bridge.waitForCalls('pause_sort');
    await waitForBanner(app, 'No sort is running.');
  });
});

test('the watch folder is polled every 2000 ms; a poll still waiting makes the next ones skip', async () => {
  const app = await openWorkspace(harness);
  await within(app, async () => {
    const { bridge } = app;
    await app.tick(1999);
    assert.equal(bridge.count('poll_watch'), 0);
    await app.tick(1);
    assert.deepEqual(bridge.callsOf('poll_watch'), [{ eventId: EVENT_ID }]);
    assert.equal(bridge.count('list_photos'), 1, 'nothing imported or removed: no reload');

    const slow = bridge.hold('poll_watch');
    await app.tick(2000);
    await slow.called;
    await app.tick(2000);
    await app.tick(2000);
    assert.equal(bridge.count('poll_watch'), 2, 'no poll while the previous one waits');
    slow.resolve({ imported: 0, skipped: 0, removed: 0 });
    await app.settle();
    await app.tick(2000);
    assert.equal(bridge.count('poll_watch'), 3);

    bridge.fail('poll_watch', 'The watch folder is gone.');
    await app.tick(2000);
    assert.equal(await bannerText(app), 'The watch folder is gone.');
    await app.tick(2000);
    assert.equal(bridge.count('poll_watch'), 5, 'a failed poll does not stop the next');
  });
});

test('a watch folder that is gone is told once each time it goes, not at every poll', async () => {
  const path = '/media/card/DCIM';
  let answer = { imported: 0, skipped: 0, removed: 0, missing: [path] };
  const app = await openWorkspace(harness, { answers: { poll_watch: () => answer } });
  await within(app, async () => {
    const told = `The watch folder ${path} cannot be found. Is the card reader or drive that holds it connected?`;
    await app.tick(2000);
    await waitForBanner(app, told);
    // Something else takes the banner; the polls that still find the folder
    // gone leave it.
    app.bridge.fail('poll_watch', 'Another program is working on this event. Try again in a moment.');
    await app.tick(2000);
    await waitForBanner(app, 'Another program is working on this event. Try again in a moment.');
    app.bridge.answer('poll_watch', () => answer);
    await app.tick(2000);
    await app.tick(2000);
    await app.settle();
    assert.equal(await bannerText(app), 'Another program is working on this event. Try again in a moment.');
    // Back, then gone again: told again.
    answer = { ...answer, missing: [] };
    await app.tick(2000);
    answer = { ...answer, missing: [path] };
    await app.tick(2000);
    await waitForBanner(app, told);
    app.expectNoErrors();
  });
});

test('a watch poll that only removed photos reloads without sorting and leaves the banner', async () => {
  const app = await openWorkspace(harness, { answers: { poll_watch: { imported: 0, skipped: 0, removed: 2 } } });
  await within(app, async () => {
    await app.tick(2000);
    await app.bridge.waitForCalls('list_photos', 2);
    await app.settle();
    assert.equal(app.bridge.count('start_sort'), 0);
    assert.equal(await bannerText(app), null);
    assert.equal(await app.page.locator('[aria-labelledby="privacy-title"]').count(), 0);
  });
});

test('a watch import before the privacy note opens the dialog and shows the import; Continue accepts and sorts', async () => {
  let accepted = false;
  let polls = 0;
  const app = await openWorkspace(harness, {
    event: anEvent({ privacyAccepted: false }),
    answers: {
      get_event: () => anEvent({ privacyAccepted: accepted, photoCount: 3 }),
      poll_watch: () => (++polls === 1 ? { imported: 3, skipped: 0, removed: 0 } : { imported: 0, skipped: 0, removed: 0 }),
      accept_privacy: () => {
        accepted = true;
        return null;
      },
      start_sort: null,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await app.tick(2000);
    const dialog = page.getByRole('dialog', { name: 'Before Corvanta reads the card' });
    await dialog.waitFor();
    assert.equal(await bannerText(app), 'Imported 3 new photos.');
    assert.equal(bridge.count('start_sort'), 0);

    // "Not now" only closes it.
    await dialog.getByRole('button', { name: 'Not now' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(bridge.count('accept_privacy'), 0);

    await page.locator('.toolbar .primary').click();
    await dialog.waitFor();
    const reads = bridge.count('sort_progress');
    const loads = bridge.count('list_photos');
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.waitFor({ state: 'detached' });
    await bridge.waitForCalls('list_photos', loads + 1);
    assert.deepEqual(
      bridge.calls.slice(-6).map((call) => call.command),
      ['accept_privacy', 'start_sort', 'sort_progress', 'get_event', 'list_folders', 'list_photos'],
    );
    assert.equal(bridge.count('sort_progress'), reads + 1);
  });
});

test('a watch import with the note accepted starts a sort, but not while one runs', async () => {
  let current = progress();
  const owed = owedSorts({
    ownRunning: () => current.running,
    start: () => {
      current = progress({ running: true, total: 4, done: 1 });
    },
  });
  const app = await openWorkspace(harness, {
    answers: {
      poll_watch: () => owed.mark({ imported: 2, skipped: 0, removed: 0 }),
      start_owed_sort: owed.answer,
      sort_progress: () => current,
    },
  });
  await within(app, async () => {
    const { bridge } = app;
    await app.tick(2000);
    await eventually(async () => owed.starts === 1, 'the sort');
    await bridge.waitForCalls('sort_progress', 2);
    await app.settle();
    assert.equal(await bannerText(app), 'Imported 2 new photos.');
    assert.equal(await app.page.locator('.progress-status strong').textContent(), 'Photo 2 of 4');

    // The chain now reads a running sort; the next import does not start another.
    for (let step = 0; step < 20; step++) await app.tick(100);
    await bridge.waitForCalls('list_photos', 3);
    await app.settle();
    assert.equal(owed.starts, 1);
    assert.equal(bridge.count('start_sort'), 0);
    assert.equal(await bannerText(app), 'Imported 2 new photos.');
  });
});

test('the focus check measures once; while it runs the filter row says so, a count reloads, a failure shows', async () => {
  const app = await openWorkspace(harness, {
    answers: { score_missing: 0 },
    options: {},
  });
  await within(app, async () => {
    assert.equal(await app.page.locator('.filter-note').count(), 0);
    assert.equal(app.bridge.count('list_photos'), 1, 'nothing measured: no reload');
  });

  const held = await harness.open({
    answers: { list_events: [anEvent()], get_event: anEvent(), list_photos: [aPhoto('a.jpg')] },
  });
  await within(held, async () => {
    const { page, bridge } = held;
    const gate = bridge.hold('score_missing');
    await page.locator('.event-card').click();
    await gate.called;
    await page.locator('.filter-note').waitFor();
    assert.equal(await page.locator('.filter-note').textContent(), 'Checking focus…');
    gate.resolve(4);
    await bridge.waitForCalls('list_photos', 2);
    await page.locator('.filter-note').waitFor({ state: 'detached' });
    await held.tick(10_000);
    assert.equal(bridge.count('score_missing'), 1);
  });

  const failing = await openWorkspace(harness, { answers: { score_missing: () => fail('The engine could not be started.') } });
  await within(failing, async () => {
    assert.equal(await bannerText(failing), 'The engine could not be started.');
    assert.equal(await failing.page.locator('.filter-note').count(), 0);
  });
});

test('importing picked files shows the counts, opens "Unsorted" and asks for the note before sorting', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ privacyAccepted: false }),
    folders: [aFolder('Unsorted'), aFolder('42', 1)],
    photos: { '42': [aPhoto('f.jpg')] },
    answers: {
      'dialog.open': ['/card/a.jpg', '/card/b.cr3', '/card/c.txt'],
      import_photos: { imported: 2, skipped: 1, removed: 0 },
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card').waitFor();
    await page.getByRole('button', { name: 'Import photos' }).click();
    await bridge.waitForCalls('import_photos');
    assert.deepEqual(bridge.callsOf('import_photos'), [{ eventId: EVENT_ID, paths: ['/card/a.jpg', '/card/b.cr3', '/card/c.txt'] }]);
    await page.getByRole('dialog', { name: 'Before Corvanta reads the card' }).waitFor();
    assert.equal(await bannerText(app), 'Imported 2 photos, skipped 1.');
    assert.deepEqual(bridge.callsOf('list_photos').at(-1), { eventId: EVENT_ID, folder: 'Unsorted' });
    assert.equal(await page.locator('.folder.active .folder-name').textContent(), 'Unsorted 0');

    bridge.answer('dialog.open', null);
    await page.getByRole('dialog').getByRole('button', { name: 'Not now' }).click();
    await page.getByRole('button', { name: 'Import folder' }).click();
    await bridge.waitForCalls('dialog.open', 2);
    await app.settle();
    assert.equal(bridge.count('import_photos'), 1, 'a cancelled picker imports nothing');
  });
});

test('an import names each given path that names nothing, also when photos came in and the sort started', async () => {
  let summary = { imported: 0, skipped: 0, removed: 0, missing: ['/media/me/CARD/DCIM'] };
  const owed = owedSorts();
  const app = await openWorkspace(harness, {
    answers: { 'dialog.open': '/media/me/CARD/DCIM', import_photos: () => owed.mark(summary), start_owed_sort: owed.answer },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.getByRole('button', { name: 'Import folder' }).click();
    await waitForBanner(app, 'Imported 0 photos. The folder /media/me/CARD/DCIM cannot be found.');
    assert.equal(owed.starts, 0);

    summary = { imported: 2, skipped: 1, removed: 0, missing: ['/media/me/CARD/DCIM/100CANON/IMG_0001.JPG', '/media/me/crad'] };
    bridge.answer('dialog.open', ['/media/me/CARD/DCIM/100CANON/IMG_0001.JPG', '/media/me/crad', '/home/me/a.jpg']);
    await page.getByRole('button', { name: 'Import photos' }).click();
    await bridge.waitForCalls('import_photos', 2);
    await eventually(async () => owed.starts === 1, 'the sort');
    await app.settle();
    assert.equal(
      await bannerText(app),
      'Imported 2 photos, skipped 1. The file /media/me/CARD/DCIM/100CANON/IMG_0001.JPG cannot be found. The folder /media/me/crad cannot be found.',
    );
  });
});

test('going home stops every poll and timer of the workspace', async () => {
  const app = await openWorkspace(harness, {
    answers: { sort_progress: progress({ running: true, total: 5, done: 1 }) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.getByRole('button', { name: 'Corvanta', exact: true }).click();
    await page.locator('main.home').waitFor();
    const calls = bridge.calls.length;
    await app.tick(10_000);
    // What is sent now is the Dashboard's: the crash check and its reads of the events.
    assert.deepEqual(
      bridge.calls
        .slice(calls)
        .map((call) => call.command)
        .filter((command) => command !== 'pending_crash' && command !== 'list_events'),
      [],
    );
  });
});

/** The chip of the "No number" filter as it reads. */
function noNumberChip(app: AppPage): Promise<string | null> {
  return app.page.locator('.filter-row .filter-chip', { hasText: 'No number' }).textContent();
}

test('photos the watch imports while a sort runs, is paused or ends in error are sorted when it ends, without a click', async () => {
  const ends: Array<[string, SortProgress, SortProgress]> = [
    ['running', progress({ running: true, total: 10, done: 4 }), progress({ total: 10, done: 10, filed: 8, leftUnsorted: 2, message: '8 filed. 2 unsorted.' })],
    ['paused', progress({ running: true, paused: true, total: 10, done: 4 }), progress({ total: 10, done: 10, filed: 9, leftUnsorted: 1, message: '9 filed. 1 unsorted.' })],
    ['ending in error', progress({ running: true, total: 10, done: 4 }), progress({ total: 10, done: 6, error: 'Sorting stopped unexpectedly.' })],
  ];
  for (const [name, during, end] of ends) {
    let current = during;
    let polls = 0;
    // The three frames of a tethered camera, one per poll, while the sort runs.
    const frames = [aPhoto('late1.jpg'), aPhoto('late2.jpg'), aPhoto('late3.jpg')];
    const owed = owedSorts({
      ownRunning: () => current.running,
      start: () => {
        current = progress({ running: true, total: 3, done: 0 });
      },
    });
    const app = await openWorkspace(harness, {
      answers: {
        sort_progress: () => current,
        poll_watch: () => owed.mark({ imported: ++polls <= 3 ? 1 : 0, skipped: 0, removed: 0 }),
        list_photos: (args) => (args.folder === 'Unsorted' ? frames.slice(0, Math.min(polls, 3)) : []),
        start_owed_sort: owed.answer,
      },
    });
    await within(app, async () => {
      const { bridge } = app;
      for (let poll = 0; poll < 3; poll++) {
        for (let step = 0; step < 20; step++) await app.tick(100);
      }
      await bridge.waitForCalls('poll_watch', 3);
      await app.settle();
      assert.equal(await bannerText(app), 'Imported 1 new photos.', name);
      assert.equal(owed.starts, 0, `${name}: no second sort while one runs`);
      // Not read yet: none of them counts as "No number".
      assert.equal(await noNumberChip(app), 'No number 0', name);

      current = end;
      for (let step = 0; step < 5; step++) await app.tick(100);
      await eventually(async () => owed.starts === 1, `${name}: the sort`);
      assert.deepEqual(bridge.callsOf('start_owed_sort').at(-1), { eventId: EVENT_ID }, name);
      assert.equal(bridge.count('start_sort'), 0, name);
      // The new sort is followed; once it ends nothing more is owed.
      for (let step = 0; step < 5; step++) await app.tick(100);
      current = progress({ total: 3, done: 3, filed: 3, message: '3 filed. 0 unsorted.' });
      for (let step = 0; step < 40; step++) await app.tick(100);
      assert.equal(owed.starts, 1, name);
      app.expectNoErrors();
    });
  }
});

test('a sort owed to the watch is started when the event is opened again after its sort ended', async () => {
  let current = progress({ running: true, total: 10, done: 4 });
  let polls = 0;
  const owed = owedSorts({
    ownRunning: () => current.running,
    start: () => {
      current = progress({ running: true, total: 2, done: 0 });
    },
  });
  const app = await openWorkspace(harness, {
    answers: {
      sort_progress: () => current,
      poll_watch: () => owed.mark({ imported: ++polls === 1 ? 2 : 0, skipped: 0, removed: 0 }),
      start_owed_sort: owed.answer,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    for (let step = 0; step < 20; step++) await app.tick(100);
    await bridge.waitForCalls('poll_watch');
    await app.settle();
    assert.equal(owed.starts, 0);
    await page.getByRole('button', { name: 'Corvanta', exact: true }).click();
    await page.locator('main.home').waitFor();
    // The sort ends while the event is not open.
    current = progress({ total: 10, done: 10, filed: 10, message: '10 filed. 0 unsorted.' });
    await app.tick(5000);
    assert.equal(owed.starts, 0);
    await page.locator('.event-card').click();
    await page.locator('.workspace').waitFor();
    await app.tick(2000);
    await eventually(async () => owed.starts === 1, 'the sort');
    assert.equal(bridge.count('start_sort'), 0);
    app.expectNoErrors();
  });
});

test('a watch import while the sort of another event runs is sorted as soon as that sort lets go, without a failure shown', async () => {
  let otherRunning = true;
  let polls = 0;
  const owed = owedSorts({ other: () => (otherRunning ? 'running' : 'none') });
  const app = await openWorkspace(harness, {
    answers: {
      poll_watch: () => owed.mark({ imported: ++polls === 1 ? 2 : 0, skipped: 0, removed: 0 }),
      start_owed_sort: owed.answer,
    },
  });
  await within(app, async () => {
    const { bridge } = app;
    for (let step = 0; step < 20; step++) await app.tick(100);
    await bridge.waitForCalls('poll_watch');
    await app.settle();
    assert.equal(await bannerText(app), 'Imported 2 new photos.');
    // Asked again at each tick, quietly, while the other sort runs.
    const asked = bridge.count('start_owed_sort');
    await app.tick(2000);
    await app.tick(2000);
    assert.equal(await bannerText(app), 'Imported 2 new photos.');
    assert.ok(bridge.count('start_owed_sort') >= asked + 2, 'asked at the ticks');
    assert.equal(owed.starts, 0);
    otherRunning = false;
    await app.tick(2000);
    await app.tick(2000);
    assert.equal(owed.starts, 1, 'started once, then nothing more is owed');
    const afterStart = bridge.count('start_owed_sort');
    await app.tick(4000);
    assert.equal(owed.starts, 1);
    assert.equal(bridge.count('start_owed_sort'), afterStart, 'nothing owed: the ticks ask no more');
    assert.equal(bridge.count('start_sort'), 0);
    app.expectNoErrors();
  });
});

test('photos imported by hand while a sort runs, of this event or of another, are sorted when it ends, the import told', async () => {
  const cases: Array<[string, boolean]> = [
    ['this event', true],
    ['another event', false],
  ];
  for (const [name, ours] of cases) {
    let current = ours ? progress({ running: true, total: 10, done: 4 }) : progress({});
    let otherRunning = !ours;
    const owed = owedSorts({
      ownRunning: () => current.running,
      other: () => (otherRunning ? 'running' : 'none'),
      start: () => {
        current = progress({ running: true, total: 3, done: 0 });
      },
    });
    const app = await openWorkspace(harness, {
      answers: {
        sort_progress: () => current,
        'dialog.open': '/card/DCIM',
        import_photos: () => owed.mark({ imported: 3, skipped: 0, removed: 0 }),
        start_owed_sort: owed.answer,
      },
    });
    await within(app, async () => {
      const { page, bridge } = app;
      await page.getByRole('button', { name: 'Import folder' }).click();
      await bridge.waitForCalls('import_photos');
      await app.settle();
      assert.equal(await bannerText(app), 'Imported 3 photos.', name);
      assert.equal(owed.starts, 0, name);

      if (ours) current = progress({ total: 10, done: 10, filed: 10, message: '10 filed. 0 unsorted.' });
      else otherRunning = false;
      for (let step = 0; step < 40; step++) await app.tick(100);
      await eventually(async () => owed.starts === 1, `${name}: the sort`);
      assert.equal(current.running, true, `${name}: the photos imported are being sorted`);
      current = progress({ total: 3, done: 3, filed: 3, message: '3 filed. 0 unsorted.' });
      for (let step = 0; step < 40; step++) await app.tick(100);
      assert.equal(owed.starts, 1, `${name}: started once, then nothing more is owed`);
      assert.equal(bridge.count('start_sort'), 0, name);
      app.expectNoErrors();
    });
  }
});

test('a photo imported unfinished and brought up to its whole file is sorted again, by the watch or by an import', async () => {
  let polls = 0;
  const owed = owedSorts();
  const app = await openWorkspace(harness, {
    answers: {
      poll_watch: () =>
        owed.mark(++polls === 1 ? { imported: 0, skipped: 1, removed: 1, completed: 1, missing: [] } : { imported: 0, skipped: 0, removed: 0 }),
      'dialog.open': '/card/DCIM',
      import_photos: () => owed.mark({ imported: 0, skipped: 1, removed: 0, completed: 1, missing: [] }),
      start_owed_sort: owed.answer,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    for (let step = 0; step < 20; step++) await app.tick(100);
    await bridge.waitForCalls('poll_watch');
    await eventually(async () => owed.starts === 1, 'the sort');
    await app.settle();
    assert.equal(owed.starts, 1);
    assert.equal(await bannerText(app), null, 'no photo is told as new');

    await page.getByRole('button', { name: 'Import folder' }).click();
    await eventually(async () => owed.starts === 2, 'the second sort');
    app.expectNoErrors();
  });
});

test('once the window is asked to close, the watch is not polled and no sort is started', async () => {
  const owed = owedSorts();
  const app = await openWorkspace(harness, {
    answers: { poll_watch: () => owed.mark({ imported: 2, skipped: 0, removed: 0 }), start_owed_sort: owed.answer, start_sort: null },
  });
  await within(app, async () => {
    const { bridge } = app;
    const asked = bridge.count('start_owed_sort');
    await app.requestClose();
    await app.settle();
    assert.equal(await app.closeState(), 'done');
    await app.tick(6000);
    assert.equal(bridge.count('poll_watch'), 0);
    assert.equal(bridge.count('start_sort'), 0);
    assert.equal(bridge.count('start_owed_sort'), asked);
  });
});
