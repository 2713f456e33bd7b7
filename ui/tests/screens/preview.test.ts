// The browser preview back end in Chromium: painting, the quality estimate, picked
// files, storage across reloads and crash reports per tab. Most checks run on a
// small page that hands the back end to the test (previewFixture/); the rest run
// on the whole page without the shell.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { startHarness } from '../harness/app';
import type { Harness } from '../harness/app';
import { serveDist } from '../harness/server';
import type { StaticServer } from '../harness/server';

const HERE = dirname(fileURLToPath(import.meta.url));
const UI = join(HERE, '..', '..');

let harness: Harness;
let fixture: StaticServer;
let outDir: string;

before(async () => {
  harness = await startHarness();
  const { build } = await import('vite');
  outDir = mkdtempSync(join(tmpdir(), 'corvanta-preview-'));
  await build({
    configFile: false,
    root: join(HERE, 'previewFixture'),
    base: '/',
    logLevel: 'warn',
    define: { __APP_VERSION__: JSON.stringify(readFileSync(join(UI, '..', 'VERSION'), 'utf8').trim()) },
    build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false }, minify: false },
  });
  fixture = await serveDist(outDir);
});

after(async () => {
  await fixture?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
  await harness?.stop();
});

interface FixturePage {
  page: Page;
  context: BrowserContext;
  errors: string[];
}

/** Opens the fixture page in a fresh context; `storage` is put into local storage first. */
async function openFixture(storage: Record<string, string> = {}): Promise<FixturePage> {
  const context = await harness.browser.newContext();
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript({ content: 'globalThis.__name ??= (target) => target;' });
  await page.goto(fixture.baseUrl + '/');
  if (Object.keys(storage).length > 0) {
    await page.evaluate((items) => {
      for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
    }, storage);
    await page.reload();
  }
  await page.locator('body[data-ready]').waitFor({ state: 'attached' });
  return { page, context, errors };
}

async function within(fx: FixturePage, body: (page: Page) => Promise<void>) {
  try {
    await body(fx.page);
    assert.deepEqual(fx.errors, []);
  } finally {
    await fx.context.close();
  }
}

test('the sample card is painted as small JPEG frames with crops and estimated flags; its filing rules hold', async () => {
  await within(await openFixture(), async (page) => {
    const result = await page.evaluate(async () => {
      const { backend } = window.preview!;
      const size = (address: string) =>
        new Promise<[number, number]>((resolve, reject) => {
          const image = new Image();
          image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
          image.onerror = () => reject(new Error('undecodable'));
          image.src = address;
        });
      const { id } = await backend.createEvent('Gala', 'Events');
      await backend.loadSampleCard(id);
      const photos = await backend.listPhotos(id, 'Unsorted');
      const thumbs = await Promise.all(photos.map((p) => backend.thumbnail(id, p.id, false)));
      const crops = await Promise.all(photos.filter((p) => p.crops.length > 0).map((p) => backend.numberCrop(id, p.id, 0)));
      const images = [...thumbs, ...crops];
      const flags = photos.map((p) => [typeof p.blurry, p.dark, p.blown]);
      const scored = await backend.scoreMissing(id);
      const filed = await backend.filePhotos(id, [photos[0]!.id], '42');
      await backend.undoLast(id);
      const confident = await backend.fileConfident(id);
      const in17 = (await backend.listPhotos(id, '17')).map((p) => p.fileName);
      return {
        names: photos.map((p) => p.fileName),
        jpeg: images.every((a) => a.startsWith('data:image/jpeg;base64,')),
        sizes: await Promise.all(images.map(size)),
        longest: Math.max(...images.map((a) => a.length)),
        stored: localStorage.getItem('twk-browser-db')!.length,
        flags,
        scored,
        similar: filed.similar.length === 1 && filed.similar[0] === photos[1]!.id,
        filed: filed.message,
        confident: confident.message,
        in17,
      };
    });
    assert.deepEqual(result.names, [
      'heat-42.jpg',
      'heat-open-2.jpg',
      'heat-17.jpg',
      'heat-open-4.jpg',
      'heat-8.jpg',
      'heat-open-6.jpg',
      'heat-103.jpg',
      'heat-open-8.jpg',
    ]);
    assert.equal(result.jpeg, true);
    assert.deepEqual(result.sizes, Array(11).fill([480, 640]));
    // Which frames come out blurry depends on the machine's fonts; none is dark or blown.
    assert.deepEqual(result.flags, Array(8).fill(['boolean', false, false]));
    assert.equal(result.scored, 0, 'every painted frame was estimated');
    assert.ok(result.longest < 60_000, `a painted frame takes ${result.longest} characters`);
    assert.ok(result.stored < 600_000, `one sample card takes ${result.stored} characters of storage`);
    assert.equal(result.similar, true);
    assert.equal(result.filed, 'Moved 1 photo to 42. Their look is saved for the next sort. 1 more looks like 42.');
    assert.equal(result.confident, 'Filed 1 photos from confident suggestions.');
    assert.deepEqual(result.in17, ['heat-open-4.jpg']);
  });
});

test('the quality estimate of drawn images: blur, dark and blown; no estimate for what cannot load', async () => {
  await within(await openFixture(), async (page) => {
    const result = await page.evaluate(async () => {
      const { estimateQuality } = window.preview!;
      const draw = (width: number, height: number, paint: (x: number, y: number) => number) => {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d')!;
        const image = context.createImageData(width, height);
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            const v = paint(x, y);
            image.data.set([v, v, v, 255], (y * width + x) * 4);
          }
        }
        context.putImageData(image, 0, 0);
        return canvas.toDataURL('image/png');
      };
      const cases: Array<[string, string]> = [
        ['flat grey', draw(300, 200, () => 128)],
        ['flat black', draw(40, 40, () => 10)],
        ['flat white', draw(40, 40, () => 250)],
        ['fine checks', draw(200, 120, (x, y) => ((x + y) % 2 === 0 ? 40 : 200))],
        ['white checks', draw(200, 120, (x, y) => ((x + y) % 2 === 0 ? 255 : 230))],
        ['soft ramp', draw(256, 64, (x) => x)],
        ['thin strip', draw(2, 2, () => 0)],
      ];
      const estimates: Record<string, unknown> = {};
      for (const [name, address] of cases) estimates[name] = await estimateQuality(address);
      estimates['not an image'] = await estimateQuality('data:text/plain,hello');
      estimates['broken image'] = await estimateQuality('data:image/jpeg;base64,AAAA');
      estimates['no address'] = await estimateQuality('');
      return estimates;
    });
    assert.deepEqual(result, {
      'flat grey': { blurry: true, dark: false, blown: false },
      'flat black': { blurry: true, dark: true, blown: false },
      'flat white': { blurry: true, dark: false, blown: true },
      'fine checks': { blurry: false, dark: false, blown: false },
      'white checks': { blurry: false, dark: false, blown: false },
      'soft ramp': { blurry: true, dark: false, blown: false },
      'thin strip': { blurry: true, dark: true, blown: false },
      'not an image': null,
      'broken image': null,
      'no address': null,
    });
  });
});

test('picked files: photos imported (large ones stored reduced), other files skipped, RAW files without a preview', async () => {
  await within(await openFixture(), async (page) => {
    const result = await page.evaluate(async () => {
      const { backend } = window.preview!;
      const canvasFile = (width: number, height: number, name: string, type: string) => {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d')!;
        context.fillStyle = '#335577';
        context.fillRect(0, 0, width, height);
        context.fillStyle = '#ffffff';
        context.fillRect(width / 4, height / 4, width / 2, height / 2);
        return new Promise<File>((resolve) => canvas.toBlob((blob) => resolve(new File([blob!], name, { type })), type));
      };
      const size = (address: string) =>
        new Promise<[number, number]>((resolve) => {
          const image = new Image();
          image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
          image.src = address;
        });
      const { id } = await backend.createEvent('Gala', 'Events');
      const files = [
        await canvasFile(2000, 1200, 'big.png', 'image/png'),
        await canvasFile(64, 48, 'small.jpg', 'image/jpeg'),
        new File(['hello'], 'notes.txt', { type: 'text/plain' }),
        new File([new Uint8Array([0x49, 0x49, 0x2a, 0x00])], 'IMG_0001.CR2'),
        new File(['{}'], 'settings.json', { type: 'application/json' }),
      ];
      const summary = await backend.importFiles(id, files);
      const photos = await backend.listPhotos(id, 'Unsorted');
      const byName = (name: string) => photos.find((p) => p.fileName === name)!;
      const big = await backend.thumbnail(id, byName('big.png').id, true);
      const small = await backend.thumbnail(id, byName('small.jpg').id, false);
      let raw = '';
      await backend.thumbnail(id, byName('IMG_0001.CR2').id, false).catch((failure: string) => (raw = failure));
      return {
        summary,
        names: photos.map((p) => p.fileName).sort(),
        big: [big.slice(0, 23), await size(big)],
        smallKept: small === (await window.preview!.readAsAddress(files[1]!)),
        raw,
        scored: await backend.scoreMissing(id),
      };
    });
    assert.deepEqual(result.summary, { imported: 3, skipped: 2, removed: 0, missing: [] });
    assert.deepEqual(result.names, ['IMG_0001.CR2', 'big.png', 'small.jpg']);
    assert.deepEqual(result.big, ['data:image/jpeg;base64,', [800, 480]]);
    assert.equal(result.smallKept, true);
    assert.equal(result.raw, 'This photo has no preview in the browser.');
    assert.equal(result.scored, 0, 'the RAW file still has no estimate');
  });
});

test('the store survives a reload; a stored value that is not JSON starts empty', async () => {
  await within(await openFixture({ 'twk-browser-db': '{"events": [' }), async (page) => {
    assert.deepEqual(await page.evaluate(() => window.preview!.backend.listEvents()), []);
    const id = await page.evaluate(async () => {
      const { backend } = window.preview!;
      const event = await backend.createEvent('Gala', 'Events');
      await backend.loadSampleCard(event.id);
      await backend.setRoster(event.id, '42 17');
      await backend.fileConfident(event.id);
      return event.id;
    });
    await page.reload();
    await page.locator('body[data-ready]').waitFor({ state: 'attached' });
    const after = await page.evaluate(async (eventId) => {
      const { backend } = window.preview!;
      const event = await backend.getEvent(eventId);
      const folders = await backend.listFolders(eventId);
      return [event.photoCount, event.rosterFiled, event.roster, folders.map((f) => `${f.name}:${f.count}`)];
    }, id);
    assert.deepEqual(after, [8, 1, ['17', '42'], ['Unsorted:7', '17:1']]);
  });
});

test('crash reports live in the tab: a failed send keeps the report without the note; another tab has none', async () => {
  await within(await openFixture(), async (page) => {
    const result = await page.evaluate(async () => {
      const { backend } = window.preview!;
      const report = await backend.recordCrash('Boom', 'at here');
      let failure = '';
      await backend.sendCrash('It froze.').catch((text: string) => (failure = text));
      const pending = await backend.pendingCrash();
      return { report, failure, pending, machine: localStorage.getItem('twk-machine-id') };
    });
    assert.equal(result.failure, 'The report is still on this computer. It can be sent next time.');
    assert.deepEqual(result.pending, result.report);
    assert.equal(result.report!.note, '');
    assert.equal(result.report!.arch, 'browser');
    assert.equal(result.report!.appVersion, '0.2.3');
    assert.equal(result.report!.machineId, result.machine);
    assert.match(result.machine!, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    const other = await page.context().newPage();
    await other.goto(fixture.baseUrl + '/');
    await other.locator('body[data-ready]').waitFor({ state: 'attached' });
    assert.equal(await other.evaluate(() => window.preview!.backend.pendingCrash()), null);
    await page.reload();
    await page.locator('body[data-ready]').waitFor({ state: 'attached' });
    assert.equal(await page.evaluate(() => window.preview!.backend.pendingCrash().then((r) => r?.message)), 'Boom');
  });
});

test('the whole page without the shell: unreadable storage shows no events; a new event is still there after a reload', async () => {
  const app = await harness.open({ shell: false, storage: { 'twk-browser-db': 'not json' } });
  try {
    const { page } = app;
    await page.locator('.event-board .empty').waitFor();
    await page.fill('#event-name', 'Spring Cup');
    await page.getByRole('button', { name: 'Create event' }).click();
    await page.locator('.preview-note').waitFor();
    await page.reload();
    await page.locator('.event-card').first().waitFor();
    assert.deepEqual(await page.locator('.event-card').count(), 1);
    assert.match((await page.locator('.event-card').textContent()) ?? '', /Spring Cup/);
    assert.deepEqual(app.bridge.calls, []);
    app.expectNoErrors();
  } finally {
    await app.close();
  }
});
