// What the Dashboard computes from the list of events: the totals, the events
// that need a look, each card's figures and the dates it shows.
import type { EventSummary } from '../backend';
import { trimUnicode } from '../lib/numbers';

export interface DashboardTotals {
  events: number;
  photos: number;
  unsorted: number;
  filed: number;
  watching: number;
}

/** True when the event watches a folder (its path is not blank). */
export function isWatching(event: Pick<EventSummary, 'watchPath'>): boolean {
  return trimUnicode(event.watchPath ?? '') !== '';
}

/** Photos filed: all photos minus the unsorted ones, never below 0. */
export function filedCount(photoCount: number, unsortedCount: number): number {
  return Math.max(0, photoCount - unsortedCount);
}

export function dashboardTotals(events: readonly EventSummary[]): DashboardTotals {
  let photos = 0;
  let unsorted = 0;
  let watching = 0;
  for (const event of events) {
    photos += event.photoCount;
    unsorted += event.unsortedCount;
    if (isWatching(event)) watching += 1;
  }
  return { events: events.length, photos, unsorted, filed: filedCount(photos, unsorted), watching };
}

/**
 * What the Dashboard says of the events whose drive is not connected (their
 * figures are not in the totals); null when every event's folder is there.
 */
export function awaySummary(events: readonly Pick<EventSummary, 'name' | 'folderMissing'>[]): string | null {
  const away = events.filter((event) => event.folderMissing === true);
  if (away.length === 0) return null;
  if (away.length === 1) return `${away[0]!.name} is not counted: its drive is not connected.`;
  return `${away.length} events are not counted: their drives are not connected.`;
}

/** The events whose drive is not connected, in the list's order: what they hold is not known. */
export function awayEvents(events: readonly EventSummary[]): EventSummary[] {
  return events.filter((event) => event.folderMissing === true);
}

/** The events with unsorted photos, most unsorted first; ties keep the list's order. */
export function needsALook(events: readonly EventSummary[]): EventSummary[] {
  // Array.prototype.sort is stable.
  return events.filter((event) => event.folderMissing !== true && event.unsortedCount > 0).sort((a, b) => b.unsortedCount - a.unsortedCount);
}

/** A share as a whole percentage, halves rounded up; 0 when there is no whole. */
export function percentOf(part: number, whole: number): number {
  if (whole <= 0) return 0;
  return Math.floor((part * 100) / whole + 0.5);
}

/** The filed share of an event's photos, for its card's meter. */
export function meterPercent(event: Pick<EventSummary, 'photoCount' | 'unsortedCount'>): number {
  return percentOf(filedCount(event.photoCount, event.unsortedCount), event.photoCount);
}

/** "{n} folder" or "{n} folders". */
export function folderLabel(count: number): string {
  return `${count} ${count === 1 ? 'folder' : 'folders'}`;
}

/** The start-list line of a card. */
export function rosterLine(event: Pick<EventSummary, 'roster' | 'rosterFiled'>): string {
  const roster = event.roster ?? [];
  return roster.length === 0 ? 'No start list' : `${event.rosterFiled} of ${roster.length} numbers have photos`;
}

/** "{a} auto · {m} by hand", leaving out a zero part; null when both are 0. */
export function placementLine(event: Pick<EventSummary, 'autoCount' | 'manualCount'>): string | null {
  const parts: string[] = [];
  if (event.autoCount > 0) parts.push(`${event.autoCount} auto`);
  if (event.manualCount > 0) parts.push(`${event.manualCount} by hand`);
  return parts.length === 0 ? null : parts.join(' \u00b7 ');
}

/** How many recent numbers a card shows as chips. */
export const RECENT_CHIPS = 6;

/**
 * A date in the user's locale: numeric day, short month, numeric year. A text
 * that does not read as a date is returned unchanged.
 */
export function formatDate(text: string, locale?: string): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }).format(new Date(time));
}
