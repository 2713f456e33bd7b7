import { useEffect, useState } from 'react';
import { useBackend } from '../backend';
import type { EventSummary } from '../backend';
import { TopBar } from '../components/TopBar';
import { errorText } from '../lib/errorText';

export interface EventWorkspaceProps {
  /** The id of the open event. */
  eventId: string;
  /** Goes back to the Dashboard. */
  onHome: () => void;
}

/**
 * The screen of one open event. For now it loads the event and shows its name;
 * the sidebar, toolbar, filters, grid and review come with the full workspace.
 */
export function EventWorkspace({ eventId, onHome }: EventWorkspaceProps) {
  const backend = useBackend();
  const [event, setEvent] = useState<EventSummary | null>(null);
  const [banner, setBanner] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    backend.getEvent(eventId).then(
      (summary) => live && setEvent(summary),
      (failure: unknown) => live && setBanner(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, [backend, eventId]);

  return (
    <div className="app-shell">
      <TopBar onHome={onHome} title={event?.name} />
      <div className="workspace">
        <aside className="sidebar" />
        <section className="stage">
          {banner !== null && <p className="banner">{banner}</p>}
          <p className="empty">Opening Unsorted.</p>
        </section>
      </div>
    </div>
  );
}
