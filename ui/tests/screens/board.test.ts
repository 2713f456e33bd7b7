// The folder board in Chromium: covers, opening a folder, and the cards as
// drop targets for photos dragged from this page only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { Harness } from '../harness/app';
import { EVENT_ID, aFolder, aPhoto, anEvent, openWorkspace, within } from './workspaceFixtures';
import { makeJpeg } from './reviewFixtures';

let harness: Harness;
let jpeg: string;
before(async () => {
  harness = await startHarness();
  jpeg = await makeJpeg(harness);
});
after(() => harness.stop());

const COVER_OK = '11111111-2222-4333-8444-00000000c001';
const COVER_BROKEN = '11111111-2222-4333-8444-00000000c002';

test('covers: "Empty" without photos, the small thumbnail, an empty block when it fails; a click opens the folder', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3 }),
    folders: [aFolder('Unsorted'), { name: '5', count: 2, coverId: COVER_OK }, { name: '7', count: 1, coverId: COVER_BROKEN }, aFolder('9')],
    photos: { '5': [aPhoto('five.jpg', { folders: ['5'] })] },
    answers: { thumbnail: (args) => (args.photoId === COVER_OK ? jpeg : fail('The photo file is missing.')) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.getByRole('button', { name: 'All folders' }).click();
    const card = (name: string) => page.locator('.folder-card', { has: page.locator('strong', { hasText: new RegExp(`^${name}$`) }) });
    await card('5').locator('img.folder-cover').waitFor();
    assert.deepEqual(await page.locator('.folder-card-meta').allTextContents(), ['Unsorted 0', '5 2', '7 1', '9 0']);
    assert.equal(await card('9').locator('.folder-cover.empty-cover').textContent(), 'Empty');
    assert.equal(await card('Unsorted').locator('.folder-cover').textContent(), 'Empty');
    assert.equal(await card('5').locator('img.folder-cover').getAttribute('alt'), '');
    assert.equal(await card('7').locator('.folder-cover.empty-cover').textContent(), '', 'a failed cover has no text');
    assert.deepEqual(
      bridge.callsOf('thumbnail').map((args) => [args.photoId, args.large]).sort(),
      [[COVER_OK, false], [COVER_BROKEN, false]].sort(),
    );
    await card('5').click();
    await page.locator('.folder-board').waitFor({ state: 'detached' });
    await page.locator('article.card', { hasText: 'five.jpg' }).waitFor();
    app.expectNoErrors();
  });
});

test('a card drag of this page files its photos on a board card; leaving into the card keeps the highlight; foreign drops file nothing', async () => {
  const photos = [aPhoto('a.jpg', { folders: ['5'] }), aPhoto('b.jpg', { folders: ['5'] })];
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 2 }),
    folders: [aFolder('Unsorted'), aFolder('5', 2), aFolder('7')],
    photos: { '5': photos },
    answers: { file_photos: { filed: 1, rematched: 0, similar: [], message: 'Moved 1 photos to 7.' } },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '5' }).click();
    // A drag starts on a grid card; the data object is kept for the drop on the board.
    await page.locator('article.card', { hasText: 'b.jpg' }).evaluate((card) => {
      const data = new DataTransfer();
      (window as { testDrag?: DataTransfer }).testDrag = data;
      card.dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.getByRole('button', { name: 'All folders' }).click();
    const seven = page.locator('.folder-card', { has: page.locator('strong', { hasText: /^7$/ }) });
    await seven.waitFor();

    const over = await seven.evaluate((card) => {
      const data = (window as { testDrag?: DataTransfer }).testDrag!;
      const event = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
      card.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(over, true);
    await page.locator('.folder-card.drop').waitFor();
    // Moving onto the cover inside the card is no leaving.
    await seven.evaluate((card) => {
      const data = (window as { testDrag?: DataTransfer }).testDrag!;
      card.dispatchEvent(new DragEvent('dragleave', { dataTransfer: data, bubbles: true, relatedTarget: card.querySelector('.folder-cover') }));
    });
    await app.settle();
    assert.equal(await page.locator('.folder-card.drop').count(), 1);
    await seven.evaluate((card) => {
      const data = (window as { testDrag?: DataTransfer }).testDrag!;
      card.dispatchEvent(new DragEvent('dragleave', { dataTransfer: data, bubbles: true, relatedTarget: document.body }));
    });
    await page.locator('.folder-card.drop').waitFor({ state: 'detached' });

    const dropped = await seven.evaluate((card) => {
      const data = (window as { testDrag?: DataTransfer }).testDrag!;
      card.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      const event = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      card.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(dropped, true);
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [photos[1]!.id], folder: '7' }]);
    assert.equal(await page.locator('.folder-card.drop').count(), 0, 'the drop clears the highlight');

    // The drag is over: text dropped from elsewhere files nothing.
    const ids = JSON.stringify([photos[0]!.id]);
    const foreign = await seven.evaluate((card, text) => {
      const data = new DataTransfer();
      data.setData('application/x-photo-ids', text);
      data.setData('text/plain', text);
      const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
      card.dispatchEvent(over);
      const highlighted = card.classList.contains('drop');
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      card.dispatchEvent(drop);
      return { over: over.defaultPrevented, highlighted, drop: drop.defaultPrevented };
    }, ids);
    await app.settle();
    assert.deepEqual(foreign, { over: true, highlighted: false, drop: true });
    assert.equal(bridge.count('file_photos'), 1);
    app.expectNoErrors();
  });
});
