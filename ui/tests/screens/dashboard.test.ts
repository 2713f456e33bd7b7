// The Dashboard in Chromium against the scripted shell bridge. The browser runs
// with the en-GB locale in UTC (the harness default), so dates read the same on
// every machine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fail, startHarness } from '../harness/app';
import type { AppPage, Harness } from '../harness/app';
import type { EventSummary } from '../../src/backend/types';
import { sampleEvent } from '../samples';
import { eventually, within } from './workspaceFixtures';

let harness: Harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.stop());

function anEvent(id: string, fields: Partial<EventSummary> = {}): EventSummary {
  return sampleEvent({
    id: `00000000-0000-4000-8000-${id.padStart(12, '0')}`,
    name: `Event ${id}`,
    root: `/home/me/Events/Event ${id}`,
    ...fields,
  });
}

/** The five tiles as [value, label, class]. */
function tiles(app: AppPage) {
  return app.page
    .locator('section.stat-row[aria-label="Totals"] > article')
    .evaluateAll((els) => els.map((el) => [el.querySelector('strong')!.textContent, el.querySelector('span')!.textContent, el.className]));
}

/** Each card as its lines of text, chips as a list. */
function cards(app: AppPage) {
  return app.page.locator('.event-cards > button.event-card').evaluateAll((els) =>
    els.map((el) => ({
      top: [...el.querySelector('.event-card-top')!.children].map((child) => `${child.tagName.toLowerCase()}:${child.textContent}`),
      path: el.querySelector('.event-path')!.textContent,
      meter: (el.querySelector('.meter > span') as HTMLElement).style.width,
      meterHidden: el.querySelector('.meter')!.getAttribute('aria-hidden'),
      meterLabel: [...el.querySelectorAll('.meter-label > .quiet')].map((span) => span.textContent),
      lines: [...el.children].filter((child) => child.matches('span.quiet')).map((child) => child.textContent),
      chips: [...el.querySelectorAll('.chip-row > span')].map((chip) => `${chip.className}:${chip.textContent}`),
    })),
  );
}

test('with no events: zero totals, both empty texts, the create form and the sharing switch off', async () => {
  const app = await harness.open();
  await within(app, async () => {
    const { page } = app;
    await page.locator('.event-board .empty').waitFor();
    assert.deepEqual(await tiles(app), [
      ['0', 'Events', 'stat'],
      ['0', 'Photos', 'stat'],
      ['0', 'Filed', 'stat'],
      ['0', 'Still unsorted', 'stat'],
      ['0', 'Watching', 'stat'],
    ]);
    assert.equal(await page.locator('.dash-split .event-panel .empty').textContent(), 'Nothing waiting. Every photo is filed.');
    assert.equal(await page.locator('.event-board .empty').textContent(), 'No shows yet. Create one, then import the card.');
    assert.equal(await page.locator('.dash-head .eyebrow').textContent(), 'Dashboard');
    assert.equal(await page.locator('.dash-head h1').textContent(), 'Events');
    assert.equal(await page.locator('.banner').count(), 0);
    assert.equal(await page.inputValue('#event-folder'), '', 'inside the shell "Save in" starts empty');
    assert.equal(await page.getAttribute('#event-name', 'placeholder'), 'Summer Classic 2026');
    assert.equal(await page.getAttribute('#event-folder', 'placeholder'), 'Choose a folder');
    assert.equal(await page.locator('.share-panel input[type="checkbox"]').isChecked(), false);
    assert.equal(app.bridge.count('list_events'), 1);
    // The Dashboard reads the events again while it is shown; the same answer changes nothing.
    await app.tick(2000);
    await app.bridge.waitForCalls('list_events', 2);
    await app.settle();
    assert.equal(await page.locator('.event-board .empty').textContent(), 'No shows yet. Create one, then import the card.');
    app.expectNoErrors();
  });
});

test('one event with 12 of 12 unsorted: totals, the needs-a-look row and its card', async () => {
  const gala = anEvent('1', { name: 'Spring Gala', photoCount: 12, unsortedCount: 12, folderCount: 1 });
  const app = await harness.open({ answers: { list_events: [gala], get_event: gala } });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.locator('.event-card').waitFor();
    assert.deepEqual(await tiles(app), [
      ['1', 'Event', 'stat'],
      ['12', 'Photos', 'stat'],
      ['0', 'Filed', 'stat'],
      ['12', 'Still unsorted', 'stat warn'],
      ['0', 'Watching', 'stat'],
    ]);
    assert.deepEqual(await cards(app), [
      {
        top: ['strong:Spring Gala', 'span:12 unsorted'],
        path: gala.root,
        meter: '0%',
        meterHidden: 'true',
        meterLabel: ['0 of 12 filed', '1 folder'],
        lines: ['No start list'],
        chips: ['pill warn:Needs a look', 'pill:Started 30 Jul 2026'],
      },
    ]);
    const row = page.locator('.attention-list > button.attention-row');
    assert.deepEqual(
      await row.evaluate((el) => [el.querySelector('strong')!.textContent, el.querySelector('small')!.textContent, el.querySelector('.counts')!.textContent]),
      ['Spring Gala', gala.root, '12 unsorted'],
    );
    await row.click();
    await page.locator('.workspace').waitFor();
    assert.deepEqual(bridge.callsOf('get_event')[0], { eventId: gala.id });
    app.expectNoErrors();
  });
});

test('"Needs a look" never says every photo is filed while an event\'s drive is away', async () => {
  const filed = anEvent('1', { name: 'Filed Cup', photoCount: 8, unsortedCount: 0 });
  const waiting = anEvent('2', { name: 'Open Day', photoCount: 9, unsortedCount: 4 });
  const more = anEvent('3', { name: 'Late Show', photoCount: 9, unsortedCount: 6 });
  // What the back end lists for an event whose folder cannot be found: its
  // photos, sorted or not, cannot be counted.
  const away = anEvent('4', { name: 'Spring Gala', root: '/media/me/SHOOTS/Spring Gala', folderMissing: true });
  const secondAway = anEvent('5', { name: 'Winter Ball', root: '/media/me/OLD/Winter Ball', folderMissing: true });
  const ALL_FILED = 'Nothing waiting. Every photo is filed.';
  const cases: { state: string; events: EventSummary[]; empty: string | null; rows: string[] }[] = [
    { state: 'no events', events: [], empty: ALL_FILED, rows: [] },
    { state: 'all filed', events: [filed], empty: ALL_FILED, rows: [] },
    { state: 'some unsorted', events: [waiting, filed, more], empty: null, rows: ['Late Show: 6 unsorted', 'Open Day: 4 unsorted'] },
    {
      state: 'one away beside unsorted',
      events: [away, waiting, filed],
      empty: null,
      rows: ['Open Day: 4 unsorted', 'Spring Gala: Drive not connected'],
    },
    { state: 'one away beside all filed', events: [filed, away], empty: null, rows: ['Spring Gala: Drive not connected'] },
    {
      state: 'away only',
      events: [away, secondAway],
      empty: null,
      rows: ['Spring Gala: Drive not connected', 'Winter Ball: Drive not connected'],
    },
  ];
  for (const { state, events, empty, rows } of cases) {
    const app = await harness.open({ answers: { list_events: events, get_event: away } });
    await within(app, async () => {
      const { page } = app;
      await app.bridge.waitForCalls('list_events');
      await page.locator('.dash-split .event-panel').first().waitFor();
      await app.settle();
      const panel = page.locator('.dash-split .event-panel').first();
      assert.equal(await panel.locator('h2').textContent(), 'Needs a look', state);
      assert.equal(await panel.locator('.empty').count(), empty === null ? 0 : 1, state);
      if (empty !== null) assert.equal(await panel.locator('.empty').textContent(), empty, state);
      assert.deepEqual(
        await panel.locator('.attention-row').evaluateAll((els) =>
          els.map((el) => `${el.querySelector('strong')!.textContent}: ${el.querySelector('.counts')!.textContent}`),
        ),
        rows,
        state,
      );
      assert.equal(await page.getByText(ALL_FILED).count(), empty === ALL_FILED ? 1 : 0, state);
      if (rows.some((row) => row.endsWith('Drive not connected'))) {
        // Its row opens the event, which says that its drive is not connected.
        await panel.locator('.attention-row.away').first().click();
        await page.locator('.workspace').waitFor();
      }
      app.expectNoErrors();
    });
  }
});

test('before the events are first listed the Dashboard says nothing of them: no "Nothing waiting" and no "No shows yet", also when an event\'s drive is away', async () => {
  const away = anEvent('4', { name: 'Spring Gala', root: '/media/me/SHOOTS/Spring Gala', folderMissing: true });
  const ALL_FILED = 'Nothing waiting. Every photo is filed.';
  const NO_SHOWS = 'No shows yet. Create one, then import the card.';
  // [the first answer, what it is, the empty texts once it has come]
  const cases: Array<[string, 'list' | 'failure', unknown, string[]]> = [
    ['no events', 'list', [], [ALL_FILED, NO_SHOWS]],
    ['an event whose drive is away', 'list', [away], []],
    ['a failure', 'failure', 'Could not read events.json (os error 13)', [ALL_FILED, NO_SHOWS]],
  ];
  for (const [name, kind, answer, after] of cases) {
    let answerFirst!: () => void;
    const first = new Promise((resolve, reject) => {
      answerFirst = () => (kind === 'list' ? resolve(answer) : reject(answer));
    });
    let calls = 0;
    const app = await harness.open({ ready: 'main.home', answers: { list_events: () => (++calls === 1 ? first : answer) } });
    await within(app, async () => {
      const { page } = app;
      // Drawn, with the first listing still on its way.
      await page.locator('.dash-split .event-panel h2').first().waitFor();
      await app.bridge.waitForCalls('recognition_sharing');
      const empties = () => page.locator('.empty').allTextContents();
      assert.deepEqual(await empties(), [], `${name}: before the answer`);
      answerFirst();
      await eventually(async () => (await page.locator('.event-card, .empty, .banner').count()) > 0, `${name}: the answer shown`);
      await app.settle();
      assert.deepEqual(await empties(), after, `${name}: once answered`);
      assert.equal(calls, 1, name);
    });
  }
});

test('cards show the filed meter, placements, start list, watch and date chips and six recent numbers', async () => {
  const events = [
    anEvent('1', { photoCount: 3, unsortedCount: 1, autoCount: 3, folderCount: 2, roster: ['17', '42', '103'], rosterFiled: 2 }),
    anEvent('2', {
      photoCount: 10,
      unsortedCount: 5,
      autoCount: 3,
      manualCount: 2,
      watchPath: 'D:\\DCIM',
      lastImportedAt: '2026-08-01T11:30:00Z',
      recent: ['8', '7', '6', '5', '4', '3', '2', '1'],
    }),
    anEvent('3', { photoCount: 4, unsortedCount: 0, manualCount: 4, createdAt: '', watchPath: '   ' }),
    anEvent('4', { photoCount: 6, unsortedCount: 5, createdAt: 'not a date' }),
  ];
  const app = await harness.open({ answers: { list_events: events } });
  await within(app, async () => {
    const { page } = app;
    await page.locator('.event-card').first().waitFor();
    const shown = await cards(app);
    assert.deepEqual(
      shown.map((card) => [card.meter, card.meterLabel, card.lines]),
      [
        ['67%', ['2 of 3 filed', '2 folders'], ['2 of 3 numbers have photos', '3 auto']],
        ['50%', ['5 of 10 filed', '0 folders'], ['No start list', '3 auto \u00b7 2 by hand']],
        ['100%', ['4 of 4 filed', '0 folders'], ['No start list', '4 by hand']],
        ['17%', ['1 of 6 filed', '0 folders'], ['No start list']],
      ],
    );
    assert.deepEqual(shown[1]!.chips, [
      'pill watch:Watching',
      'pill warn:Needs a look',
      'pill:Started 30 Jul 2026',
      'pill:Imported 1 Aug 2026',
      'pill:8',
      'pill:7',
      'pill:6',
      'pill:5',
      'pill:4',
      'pill:3',
    ]);
    assert.deepEqual(shown[2]!.chips, ['pill:Started'], 'a blank watch path is not watching; no date gives "Started"');
    assert.deepEqual(shown[3]!.chips, ['pill warn:Needs a look', 'pill:Started not a date']);

    // Two events with 5 unsorted each keep the order the list gave them.
    assert.deepEqual(
      await page.locator('.attention-row strong').allTextContents(),
      ['Event 2', 'Event 4', 'Event 1'],
    );
    assert.deepEqual(await tiles(app), [
      ['4', 'Events', 'stat'],
      ['23', 'Photos', 'stat'],
      ['12', 'Filed', 'stat'],
      ['11', 'Still unsorted', 'stat warn'],
      ['1', 'Watching', 'stat'],
    ]);
    app.expectNoErrors();
  });
});

test('dates follow the browser locale', async () => {
  const app = await harness.open({ locale: 'en-US', answers: { list_events: [anEvent('1')] } });
  await within(app, async () => {
    await app.page.locator('.event-card').waitFor();
    assert.deepEqual((await cards(app))[0]!.chips, ['pill:Started Jul 30, 2026']);
  });
});

test('"Create event" waits for a name and a folder; a cancelled Browse keeps the typed folder', async () => {
  const app = await harness.open({ answers: { 'dialog.open': null } });
  await within(app, async () => {
    const { page, bridge } = app;
    const create = page.getByRole('button', { name: 'Create event' });
    await page.locator('#event-name').waitFor();
    assert.equal(await create.isDisabled(), true);

    await page.fill('#event-name', '   ');
    await page.fill('#event-folder', '/home/me/Events');
    assert.equal(await create.isDisabled(), true, 'a name of blanks is no name');
    await page.fill('#event-name', 'Summer Classic');
    assert.equal(await create.isDisabled(), false);
    await page.fill('#event-folder', ' \t');
    assert.equal(await create.isDisabled(), true, 'a folder of blanks is no folder');
    await page.fill('#event-folder', '/home/me/Typed');

    await page.getByRole('button', { name: 'Browse' }).click();
    await bridge.waitForCalls('dialog.open');
    await app.settle();
    assert.deepEqual(bridge.callsOf('dialog.open'), [
      { directory: true, multiple: false, title: 'Choose where to save the event', filters: [] },
    ]);
    assert.equal(await page.inputValue('#event-folder'), '/home/me/Typed');

    bridge.answer('dialog.open', '/home/me/Picked');
    await page.getByRole('button', { name: 'Browse' }).click();
    await bridge.waitForCalls('dialog.open', 2);
    await eventually(async () => (await page.inputValue('#event-folder')) === '/home/me/Picked');
    assert.equal(bridge.count('create_event'), 0);
    app.expectNoErrors();
  });
});

test('creating sends the texts as typed, stays disabled while it runs and opens the new event', async () => {
  const created = anEvent('9', { name: 'Summer Classic' });
  const app = await harness.open({ answers: { get_event: created } });
  await within(app, async () => {
    const { page, bridge } = app;
    await page.fill('#event-name', '  Summer Classic ');
    await page.fill('#event-folder', ' /home/me/Events ');
    const gate = bridge.hold('create_event');
    await page.getByRole('button', { name: 'Create event' }).click();
    assert.deepEqual((await gate.called).args, { name: '  Summer Classic ', parent: ' /home/me/Events ' });
    await app.settle();
    assert.equal(await page.getByRole('button', { name: 'Create event' }).isDisabled(), true);
    gate.resolve(created);
    await page.locator('.workspace').waitFor();
    await bridge.waitForCalls('get_event');
    assert.deepEqual(bridge.callsOf('get_event')[0], { eventId: created.id });
    app.expectNoErrors();
  });
});

test('failures of listing and creating show under the head; the form stays usable', async () => {
  const app = await harness.open({
    answers: {
      list_events: () => fail('Could not read events.json (os error 13)'),
      create_event: () => fail('Choose a folder for the event.'),
    },
  });
  await within(app, async () => {
    const { page, bridge } = app;
    const banner = page.locator('p.banner.error');
    await banner.waitFor();
    assert.equal(await banner.textContent(), 'Could not read events.json (os error 13)');
    assert.equal(await page.locator('.event-board .empty').count(), 1);

    await page.fill('#event-name', 'Gala');
    await page.fill('#event-folder', '/nowhere');
    await page.getByRole('button', { name: 'Create event' }).click();
    await bridge.waitForCalls('create_event');
    await eventually(async () => (await banner.textContent()) === 'Choose a folder for the event.');
    assert.equal(await page.getByRole('button', { name: 'Create event' }).isDisabled(), false);
    assert.equal(await page.locator('main.home').count(), 1);
    assert.equal(bridge.count('record_frontend_crash'), 0);
  });
});

test('the sharing switch shows the stored choice and saves each change; failures follow their rules', async () => {
  const app = await harness.open({ answers: { recognition_sharing: true, set_recognition_sharing: null } });
  await within(app, async () => {
    const { page, bridge } = app;
    const box = page.locator('.share-panel input[type="checkbox"]');
    await eventually(() => page.locator('.share-panel input').isChecked());
    assert.equal(await page.locator('.share-panel h2').textContent(), 'Help improve Corvanta');
    assert.equal(await page.locator('.share-panel label.remember').textContent(), 'Send recognition scores');
    await box.click();
    await bridge.waitForCalls('set_recognition_sharing');
    assert.deepEqual(bridge.callsOf('set_recognition_sharing'), [{ enabled: false }]);
    assert.equal(await box.isChecked(), false);

    // A failed save is not caught here: it becomes a front-end crash report, and
    // the box keeps the new value.
    bridge.fail('set_recognition_sharing', 'Could not write recognition.json');
    await box.click();
    await bridge.waitForCalls('record_frontend_crash');
    assert.equal(await box.isChecked(), true);
  });

  const unreadable = await harness.open({ answers: { recognition_sharing: () => fail('unreadable') } });
  await within(unreadable, async () => {
    await unreadable.bridge.waitForCalls('recognition_sharing');
    await unreadable.settle();
    assert.equal(await unreadable.page.locator('.share-panel input').isChecked(), false);
    assert.equal(unreadable.bridge.count('record_frontend_crash'), 0, 'a failed read is ignored');
    assert.equal(await unreadable.page.locator('.banner').count(), 0);
  });
});

test('in the browser preview "Save in" starts with "Events"', async () => {
  const app = await harness.open({ shell: false });
  await within(app, async () => {
    await app.page.locator('#event-folder').waitFor();
    assert.equal(await app.page.inputValue('#event-folder'), 'Events');
  });
});
