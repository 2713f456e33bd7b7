// The review at a typist's pace while each filing takes seconds to answer (the
// engine learns the look first): every number typed as one entry goes to the
// photo it was typed for, in order, and the review never passes over a photo.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import { EVENT_ID, aFolder, aPhoto, anEvent, bannerText, openWorkspace, progress, waitForBanner, within } from './workspaceFixtures';
import { boxPoint, cardModel, clickBox, currentName, reviewBox } from './reviewFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/** How long each filing takes to answer, in page time. */
const FILING_MS = 3000;

const names = (...numbers: number[]) => numbers.map((n) => aPhoto(`IMG_${String(n).padStart(4, '0')}.jpg`));

/** Opens the review of photos IMG_<n>.jpg, each filing taking FILING_MS to answer. */
async function openWithSlowFilings(...numbers: number[]): Promise<{ photos: ReturnType<typeof names>; app: AppPage }> {
  const photos = names(...numbers);
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: card.answers, options: { delays: { file_photos: FILING_MS } } });
  return { photos, app };
}

/** A card of photos IMG_<n>.jpg whose filing of the photo at `failing` (index) fails, each filing taking FILING_MS. */
async function openWithFailingFiling(failing: number, ...numbers: number[]) {
  const photos = names(...numbers);
  const card = cardModel(photos);
  const fileAnswer = card.answers.file_photos as (args: Record<string, unknown>) => unknown;
  const app = await openWorkspace(harness, {
    answers: {
      ...card.answers,
      file_photos: (args) => {
        if ((args.photoIds as string[]).includes(photos[failing]!.id)) throw 'The folder could not be written.';
        return fileAnswer(args);
      },
      undo_last: 1,
    },
    options: { delays: { file_photos: FILING_MS } },
  });
  return { photos, app };
}

/** Types each text into the focused box and presses Enter after it. */
async function enter(app: AppPage, ...texts: string[]): Promise<void> {
  for (const text of texts) {
    await app.page.keyboard.type(text);
    await app.page.keyboard.press('Enter');
  }
}

/** Lets page time run long enough for `count` filings sent one after the other to answer. */
async function answerFilings(app: AppPage, count: number): Promise<void> {
  for (let round = 0; round < count + 1; round++) await app.tick(FILING_MS);
}

/** Which photo went into which folder, in the order the filings were sent. */
function filings(app: AppPage, photos: { id: string; fileName: string }[]): string[] {
  return app.bridge
    .callsOf('file_photos')
    .map((args) => `${(args.photoIds as string[]).map((id) => photos.find((p) => p.id === id)?.fileName).join('+')} → ${String(args.folder)}`);
}

test('7⏎, 8⏎ and 9⏎ 0.8 s apart, then 1⏎: each photo goes to its own number, one filing after the other', async () => {
  const { photos, app } = await openWithSlowFilings(1, 2, 3, 4, 5);
  await within(app, async () => {
    await reviewBox(app).waitFor();
    await enter(app, '7');
    await app.tick(800);
    await enter(app, '8');
    await app.tick(800);
    await enter(app, '9');
    await app.tick(3500);
    await enter(app, '1');
    await app.settle();
    // The first filing has answered; the second is on its way, the others wait for it.
    assert.equal(app.bridge.count('file_photos'), 2, 'the filings are sent one after the other');
    await answerFilings(app, 4);
    assert.deepEqual(filings(app, photos), [
      'IMG_0001.jpg → 7',
      'IMG_0002.jpg → 8',
      'IMG_0003.jpg → 9',
      'IMG_0004.jpg → 1',
    ]);
    assert.equal(await currentName(app), 'IMG_0005.jpg');
    assert.equal(await bannerText(app), 'Moved 1 photos to 1.');
    app.expectNoErrors();
  });
});

test('12⏎17⏎42⏎ typed at once: three photos into 12, 17 and 42; the next photo starts afresh', async () => {
  const { photos, app } = await openWithSlowFilings(1, 2, 3, 4);
  await within(app, async () => {
    const box = reviewBox(app);
    await box.waitFor();
    await enter(app, '12', '17', '42');
    await answerFilings(app, 3);
    assert.equal(await box.inputValue(), '42', 'the next photo is offered the last number typed, whole');
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 12', 'IMG_0002.jpg → 17', 'IMG_0003.jpg → 42']);
    assert.equal(await currentName(app), 'IMG_0004.jpg');
    // The held 42 is selected: the next digits replace it.
    await enter(app, '5');
    await answerFilings(app, 4);
    assert.deepEqual(app.bridge.callsOf('file_photos')[3], { eventId: EVENT_ID, photoIds: [photos[3]!.id], folder: '5' });
    app.expectNoErrors();
  });
});

test('a queued filing that fails stays in the banner past the filings after it, and its photo is back in the pile', async () => {
  const { photos, app } = await openWithFailingFiling(1, 1, 2, 3, 4);
  await within(app, async () => {
    const { page } = app;
    await reviewBox(app).waitFor();
    await enter(app, '5', '6', '7');
    // What is typed applies to the photo on screen: the next one comes up at once.
    assert.equal(await currentName(app), 'IMG_0004.jpg');
    await answerFilings(app, 3);
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 5', 'IMG_0002.jpg → 6', 'IMG_0003.jpg → 7']);
    await waitForBanner(app, 'The folder could not be written.');
    // The user went on typing: the review stays where it is.
    assert.equal(await currentName(app), 'IMG_0004.jpg');
    assert.equal(await page.locator('.selection-count').textContent(), '2 left to review');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await currentName(app), 'IMG_0002.jpg');
    app.expectNoErrors();
  });
});

test('a filing that re-matches the photos around it moves the review to the first photo after it that is left', async () => {
  // The pile 43, 44, 45, 48–51, 62, 63; filing 44 into 88 files 43, 45 and 48–51 as well.
  const photos = names(43, 44, 45, 48, 49, 50, 51, 62, 63);
  const matched = photos.filter((_, i) => i === 0 || (i >= 2 && i <= 6)).map((photo) => photo.id);
  const card = cardModel(photos, () => [], (folder) => (folder === '88' ? matched : []));
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page } = app;
    await reviewBox(app).waitFor();
    await page.keyboard.press('ArrowRight');
    assert.equal(await currentName(app), 'IMG_0044.jpg');
    await enter(app, '88');
    await waitForBanner(app, 'Moved 1 photos to 88. Matched 6 more that already had a scan.');
    await app.settle();
    assert.equal(await currentName(app), 'IMG_0062.jpg');
    await enter(app, '5');
    await app.settle();
    assert.deepEqual(filings(app, photos), ['IMG_0044.jpg → 88', 'IMG_0062.jpg → 5']);
    app.expectNoErrors();
  });
});

test('Ctrl+Z right after typing ahead waits for the filings sent before it, so it undoes the last of them', async () => {
  const photos = names(1, 2, 3);
  const card = cardModel(photos);
  const app = await openWorkspace(harness, {
    answers: { ...card.answers, undo_last: 1 },
    options: { delays: { file_photos: FILING_MS } },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await enter(app, '5', '6');
    await page.keyboard.press('Control+z');
    await app.settle();
    assert.equal(bridge.count('undo_last'), 0, 'the undo waits for the filings');
    await answerFilings(app, 2);
    await waitForBanner(app, 'Put 1 photo back in Unsorted.');
    const order = bridge.calls.map((call) => call.command).filter((command) => command === 'file_photos' || command === 'undo_last');
    assert.deepEqual(order, ['file_photos', 'file_photos', 'undo_last']);
    app.expectNoErrors();
  });
});

test('numbers typed ahead still go out when the user leaves at once; the next opening keeps their photos out until answered', async () => {
  const { photos, app } = await openWithSlowFilings(1, 2, 3, 4);
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await enter(app, '5', '6', '7');
    await page.getByRole('button', { name: 'Corvanta', exact: true }).click();
    await page.locator('.event-card').click();
    await reviewBox(app).waitFor();
    await app.settle();
    // IMG_0002 and IMG_0003 are still in Unsorted, their filings not sent yet.
    assert.equal(await currentName(app), 'IMG_0004.jpg');
    assert.equal(bridge.count('file_photos'), 1);
    await answerFilings(app, 3);
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 5', 'IMG_0002.jpg → 6', 'IMG_0003.jpg → 7']);
    assert.equal(await currentName(app), 'IMG_0004.jpg');
    assert.equal(await page.locator('.selection-count').textContent(), '1 left to review');
    app.expectNoErrors();
  });
});

test('Ctrl+Z pressed behind a queued filing that then fails takes nothing more back; a second Ctrl+Z undoes the filing before it', async () => {
  const { photos, app } = await openWithFailingFiling(1, 1, 2, 3, 4);
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await enter(app, '5', '6');
    await page.keyboard.press('Control+z');
    await answerFilings(app, 2);
    await waitForBanner(app, 'The folder could not be written.');
    // The Ctrl+Z was for the filing into 6, which did not happen: IMG_0001 stays in 5.
    assert.equal(bridge.count('undo_last'), 0, 'the filing into 5 is not undone');
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 5', 'IMG_0002.jpg → 6']);
    assert.equal(await currentName(app), 'IMG_0002.jpg');
    await page.keyboard.press('Control+z');
    await waitForBanner(app, 'Put 1 photo back in Unsorted.');
    assert.equal(bridge.count('undo_last'), 1);
    app.expectNoErrors();
  });
});

test('a queued filing that fails after the user has left shows its failure when the event is opened again', async () => {
  // Back while the queue still drains, and back after it has drained.
  for (const away of [0, 3 * FILING_MS]) {
    const { app } = await openWithFailingFiling(1, 1, 2, 3, 4);
    await within(app, async () => {
      const { page } = app;
      await reviewBox(app).waitFor();
      await enter(app, '5', '6', '7');
      await page.getByRole('button', { name: 'Corvanta', exact: true }).click();
      await page.locator('.event-card').waitFor();
      await app.tick(away);
      await page.locator('.event-card').click();
      await reviewBox(app).waitFor();
      await answerFilings(app, 3);
      await waitForBanner(app, 'The folder could not be written.');
      assert.equal(await page.locator('.selection-count').textContent(), '2 left to review', `away ${away} ms`);
      app.expectNoErrors();
    });
  }
});

test('a number begun on a photo that leaves the pile while it is typed is dropped at its Enter, never filed into the next photo', async () => {
  // IMG_0003 is on screen while the user types 4 of 42; then the filing into 12
  // answers, its new matching having filed IMG_0002 and IMG_0003; or a running
  // sort files IMG_0003 and the catch-up reload takes it away.
  for (const by of ['new matching', 'sort']) {
    const photos = names(1, 2, 3, 4, 5);
    const matched = [photos[1]!.id, photos[2]!.id];
    const card = cardModel(photos, () => [], (folder) => (by === 'new matching' && folder === '12' ? matched : []));
    let done = 0;
    const app = await openWorkspace(harness, {
      answers: { ...card.answers, sort_progress: () => progress({ running: by === 'sort', total: 9, done }) },
      options: { delays: { file_photos: FILING_MS } },
    });
    await within(app, async () => {
      const { page } = app;
      await reviewBox(app).waitFor();
      await enter(app, '12', '17');
      await page.keyboard.type('4');
      if (by === 'sort') {
        card.unsorted().splice(card.unsorted().findIndex((photo) => photo.id === photos[2]!.id), 1);
        done = 1;
        // In steps, so the progress reads 400 ms apart keep their time.
        for (let step = 0; step < 12; step++) await app.tick(100);
      } else {
        await app.tick(FILING_MS);
      }
      assert.equal(await currentName(app), 'IMG_0004.jpg', by);
      await page.keyboard.type('2');
      await page.keyboard.press('Enter');
      await answerFilings(app, 2);
      assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 12', 'IMG_0002.jpg → 17'], by);
      assert.equal(await currentName(app), 'IMG_0004.jpg', by);
      // The typist goes on with the photo on screen: what was dropped is
      // selected, so the next number replaces it instead of running on from it.
      await enter(app, '17');
      await answerFilings(app, 1);
      assert.deepEqual(filings(app, photos).slice(2), ['IMG_0004.jpg → 17'], by);
      app.expectNoErrors();
    });
  }
});

test('holding Enter or Alt+1 down files one photo, not a run of the photos after it', async () => {
  const photos = names(1, 2, 3, 4, 5, 6).map((photo) => ({ ...photo, suggestions: [{ number: '8', score: 0.5 }] }));
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: card.answers, options: { delays: { file_photos: FILING_MS } } });
  await within(app, async () => {
    const { page } = app;
    await reviewBox(app).waitFor();
    await page.keyboard.type('12');
    for (let i = 0; i < 4; i++) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    await page.keyboard.down('Alt');
    for (let i = 0; i < 4; i++) await page.keyboard.down('Digit1');
    await page.keyboard.up('Digit1');
    await page.keyboard.up('Alt');
    await answerFilings(app, 2);
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 12', 'IMG_0002.jpg → 8']);
    assert.equal(await currentName(app), 'IMG_0003.jpg');
    app.expectNoErrors();
  });
});

interface NotedFiling {
  eventId: string;
  photoIds: string[];
  numbers: string[];
  key: string;
}

/** The typed filings the page noted in the back end's record, in order, as "IMG_0002.jpg → 6". */
function noted(app: AppPage, photos: { id: string; fileName: string }[]): string[] {
  return (app.bridge.callsOf('note_typed_filing').map((args) => args.filing) as NotedFiling[]).map(
    (filing) =>
      `${filing.photoIds.map((id) => photos.find((p) => p.id === id)?.fileName).join('+')} → ${filing.numbers.join(' ')}`,
  );
}

/**
 * Each filing command carries the typed filing noted for it (same key, photos and
 * numbers), so the back end takes it out of its record once it is made; gives the
 * keys of the notes that no filing command carried.
 */
function notesNotCarried(app: AppPage): string[] {
  const notes = app.bridge.callsOf('note_typed_filing').map((args) => args.filing as NotedFiling);
  const carried = new Set<string>();
  const commands = [
    ...app.bridge.callsOf('file_photos', true).map((args) => ({ args, photoIds: args.photoIds, numbers: [args.folder] })),
    ...app.bridge.callsOf('file_split', true).map((args) => ({ args, photoIds: [args.photoId], numbers: args.numbers })),
  ];
  for (const { args, photoIds, numbers } of commands) {
    const typed = args.typed as NotedFiling;
    const note = notes.find((n) => n.key === typed.key);
    assert.ok(note, `the filing of ${typed.key} was noted before`);
    assert.deepEqual(typed, note);
    assert.deepEqual([args.eventId, photoIds, numbers], [note.eventId, note.photoIds, note.numbers]);
    carried.add(typed.key);
  }
  return notes.filter((n) => !carried.has(n.key)).map((n) => n.key);
}

/** The closing note's heading, or null when none shows. */
async function closingNote(app: AppPage): Promise<string | null> {
  const note = app.page.locator('.closing-note h2');
  return (await note.count()) === 0 ? null : note.textContent();
}

test('eight numbers typed at once and the window closed 0.3 s after the last Enter: the page files all eight, saying so, then lets it close', async () => {
  const photos = names(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const card = cardModel(photos);
  const learning = 1500;
  // The back end's record answers slowly: the notes go out at each Enter all the same.
  const app = await openWorkspace(harness, {
    answers: card.answers,
    options: { delays: { file_photos: learning, note_typed_filing: 1000 } },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await enter(app, '11', '12', '13', '14', '15', '16', '17', '18');
    await app.settle();
    // Every filing typed is in the back end's record from its Enter on.
    assert.deepEqual(noted(app, photos), [
      'IMG_0001.jpg → 11', 'IMG_0002.jpg → 12', 'IMG_0003.jpg → 13', 'IMG_0004.jpg → 14',
      'IMG_0005.jpg → 15', 'IMG_0006.jpg → 16', 'IMG_0007.jpg → 17', 'IMG_0008.jpg → 18',
    ]);
    await app.tick(300);
    assert.equal(bridge.count('file_photos'), 1, 'one filing on its way, seven waiting in the page');

    await app.requestClose();
    await app.settle();
    assert.equal(await app.closeState(), 'waiting', 'the page does not let the window go with filings waiting');
    assert.equal(await closingNote(app), 'Finishing 8 filings…');
    // Nothing typed now reaches the review.
    await page.keyboard.type('99');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+z');

    await app.tick(learning);
    assert.equal(await closingNote(app), 'Finishing 7 filings…');
    // Asked again (a second click on the close button), the first request stands.
    await app.requestClose();
    for (let round = 0; round < 8; round++) await app.tick(learning);
    await app.settle();
    assert.equal(await app.closeState(), 'done');
    assert.deepEqual(filings(app, photos), [
      'IMG_0001.jpg → 11', 'IMG_0002.jpg → 12', 'IMG_0003.jpg → 13', 'IMG_0004.jpg → 14',
      'IMG_0005.jpg → 15', 'IMG_0006.jpg → 16', 'IMG_0007.jpg → 17', 'IMG_0008.jpg → 18',
    ]);
    assert.equal(bridge.count('undo_last'), 0);
    // Each filing carried its note: the back end's record lets it go once made.
    assert.deepEqual(notesNotCarried(app), [], 'nothing is left for the next start');
    assert.equal(bridge.count('note_typed_filing'), 8);
    app.expectNoErrors();
  });
});

test('a filing that fails while the window closes carries its note like the others, for the back end to keep; the others are made', async () => {
  const { photos, app } = await openWithFailingFiling(1, 1, 2, 3, 4);
  await within(app, async () => {
    await reviewBox(app).waitFor();
    await enter(app, '5', '6', '7');
    await app.requestClose();
    await answerFilings(app, 3);
    assert.equal(await app.closeState(), 'done');
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 5', 'IMG_0002.jpg → 6', 'IMG_0003.jpg → 7']);
    assert.deepEqual(noted(app, photos), ['IMG_0001.jpg → 5', 'IMG_0002.jpg → 6', 'IMG_0003.jpg → 7']);
    assert.deepEqual(notesNotCarried(app), []);
  });
});

test('a filing that fails before the close shows its failure; nothing on its way: the close answers at once', async () => {
  const { photos, app } = await openWithFailingFiling(0, 1, 2);
  await within(app, async () => {
    await reviewBox(app).waitFor();
    await enter(app, '5');
    await answerFilings(app, 1);
    await waitForBanner(app, 'The folder could not be written.');
    assert.deepEqual(noted(app, photos), ['IMG_0001.jpg → 5']);
    assert.deepEqual(notesNotCarried(app), []);
    await app.requestClose();
    await app.settle();
    assert.equal(await app.closeState(), 'done');
  });
});

test('a move typed in the toolbar and a split are finished before the window closes, noted in the record and carried by their commands', async () => {
  // The toolbar's move of a photo of folder 42.
  const moved = aPhoto('f.jpg');
  const folder = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 1)],
    photos: { '42': [moved] },
    answers: { file_photos: { filed: 1, rematched: 0, similar: [], message: 'Moved 1 photo to 7.' } },
    options: { delays: { file_photos: FILING_MS } },
  });
  await within(folder, async () => {
    const { page, bridge } = folder;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card', { hasText: 'f.jpg' }).click();
    await page.fill('#move-number', '7');
    await page.getByRole('button', { name: 'Move', exact: true }).click();
    await bridge.waitForCalls('file_photos');
    await folder.settle();
    assert.deepEqual(noted(folder, [moved]), ['f.jpg → 7']);
    await folder.requestClose();
    await folder.settle();
    assert.equal(await closingNote(folder), 'Finishing 1 filing…');
    await folder.tick(FILING_MS);
    assert.equal(await folder.closeState(), 'done');
    assert.deepEqual(notesNotCarried(folder), []);
  });

  // The review's split of a photo read as 12 and 17.
  const photos = names(1, 2).map((photo, i) => (i === 0 ? { ...photo, suggestions: [{ number: '12', score: 0.6 }, { number: '17', score: 0.5 }] } : photo));
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: card.answers, options: { delays: { file_split: FILING_MS } } });
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await page.getByRole('button', { name: 'File into 12 and 17' }).click();
    await bridge.waitForCalls('file_split');
    await app.settle();
    assert.deepEqual(noted(app, photos), ['IMG_0001.jpg → 12 17']);
    await app.requestClose();
    await app.settle();
    assert.equal(await closingNote(app), 'Finishing 1 filing…');
    await answerFilings(app, 1);
    assert.equal(await app.closeState(), 'done');
    assert.deepEqual(notesNotCarried(app), []);
  });
});

test('the filings an ended run could not make are told once at the start, and the page notes its own at once meanwhile', async () => {
  const photos = names(1, 2);
  const card = cardModel(photos);
  const unmade = [
    { eventId: EVENT_ID, eventName: 'Recital', fileNames: ['IMG_0005.jpg', 'IMG_0006.jpg'], numbers: ['12'] },
    { eventId: EVENT_ID, eventName: 'Recital', fileNames: [], numbers: ['7', '9'] },
  ];
  // The ended runs' records answer late (page time).
  const app = await harness.open({
    answers: { ...card.answers, list_events: [anEvent()], unmade_filings: unmade },
    delays: { unmade_filings: 10_000 },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.event-card').click();
    await reviewBox(app).waitFor();
    await enter(app, '5');
    await app.settle();
    assert.deepEqual(noted(app, photos), ['IMG_0001.jpg → 5'], 'the filing is noted without waiting for the take');
    const [asked] = bridge.callsOf('unmade_filings');
    const pageName = String(asked!.page);
    assert.ok(pageName.length > 0);
    const [note] = bridge.callsOf('note_typed_filing');
    assert.ok((note!.filing as NotedFiling).key.startsWith(`${pageName}/`), 'the key names the page');
    await app.tick(10_000);
    const notice = page.getByRole('dialog', { name: 'Some numbers were not filed' });
    await notice.waitFor();
    assert.deepEqual(await notice.locator('li').allTextContents(), [
      'Recital: IMG_0005.jpg, IMG_0006.jpg → 12',
      'Recital: photos → 7, 9',
    ]);
    await notice.getByRole('button', { name: 'OK' }).click();
    await notice.waitFor({ state: 'detached' });
    await app.settle();
    assert.equal(bridge.count('unmade_filings'), 1);
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 5']);
    assert.deepEqual(notesNotCarried(app), []);
  });
});

/** One way a hand puts the caret into the review's box while it holds a number. */
interface CaretWay {
  name: string;
  /** Brings the caret into the box; the digits are typed after it. */
  place: (app: AppPage) => Promise<void>;
}

const CARET_WAYS: CaretWay[] = [
  { name: 'a click after the text', place: (app) => clickBox(app, -6) },
  { name: 'a click before the text', place: (app) => clickBox(app, 3) },
  { name: 'a double-click', place: (app) => clickBox(app, -6, 2) },
  {
    name: 'a click after the focus was elsewhere',
    place: async (app) => {
      await app.page.locator('.review-side .eyebrow').click();
      await clickBox(app, -6);
    },
  },
  {
    name: 'a second click while the box has the focus',
    place: async (app) => {
      await clickBox(app, -6);
      await clickBox(app, 3);
    },
  },
  {
    // A press on the selected text would drag it: a click first.
    name: 'a drag from the end into the text',
    place: async (app) => {
      await clickBox(app, -6);
      const from = await boxPoint(app, -6);
      const to = await boxPoint(app, 30);
      await app.page.mouse.move(from.x, from.y);
      await app.page.mouse.down();
      await app.page.mouse.move(to.x, to.y, { steps: 4 });
      await app.page.mouse.up();
    },
  },
  {
    name: 'a click on the label',
    place: async (app) => {
      await app.page.locator('.review-side .eyebrow').click();
      await app.page.locator('.review-number label').click();
    },
  },
  {
    name: 'Tab into the box',
    place: async (app) => {
      await app.page.locator('.review-number button[type="submit"]').focus();
      await app.page.keyboard.press('Shift+Tab');
    },
  },
  { name: 'End', place: (app) => app.page.keyboard.press('End') },
  { name: 'Home', place: (app) => app.page.keyboard.press('Home') },
  {
    name: 'a tap of a finger',
    place: async (app) => {
      const point = await boxPoint(app, -6);
      const cdp = await app.context.newCDPSession(app.page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    },
  },
];

test('17⏎ on one photo, then the caret put into the box by hand and 12⏎ on the next: it goes to 12, never to 1712', async () => {
  // Two photos for each way, one filing after the other, all of them still
  // on their way while the next way is tried.
  const { photos, app } = await openWithSlowFilings(...CARET_WAYS.flatMap((_, i) => [2 * i + 1, 2 * i + 2]));
  await within(app, async () => {
    const box = reviewBox(app);
    await box.waitFor();
    const seen: Record<string, string> = {};
    const wanted: Record<string, string> = {};
    const filed: string[] = [];
    for (const [i, way] of CARET_WAYS.entries()) {
      await enter(app, '17');
      assert.equal(await currentName(app), photos[2 * i + 1]!.fileName, way.name);
      assert.equal(await box.inputValue(), '17', way.name);
      await way.place(app);
      await app.page.keyboard.type('12');
      seen[way.name] = await box.inputValue();
      wanted[way.name] = '12';
      await app.page.keyboard.press('Enter');
      filed.push(`${photos[2 * i]!.fileName} → 17`, `${photos[2 * i + 1]!.fileName} → 12`);
    }
    assert.deepEqual(seen, wanted);
    await answerFilings(app, filed.length);
    assert.deepEqual(filings(app, photos), filed);
    assert.equal(await bannerText(app), 'Moved 1 photos to 12.');
    app.expectNoErrors();
  });
});

test('digits put in by an input method, pasted or dropped after a click replace the held number as well', async () => {
  const ways: Array<[string, (app: AppPage) => Promise<void>]> = [
    ['an input method', (app) => app.page.keyboard.insertText('12')],
    [
      'a paste',
      async (app) => {
        await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
        await app.page.evaluate(() => navigator.clipboard.writeText('12'));
        await app.page.keyboard.press('Control+V');
      },
    ],
    [
      'a drop of text',
      async (app) => {
        const { page } = app;
        await page.evaluate(() => {
          const source = document.createElement('p');
          source.textContent = '12';
          source.style.cssText = 'position:fixed;left:20px;top:200px;font-size:32px;z-index:99';
          source.id = 'drag-source';
          document.body.append(source);
        });
        const source = page.locator('#drag-source');
        await source.click({ clickCount: 3 });
        const from = (await source.boundingBox())!;
        const to = await boxPoint(app, -6);
        await page.mouse.move(from.x + 5, from.y + from.height / 2);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, { steps: 10 });
        await page.mouse.up();
      },
    ],
  ];
  const { photos, app } = await openWithSlowFilings(...ways.flatMap((_, i) => [2 * i + 1, 2 * i + 2]));
  await within(app, async () => {
    const box = reviewBox(app);
    await box.waitFor();
    const seen: Record<string, string> = {};
    const filed: string[] = [];
    for (const [i, [name, put]] of ways.entries()) {
      await enter(app, '17');
      await clickBox(app, -6);
      await put(app);
      seen[name] = await box.inputValue();
      await app.page.keyboard.press('Enter');
      filed.push(`${photos[2 * i]!.fileName} → 17`, `${photos[2 * i + 1]!.fileName} → 12`);
    }
    assert.deepEqual(seen, Object.fromEntries(ways.map(([name]) => [name, '12'])));
    await answerFilings(app, filed.length);
    assert.deepEqual(filings(app, photos), filed);
    app.expectNoErrors();
  });
});

test('a deliberate edit stays one entry: a click into digits typed for the photo, and Backspace into the held number', async () => {
  const { photos, app } = await openWithSlowFilings(1, 2, 3, 4);
  await within(app, async () => {
    const { page } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await enter(app, '17');
    // 2 typed for IMG_0002, then a click before it and 1: 12.
    await page.keyboard.type('2');
    await clickBox(app, 3);
    await page.keyboard.type('1');
    assert.equal(await box.inputValue(), '12');
    await page.keyboard.press('Enter');
    // On IMG_0003 the held 12: End, Backspace, 5 edits it into 15.
    assert.equal(await box.inputValue(), '12');
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('5');
    assert.equal(await box.inputValue(), '15');
    await page.keyboard.press('Enter');
    // On IMG_0004 a click after the held 15, then Backspace twice empties it and 8 is typed.
    await clickBox(app, -6);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('8');
    assert.equal(await box.inputValue(), '8');
    await page.keyboard.press('Enter');
    await answerFilings(app, 4);
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 17', 'IMG_0002.jpg → 12', 'IMG_0003.jpg → 15', 'IMG_0004.jpg → 8']);
    app.expectNoErrors();
  });
});

test('a click into the held number, Backspace for each of its digits, then the number: that number is filed, no photo rejected', async () => {
  // A click places the caret as in any text field, so Backspace takes one
  // digit at a time; only on a photo just shown is the number selected, and
  // there the second Backspace is the keyboard's reject.
  const { photos, app } = await openWithSlowFilings(1, 2, 3, 4, 5);
  await within(app, async () => {
    const { page } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await enter(app, '17');
    await clickBox(app, -6);
    await page.keyboard.press('Backspace');
    assert.equal(await box.inputValue(), '1');
    await page.keyboard.press('Backspace');
    await enter(app, '105');
    // The focus elsewhere first, then a click after the held 105.
    await page.locator('.review-side .eyebrow').click();
    await clickBox(app, -6);
    for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');
    assert.equal(await box.inputValue(), '');
    await enter(app, '8');
    // IMG_0004 shows the held 8 selected: Backspace empties it, the next one rejects the photo.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    assert.equal(await currentName(app), 'IMG_0005.jpg');
    await answerFilings(app, 4);
    assert.deepEqual(filings(app, photos), ['IMG_0001.jpg → 17', 'IMG_0002.jpg → 105', 'IMG_0003.jpg → 8', 'IMG_0004.jpg → Rejected']);
    app.expectNoErrors();
  });
});

test('the number box stays where it is while a filing is on its way and when it answers, so a click aimed at it lands in it', async () => {
  const { app } = await openWithSlowFilings(1, 2, 3, 4);
  await within(app, async () => {
    const box = reviewBox(app);
    await box.waitFor();
    const top = () => box.evaluate((el: HTMLInputElement) => Math.round(el.getBoundingClientRect().top));
    await enter(app, '7');
    await answerFilings(app, 1);
    await app.page.locator('.banner').waitFor();
    const settled = await top();
    await enter(app, '8');
    assert.equal(await top(), settled, 'the box moved when the filing was sent');
    await answerFilings(app, 1);
    assert.equal(await top(), settled, 'the box moved when the filing answered');
    app.expectNoErrors();
  });
});
