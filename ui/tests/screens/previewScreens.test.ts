// The browser preview's extras on the screens: the whole page without the shell,
// an event made on the Dashboard, then the workspace's own import controls.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import { openWorkspace as openDesktopWorkspace } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

/** Opens the preview, creates an event on the Dashboard and waits for its workspace. */
async function openWorkspace(): Promise<AppPage> {
  const app = await harness.open({ shell: false });
  await app.page.fill('#event-name', 'Spring Cup');
  await app.page.getByRole('button', { name: 'Create event' }).click();
  await app.page.locator('.preview-note').waitFor();
  return app;
}

async function within(app: AppPage, body: () => Promise<void>) {
  try {
    await body();
    assert.deepEqual(app.bridge.calls, [], 'the preview never calls the shell');
    app.expectNoErrors();
  } finally {
    await app.close();
  }
}

test('"Load sample card" fills Unsorted; File confident and File by number answer by the preview rules', async () => {
  const app = await openWorkspace();
  await within(app, async () => {
    const { page } = app;
    assert.equal(await page.locator('.preview-note').textContent(), 'Browser preview. Filing and number reading happen in the Corvanta app.');
    const toolbar = page.locator('.toolbar > button');
    const names = await toolbar.allTextContents();
    assert.deepEqual(names.slice(0, 4), ['Import photos', 'Import folder', 'Load sample card', 'File by number']);

    await page.getByRole('button', { name: 'Load sample card' }).click();
    await page.locator('.selection-count', { hasText: '8 left to review' }).waitFor();

    await page.getByRole('button', { name: 'File confident' }).click();
    await page.locator('.banner', { hasText: 'Filed 1 photos from confident suggestions.' }).waitFor();
    await page.locator('.selection-count', { hasText: '7 left to review' }).waitFor();

    await page.getByRole('button', { name: 'File by number' }).click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await page
      .locator('.banner', {
        hasText: 'Number reading runs in the desktop app. File anything you already recognize from the sidebar.',
      })
      .waitFor();
    // The privacy note was accepted all the same.
    assert.equal(
      await page.evaluate(() => JSON.parse(localStorage.getItem('twk-browser-db')!).events[0].privacyAccepted),
      true,
    );
  });
});

test('the browser choosers import picked files, skip other files, reset and reload Unsorted', async () => {
  const app = await openWorkspace();
  await within(app, async () => {
    const { page } = app;
    // A small PNG drawn by the browser itself.
    const png = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 32;
      canvas.height = 24;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#884422';
      context.fillRect(0, 0, 32, 24);
      return canvas.toDataURL('image/png').split(',')[1]!;
    });
    const buffer = Buffer.from(png, 'base64');
    const chooser = page.locator('input.preview-chooser');
    assert.equal(await chooser.getAttribute('accept'), 'image/*,.cr2,.cr3,.nef,.arw,.raf,.rw2,.orf,.dng');
    assert.equal(await chooser.getAttribute('multiple'), '');
    await chooser.setInputFiles([
      { name: 'one.png', mimeType: 'image/png', buffer },
      { name: 'two.png', mimeType: 'image/png', buffer },
      { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') },
    ]);
    await page.locator('.banner', { hasText: 'Imported 2 photos.' }).waitFor();
    await page.locator('.selection-count', { hasText: '2 left to review' }).waitFor();
    assert.equal(await chooser.inputValue(), '', 'the chooser is reset after a choice');

    const folder = page.locator('input.preview-folder-chooser');
    assert.equal(await folder.getAttribute('webkitdirectory'), '');
    // The browser reads the chosen files from disk, so the folder stays until they are in.
    const card = mkdtempSync(join(tmpdir(), 'corvanta-card-'));
    try {
      writeFileSync(join(card, 'three.png'), buffer);
      writeFileSync(join(card, 'readme.md'), '# card');
      await folder.setInputFiles(card);
      await page.locator('.selection-count', { hasText: '3 left to review' }).waitFor();
    } finally {
      rmSync(card, { recursive: true, force: true });
    }
    assert.equal(await page.locator('.banner').count(), 0, 'the folder chooser shows no banner');
    assert.equal(await folder.inputValue(), '');
  });
});

test('inside the shell the toolbar has the native import buttons and no preview extras', async () => {
  const app = await openDesktopWorkspace(harness);
  try {
    const names = await app.page.locator('.toolbar > button').allTextContents();
    assert.deepEqual(names.slice(0, 3), ['Import photos', 'Import folder', 'File by number']);
    assert.equal(await app.page.locator('.preview-note, input.preview-chooser, input.preview-folder-chooser').count(), 0);
  } finally {
    await app.close();
  }
});
