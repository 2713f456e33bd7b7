// The pieces of the Dashboard: the stat tiles, the event cards and the
// recognition-sharing switch.
import { useEffect, useState } from 'react';
import { useBackend } from '../backend';
import type { EventSummary } from '../backend';
import {
  RECENT_CHIPS,
  filedCount,
  folderLabel,
  formatDate,
  isWatching,
  meterPercent,
  placementLine,
  rosterLine,
} from './DashboardModel';

export interface StatTileProps {
  value: number;
  label: string;
  /** Draws the value in the warning style. */
  warn?: boolean;
}

export function StatTile({ value, label, warn = false }: StatTileProps) {
  return (
    <article className={warn ? 'stat warn' : 'stat'}>
      <strong>{value}</strong>
      <span>{label}</span>
    </article>
  );
}

export interface EventCardProps {
  event: EventSummary;
  onOpen: (eventId: string) => void;
}

/** One event of "All events"; a click anywhere opens it. */
export function EventCard({ event, onOpen }: EventCardProps) {
  if (event.folderMissing === true) return <AwayEventCard event={event} onOpen={onOpen} />;
  const filed = filedCount(event.photoCount, event.unsortedCount);
  const placement = placementLine(event);
  const recent = (event.recent ?? []).slice(0, RECENT_CHIPS);
  return (
    <button type="button" className="event-card" onClick={() => onOpen(event.id)}>
      <span className="event-card-top">
        <strong>{event.name}</strong>
        <span className="counts">{event.unsortedCount} unsorted</span>
      </span>
      <span className="event-path" title={event.root}>
        {event.root}
      </span>
      <span className="meter" aria-hidden="true">
        <span style={{ width: `${meterPercent(event)}%` }} />
      </span>
      <span className="meter-label">
        <span className="quiet">
          {filed} of {event.photoCount} filed
        </span>
        <span className="quiet">{folderLabel(event.folderCount)}</span>
      </span>
      <span className="quiet">{rosterLine(event)}</span>
      {placement !== null && <span className="quiet">{placement}</span>}
      <span className="chip-row">
        {isWatching(event) && <span className="pill watch">Watching</span>}
        {event.unsortedCount > 0 && <span className="pill warn">Needs a look</span>}
        <span className="pill">{event.createdAt ? `Started ${formatDate(event.createdAt)}` : 'Started'}</span>
        {event.lastImportedAt ? <span className="pill">Imported {formatDate(event.lastImportedAt)}</span> : null}
        {recent.map((number, index) => (
          <span key={`${index}-${number}`} className="pill">
            {number}
          </span>
        ))}
      </span>
    </button>
  );
}

/**
 * The card of an event whose folder cannot be found: its figures are not known,
 * so it says that the drive is not connected instead of showing them.
 */
function AwayEventCard({ event, onOpen }: EventCardProps) {
  return (
    <button type="button" className="event-card away" onClick={() => onOpen(event.id)}>
      <span className="event-card-top">
        <strong>{event.name}</strong>
        <span className="counts">Drive not connected</span>
      </span>
      <span className="event-path" title={event.root}>
        {event.root}
      </span>
      <span className="drive-away-line">
        The folder {event.root} cannot be found. Connect the drive that holds it to see this event.
      </span>
      <span className="chip-row">
        <span className="pill">{event.createdAt ? `Started ${formatDate(event.createdAt)}` : 'Started'}</span>
      </span>
    </button>
  );
}

/** The recognition-sharing switch. */
export function SharingPanel() {
  const backend = useBackend();
  const [on, setOn] = useState(false);

  useEffect(() => {
    let live = true;
    backend.recognitionSharing().then(
      (answer) => {
        if (live) setOn(answer === true);
      },
      // The box stays off when the setting cannot be read.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [backend]);

  const change = (next: boolean) => {
    setOn(next);
    // A failure is not caught here: it becomes a front-end crash report.
    void backend.setRecognitionSharing(next);
  };

  return (
    <section className="event-panel share-panel">
      <h2>Help improve Corvanta</h2>
      <label className="remember">
        <input type="checkbox" checked={on} onChange={(e) => change(e.target.checked)} />
        Send recognition scores
      </label>
      <p className="quiet">
        Corvanta can send scores and what you did with a photo (kept, rejected, or filed to a different number) to
        improve blur, exposure, and number reading. Photos are not included.
      </p>
    </section>
  );
}
