// The workspace sidebar in Chromium: the number search, recent numbers, the add
// form, the start list and "Show folder", against the scripted shell bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import { EVENT_ID, aFolder, aPhoto, anEvent, bannerText, eventually, openWorkspace, waitForBanner, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

const FOLDERS = ['Unsorted', 'Rejected', '14', '42', '7'].map((name) => aFolder(name, 1));

function folderNames(app: AppPage) {
  return app.page.locator('.folder-list .folder-name > span').allTextContents();
}

/** The folder the workspace shows: the active row of the list. */
function activeFolder(app: AppPage) {
  return app.page.locator('.folder-list .folder.active .folder-name > span').textContent();
}

test('number search: "4" narrows the list, Enter creates and opens 4; "007" opens 7 without creating it', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 5 }),
    folders: FOLDERS,
    answers: { create_folder: (args) => aFolder(String(args.number)) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const search = page.getByRole('textbox', { name: 'Find a number' });
    assert.equal(await search.getAttribute('placeholder'), 'Jump to number');
    assert.equal(await search.getAttribute('inputmode'), 'numeric');
    await search.fill('4');
    assert.deepEqual(await folderNames(app), ['14', '42']);
    await page.getByRole('button', { name: 'All folders' }).click();
    assert.deepEqual(await page.locator('.folder-board .folder-card strong').allTextContents(), ['14', '42'], 'the board follows the search');
    await page.keyboard.press('Escape');

    await search.press('Enter');
    await bridge.waitForCalls('create_folder');
    assert.deepEqual(bridge.callsOf('create_folder'), [{ eventId: EVENT_ID, number: '4' }]);
    await eventually(async () => bridge.callsOf('list_photos').some((args) => args.folder === '4'), 'folder 4 opened');
    assert.equal(await search.inputValue(), '');

    await search.fill(' 007 ');
    await search.press('Enter');
    await eventually(async () => (await activeFolder(app)) === '7', 'folder 7 opened');
    assert.equal(bridge.count('create_folder'), 1, '7 exists already');
    assert.equal(await search.inputValue(), '');

    // No number: nothing happens, the text stays.
    await search.fill('4a');
    await search.press('Enter');
    await app.settle();
    assert.equal(bridge.count('create_folder'), 1);
    assert.equal(await search.inputValue(), '4a');
    assert.equal(await bannerText(app), null);

    // A failed creation shows its text and keeps the search.
    bridge.fail('create_folder', 'Could not create folder 5 (os error 28)');
    await search.fill('5');
    await search.press('Enter');
    await waitForBanner(app, 'Could not create folder 5 (os error 28)');
    assert.equal(await search.inputValue(), '5');
    assert.deepEqual(bridge.callsOf('list_photos').at(-1), { eventId: EVENT_ID, folder: '7' }, 'nothing else opened');
    app.expectNoErrors();
  });
});

test('the add form refuses "0" with its text and sends nothing; a number is created, opened and the field emptied', async () => {
  const app = await openWorkspace(harness, {
    folders: FOLDERS,
    answers: { create_folder: (args) => aFolder(String(args.number)) },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    assert.equal(await page.locator('.recent-row').count(), 0, 'no recent numbers, no row');
    const field = page.getByRole('textbox', { name: 'New number folder' });
    assert.equal(await field.getAttribute('placeholder'), 'New number');
    for (const text of ['0', '12345', '']) {
      await field.fill(text);
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await waitForBanner(app, 'Enter a competition number up to 4 digits.');
    }
    assert.equal(bridge.count('create_folder'), 0);

    await field.fill(' 0103 ');
    await field.press('Enter');
    await bridge.waitForCalls('create_folder');
    assert.deepEqual(bridge.callsOf('create_folder'), [{ eventId: EVENT_ID, number: '103' }]);
    await eventually(async () => bridge.callsOf('list_photos').some((args) => args.folder === '103'), 'folder 103 opened');
    await eventually(async () => (await field.inputValue()) === '', 'the field emptied');

    bridge.fail('create_folder', 'Folder 9 could not be created.');
    await field.fill('9');
    await field.press('Enter');
    await waitForBanner(app, 'Folder 9 could not be created.');
    assert.equal(await field.inputValue(), '9');
  });
});

test('the start list "42 17, 17" is saved as typed and shown as the stored "17, 42", then the workspace reloads', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ roster: ['5', '8'] }),
    answers: { set_roster: ['17', '42'] },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.roster summary', { hasText: 'Start list' }).click();
    const list = page.getByRole('textbox', { name: 'Start list' });
    assert.equal(await list.inputValue(), '5, 8', 'the event\'s start list at opening');
    assert.equal(await list.getAttribute('placeholder'), '17, 42, 103');
    assert.equal(
      await page.locator('.roster .quiet').textContent(),
      'Numbers outside this list stay unsorted until you file them yourself.',
    );
    const reloads = bridge.count('list_photos');
    await list.fill('42 17, 17');
    await list.blur();
    await bridge.waitForCalls('set_roster');
    assert.deepEqual(bridge.callsOf('set_roster'), [{ eventId: EVENT_ID, roster: '42 17, 17' }]);
    await eventually(async () => (await list.inputValue()) === '17, 42', 'the stored list');
    await bridge.waitForCalls('list_photos', reloads + 1);

    // Saved on every blur, changed or not; a failure shows in the banner and keeps the text.
    bridge.fail('set_roster', 'Start list numbers must be 1 to 9999.');
    await list.focus();
    await list.fill('17, 42, 0');
    await list.blur();
    await waitForBanner(app, 'Start list numbers must be 1 to 9999.');
    assert.equal(await list.inputValue(), '17, 42, 0');
    assert.equal(bridge.count('set_roster'), 2);
  });
});

test('recent numbers open their folders; "Show folder" reveals the selected folder; rows show their counts', async () => {
  const app = await openWorkspace(harness, {
    event: anEvent({ photoCount: 3, recent: ['42', '7'] }),
    folders: [aFolder('Unsorted', 1), aFolder('Rejected', 0), aFolder('42', 2), aFolder('7', 0)],
    photos: { Unsorted: [aPhoto('u.jpg')] },
    answers: { reveal_folder: null },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    assert.deepEqual(await page.locator('.recent-row button').allTextContents(), ['42', '7']);
    assert.deepEqual(await page.locator('.folder-list .folder-name small').allTextContents(), ['1', '0', '2', '0']);
    await page.locator('.recent-row button', { hasText: '7' }).click();
    await eventually(async () => (await activeFolder(app)) === '7', 'folder 7 opened');
    await page.getByRole('button', { name: 'Show folder' }).click();
    await bridge.waitForCalls('reveal_folder');
    assert.deepEqual(bridge.callsOf('reveal_folder'), [{ eventId: EVENT_ID, folder: '7' }]);

    bridge.answer('reveal_folder', () => fail('The file explorer could not be started.'));
    await page.getByRole('button', { name: 'Show folder' }).click();
    await waitForBanner(app, 'The file explorer could not be started.');

    await page.getByRole('button', { name: 'All folders' }).click();
    assert.equal(await page.locator('.sidebar-actions .text-button.active').textContent(), 'All folders');
    assert.equal(await page.locator('.folder-list .folder.active').count(), 0, 'no row is active while the board shows');
  });
});
