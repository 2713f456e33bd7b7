import { useEffect, useMemo, useState } from 'react';
import type { FormEvent } from 'react';
import { inDesktopShell, useBackend } from '../backend';
import type { EventSummary } from '../backend';
import { TopBar } from '../components/TopBar';
import { errorText } from '../lib/errorText';
import { trimUnicode } from '../lib/numbers';
import { EventCard, SharingPanel, StatTile } from './DashboardCards';
import { awayEvents, awaySummary, dashboardTotals, needsALook } from './DashboardModel';
import '../styles/dashboard.css';

export interface DashboardProps {
  /** Opens the event with this id in the workspace. */
  onOpen: (eventId: string) => void;
}

/**
 * How often the Dashboard reads the events again, so that a drive pulled or
 * plugged while it is shown is seen as the workspace sees it. The back end
 * answers from figures it remembers for each catalog file that has not
 * changed, so a read costs a look at each event's files.
 */
export const EVENTS_RECHECK_MS = 2000;

/**
 * The home screen: every event with its progress, the totals over all events,
 * the events with unsorted photos or whose drive is not connected, a new event
 * and the sharing switch. It loads the events each time it is shown and reads
 * them again while it is shown, so an event whose drive goes or comes back
 * shows that by itself.
 */
export function Dashboard({ onOpen }: DashboardProps) {
  const backend = useBackend();
  const [events, setEvents] = useState<EventSummary[]>([]);
  // Until the first answer nothing is known of the events: no empty text says
  // that none waits or that there are none.
  const [answered, setAnswered] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    let reading = false;
    const read = (first: boolean) => {
      // A read still waiting for its answer makes the next one skip its turn.
      if (reading) return;
      reading = true;
      backend.listEvents().then(
        (list) => {
          reading = false;
          if (!live) return;
          setAnswered(true);
          if (first) setEvents(Array.isArray(list) ? list : []);
          else if (Array.isArray(list)) setEvents((before) => (sameEvents(before, list) ? before : list));
        },
        (failure: unknown) => {
          reading = false;
          // The first load shows its failure; a later one leaves the list as it was.
          if (!live || !first) return;
          setAnswered(true);
          setError(errorText(failure));
        },
      );
    };
    read(true);
    const timer = setInterval(() => read(false), EVENTS_RECHECK_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [backend]);

  const totals = useMemo(() => dashboardTotals(events), [events]);
  const waiting = useMemo(() => needsALook(events), [events]);
  const away = useMemo(() => awaySummary(events), [events]);
  const unreachable = useMemo(() => awayEvents(events), [events]);

  return (
    <div className="app-shell">
      <TopBar />
      <main className="home">
        <div className="dash-head">
          <p className="eyebrow">Dashboard</p>
          <h1>Events</h1>
        </div>
        {error !== null && <p className="banner error">{error}</p>}
        <section className="stat-row" aria-label="Totals">
          <StatTile value={totals.events} label={totals.events === 1 ? 'Event' : 'Events'} />
          <StatTile value={totals.photos} label="Photos" />
          <StatTile value={totals.filed} label="Filed" />
          <StatTile value={totals.unsorted} label="Still unsorted" warn={totals.unsorted > 0} />
          <StatTile value={totals.watching} label="Watching" />
        </section>
        {away !== null && <p className="banner drive-away-summary">{away}</p>}
        <div className="dash-split">
          <section className="event-panel">
            <h2>Needs a look</h2>
            {!answered ? null : waiting.length === 0 && unreachable.length === 0 ? (
              <p className="empty">Nothing waiting. Every photo is filed.</p>
            ) : (
              <div className="attention-list">
                {waiting.map((event) => (
                  <button key={event.id} type="button" className="attention-row" onClick={() => onOpen(event.id)}>
                    <span>
                      <strong>{event.name}</strong>
                      <small>{event.root}</small>
                    </span>
                    <span className="counts">{event.unsortedCount} unsorted</span>
                  </button>
                ))}
                {/* What an event holds is not known while its drive is away: it may wait too. */}
                {unreachable.map((event) => (
                  <button key={event.id} type="button" className="attention-row away" onClick={() => onOpen(event.id)}>
                    <span>
                      <strong>{event.name}</strong>
                      <small>{event.root}</small>
                    </span>
                    <span className="counts">Drive not connected</span>
                  </button>
                ))}
              </div>
            )}
          </section>
          <div className="dash-side">
            <SharingPanel />
            <NewEventPanel
              onCreated={onOpen}
              onError={setError}
            />
          </div>
        </div>
        <section className="event-board">
          <h2>All events</h2>
          {!answered ? null : events.length === 0 ? (
            <p className="empty">No shows yet. Create one, then import the card.</p>
          ) : (
            <div className="event-cards">
              {events.map((event) => (
                <EventCard key={event.id} event={event} onOpen={onOpen} />
              ))}
            </div>
          )}
        </section>
      </main>
    </div>
  );
}

interface NewEventPanelProps {
  onCreated: (eventId: string) => void;
  /** Sets (a text) or clears (null) the Dashboard's error line. */
  onError: (text: string | null) => void;
}

/** "New event": a name and the folder to save it in. */
function NewEventPanel({ onCreated, onError }: NewEventPanelProps) {
  const backend = useBackend();
  const [name, setName] = useState('');
  const [folder, setFolder] = useState(inDesktopShell ? '' : 'Events');
  const [busy, setBusy] = useState(false);
  const live = useLiveFlag();

  const browse = async () => {
    // A failure of the picker is not caught here: it becomes a front-end crash report.
    const chosen = await backend.pickDirectory();
    if (chosen !== null && live.current) setFolder(chosen);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || trimUnicode(name) === '' || trimUnicode(folder) === '') return;
    setBusy(true);
    onError(null);
    try {
      const created = await backend.createEvent(name, folder);
      if (live.current) onCreated(created.id);
    } catch (failure) {
      if (live.current) onError(errorText(failure));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const blocked = busy || trimUnicode(name) === '' || trimUnicode(folder) === '';
  return (
    <section className="event-panel">
      <h2>New event</h2>
      <form className="create-form" onSubmit={(e) => void submit(e)}>
        <label htmlFor="event-name">Event name</label>
        <input
          id="event-name"
          type="text"
          placeholder="Summer Classic 2026"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <label htmlFor="event-folder">Save in</label>
        <div className="key-row">
          <input
            id="event-folder"
            type="text"
            placeholder="Choose a folder"
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
          />
          <button type="button" onClick={() => void browse()}>
            Browse
          </button>
        </div>
        <p className="quiet">The photos stay in the folder you choose. Corvanta reads them on this computer.</p>
        <button type="submit" className="primary" disabled={blocked}>
          Create event
        </button>
      </form>
    </section>
  );
}

/** A ref that is true while the component is mounted. */
function useLiveFlag() {
  const [flag] = useState(() => ({ current: true }));
  useEffect(() => {
    flag.current = true;
    return () => {
      flag.current = false;
    };
  }, [flag]);
  return flag;
}

/** Whether two answers of `listEvents` say the same, so the screen need not be drawn again. */
function sameEvents(a: readonly EventSummary[], b: readonly EventSummary[]): boolean {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}
