// The photo grid in Chromium: its layout, the virtual rows with 5000 photos,
// clicks, the marquee, dragging cards onto folders and which drops file nothing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { PhotoView } from '../../src/backend/types';
import { EVENT_ID, aFolder, aPhoto, anEvent, cardNames, eventually, openWorkspace, waitForBanner, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

// The sidebar is 272 pixels wide, so this window leaves the grid 800 pixels.
const GRID_800 = { width: 272 + 800, height: 840 };
// A 1 × 1 PNG; the page shows it under its JPEG address like any thumbnail.
const DOT = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

/** Opens the workspace, then folder `folder` from the sidebar, and waits for its cards. */
async function openFolder(photos: PhotoView[], options: { folder?: string; viewport?: { width: number; height: number } } = {}) {
  const folder = options.folder ?? '42';
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: photos.length }),
    folders: [aFolder('Unsorted'), aFolder('Rejected'), aFolder('7'), aFolder(folder, photos.length)],
    photos: { [folder]: photos },
    answers: {
      thumbnail: DOT,
      file_photos: (args) => ({
        moved: (args.photoIds as string[]).length,
        message: `Moved ${(args.photoIds as string[]).length} photos to ${String(args.folder)}.`,
        similar: [],
      }),
    },
    options: { viewport: options.viewport ?? GRID_800 },
  });
  await app.page.locator('.folder-list .folder-name', { hasText: new RegExp(`^${folder} `) }).click();
  if (photos.length > 0) await app.page.locator('.grid-scroll article.card').first().waitFor();
  else await app.page.locator('.grid-scroll .empty').waitFor();
  await app.settle();
  return app;
}

const names = (count: number, prefix = 'p') => Array.from({ length: count }, (_, i) => aPhoto(`${prefix}${i}.jpg`));

/** The boxes of the cards, relative to the grid's content. */
function cardBoxes(app: AppPage) {
  return app.page.locator('.grid-scroll').evaluate((grid) => {
    const frame = grid.getBoundingClientRect();
    return [...grid.querySelectorAll('article.card')].map((card) => {
      const box = card.getBoundingClientRect();
      return { x: box.x - frame.x, y: box.y - frame.y + grid.scrollTop, width: box.width, height: box.height };
    });
  });
}

const near = (actual: number, expected: number, what: string) =>
  assert.ok(Math.abs(actual - expected) < 0.02, `${what}: ${actual}, expected ${expected}`);

test('layout: 800 pixels at 176 give 4 columns of 186.5 × 190.28; a narrow grid one column; no photos no cards', async () => {
  const app = await openFolder(names(6));
  await within(app, async () => {
    const { page } = app;
    assert.equal(await page.locator('.grid-scroll').evaluate((el) => el.clientWidth), 800);
    const boxes = await cardBoxes(app);
    assert.equal(boxes.length, 6);
    for (const box of boxes) {
      near(box.width, 186.5, 'width');
      near(box.height, 190.28, 'height');
    }
    near(boxes[3]!.x, 12 + 3 * 196.5, 'fourth card x');
    near(boxes[4]!.x, 12, 'fifth card starts the second row');
    near(boxes[4]!.y, 12 + 200.28, 'second row y');
    near(await page.locator('.grid-inner').evaluate((el) => el.getBoundingClientRect().height), 24 + 2 * 190.28 + 10, 'content height');
    // Thumbnails of created cards show as images; the image fails nothing else.
    assert.equal(await page.locator('article.card img.thumb').count(), 6);

    // The grid follows its element's size: narrower than one card plus padding.
    await page.setViewportSize({ width: 330, height: 840 });
    await eventually(async () => (await cardBoxes(app))[1]!.x === 12, 'the narrow layout');
    const inner = await page.locator('.grid-scroll').evaluate((el) => el.clientWidth);
    assert.ok(inner < 176 + 10 + 24 + 176, `${inner} pixels hold one wished card only`);
    const narrow = await cardBoxes(app);
    for (const box of narrow) {
      near(box.x, 12, 'one column');
      near(box.width, inner - 24, 'as wide as the grid minus the padding');
    }
    app.expectNoErrors();
  });

  const empty = await openFolder([], { folder: '9' });
  await within(empty, async () => {
    const { page } = empty;
    assert.equal(await page.locator('.grid-scroll .empty').textContent(), 'Nothing in 9 yet. Import a card, or open another number.');
    assert.equal(await page.locator('.grid-inner').count(), 0);
    assert.equal(empty.bridge.count('thumbnail'), 0);
  });
});

test('5000 photos: cards only near the view while scrolling to the end, thumbnails only for created cards', async () => {
  const photos = names(5000);
  const app = await openFolder(photos);
  await within(app, async () => {
    const { page, bridge } = app;
    const grid = page.locator('.grid-scroll');
    const created = new Set<string>();
    const note = async () => {
      const ids = await page.locator('article.card').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')!));
      for (const id of ids) created.add(id);
      return ids;
    };
    const first = await note();
    // 800 wide: 4 columns of pitch 200.28; the grid shows about three rows.
    const height = await grid.evaluate((el) => el.clientHeight);
    const bound = (Math.ceil(height / 200.28) + 4) * 4;
    assert.ok(first.length <= bound, `${first.length} cards at the top`);
    assert.equal(first[0], 'p0.jpg');
    await bridge.waitForCalls('thumbnail', first.length);
    await app.settle();
    assert.equal(bridge.count('thumbnail'), first.length, 'one thumbnail per created card');

    const scrollTo = async (top: number) => {
      await grid.evaluate((el, y) => {
        el.scrollTop = y;
        el.dispatchEvent(new Event('scroll'));
      }, top);
      await app.settle();
    };
    const totalH = await page.locator('.grid-inner').evaluate((el) => el.getBoundingClientRect().height);
    for (let top = 0; top < totalH; top += 19997) {
      await scrollTo(top);
      const ids = await note();
      assert.ok(ids.length > 0 && ids.length <= bound, `${ids.length} cards at ${top}`);
    }
    await scrollTo(totalH);
    const last = await note();
    assert.equal(last.at(-1), 'p4999.jpg', 'the last card exists at the end');
    assert.ok(last.length <= bound);

    await app.settle();
    const asked = bridge.callsOf('thumbnail').map((args) => photos.find((photo) => photo.id === args.photoId)!.fileName);
    assert.ok(asked.every((name) => created.has(name)), 'thumbnails only for created cards');
    assert.ok(asked.length < 40 * bound, `${asked.length} thumbnails for ${created.size} created cards`);
    assert.ok(bridge.callsOf('thumbnail').every((args) => args.large === false && args.eventId === EVENT_ID));

    // Back at the top the first cards are created, and their thumbnails asked for, again.
    const before = bridge.count('thumbnail');
    await scrollTo(0);
    assert.equal((await note())[0], 'p0.jpg');
    assert.ok(bridge.count('thumbnail') > before);
    app.expectNoErrors();
  });
});

test('scrolled far down a large folder, opening a small one shows it from its first row', async () => {
  const big = names(600, 'big');
  const small = names(3, 'small');
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 603 }),
    folders: [aFolder('Unsorted'), aFolder('42', 600), aFolder('7', 3)],
    photos: { '42': big, '7': small },
    answers: { thumbnail: DOT },
    options: { viewport: GRID_800 },
  });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.folder-name', { hasText: /^42 / }).click();
    await page.locator('article.card').first().waitFor();
    await page.locator('.grid-scroll').evaluate((el) => {
      el.scrollTop = 20000;
      el.dispatchEvent(new Event('scroll'));
    });
    await eventually(async () => !(await cardNames(app)).includes('big0.jpg'), 'cards far down');
    await page.locator('.folder-name', { hasText: /^7 / }).click();
    await eventually(async () => (await cardNames(app)).join() === 'small0.jpg,small1.jpg,small2.jpg', 'the small folder');
    assert.equal(await page.locator('.grid-scroll').evaluate((el) => el.scrollTop), 0);
  });
});

/** Where a point of the grid's content lies in the window. */
async function contentPoint(app: AppPage, x: number, y: number) {
  const box = await app.page.locator('.grid-scroll').evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y };
  });
  return { x: box.x + x, y: box.y + y };
}

/** Draws a marquee between two content points with the mouse. */
async function marquee(app: AppPage, from: [number, number], to: [number, number]) {
  const start = await contentPoint(app, ...from);
  const end = await contentPoint(app, ...to);
  await app.page.mouse.move(start.x, start.y);
  await app.page.mouse.down();
  await app.page.mouse.move(end.x, end.y);
  await app.page.mouse.up();
  await app.settle();
}

async function selectedNames(app: AppPage) {
  return app.page.locator('article.card.selected').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
}

test('a marquee under 4 pixels both ways empties the selection; 4 pixels either way selects what it touches', async () => {
  const app = await openFolder(names(8));
  await within(app, async () => {
    const { page } = app;
    // The first row's cards end at 198.5 and the next begins at 208.5; the rows
    // end at 202.28 and the next begins at 212.28.
    const cases: Array<[string, [number, number], [number, number], Array<string>]> = [
      ['3 across, over the next card', [206, 30], [209, 33], []],
      ['4 across reaches the next card', [206, 30], [210, 30], ['p1.jpg']],
      ['3 down, over the next row', [50, 210], [50, 213], []],
      ['4 down reaches the next row', [50, 209], [50, 213], ['p4.jpg']],
      ['4 across, touching nothing', [200, 30], [204, 30], []],
      ['from the padding, a band over two rows', [5, 100], [220, 300], ['p0.jpg', 'p1.jpg', 'p4.jpg', 'p5.jpg']],
      ['a press on a card selects it and draws nothing', [100, 100], [220, 300], ['p0.jpg']],
    ];
    for (const [what, from, to, expected] of cases) {
      await page.locator('article.card', { hasText: 'p3.jpg' }).click();
      assert.deepEqual(await selectedNames(app), ['p3.jpg']);
      await marquee(app, from, to);
      assert.deepEqual(await selectedNames(app), expected, what);
      const count = expected.length > 0 ? `${expected.length} selected` : 'Select photos, then Move or Delete';
      assert.equal(await page.locator('.selection-count').textContent(), count, what);
    }

    // While the button is held the rectangle is drawn from its corners.
    const start = await contentPoint(app, 300, 207);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x - 40, start.y + 30);
    const box = await page.locator('.marquee').boundingBox();
    assert.deepEqual(box && [box.x, box.y, box.width, box.height], [start.x - 40, start.y, 40, 30]);
    await page.mouse.up();
    await app.settle();
    assert.equal(await page.locator('.marquee').count(), 0);
    app.expectNoErrors();
  });
});

test('with a filter on, a marquee selects exactly the cards drawn; a Shift range may take in hidden photos', async () => {
  const photos = [
    aPhoto('f0.jpg', { blurry: true }),
    aPhoto('f1.jpg'),
    aPhoto('f2.jpg', { blurry: true }),
    aPhoto('f3.jpg', { blurry: true }),
    aPhoto('f4.jpg'),
    aPhoto('f5.jpg', { blurry: true }),
  ];
  const app = await openFolder(photos);
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.filter-chip', { hasText: 'May be blurry' }).click();
    await eventually(async () => (await cardNames(app)).join() === 'f0.jpg,f2.jpg,f3.jpg,f5.jpg', 'the filtered cards');
    // From the padding over the first two cards drawn.
    await marquee(app, [5, 5], [300, 100]);
    assert.deepEqual(await selectedNames(app), ['f0.jpg', 'f2.jpg']);
    await page.locator('#move-number').fill('7');
    await page.getByRole('button', { name: 'Move', exact: true }).click();
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos')[0], { eventId: EVENT_ID, photoIds: [photos[0]!.id, photos[2]!.id], folder: '7' });
    await waitForBanner(app, 'Moved 2 photos to 7.');

    // The anchor is f2; a Shift-click on f5 ranges over the loaded photos, f4 included.
    await marquee(app, [300, 5], [310, 100]);
    assert.deepEqual(await selectedNames(app), ['f2.jpg']);
    await page.locator('article.card', { hasText: 'f5.jpg' }).click({ modifiers: ['Shift'] });
    assert.equal(await page.locator('.selection-count').textContent(), '4 selected');
    await page.locator('article.card', { hasText: 'f0.jpg' }).click({ modifiers: ['Shift', 'Control'] });
    assert.equal(await page.locator('.selection-count').textContent(), '6 selected');
  });
});

test('dragging an unselected card drags it alone and makes it the selection; a selected card drags the selection', async () => {
  const photos = names(4);
  const [a, b, c] = photos as [PhotoView, PhotoView, PhotoView];
  const app = await openFolder(photos);
  await within(app, async () => {
    const { page, bridge } = app;
    const card = (photo: PhotoView) => page.locator('article.card', { hasText: photo.fileName });
    const row = (name: string) => page.locator('.folder-list .folder', { hasText: new RegExp(`^${name} `) });
    await card(a).click();
    await card(b).click({ modifiers: ['Control'] });
    const gate = bridge.hold('file_photos');
    await card(c).dragTo(row('7'));
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos')[0], { eventId: EVENT_ID, photoIds: [c.id], folder: '7' });
    assert.deepEqual(await selectedNames(app), ['p2.jpg'], 'the dragged card became the selection');
    assert.equal(await page.locator('.folder.drop').count(), 0, 'the drop target is cleared');
    gate.resolve({ moved: 1, message: 'Moved 1 photos to 7.', similar: [] });
    await waitForBanner(app, 'Moved 1 photos to 7.');

    // Selected b, then a: dragging a carries both, in the order they were selected.
    await card(b).click();
    await card(a).click({ modifiers: ['Control'] });
    await card(a).dragTo(row('Rejected'));
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(bridge.callsOf('file_photos')[1], { eventId: EVENT_ID, photoIds: [b.id, a.id], folder: 'Rejected' });
    app.expectNoErrors();
  });
});

test('drops that carry files, or text from elsewhere, file nothing, whatever is selected', async () => {
  const photos = names(3);
  const app = await openFolder(photos);
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('article.card', { hasText: 'p0.jpg' }).click();
    await page.locator('article.card', { hasText: 'p1.jpg' }).click({ modifiers: ['Control'] });
    const ids = JSON.stringify([photos[2]!.id]);
    const kinds = ['file', 'text', 'ids', 'nothing'] as const;
    for (const kind of kinds) {
      const taken = await page.locator('.folder-list .folder', { hasText: /^Rejected / }).evaluate(
        (row, [what, text]) => {
          const data = new DataTransfer();
          if (what === 'file') data.items.add(new File(['jpeg'], 'desk.jpg', { type: 'image/jpeg' }));
          if (what === 'text') data.setData('text/plain', text);
          if (what === 'ids') data.setData('application/x-photo-ids', text);
          const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
          row.dispatchEvent(over);
          const highlighted = row.classList.contains('drop');
          const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
          row.dispatchEvent(drop);
          return { overTaken: over.defaultPrevented, dropTaken: drop.defaultPrevented, highlighted };
        },
        [kind, ids] as const,
      );
      await app.settle();
      assert.deepEqual(taken, { overTaken: true, dropTaken: true, highlighted: false }, kind);
    }
    assert.equal(bridge.count('file_photos'), 0);
    assert.deepEqual(await selectedNames(app), ['p0.jpg', 'p1.jpg'], 'the selection stays');
    app.expectNoErrors();
  });
});

test('cards: suggestion buttons file the photo alone, the name selects, a double click previews, missing thumbnails', async () => {
  const photos = [
    aPhoto('RAWFILE', { suggestions: [{ number: '42', score: 0.8 }, { number: '7', score: 0.4 }], blurry: true, dark: true }),
    aPhoto('b.cr3'),
  ];
  const app = await openFolder(photos, { folder: '9' });
  await within(app, async () => {
    const { page, bridge } = app;
    bridge.answer('thumbnail', (args) => (args.photoId === photos[1]!.id ? DOT : Promise.reject('No preview in this file')));
    await page.locator('.folder-name', { hasText: /^7 / }).click();
    await page.locator('.folder-name', { hasText: /^9 / }).click();
    const first = page.locator('article.card', { hasText: 'RAWFILE' });
    await first.locator('.thumb.missing').waitFor();
    assert.equal(await first.locator('.thumb.missing').textContent(), 'RAWFILE');
    assert.deepEqual(await first.locator('.card-flags .pill.warn').allTextContents(), ['May be blurry', 'Dark']);
    await page.locator('article.card', { hasText: 'b.cr3' }).locator('img.thumb').waitFor();

    await page.locator('article.card', { hasText: 'b.cr3' }).click();
    await first.locator('.file-name').click({ modifiers: ['Control'] });
    assert.deepEqual(await selectedNames(app), ['RAWFILE', 'b.cr3']);
    assert.equal(await first.locator('.file-name').getAttribute('aria-pressed'), 'true');

    await first.getByRole('button', { name: '7', exact: true }).click();
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos')[0], { eventId: EVENT_ID, photoIds: [photos[0]!.id], folder: '7' });
    assert.equal(await first.getByRole('button', { name: '42' }).getAttribute('title'), 'File as 42');

    await page.locator('article.card', { hasText: 'b.cr3' }).dblclick();
    await page.locator('.preview, [role="dialog"]').first().waitFor();
  });
});
