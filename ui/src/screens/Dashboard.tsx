import { useEffect, useState } from 'react';
import { useBackend } from '../backend';
import type { EventSummary } from '../backend';
import { TopBar } from '../components/TopBar';
import { errorText } from '../lib/errorText';

export interface DashboardProps {
  /** Opens the event with this id in the workspace. */
  onOpen: (eventId: string) => void;
}

/**
 * The home screen. For now it lists the events and opens one; the totals, the
 * "Needs a look" list, the event cards, "New event" and the sharing switch come
 * with the full Dashboard.
 */
export function Dashboard({ onOpen }: DashboardProps) {
  const backend = useBackend();
  const [events, setEvents] = useState<EventSummary[]>([]);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    backend.listEvents().then(
      (list) => live && setEvents(list),
      (failure: unknown) => live && setError(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, [backend]);

  return (
    <div className="app-shell">
      <TopBar />
      <main className="home">
        <div className="dash-head">
          <p className="eyebrow">Dashboard</p>
          <h1>Events</h1>
        </div>
        {error !== null && <p className="banner error">{error}</p>}
        <section className="event-board">
          <h2>All events</h2>
          {events.length === 0 ? (
            <p className="empty">No shows yet. Create one, then import the card.</p>
          ) : (
            <div className="event-cards">
              {events.map((event) => (
                <button key={event.id} type="button" className="event-card" onClick={() => onOpen(event.id)}>
                  <div className="event-card-top">
                    <strong>{event.name}</strong>
                  </div>
                  <span className="event-path">{event.root}</span>
                </button>
              ))}
            </div>
          )}
        </section>
      </main>
    </div>
  );
}
