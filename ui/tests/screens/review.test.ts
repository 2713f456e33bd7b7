// The review of "Unsorted" in Chromium: the number box and its keys, the held
// number, group mode, bursts, crops, split and the finish panel at the end.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { Harness } from '../harness/app';
import type { PhotoView } from '../../src/backend/types';
import { EVENT_ID, aFolder, aPhoto, anEvent, eventually, openWorkspace, waitForBanner, within } from './workspaceFixtures';
import { boxLabel, cardModel, clickBox, currentName, makeJpeg, reviewBox } from './reviewFixtures';

let harness: Harness;
let jpeg: string;
before(async () => {
  harness = await startHarness();
  jpeg = await makeJpeg(harness);
});
after(() => harness.stop());

const suggest = (...numbers: string[]) => numbers.map((number, i) => ({ number, score: 0.9 - i / 10 }));

test('a photo without suggestions inherits the 42 just filed, labelled "Number"; Enter files it into 42 too', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('42') });
  const b = aPhoto('b.jpg');
  const card = cardModel([a, b]);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    assert.equal(await box.inputValue(), '42');
    assert.equal(await boxLabel(app), 'Suggested number');
    assert.equal(await page.locator('.suggested-number').getAttribute('title'), 'File as 42');
    // The box has the focus with its text selected: typing replaces it.
    assert.deepEqual(
      await box.evaluate((el: HTMLInputElement) => [document.activeElement === el, el.selectionStart, el.selectionEnd]),
      [true, 0, 2],
    );

    await page.keyboard.press('Enter');
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [a.id], folder: '42' }]);
    assert.equal(await box.inputValue(), '42');
    assert.equal(await boxLabel(app), 'Number');
    assert.equal(await page.locator('.suggested-number').count(), 0);
    assert.equal(await box.evaluate((el) => document.activeElement === el), true, 'the new photo takes the focus');

    await page.keyboard.press('Enter');
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(bridge.callsOf('file_photos')[1], { eventId: EVENT_ID, photoIds: [b.id], folder: '42' });
    app.expectNoErrors();
  });
});

test('Alt+2 files into the second suggestion, also by the key\'s place on other layouts; Alt+3 without a third does nothing', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('17', '42') });
  const b = aPhoto('b.jpg', { suggestions: suggest('5', '6') });
  const card = cardModel([a, b]);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    assert.equal(await box.inputValue(), '17');
    assert.equal(await boxLabel(app), 'Suggested number');
    assert.deepEqual(await page.locator('.review-side .suggestions button').allTextContents(), ['Alt+1 · 17', 'Alt+2 · 42']);

    await page.keyboard.press('Alt+Digit3');
    // AltGr (Ctrl+Alt) types characters on many layouts and files nothing.
    await page.keyboard.press('Control+Alt+Digit2');
    await app.settle();
    assert.equal(bridge.count('file_photos'), 0);
    assert.equal(await box.inputValue(), '17');

    await page.keyboard.press('Alt+Digit2');
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [a.id], folder: '42' }]);
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');

    // On a French keyboard the key of 2 gives "é": the physical key counts.
    const prevented = await box.evaluate((el) => {
      const press = new KeyboardEvent('keydown', { key: 'é', code: 'Digit2', altKey: true, bubbles: true, cancelable: true });
      el.dispatchEvent(press);
      return press.defaultPrevented;
    });
    assert.equal(prevented, true);
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(bridge.callsOf('file_photos')[1], { eventId: EVENT_ID, photoIds: [b.id], folder: '6' });
    app.expectNoErrors();
  });
});

test('a typed 8 comes back with its photo until something is typed for another; arrows stop at both ends', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('17') });
  const b = aPhoto('b.jpg');
  const c = aPhoto('c.jpg', { suggestions: suggest('30') });
  const card = cardModel([a, b, c]);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await box.fill('8');
    assert.equal(await boxLabel(app), 'Number');

    await page.keyboard.press('ArrowRight');
    assert.equal(await currentName(app), 'b.jpg');
    assert.equal(await box.inputValue(), '8', 'b has no suggestion: the held number');
    await page.keyboard.press('ArrowUp');
    assert.equal(await currentName(app), 'a.jpg');
    assert.equal(await box.inputValue(), '8', 'a shows what was typed for it');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await currentName(app), 'a.jpg', 'nothing before the first photo');

    await page.keyboard.press('ArrowDown');
    await box.fill('9');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await box.inputValue(), '17', 'back on a: its own suggestion once 9 was typed for b');
    await page.keyboard.press('ArrowRight');
    assert.equal(await box.inputValue(), '9');
    await page.keyboard.press('ArrowRight');
    assert.equal(await currentName(app), 'c.jpg');
    assert.equal(await box.inputValue(), '30');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    assert.equal(await currentName(app), 'c.jpg', 'ArrowRight on the last photo does nothing');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await currentName(app), 'b.jpg');
    assert.equal(await box.inputValue(), '9', 'b still shows what was typed for it');
    await app.settle();
    assert.equal(bridge.count('file_photos'), 0);
    app.expectNoErrors();
  });
});

test('Backspace on an empty box rejects once per press: not with a blank, not while the key repeats', async () => {
  const photos = [aPhoto('a.jpg'), aPhoto('b.jpg'), aPhoto('c.jpg')];
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await box.fill(' ');
    await page.keyboard.press('Backspace');
    assert.equal(await box.inputValue(), '', 'the blank is deleted, nothing rejected');
    await app.settle();
    assert.equal(bridge.count('file_photos'), 0);

    // Held down: the first press rejects a.jpg, the repeats reject nothing more.
    await page.keyboard.down('Backspace');
    await bridge.waitForCalls('file_photos');
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');
    await page.keyboard.down('Backspace');
    await page.keyboard.down('Backspace');
    await page.keyboard.up('Backspace');
    await app.settle();
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [photos[0]!.id], folder: 'Rejected' }]);

    await page.keyboard.press('Backspace');
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(bridge.callsOf('file_photos')[1], { eventId: EVENT_ID, photoIds: [photos[1]!.id], folder: 'Rejected' });
    await eventually(async () => (await currentName(app)) === 'c.jpg', 'c.jpg under review');
    await page.getByRole('button', { name: 'Reject', exact: true }).click();
    await bridge.waitForCalls('file_photos', 3);
    assert.deepEqual(bridge.callsOf('file_photos')[2], { eventId: EVENT_ID, photoIds: [photos[2]!.id], folder: 'Rejected' });
    app.expectNoErrors();
  });
});

test('a photo whose filing is on its way has left the review: keys and buttons act on the next photo, in turn', async () => {
  const first = aPhoto('IMG_0029.jpg', { suggestions: suggest('12', '34') });
  const second = aPhoto('IMG_0030.jpg', { suggestions: suggest('56', '78') });
  const third = aPhoto('IMG_0031.jpg');
  const card = cardModel([first, second, third]);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    // The filing answers late, as it does while the engine learns the look.
    const late = bridge.hold('file_photos');
    await box.fill('55');
    await page.keyboard.press('Enter');
    const sent = await late.called;
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [first.id], folder: '55' }]);
    assert.equal(await currentName(app), 'IMG_0030.jpg', 'the next photo comes up at once');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await currentName(app), 'IMG_0030.jpg', 'the photo on its way is out of reach');

    // The split of the photo on screen waits for the filing before it.
    await page.getByRole('button', { name: 'File into 56 and 78' }).click();
    assert.equal(await currentName(app), 'IMG_0031.jpg');
    await app.settle();
    assert.equal(bridge.count('file_split'), 0, 'nothing is sent while the filing before it is out');

    const fileAnswer = card.answers.file_photos as (args: Record<string, unknown>) => unknown;
    late.resolve(fileAnswer(sent.args));
    await bridge.waitForCalls('file_split');
    assert.deepEqual(bridge.callsOf('file_split'), [{ eventId: EVENT_ID, photoId: second.id, numbers: ['56', '78'] }]);
    await app.settle();
    assert.equal(await currentName(app), 'IMG_0031.jpg');
    assert.deepEqual([...card.filed], [['55', 1], ['56', 1], ['78', 1]]);
    app.expectNoErrors();
  });
});

test('filing as 42 with three lookalikes turns group mode on; filing them with none similar ends it', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('42') });
  const others = [aPhoto('b.jpg'), aPhoto('c.jpg', { suggestions: suggest('7') }), aPhoto('d.jpg')];
  const x = aPhoto('x.jpg', { suggestions: suggest('8') });
  const lookalikes = others.map((photo) => photo.id);
  const card = cardModel([a, ...others, x], (_, ids) => (ids.includes(a.id) ? lookalikes : []));
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await page.keyboard.press('Enter');
    await page.locator('.review-side .eyebrow', { hasText: 'Same look' }).waitFor();
    assert.equal(await page.locator('.review-side h2').textContent(), '3 more look like 42');
    assert.equal(await boxLabel(app), 'File this group as');
    assert.equal(await box.inputValue(), '42');
    assert.equal(await page.locator('.review-number .primary').textContent(), 'File all 3');
    const strip = page.getByRole('group', { name: 'Photos that look like this number' });
    assert.deepEqual(await strip.locator('button').allTextContents(), ['1', '1 · 7', '1']);
    assert.equal(await currentName(app), 'b.jpg');

    // The strip walks the group; c's own suggestion does not replace the held 42.
    await strip.locator('button').nth(1).click();
    assert.equal(await currentName(app), 'c.jpg');
    assert.equal(await box.inputValue(), '42');
    assert.equal(await page.locator('.suggested-number').getAttribute('title'), 'File this group as 7');
    assert.equal(await box.evaluate((el) => document.activeElement === el), true, 'a strip click gives the box the focus');

    await page.getByRole('button', { name: 'File all 3' }).click();
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(bridge.callsOf('file_photos')[1], { eventId: EVENT_ID, photoIds: lookalikes, folder: '42' });
    await eventually(async () => (await currentName(app)) === 'x.jpg', 'x.jpg under review');
    assert.equal(await page.locator('.review-side .eyebrow').textContent(), 'Unsorted');
    assert.equal(await box.inputValue(), '8');
    assert.equal(await page.locator('.burst-note').textContent(), 'Single frame. A burst shows up here when the next shots are within two seconds.');
    app.expectNoErrors();
  });
});

test('a click into the box and digits replace a suggested number, and the held number of a group, each as one entry', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('42') });
  const others = [aPhoto('b.jpg'), aPhoto('c.jpg')];
  const card = cardModel([a, ...others, aPhoto('x.jpg')], (_, ids) => (ids.includes(a.id) ? others.map((p) => p.id) : []));
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    const selection = () => box.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd]);
    await clickBox(app, -6);
    assert.deepEqual(await selection(), [2, 2], 'the click leaves the caret after the suggested 42');
    await page.keyboard.type('17');
    assert.equal(await box.inputValue(), '17');
    await page.keyboard.press('Enter');
    await page.locator('.review-side h2', { hasText: '2 more look like 17' }).waitFor();
    // The strip takes the focus away from the box; the click brings it back.
    await page.getByRole('group', { name: 'Photos that look like this number' }).locator('button').nth(1).click();
    await clickBox(app, -6);
    assert.deepEqual(await selection(), [2, 2], 'the click leaves the caret after the held 17');
    await page.keyboard.type('5');
    assert.equal(await page.locator('.review-side h2').textContent(), '2 more look like 5');
    await page.keyboard.press('Enter');
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(
      bridge.callsOf('file_photos').map((call) => call.folder),
      ['17', '5'],
    );
    app.expectNoErrors();
  });
});

test('a click or a double-click on the photo leaves the focus in the box: the number typed next is the photo\'s', async () => {
  const photos = ['a', 'b', 'c'].map((name) => aPhoto(`${name}.jpg`));
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: { ...card.answers, thumbnail: jpeg } });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    const photo = page.locator('.review-frame img');
    await photo.waitFor();
    await photo.dblclick();
    await page.keyboard.type('12');
    await page.keyboard.press('Enter');
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');
    await photo.click();
    await page.locator('.review-frame').click({ position: { x: 4, y: 4 } });
    await page.keyboard.type('7');
    await page.keyboard.press('Enter');
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(
      bridge.callsOf('file_photos').map((call) => call.folder),
      ['12', '7'],
    );
    assert.equal(await currentName(app), 'c.jpg');
    app.expectNoErrors();
  });
});

test('group mode with one photo left: "1 more looks like", "File this one"; the suggested number files the group', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('42') });
  const b = aPhoto('b.jpg', { suggestions: suggest('9') });
  const card = cardModel([a, b, aPhoto('c.jpg')], (_, ids) => (ids.includes(a.id) ? [b.id] : []));
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await page.keyboard.press('Enter');
    await page.locator('.review-side h2', { hasText: '1 more looks like 42' }).waitFor();
    assert.equal(await page.locator('.review-number .primary').textContent(), 'File this one');
    await page.locator('.suggested-number').click();
    await bridge.waitForCalls('file_photos', 2);
    assert.deepEqual(bridge.callsOf('file_photos')[1], { eventId: EVENT_ID, photoIds: [b.id], folder: '9' });
  });
});

test('the second frame of a burst of 4: eyebrow, heading, strip captions; a single photo shows the note', async () => {
  const burst = [1, 2, 3, 4].map((index) =>
    aPhoto(`f${index}.jpg`, {
      burstId: 900,
      burstIndex: index,
      burstSize: 4,
      nearDuplicate: index === 3,
      suggestions: index === 2 ? suggest('12') : [],
    }),
  );
  const single = aPhoto('single.jpg');
  const card = cardModel([...burst, single]);
  const app = await openWorkspace(harness, { answers: { ...card.answers, thumbnail: (args) => (args.large ? fail('no preview') : jpeg) } });
  await within(app, async () => {
    const { page } = app;
    await reviewBox(app).waitFor();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('.review-side .eyebrow').textContent(), 'Burst of 4');
    assert.equal(await page.locator('.review-side h2').textContent(), 'Frame 2 of 4');
    assert.equal(await page.locator('p.review-filename').textContent(), 'f2.jpg');
    const strip = page.getByRole('group', { name: 'Burst' });
    assert.deepEqual(await strip.locator('button').allTextContents(), ['1', '2 · 12', '3 · similar', '4']);
    assert.deepEqual(await strip.locator('button').evaluateAll((els) => els.map((el) => el.className)), ['', 'current', '', '']);
    await strip.locator('img.thumb').nth(3).waitFor();
    assert.equal(await page.locator('.review-frame .thumb.missing').textContent(), 'jpg', 'a failed large image shows the file type');

    await strip.locator('button').nth(2).click();
    await page.locator('.dup-flag').waitFor();
    assert.equal(await page.locator('.dup-flag').textContent(), 'Near duplicate of an earlier frame in this burst.');
    assert.deepEqual(await page.locator('.review-side .flag-row .pill').allTextContents(), ['Similar']);

    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('.review-side .eyebrow').textContent(), 'Unsorted');
    assert.equal(await page.locator('.review-side h2').textContent(), 'single.jpg', 'the file name is the heading');
    assert.equal(await page.locator('.burst-note').count(), 1);
    app.expectNoErrors();
  });
});

test('crops and suggestions file the photo alone; crops 17 and 42 with suggestions 42 and 8 offer "File into 17 and 42 and 8"', async () => {
  const a = aPhoto('a.jpg', {
    crops: [{ number: '17', confidence: 0.9 }, { number: '42', confidence: 0.8 }],
    suggestions: suggest('42', '8'),
    holdReason: 'Two numbers in this photo.',
  });
  const b = aPhoto('b.jpg', { crops: [{ number: '5', confidence: 0.9 }], suggestions: suggest('5') });
  const c = aPhoto('c.jpg', { crops: [{ number: '3', confidence: 0.9 }] });
  const card = cardModel([a, b, c]);
  const app = await openWorkspace(harness, {
    answers: { ...card.answers, thumbnail: jpeg, number_crop: (args) => (args.index === 0 ? jpeg : fail('no crop')) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await reviewBox(app).waitFor();
    await page.locator('.review-frame img[alt="a.jpg"]').waitFor();
    assert.equal(await page.locator('.review-side p', { hasText: 'Two numbers' }).textContent(), 'Two numbers in this photo.');
    const crops = page.locator('.crop-row button');
    await crops.first().locator('img').waitFor();
    assert.deepEqual(await crops.evaluateAll((els) => els.map((el) => [el.getAttribute('title'), el.textContent])), [
      ['File as 17', '17'],
      ['File as 42', '4242'],
    ]);
    assert.equal(await crops.nth(1).locator('.crop-fallback').textContent(), '42', 'a failed crop shows its number');
    assert.deepEqual(
      bridge.callsOf('number_crop').map((args) => args.index).sort(),
      [0, 1],
    );

    const split = page.getByRole('button', { name: 'File into 17 and 42 and 8' });
    await split.click();
    await bridge.waitForCalls('file_split');
    assert.deepEqual(bridge.callsOf('file_split'), [{ eventId: EVENT_ID, photoId: a.id, numbers: ['17', '42', '8'] }]);
    await waitForBanner(app, 'Filed into 17, 42, 8.');
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');
    assert.equal(await reviewBox(app).inputValue(), '5');
    assert.equal(await page.getByRole('button', { name: /^File into/ }).count(), 0, 'one number offers no split');

    await page.locator('.crop-row button').first().click();
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [b.id], folder: '5' }]);
    await eventually(async () => (await currentName(app)) === 'c.jpg', 'c.jpg under review');
    assert.equal(await reviewBox(app).inputValue(), '5', 'c has crops but no suggestion: the held number');
    assert.equal(await page.locator('.review-side .suggestions').count(), 0);
    app.expectNoErrors();
  });
});

test('a photo that cannot be shown shows its file type at once, never "Opening photo…" for ever', async () => {
  // What the back end answers for each: a JPEG cut short, a RAW file without
  // a preview, a WebP file, a file gone from the disk, a zero-byte file; and
  // an answer the page's image cannot decode.
  const cases: Array<[string, string]> = [
    ['cut.jpg', 'fail:Could not decode the JPEG image: Corrupt JPEG data: premature end of data segment'],
    ['bare.cr2', 'fail:No JPEG preview found inside this RAW file'],
    ['w.webp', 'fail:WebP images cannot be decoded here'],
    ['gone.png', 'fail:The photo file is missing'],
    ['empty.jpg', 'fail:The image format could not be recognised'],
    ['garbled.jpg', 'AAAA'],
  ];
  const photos = cases.map(([name]) => aPhoto(name));
  const answerOf = new Map(photos.map((photo, i) => [photo.id, cases[i]![1]]));
  const card = cardModel([...photos, aPhoto('fine.jpg')]);
  const app = await openWorkspace(harness, {
    answers: {
      ...card.answers,
      thumbnail: (args) => {
        const answer = answerOf.get(String(args.photoId)) ?? jpeg;
        return answer.startsWith('fail:') ? fail(answer.slice('fail:'.length)) : answer;
      },
    },
  });
  await within(app, async () => {
    const { page } = app;
    const frame = page.locator('.review-frame');
    await reviewBox(app).waitFor();
    const seen: string[] = [];
    for (const photo of photos) {
      assert.equal(await currentName(app), photo.fileName);
      await frame.locator('.thumb.missing').waitFor();
      seen.push(`${photo.fileName}: ${await frame.innerText()}`);
      await page.keyboard.press('ArrowRight');
    }
    assert.deepEqual(seen, ['cut.jpg: JPG', 'bare.cr2: CR2', 'w.webp: WEBP', 'gone.png: PNG', 'empty.jpg: JPG', 'garbled.jpg: JPG']);
    // A photo that loads shows itself, whatever came before it.
    await frame.locator('img[alt="fine.jpg"]').waitFor();
    assert.equal(await frame.locator('.thumb.missing').count(), 0);

    // While the answer is on its way: "Opening photo…".
    const late = app.bridge.hold('thumbnail');
    await page.keyboard.press('ArrowLeft');
    await late.called;
    assert.equal(await frame.innerText(), 'Opening photo…');
    late.reject('Could not decode the JPEG image: Corrupt JPEG data: premature end of data segment');
    await frame.locator('.thumb.missing').waitFor();
    assert.equal(await frame.innerText(), 'JPG');
    app.expectNoErrors();
  });
});

test('filing the last photos leads to the finish panel: 4 photos across 2 numbers, 2 set aside', async () => {
  const photos = ['a', 'b', 'c', 'd', 'e', 'f'].map((name) => aPhoto(`${name}.jpg`));
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    const steps = ['5', '5', '', '5', '7', ''];
    for (const [i, step] of steps.entries()) {
      await eventually(async () => (await currentName(app)) === photos[i]!.fileName, photos[i]!.fileName);
      if (step === '') {
        await box.fill('');
        await page.keyboard.press('Backspace');
      } else {
        await box.fill(step);
        await page.keyboard.press('Enter');
      }
      await bridge.waitForCalls('file_photos', i + 1);
    }
    await page.locator('.finish').waitFor();
    assert.equal(await page.locator('.finish h2 + p').textContent(), '4 photos across 2 numbers, 2 set aside.');
    assert.deepEqual(await page.locator('.finish-list button').allTextContents(), ['5 3', '7 1']);
    app.expectNoErrors();
  });
});

test('a failed filing keeps the photo, the typed text and the held number; Ctrl+Z in the box undoes once', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('17') });
  const b = aPhoto('b.jpg');
  const card = cardModel([a, b]);
  const app = await openWorkspace(harness, {
    answers: { ...card.answers, file_photos: () => fail('The folder could not be written.'), undo_last: 2 },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    await box.fill('23');
    await page.keyboard.press('Enter');
    await waitForBanner(app, 'The folder could not be written.');
    assert.equal(await currentName(app), 'a.jpg');
    assert.equal(await box.inputValue(), '23');
    await page.keyboard.press('ArrowRight');
    assert.equal(await box.inputValue(), '23', 'the held number is what was typed');

    await page.keyboard.press('Control+z');
    await waitForBanner(app, 'Put 2 photos back in Unsorted.');
    assert.equal(bridge.count('undo_last'), 1);
  });
});

test('a photo change by a reload takes the focus only when no other text field has it', async () => {
  const photos: PhotoView[] = [aPhoto('a.jpg'), aPhoto('b.jpg'), aPhoto('c.jpg')];
  let listed = photos;
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3 }),
    folders: [aFolder('Unsorted', 3)],
    answers: {
      list_photos: () => listed,
      poll_watch: () => ({ imported: 0, skipped: 0, removed: 1 }),
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    const search = page.getByRole('textbox', { name: 'Find a number' });
    await search.click();
    await page.keyboard.type('1');
    listed = photos.slice(1);
    const loads = bridge.count('list_photos');
    await app.tick(2000);
    await bridge.waitForCalls('list_photos', loads + 1);
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');
    assert.equal(await search.evaluate((el) => document.activeElement === el), true, 'the search field keeps the focus');
    await page.keyboard.type('7');
    assert.equal(await search.inputValue(), '17');

    // Without a text field in use, the next change gives the box the focus.
    await page.locator('.review-side .eyebrow').click();
    listed = photos.slice(2);
    await app.tick(2000);
    await eventually(async () => (await currentName(app)) === 'c.jpg', 'c.jpg under review');
    assert.equal(await box.evaluate((el) => document.activeElement === el), true);
  });
});

test('a filing that answers late never replaces a number typed since it was sent', async () => {
  const a = aPhoto('a.jpg', { suggestions: suggest('42') });
  const b = aPhoto('b.jpg');
  const card = cardModel([a, b]);
  const app = await openWorkspace(harness, { answers: card.answers });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = reviewBox(app);
    await box.waitFor();
    const held = bridge.hold('file_photos');
    await page.keyboard.press('Enter');
    const call = await held.called;
    // The answer is still out (the look is being learned); the user types on.
    await box.fill('7');
    const fileAnswer = card.answers.file_photos as (args: Record<string, unknown>) => unknown;
    held.resolve(fileAnswer(call.args as Record<string, unknown>));
    await waitForBanner(app, 'Moved 1 photos to 42.');
    await eventually(async () => (await currentName(app)) === 'b.jpg', 'b.jpg under review');
    // The next photo takes the number typed last, not the late answer's 42.
    assert.equal(await box.inputValue(), '7');
    app.expectNoErrors();
  });
});
