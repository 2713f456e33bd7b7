// The event workspace in Chromium: loading, content, filters, actions, keys and
// the reload race, against the scripted shell bridge with a paused clock.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { Harness } from '../harness/app';
import { EVENT_ID, aFolder, aPhoto, anEvent, bannerText, cardNames, openWorkspace, progress, waitForBanner, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

test('opening loads the event, its folders and "Unsorted" together, once each, with the event name as title', async () => {
  const app = await openWorkspace(harness, { event: anEvent({ photoCount: 0 }) });
  await within(app, async () => {
    const { page, bridge } = app;
    assert.equal(await page.locator('.event-title').textContent(), 'Spring Gala');
    assert.deepEqual(bridge.callsOf('get_event'), [{ eventId: EVENT_ID }]);
    assert.deepEqual(bridge.callsOf('list_folders'), [{ eventId: EVENT_ID }]);
    assert.deepEqual(bridge.callsOf('list_photos'), [{ eventId: EVENT_ID, folder: 'Unsorted' }]);
    assert.deepEqual(bridge.callsOf('score_missing'), [{ eventId: EVENT_ID }]);
    assert.deepEqual(bridge.callsOf('sort_progress'), [{ eventId: EVENT_ID }]);
    assert.equal(bridge.count('poll_watch'), 0, 'the watch poll waits its first 2000 ms');
    // An event without photos shows the grid's empty text for "Unsorted".
    assert.equal(
      await page.locator('.grid-scroll .empty').textContent(),
      'Nothing in Unsorted yet. Import a card, or open another number.',
    );
    assert.equal(await page.locator('.progress-block').count(), 0, 'an idle progress without message shows nothing');
    assert.equal(await page.locator('.preview-note').count(), 0);
    app.expectNoErrors();
  });
});

test('an empty "Unsorted" in an event with photos shows the finish panel; its buttons open folders and the event folder', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 6 }),
    folders: [aFolder('Unsorted'), aFolder('Rejected', 2), aFolder('5', 3), aFolder('7', 1), aFolder('9', 0)],
    photos: { '5': [aPhoto('a.jpg'), aPhoto('b.jpg'), aPhoto('c.jpg')] },
    answers: { reveal_folder: () => fail('The file explorer could not be started.') },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const finish = page.locator('.finish');
    await finish.waitFor();
    assert.equal(await finish.locator('h2').textContent(), 'This card is filed.');
    assert.equal(await finish.locator('h2 + p').textContent(), '4 photos across 2 numbers, 2 set aside.');
    await finish.getByRole('button', { name: 'Show event folder' }).click();
    await bridge.waitForCalls('reveal_folder');
    assert.deepEqual(bridge.callsOf('reveal_folder'), [{ eventId: EVENT_ID, folder: '.' }]);
    await waitForBanner(app, 'The file explorer could not be started.');

    await finish.locator('.finish-list button').first().click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    assert.deepEqual(await cardNames(app), ['a.jpg', 'b.jpg', 'c.jpg']);
    assert.deepEqual(bridge.callsOf('list_photos').at(-1), { eventId: EVENT_ID, folder: '5' });
  });
});

test('a failed first load shows its text in the banner', async () => {
  const app = await openWorkspace(harness, { answers: { list_folders: () => fail('Event not found') } });
  await within(app, async () => {
    assert.equal(await bannerText(app), 'Event not found');
    assert.equal(await app.page.locator('.event-title').count(), 0, 'nothing of the failed load is stored');
    assert.equal(app.bridge.count('record_frontend_crash'), 0);
  });
});

test('"No number" applies only in "Unsorted"; filters that hide everything offer "Clear filters"', async () => {
  const unsorted = [
    aPhoto('u1.jpg', { suggestions: [{ number: '42', score: 0.7 }] }),
    aPhoto('u2.jpg', { blurry: true, holdReason: 'No number found.' }),
    aPhoto('u3.jpg', { blurry: true, suggestions: [{ number: '8', score: 0.5 }] }),
    // Not read yet: no number is known to be missing.
    aPhoto('u4.jpg'),
  ];
  const folder42 = [aPhoto('f1.jpg', { blurry: true }), aPhoto('f2.jpg', { suggestions: [{ number: '42', score: 0.9 }] })];
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 6 }),
    folders: [aFolder('Unsorted', 4), aFolder('42', 2)],
    photos: { Unsorted: unsorted, '42': folder42 },
  });
  await within(app, async () => {
    const { page } = app;
    const chips = () => page.locator('.filter-row .filter-chip').evaluateAll((els) => els.map((el) => `${el.className}|${el.getAttribute('aria-pressed')}|${el.textContent}`));
    assert.deepEqual(await chips(), [
      'filter-chip|false|May be blurry 2',
      'filter-chip|false|Similar 0',
      'filter-chip|false|Bursts 0',
      'filter-chip|false|No number 1',
      'filter-chip|false|Dark 0',
      'filter-chip|false|Blown 0',
    ]);
    assert.equal(await page.locator('.selection-count').textContent(), '4 left to review');
    await page.getByRole('button', { name: 'No number 1' }).click();
    assert.equal(await page.locator('.review-side h2.review-filename').textContent(), 'u2.jpg');
    assert.equal(await page.locator('.selection-count').textContent(), '1 left to review');

    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    assert.deepEqual(await cardNames(app), ['f1.jpg', 'f2.jpg'], '"No number" does not apply in 42');
    assert.equal(await page.getByRole('button', { name: /^No number/ }).count(), 0);

    // Blurry and "Bursts" together hide both photos of 42.
    await page.getByRole('button', { name: 'May be blurry 1' }).click();
    assert.deepEqual(await cardNames(app), ['f1.jpg']);
    assert.deepEqual(await chips(), [
      'filter-chip on|true|May be blurry 1',
      'filter-chip|false|Similar 0',
      'filter-chip|false|Bursts 0',
      'filter-chip|false|Dark 0',
      'filter-chip|false|Blown 0',
    ], 'chip counts do not change with other filters');
    await page.getByRole('button', { name: 'Bursts 0' }).click();
    assert.equal(await page.locator('.filter-empty .empty').textContent(), 'Nothing matches these filters.');
    await page.getByRole('button', { name: 'Clear filters' }).click();
    assert.deepEqual(await cardNames(app), ['f1.jpg', 'f2.jpg']);

    // Back in "Unsorted" "No number" was cleared with the others.
    await page.locator('.folder-name', { hasText: 'Unsorted' }).click();
    await page.locator('.review-side').waitFor();
    assert.equal(await page.locator('.selection-count').textContent(), '4 left to review');
    app.expectNoErrors();
  });
});

test('"No number" stays active in another folder and applies again back in "Unsorted"', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3 }),
    folders: [aFolder('Unsorted', 2), aFolder('42', 1)],
    photos: {
      Unsorted: [aPhoto('u1.jpg', { holdReason: 'No number found.' }), aPhoto('u2.jpg', { suggestions: [{ number: '42', score: 0.6 }] })],
      '42': [aPhoto('f1.jpg')],
    },
  });
  await within(app, async () => {
    const { page } = app;
    await page.getByRole('button', { name: 'No number 1' }).click();
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    assert.deepEqual(await cardNames(app), ['f1.jpg']);
    await page.locator('.folder-name', { hasText: 'Unsorted' }).click();
    await page.locator('.review-side').waitFor();
    assert.equal(await page.locator('.review-side h2').textContent(), 'u1.jpg');
    assert.equal(await page.locator('.selection-count').textContent(), '1 left to review');
    assert.equal(await page.getByRole('button', { name: 'No number 1' }).getAttribute('aria-pressed'), 'true');
  });
});

test('only the newest reload counts: a late answer for folder A does not replace folder B', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3 }),
    folders: [aFolder('Unsorted'), aFolder('7', 1), aFolder('8', 2)],
    photos: { '7': [aPhoto('seven.jpg')], '8': [aPhoto('eight-1.jpg'), aPhoto('eight-2.jpg')] },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.finish').waitFor();
    const late = bridge.hold('list_photos');
    await page.locator('.folder-name', { hasText: '7' }).click();
    assert.deepEqual((await late.called).args, { eventId: EVENT_ID, folder: '7' });
    await app.settle();
    assert.equal(await page.locator('.stage > .empty').textContent(), 'Opening 7.');

    await page.locator('.folder-name', { hasText: '8' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    assert.deepEqual(await cardNames(app), ['eight-1.jpg', 'eight-2.jpg']);

    late.resolve([aPhoto('seven.jpg')]);
    await app.settle();
    await app.tick(100);
    assert.deepEqual(await cardNames(app), ['eight-1.jpg', 'eight-2.jpg']);
    assert.equal(await page.locator('.stage > .empty').count(), 0, 'no "Opening 8." left behind');
    assert.equal(await page.locator('.folder.active .folder-name').textContent(), '8 2');
    app.expectNoErrors();
  });
});

test('a late failure of a replaced reload is dropped too', async () => {
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('7', 1), aFolder('8', 1)],
    photos: { '8': [aPhoto('eight.jpg')] },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const late = bridge.hold('list_photos');
    await page.locator('.folder-name', { hasText: '7' }).click();
    await late.called;
    await page.locator('.folder-name', { hasText: '8' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    late.reject('Unknown folder');
    await app.tick(100);
    assert.equal(await bannerText(app), null);
    assert.deepEqual(await cardNames(app), ['eight.jpg']);
  });
});

test('moving refuses what is no competition number, files the selection by the normal form and reloads', async () => {
  const photos = [aPhoto('a.jpg'), aPhoto('b.jpg'), aPhoto('c.jpg')];
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 3)],
    photos: { '42': photos },
    answers: {
      file_photos: (args) => ({ filed: (args.photoIds as string[]).length, rematched: 0, similar: ['x'], message: 'Moved 2 photos to 7. Their look is saved for the next sort.' }),
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    const move = page.getByRole('button', { name: 'Move', exact: true });
    assert.equal(await move.isDisabled(), true, 'nothing selected');
    assert.equal(await page.locator('.selection-count').textContent(), 'Select photos, then Move or Delete');

    await page.locator('article.card', { hasText: 'c.jpg' }).click();
    await page.locator('article.card', { hasText: 'a.jpg' }).click({ modifiers: ['Control'] });
    assert.equal(await page.locator('.selection-count').textContent(), '2 selected');

    for (const typed of ['abc', '0', '12345', '']) {
      await page.fill('#move-number', typed);
      await move.click();
      await app.settle();
      assert.equal(await bannerText(app), 'Enter a competition number.', `"${typed}"`);
    }
    assert.equal(bridge.count('file_photos'), 0);

    const listed = bridge.count('list_photos');
    await page.fill('#move-number', ' 007 ');
    await move.click();
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [photos[2]!.id, photos[0]!.id], folder: '7' }]);
    await bridge.waitForCalls('list_photos', listed + 1);
    await app.settle();
    assert.equal(await bannerText(app), 'Moved 2 photos to 7. Their look is saved for the next sort.');
    assert.equal(await page.inputValue('#move-number'), '');
    assert.equal(await page.locator('.selection-count').textContent(), 'Select photos, then Move or Delete');
    assert.deepEqual(bridge.callsOf('list_photos').at(-1), { eventId: EVENT_ID, folder: '42' });

    bridge.fail('file_photos', 'Could not copy /card/a.jpg (No space left on device)');
    await page.locator('article.card', { hasText: 'b.jpg' }).click();
    await page.fill('#move-number', 'Rejected');
    await move.click();
    await bridge.waitForCalls('file_photos', 2);
    assert.equal(bridge.callsOf('file_photos')[1]!.folder, 'Rejected');
    await waitForBanner(app, 'Could not copy /card/a.jpg (No space left on device)');
    assert.equal(await move.isDisabled(), false, 'busy ends after a failure');
  });
});

test('Delete asks first and removes the selection, but does nothing at all while a sort runs', async () => {
  const photos = [aPhoto('a.jpg'), aPhoto('b.jpg')];
  let sorting = progress({ running: true, total: 5, done: 1 });
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 2)],
    photos: { '42': photos },
    answers: { sort_progress: () => sorting, delete_photos: 2 },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    await page.locator('body').press('Control+a');
    assert.equal(await page.locator('.selection-count').textContent(), '2 selected');
    assert.equal(await page.getByRole('button', { name: 'Delete', exact: true }).isDisabled(), true);

    await page.locator('body').press('Delete');
    await page.locator('body').press('Backspace');
    await app.settle();
    assert.deepEqual(bridge.confirms, [], 'no question while sorting');
    assert.equal(bridge.count('delete_photos'), 0);

    sorting = progress({ running: false, total: 5, done: 5, filed: 4, leftUnsorted: 1, message: '4 filed. 1 unsorted.' });
    await app.tick(400);
    await page.locator('.progress-status').waitFor();
    bridge.answerConfirm(false);
    await page.locator('body').press('Delete');
    await app.settle();
    assert.deepEqual(bridge.confirms, [
      'Remove 2 photos from the event? Copies in the event folder are deleted. The originals you imported stay where they are.',
    ]);
    assert.equal(bridge.count('delete_photos'), 0, 'a declined box deletes nothing');

    bridge.answerConfirm(true);
    await page.locator('body').press('Delete');
    await bridge.waitForCalls('delete_photos');
    assert.deepEqual(bridge.callsOf('delete_photos'), [{ eventId: EVENT_ID, photoIds: [photos[0]!.id, photos[1]!.id] }]);
    await waitForBanner(app, 'Removed 2 photos.');
    assert.equal(await page.locator('.selection-count').textContent(), 'Select photos, then Move or Delete');
  });
});

test('Ctrl+Z undoes unless typing in another field; "Nothing to undo." shows in the banner', async () => {
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 1)],
    photos: { '42': [aPhoto('a.jpg')] },
    answers: { undo_last: 1 },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('.grid-scroll article.card').first().waitFor();
    await page.locator('body').press('Control+z');
    await bridge.waitForCalls('undo_last');
    await waitForBanner(app, 'Put 1 photo back in Unsorted.');

    await page.locator('#move-number').press('Control+z');
    await app.settle();
    assert.equal(bridge.count('undo_last'), 1, 'the move field keeps its own undo');

    bridge.fail('undo_last', 'Nothing to undo.');
    await page.getByRole('button', { name: 'Undo' }).click();
    await bridge.waitForCalls('undo_last', 2);
    await waitForBanner(app, 'Nothing to undo.');
  });
});

test('Escape in the search field hides the board; the search narrows board and list', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 4 }),
    folders: [aFolder('Unsorted'), aFolder('Rejected', 1), aFolder('4', 1), aFolder('14', 1), aFolder('42', 1)],
  });
  await within(app, async () => {
    const { page } = app;
    await page.getByRole('button', { name: 'All folders' }).click();
    await page.locator('.folder-board').waitFor();
    assert.equal(await page.locator('.filter-row').count(), 0, 'no filter row over the board');
    assert.equal(await page.locator('.selection-count').textContent(), 'Open a folder');
    assert.equal(await page.locator('.folder.active').count(), 0);

    const search = page.getByRole('textbox', { name: 'Find a number' });
    await search.fill('4');
    assert.deepEqual(await page.locator('.folder-board .folder-card strong').allTextContents(), ['4', '14', '42']);
    assert.deepEqual(await page.locator('.folder-list .folder-name').evaluateAll((els) => els.map((el) => el.firstChild!.textContent!.trim())), ['4', '14', '42']);
    await search.fill('99');
    assert.equal(await page.locator('.stage .empty').textContent(), 'No folders match that search.');

    await search.press('Escape');
    await page.locator('.folder-board, .stage > .empty:text("No folders")').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.filter-row').count(), 1);
    assert.equal(await page.locator('.finish').count(), 1);
    assert.equal(await search.inputValue(), '99', 'Escape leaves the search text');
  });
});

test('Enter previews the first selected photo, arrows move without wrapping, Escape closes', async () => {
  const photos = [aPhoto('a.jpg'), aPhoto('b.jpg'), aPhoto('c.jpg')];
  const app = await openWorkspace(harness, { folders: [aFolder('Unsorted'), aFolder('42', 3)], photos: { '42': photos } });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card', { hasText: 'b.jpg' }).click();
    await page.locator('article.card', { hasText: 'a.jpg' }).click({ modifiers: ['Control'] });
    await page.locator('body').press('Enter');
    const heading = page.locator('.preview-side h2');
    await heading.waitFor();
    assert.equal(await heading.textContent(), 'b.jpg');
    await page.locator('body').press('ArrowRight');
    assert.equal(await heading.textContent(), 'c.jpg');
    await page.locator('body').press('ArrowRight');
    assert.equal(await heading.textContent(), 'c.jpg', 'no wrap at the end');
    await page.locator('body').press('ArrowLeft');
    await page.locator('body').press('ArrowLeft');
    await page.locator('body').press('ArrowLeft');
    assert.equal(await heading.textContent(), 'a.jpg', 'no wrap at the start');
    await page.locator('body').press('Escape');
    await heading.waitFor({ state: 'detached' });
  });
});

test('Backspace in the preview removes that photo alone and closes the preview', async () => {
  const photos = [aPhoto('a.jpg'), aPhoto('b.jpg')];
  let listed = photos;
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 2)],
    answers: {
      list_photos: (args) => (args.folder === '42' ? listed : []),
      delete_photos: (args) => {
        listed = photos.filter((photo) => !(args.photoIds as string[]).includes(photo.id));
        return 1;
      },
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('body').press('Control+a');
    await page.locator('article.card', { hasText: 'b.jpg' }).dblclick();
    await page.locator('.preview-side h2').waitFor();
    await page.locator('body').press('Backspace');
    await bridge.waitForCalls('delete_photos');
    assert.deepEqual(bridge.confirms, [
      'Remove this photo from the event? Copies in the event folder are deleted. The originals you imported stay where they are.',
    ]);
    assert.deepEqual(bridge.callsOf('delete_photos'), [{ eventId: EVENT_ID, photoIds: [photos[1]!.id] }]);
    await page.locator('.preview-side').waitFor({ state: 'detached' });
    await waitForBanner(app, 'Removed 1 photo.');
    assert.deepEqual(await cardNames(app), ['a.jpg']);
  });
});

test('"File confident" shows in "Unsorted" only, files and reloads "Unsorted"', async () => {
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted', 1), aFolder('42', 1)],
    photos: { Unsorted: [aPhoto('u.jpg')], '42': [aPhoto('f.jpg')] },
    answers: { file_confident: { filed: 3, rematched: 1, similar: [], message: 'Filed 3 photos from confident suggestions.' } },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const confident = page.getByRole('button', { name: 'File confident' });
    assert.equal(await page.getByRole('button', { name: 'Move', exact: true }).count(), 0, 'no move form in "Unsorted"');
    await confident.click();
    await bridge.waitForCalls('file_confident');
    await bridge.waitForCalls('list_photos', 2);
    await waitForBanner(app, 'Filed 3 photos from confident suggestions.');
    assert.deepEqual(bridge.callsOf('list_photos').at(-1), { eventId: EVENT_ID, folder: 'Unsorted' });

    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card').waitFor();
    assert.equal(await confident.count(), 0);
  });
});
