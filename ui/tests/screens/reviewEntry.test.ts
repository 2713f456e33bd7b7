// What the review files is the number typed for the photo, whatever the box
// offered and showed selected, whatever the pointer did in it while the keys
// came, and wherever on the screen the last click went.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { PhotoView } from '../../src/backend/types';
import { aPhoto, openWorkspace, within } from './workspaceFixtures';
import { boxLabel, boxPoint, cardModel, currentName, reviewBox } from './reviewFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/** How long each filing takes to answer, in page time: the filings queue up while the user types on. */
const FILING_MS = 3000;

let named = 0;
const photo = (suggestion?: string): PhotoView =>
  aPhoto(`IMG_${String(++named).padStart(4, '0')}.jpg`, {
    suggestions: suggestion === undefined ? [] : [{ number: suggestion, score: 0.4 }],
  });

async function openCard(photos: PhotoView[]): Promise<AppPage> {
  const card = cardModel(photos);
  const app = await openWorkspace(harness, { answers: card.answers, options: { delays: { file_photos: FILING_MS } } });
  await reviewBox(app).waitFor();
  return app;
}

/** Lets page time run long enough for `count` filings sent one after the other to answer. */
async function answerFilings(app: AppPage, count: number): Promise<void> {
  for (let round = 0; round < count + 1; round++) await app.tick(FILING_MS);
}

/** Which photo went into which folder, in the order the filings were sent. */
function filings(app: AppPage, photos: PhotoView[]): string[] {
  return app.bridge
    .callsOf('file_photos')
    .map((args) => `${(args.photoIds as string[]).map((id) => photos.find((p) => p.id === id)?.fileName).join('+')} → ${String(args.folder)}`);
}

/** Types `keys` one key at a time: digits, '⌫' for Backspace, '⏎' for Enter. */
async function keys(app: AppPage, text: string): Promise<void> {
  for (const key of text) await app.page.keyboard.press(key === '⌫' ? 'Backspace' : key === '⏎' ? 'Enter' : key);
}

// ---------------------------------------------------------------------------
// The first digit typed for a photo starts its entry.

interface OfferCase {
  /** The number the box offers: '' for none. */
  offered: string;
  how: 'held' | 'suggested';
  typed: string;
  click: boolean;
}

/** The numbers typed against an offered number: equal to it, starting with it, a prefix of it, unrelated. */
function typedAgainst(offered: string): string[] {
  if (offered === '') return ['12', '5'];
  const prefixes = Array.from({ length: offered.length - 1 }, (_, i) => offered.slice(0, i + 1));
  return [offered, `${offered}${offered.length === 3 ? '3' : '1'}`, ...prefixes, '42'];
}

const OFFER_CASES: OfferCase[] = [];
for (const click of [false, true]) {
  for (const typed of typedAgainst('')) OFFER_CASES.push({ offered: '', how: 'held', typed, click });
  for (const how of ['held', 'suggested'] as const) {
    for (const offered of ['7', '17', '175']) {
      for (const typed of typedAgainst(offered)) OFFER_CASES.push({ offered, how, typed, click });
    }
  }
}

const caseName = (c: OfferCase) =>
  `${c.offered === '' ? 'nothing' : `${c.how} ${c.offered}`} offered, ${c.typed} typed${c.click ? ' after a click' : ''}`;

test('the number typed for a photo is filed whatever the box offered: none, or one to three digits held or suggested; equal to it, starting with it, a prefix of it or not; with or without a click first', async () => {
  // Each case has its photo; a held number is made by the photo before it,
  // filed by Enter into its own suggestion, and none by emptying the box of
  // the photo before and going on with ArrowRight (that photo stays).
  const photos: PhotoView[] = [];
  const steps: { c: OfferCase; prep: PhotoView | null; target: PhotoView }[] = [];
  for (const c of OFFER_CASES) {
    const prep = c.how === 'held' ? photo(c.offered === '' ? undefined : c.offered) : null;
    const target = photo(c.how === 'suggested' ? c.offered : undefined);
    if (prep) photos.push(prep);
    photos.push(target);
    steps.push({ c, prep, target });
  }
  const app = await openCard(photos);
  await within(app, async () => {
    const box = reviewBox(app);
    const seen: Record<string, string> = {};
    const wanted: Record<string, string> = {};
    const filed: string[] = [];
    for (const { c, prep, target } of steps) {
      const name = caseName(c);
      if (prep) {
        assert.equal(await currentName(app), prep.fileName, name);
        if (c.offered === '') {
          if ((await box.inputValue()) !== '') await keys(app, '⌫');
          await app.page.keyboard.press('ArrowRight');
        } else {
          await keys(app, '⏎');
          filed.push(`${prep.fileName} → ${c.offered}`);
        }
      }
      assert.equal(await currentName(app), target.fileName, name);
      assert.equal(await box.inputValue(), c.offered, name);
      assert.equal(await boxLabel(app), c.how === 'suggested' ? 'Suggested number' : 'Number', name);
      if (c.click) {
        const at = await boxPoint(app, -6);
        await app.page.mouse.click(at.x, at.y);
      }
      await keys(app, c.typed);
      seen[name] = await box.inputValue();
      wanted[name] = c.typed;
      await keys(app, '⏎');
      filed.push(`${target.fileName} → ${c.typed}`);
    }
    assert.deepEqual(seen, wanted);
    await answerFilings(app, filed.length);
    assert.deepEqual(filings(app, photos), filed);
    app.expectNoErrors();
  });
});

// ---------------------------------------------------------------------------
// A click of one, two or three presses around the keys.

type Where = 'before the first key' | 'across the first key' | 'between keys' | 'after the entry';
type Next = 'digit' | 'Backspace' | 'Enter';

interface ClickCase {
  presses: 1 | 2 | 3;
  where: Where;
  next: Next;
  /** The keys typed before the click, those after it, and the number filed. */
  before: string;
  after: string;
  filed: string;
}

/**
 * The box offers 17, selected. `64` is the entry; the click lands past the
 * end of the box's text. Once a digit of the entry is in ("across the first
 * key": the click's first press, then the key, then its other presses, as a
 * busy page takes them), two or three presses select nothing: the next key
 * acts where the typing left the caret, as after one press. Before the first
 * key the first digit starts the entry whatever the click selected; Backspace
 * first edits the number offered.
 */
function clickCase(presses: 1 | 2 | 3, where: Where, next: Next): ClickCase {
  const selects = presses > 1;
  switch (where) {
    case 'before the first key':
      if (next === 'digit') return { presses, where, next, before: '', after: '64⏎', filed: '64' };
      if (next === 'Backspace') return { presses, where, next, before: '', after: '⌫64⏎', filed: selects ? '64' : '164' };
      return { presses, where, next, before: '', after: '⏎', filed: '17' };
    case 'across the first key':
      if (next === 'digit') return { presses, where, next, before: '6', after: '4⏎', filed: '64' };
      if (next === 'Backspace') return { presses, where, next, before: '6', after: '⌫8⏎', filed: '8' };
      return { presses, where, next, before: '6', after: '⏎', filed: '6' };
    case 'between keys':
      if (next === 'digit') return { presses, where, next, before: '6', after: '4⏎', filed: '64' };
      if (next === 'Backspace') return { presses, where, next, before: '6', after: '⌫8⏎', filed: '8' };
      return { presses, where, next, before: '6', after: '⏎', filed: '6' };
    case 'after the entry':
      if (next === 'digit') return { presses, where, next, before: '64', after: '5⏎', filed: '645' };
      if (next === 'Backspace') return { presses, where, next, before: '64', after: '⌫8⏎', filed: '68' };
      return { presses, where, next, before: '64', after: '⏎', filed: '64' };
  }
}

const CLICK_CASES: ClickCase[] = [];
for (const presses of [1, 2, 3] as const) {
  for (const where of ['before the first key', 'across the first key', 'between keys', 'after the entry'] as const) {
    for (const next of ['digit', 'Backspace', 'Enter'] as const) CLICK_CASES.push(clickCase(presses, where, next));
  }
}

/** Presses of one click at a point; `between` runs after the first press (the keys a busy page takes there). */
async function clickWith(app: AppPage, presses: number, at: { x: number; y: number }, between?: () => Promise<void>) {
  const { mouse } = app.page;
  await mouse.move(at.x, at.y);
  for (let count = 1; count <= presses; count++) {
    await mouse.down({ clickCount: count });
    if (count === 1 && between) await between();
    await mouse.up({ clickCount: count });
  }
}

test('a click of one, two or three presses before, across, between or after the keys of an entry never lets the next key replace digits typed before it', async () => {
  const photos = CLICK_CASES.map(() => photo('17'));
  const app = await openCard(photos);
  await within(app, async () => {
    const box = reviewBox(app);
    const filed: string[] = [];
    // The events as the page takes them in the case of the double click
    // across the first key.
    await app.page.evaluate(() => {
      const log: string[] = [];
      (window as unknown as { entryLog: string[] }).entryLog = log;
      for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'keydown']) {
        window.addEventListener(type, (e) => log.push(type === 'keydown' ? `keydown ${(e as KeyboardEvent).key}` : type), true);
      }
    });
    for (const [i, c] of CLICK_CASES.entries()) {
      const name = `${c.presses} press(es) ${c.where}, then ${c.next}`;
      assert.equal(await currentName(app), photos[i]!.fileName, name);
      assert.equal(await box.inputValue(), '17', name);
      await app.page.evaluate(() => ((window as unknown as { entryLog: string[] }).entryLog.length = 0));
      // Past the end of the box's text: one press puts the caret at its end,
      // two or three select it.
      const at = await boxPoint(app, -6);
      if (c.where === 'across the first key') {
        await clickWith(app, c.presses, at, () => keys(app, c.before));
      } else {
        await keys(app, c.before);
        await clickWith(app, c.presses, at);
      }
      if (c.where === 'across the first key' && c.presses === 2) {
        const log = await app.page.evaluate(() => (window as unknown as { entryLog: string[] }).entryLog);
        assert.deepEqual(log, ['mousedown', 'keydown 6', 'mouseup', 'click', 'mousedown', 'mouseup', 'click', 'dblclick']);
      }
      await keys(app, c.after);
      filed.push(`${photos[i]!.fileName} → ${c.filed}`);
    }
    await answerFilings(app, filed.length);
    const made = filings(app, photos);
    const got = Object.fromEntries(CLICK_CASES.map((c, i) => [`${c.presses} press(es) ${c.where}, then ${c.next}`, made[i]]));
    const want = Object.fromEntries(CLICK_CASES.map((c, i) => [`${c.presses} press(es) ${c.where}, then ${c.next}`, filed[i]]));
    assert.deepEqual(got, want);
    app.expectNoErrors();
  });
});

// ---------------------------------------------------------------------------
// A click anywhere but on a field gives the keys back to the box.

/** Places the pointer clicks on, on the review's screen, that are no field to type into. */
const CLICK_TARGETS: Array<[string, string]> = [
  ['the current frame of the strip', '.burst-strip button.current'],
  ['the banner', 'p.banner'],
  ['the large photo', '.review-frame'],
  ['the eyebrow', '.review-side .eyebrow'],
  ['the file name', '.review-filename'],
  ['the note under the keys', '.review-side > p.quiet'],
  ['the label of the box', '.review-number label'],
  ["the sidebar's heading", '.sidebar-head h2'],
  ['the event title in the top bar', '.event-title'],
];

test('a click on the strip, the banner, the photo or any text of the review leaves the keys with the number box; a field clicked takes them', async () => {
  // Bursts of three frames, each case filing one frame; each case begins once
  // the filing before it has answered, so the banner shows.
  const starts = ['an entry begun in the box', 'the focus in the new-number field'] as const;
  const count = CLICK_TARGETS.length * starts.length + 2;
  const photos = Array.from({ length: count }, (_, i) =>
    aPhoto(`IMG_${String(++named).padStart(4, '0')}.jpg`, { burstId: 7000 + Math.floor(i / 3), burstSize: 3, burstIndex: (i % 3) + 1 }),
  );
  const app = await openCard(photos);
  await within(app, async () => {
    const { page } = app;
    const box = reviewBox(app);
    const field = page.locator('.add-folder input');
    const seen: Record<string, string> = {};
    const wanted: Record<string, string> = {};
    const filed: string[] = [];
    let at = 0;
    await keys(app, '5⏎');
    filed.push(`${photos[at++]!.fileName} → 5`);
    for (const start of starts) {
      for (const [name, selector] of CLICK_TARGETS) {
        await answerFilings(app, 1);
        await page.locator('p.banner').waitFor();
        const number = String(10 + at);
        const key = `${name}, ${start}`;
        if (start === 'an entry begun in the box') {
          await keys(app, number[0]!);
        } else {
          await field.click();
        }
        await page.locator(selector).first().click();
        const focused = await page.evaluate(() => document.activeElement?.id ?? document.activeElement?.tagName ?? '');
        await keys(app, start === 'an entry begun in the box' ? number[1]! : number);
        seen[key] = `focus ${focused}, box ${await box.inputValue()}`;
        wanted[key] = `focus review-number, box ${number}`;
        await keys(app, '⏎');
        filed.push(`${photos[at++]!.fileName} → ${number}`);
      }
    }
    assert.deepEqual(seen, wanted);
    assert.equal(await field.inputValue(), '', 'nothing typed went into the field');

    // A field clicked takes what is typed next; the review keeps its number.
    const before = await box.inputValue();
    await field.click();
    await keys(app, '9');
    assert.equal(await field.inputValue(), '9');
    assert.equal(await box.inputValue(), before);
    await answerFilings(app, filed.length);
    assert.deepEqual(filings(app, photos), filed);
    assert.equal(await currentName(app), photos[at]!.fileName);
    app.expectNoErrors();
  });
});

test('a drag over the box begun before the first digit and ended after it does not let the next digit replace that digit', async () => {
  const photos = [photo('17'), photo('17')];
  const app = await openCard(photos);
  await within(app, async () => {
    const { mouse } = app.page;
    const from = await boxPoint(app, -6);
    const to = await boxPoint(app, 4);
    await mouse.move(from.x, from.y);
    await mouse.down();
    await keys(app, '6');
    await mouse.move(to.x, to.y, { steps: 4 });
    await mouse.up();
    await keys(app, '4');
    assert.equal(await reviewBox(app).inputValue(), '64');
    await keys(app, '⏎');
    await answerFilings(app, 1);
    assert.deepEqual(filings(app, photos), [`${photos[0]!.fileName} → 64`]);
    app.expectNoErrors();
  });
});
