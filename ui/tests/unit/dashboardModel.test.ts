import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { EventSummary } from '../../src/backend/types';
import { sampleEvent } from '../samples';
import {
  awayEvents,
  dashboardTotals,
  formatDate,
  meterPercent,
  needsALook,
  percentOf,
  placementLine,
  rosterLine,
} from '../../src/screens/DashboardModel';

function anEvent(id: string, fields: Partial<EventSummary> = {}): EventSummary {
  return sampleEvent({ id, name: `Event ${id}`, root: `/events/${id}`, ...fields });
}

test('totals add up the events, filed never below 0, watching only non-blank paths', () => {
  assert.deepEqual(dashboardTotals([]), { events: 0, photos: 0, unsorted: 0, filed: 0, watching: 0 });
  const events = [
    anEvent('a', { photoCount: 12, unsortedCount: 12, watchPath: '/card' }),
    anEvent('b', { photoCount: 3, unsortedCount: 1, watchPath: ' \t ' }),
    // A summary whose counts disagree must not make the total go negative.
    anEvent('c', { photoCount: 0, unsortedCount: 20, watchPath: '\u00a0/cam\u00a0' }),
  ];
  assert.deepEqual(dashboardTotals(events), { events: 3, photos: 15, unsorted: 33, filed: 0, watching: 2 });
  assert.deepEqual(dashboardTotals(events.slice(0, 2)), { events: 2, photos: 15, unsorted: 13, filed: 2, watching: 1 });
});

test('needs a look lists events with unsorted photos, most first, ties in list order', () => {
  const events = [
    anEvent('none'),
    anEvent('five-a', { unsortedCount: 5 }),
    anEvent('nine', { unsortedCount: 9 }),
    anEvent('five-b', { unsortedCount: 5 }),
    anEvent('one', { unsortedCount: 1 }),
  ];
  assert.deepEqual(
    needsALook(events).map((event) => event.id),
    ['nine', 'five-a', 'five-b', 'one'],
  );
  assert.deepEqual(needsALook([anEvent('none')]), []);
});

test('an event whose drive is away is listed as away, never by counts it cannot know', () => {
  const events = [
    anEvent('gone-a', { folderMissing: true }),
    anEvent('here', { unsortedCount: 2 }),
    // Figures of an away event are not what its drive holds now.
    anEvent('gone-b', { folderMissing: true, unsortedCount: 7 }),
    anEvent('filed', { folderMissing: false }),
  ];
  assert.deepEqual(needsALook(events).map((event) => event.id), ['here']);
  assert.deepEqual(awayEvents(events).map((event) => event.id), ['gone-a', 'gone-b']);
  assert.deepEqual(awayEvents([anEvent('filed')]), []);
});

test('the meter is the filed share in whole per cent, halves rounded up', () => {
  const cases: Array<[number, number, number]> = [
    // [photoCount, unsortedCount, percent]
    [3, 1, 67],
    [12, 12, 0],
    [0, 0, 0],
    [8, 7, 13], // 12.5 rounds up
    [8, 1, 88], // 87.5 rounds up
    [200, 199, 1], // 0.5 rounds up
    [3, 2, 33],
    [5, 0, 100],
    [2, 5, 0], // more unsorted than photos: nothing filed
  ];
  for (const [photoCount, unsortedCount, percent] of cases) {
    assert.equal(meterPercent({ photoCount, unsortedCount }), percent, `${photoCount} photos, ${unsortedCount} unsorted`);
  }
  assert.equal(percentOf(1, 0), 0);
});

test('the card lines for placements and the start list', () => {
  const placements: Array<[number, number, string | null]> = [
    [0, 0, null],
    [3, 0, '3 auto'],
    [0, 2, '2 by hand'],
    [3, 2, '3 auto \u00b7 2 by hand'],
  ];
  for (const [autoCount, manualCount, line] of placements) {
    assert.equal(placementLine({ autoCount, manualCount }), line);
  }
  assert.equal(rosterLine({ roster: [], rosterFiled: 0 }), 'No start list');
  assert.equal(rosterLine({ roster: undefined as unknown as string[], rosterFiled: 0 }), 'No start list');
  assert.equal(rosterLine({ roster: ['17', '42', '103'], rosterFiled: 2 }), '2 of 3 numbers have photos');
});

test('formatDate shows day, short month and year in the locale; other texts unchanged', () => {
  assert.equal(formatDate('2026-07-30T09:00:00Z', 'en-GB'), '30 Jul 2026');
  assert.equal(formatDate('2026-07-30T09:00:00Z', 'en-US'), 'Jul 30, 2026');
  assert.equal(formatDate('2026-12-01T12:00:00.123456Z', 'de-DE'), '1. Dez. 2026');
  assert.equal(formatDate('yesterday', 'en-GB'), 'yesterday');
  assert.equal(formatDate('2026:08:01 12:00:00', 'en-GB'), '2026:08:01 12:00:00');
});
