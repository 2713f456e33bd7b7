// The dialogs in Chromium: the crash dialog's texts and note, the privacy
// dialog that only its buttons close, the photo preview with moving and
// deleting, and the native pickers as the toolbar uses them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { CrashReport } from '../../src/backend/types';
import { EVENT_ID, aFolder, aPhoto, anEvent, cardNames, openWorkspace, waitForBanner, within } from './workspaceFixtures';
import { makeJpeg } from './reviewFixtures';

let harness: Harness;
let jpeg: string;
before(async () => {
  harness = await startHarness();
  jpeg = await makeJpeg(harness);
});
after(() => harness.stop());

function aReport(fields: Partial<CrashReport> = {}): CrashReport {
  return {
    appVersion: '0.2.3',
    os: 'windows',
    arch: 'x86_64',
    message: 'Could not copy a photo',
    stack: '',
    breadcrumbs: [],
    machineId: 'ab'.repeat(32),
    note: '',
    occurredAt: '2026-08-01T11:59:00Z',
    ...fields,
  };
}

const crashDialog = (app: AppPage) => app.page.getByRole('dialog', { name: 'Corvanta ran into a problem' });

test('crash dialog: last actions only with breadcrumbs, no error paragraph for an empty message', async () => {
  const cases: Array<[string, CrashReport, string[], string[]]> = [
    ['breadcrumbs and a message', aReport({ breadcrumbs: ['import_photos', 'file_photos'] }), ['Last actions: import_photos, file_photos'], ['Could not copy a photo']],
    ['neither', aReport({ message: '' }), [], []],
  ];
  for (const [name, report, quiet, errors] of cases) {
    const app = await harness.open({ answers: { pending_crash: report } });
    await within(app, async () => {
      const dialog = crashDialog(app);
      await dialog.waitFor();
      assert.deepEqual(await dialog.locator('.quiet').allTextContents(), quiet, name);
      assert.deepEqual(await dialog.locator('.banner.error').allTextContents(), errors, name);
      assert.equal(await app.page.locator('.crash-backdrop').getAttribute('role'), 'presentation');
      // The backdrop does not close it.
      await app.page.mouse.click(5, 5);
      assert.equal(await dialog.count(), 1, name);
    });
  }
});

test('crash dialog: the note holds at most 1000 characters, typed, pasted or stored', async () => {
  const app = await harness.open({ answers: { pending_crash: aReport({ note: 'n'.repeat(1200) }), send_crash: null } });
  await within(app, async () => {
    const { page, bridge } = app;
    await crashDialog(app).waitFor();
    const note = page.locator('#crash-note');
    assert.equal((await note.inputValue()).length, 1000, 'a stored note is cut to 1000');
    assert.equal(await page.getByText('Add a note (optional)').getAttribute('for'), 'crash-note');

    await note.fill('');
    await note.focus();
    await page.keyboard.insertText('p'.repeat(1100));
    assert.equal(await note.inputValue(), 'p'.repeat(1000), 'a paste stops at 1000');
    await page.keyboard.type('xyz');
    assert.equal(await note.inputValue(), 'p'.repeat(1000), 'typing at the limit adds nothing');

    await page.getByRole('button', { name: 'Send report' }).click();
    await crashDialog(app).waitFor({ state: 'detached' });
    assert.deepEqual(bridge.callsOf('send_crash'), [{ note: 'p'.repeat(1000) }]);
  });
});

test('crash dialog: both buttons are disabled while sending', async () => {
  const app = await harness.open({ answers: { pending_crash: aReport() } });
  await within(app, async () => {
    const { page, bridge } = app;
    await crashDialog(app).waitFor();
    const gate = bridge.hold('send_crash');
    await page.getByRole('button', { name: 'Send report' }).click();
    await gate.called;
    assert.equal(await page.getByRole('button', { name: 'Send report' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: "Don't send" }).isDisabled(), true);
    gate.reject('The report is still on this computer. It can be sent next time.');
    await crashDialog(app).locator('.banner.error').waitFor();
    assert.equal(await page.getByRole('button', { name: "Don't send" }).isEnabled(), true);
  });
});

test('privacy dialog: the backdrop and Escape leave it open; "Continue" accepts and sorts', async () => {
  let accepted = false;
  const app = await openWorkspace(harness, {
    event: anEvent({ privacyAccepted: false }),
    answers: {
      get_event: () => anEvent({ privacyAccepted: accepted }),
      accept_privacy: () => {
        accepted = true;
        return null;
      },
      start_sort: null,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.toolbar .primary').click();
    const dialog = page.getByRole('dialog', { name: 'Before Corvanta reads the card' });
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    await page.mouse.click(5, 5);
    await page.keyboard.press('Escape');
    await app.settle();
    assert.equal(await dialog.count(), 1);
    assert.equal(bridge.count('accept_privacy'), 0);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.waitFor({ state: 'detached' });
    await bridge.waitForCalls('start_sort');
    assert.deepEqual(bridge.callsOf('accept_privacy'), [{ eventId: EVENT_ID }]);
  });
});

test('preview: large image, pills, folders, "Move to" buttons, and the backdrop closes it but not a click inside', async () => {
  const a = aPhoto('a.jpg', { folders: ['42', '17'], suggestions: [{ number: '8', score: 0.7 }, { number: '9', score: 0.5 }], blurry: true });
  const b = aPhoto('b.jpg', { folders: [] });
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 2)],
    photos: { '42': [a, b] },
    answers: {
      thumbnail: (args) => (args.photoId === b.id ? fail('The photo file is missing.') : jpeg),
      file_photos: { filed: 1, rematched: 0, similar: [], message: 'Moved 1 photos to 8.' },
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card', { hasText: 'a.jpg' }).dblclick();
    const preview = page.getByRole('dialog', { name: 'a.jpg' });
    await preview.locator('.preview-frame img[alt="a.jpg"]').waitFor();
    assert.deepEqual(bridge.callsOf('thumbnail').filter((args) => args.large), [{ eventId: EVENT_ID, photoId: a.id, large: true }]);
    assert.deepEqual(await preview.locator('.flag-row .pill').allTextContents(), ['May be blurry']);
    assert.equal(await preview.locator('.preview-side .quiet').first().textContent(), 'In 42, 17');
    assert.deepEqual(await preview.locator('.suggestions button').allTextContents(), ['Move to 8', 'Move to 9']);
    assert.equal(await preview.getByText('Move to number').getAttribute('for'), 'preview-number');

    await preview.locator('h2').click();
    assert.equal(await preview.count(), 1, 'a click inside does not close');
    await page.keyboard.press('ArrowRight');
    const second = page.getByRole('dialog', { name: 'b.jpg' });
    await second.waitFor();
    // b's file is gone: the preview says at once that it cannot be shown.
    await second.locator('.preview-frame .thumb.missing').waitFor();
    assert.equal(await second.locator('.preview-frame').innerText(), 'JPG');
    assert.equal(await second.locator('.preview-side .quiet').first().textContent(), 'In no folder');
    assert.equal(await second.locator('.suggestions').count(), 0);
    await page.mouse.click(5, 5);
    await second.waitFor({ state: 'detached' });

    await page.locator('article.card', { hasText: 'a.jpg' }).dblclick();
    await preview.getByRole('button', { name: 'Move to 8' }).click();
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [a.id], folder: '8' }]);
    await preview.waitFor({ state: 'detached' });
    app.expectNoErrors();
  });
});

test('preview: the move text stays from photo to photo; Move files the typed target; Delete asks first', async () => {
  const photos = [aPhoto('a.jpg', { folders: ['42'] }), aPhoto('b.jpg', { folders: ['42'] })];
  let listed = photos;
  const app = await openWorkspace(harness, {
    folders: [aFolder('Unsorted'), aFolder('42', 2)],
    answers: {
      list_photos: (args) => (args.folder === '42' ? listed : []),
      file_photos: (args) => {
        listed = listed.filter((photo) => !(args.photoIds as string[]).includes(photo.id));
        return { filed: 1, rematched: 0, similar: [], message: `Moved 1 photos to ${String(args.folder)}.` };
      },
      delete_photos: 1,
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.folder-name', { hasText: '42' }).click();
    await page.locator('article.card', { hasText: 'a.jpg' }).dblclick();
    const field = page.locator('#preview-number');
    await field.fill('Rejected');
    await page.locator('.preview-side h2').click();
    await page.keyboard.press('ArrowRight');
    await page.getByRole('dialog', { name: 'b.jpg' }).waitFor();
    assert.equal(await field.inputValue(), 'Rejected', 'the move text stays');

    bridge.answerConfirm(false);
    await page.getByRole('button', { name: 'Delete from event' }).click();
    await app.settle();
    assert.equal(bridge.confirms.length, 1);
    assert.equal(bridge.count('delete_photos'), 0, 'a declined box deletes nothing');

    await page.getByRole('dialog').getByRole('button', { name: 'Move', exact: true }).click();
    await bridge.waitForCalls('file_photos');
    assert.deepEqual(bridge.callsOf('file_photos'), [{ eventId: EVENT_ID, photoIds: [photos[1]!.id], folder: 'Rejected' }]);
    await waitForBanner(app, 'Moved 1 photos to Rejected.');
    assert.equal(await page.getByRole('dialog').count(), 0, 'the preview of the moved photo closed');
    assert.deepEqual(await cardNames(app), ['a.jpg']);
  });
});

test('pickers: one file picked imports a list of one; a picked folder imports a list holding it', async () => {
  const app = await openWorkspace(harness, {
    answers: {
      'dialog.open': '/card/DSC_0001.NEF',
      import_photos: { imported: 1, skipped: 0, removed: 0 },
      start_owed_sort: { started: false, owed: false, paused: false },
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.getByRole('button', { name: 'Import photos' }).click();
    await bridge.waitForCalls('import_photos');
    assert.deepEqual(bridge.callsOf('dialog.open')[0], {
      directory: false,
      multiple: true,
      title: 'Import photos',
      filters: [{ name: 'Photos', extensions: ['jpg', 'jpeg', 'png', 'webp', 'cr2', 'cr3', 'nef', 'arw', 'raf', 'rw2', 'orf', 'dng', 'pef', 'srw'] }],
    });
    assert.deepEqual(bridge.callsOf('import_photos'), [{ eventId: EVENT_ID, paths: ['/card/DSC_0001.NEF'] }]);
    // The opening's ask, then the import's.
    await bridge.waitForCalls('start_owed_sort', 2);
    await app.settle();

    bridge.answer('dialog.open', '/card/DCIM');
    await page.getByRole('button', { name: 'Import folder' }).click();
    await bridge.waitForCalls('import_photos', 2);
    assert.deepEqual(bridge.callsOf('dialog.open')[1], { directory: true, multiple: false, title: 'Import a folder of photos', filters: [] });
    assert.deepEqual(bridge.callsOf('import_photos')[1], { eventId: EVENT_ID, paths: ['/card/DCIM'] });
  });
});
