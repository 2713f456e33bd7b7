import { useCallback, useEffect, useState } from 'react';
import { getBackend } from '../backend';
import type { CrashReport } from '../backend';
import type { UnmadeFiling } from '../backend';
import { FinishingNote, UnmadeFilingsNotice } from '../dialogs/ClosingDialogs';
import { CrashDialog } from '../dialogs/CrashDialog';
import { Dashboard } from '../screens/Dashboard';
import { EventWorkspace } from '../screens/EventWorkspace';
import { installCloseHandler, takeUnmadeFilings } from './closing';
import { installCrashListeners } from './crashListeners';

/**
 * The root of the page. It holds the id of the open event (the only navigation
 * state) and the crash report being shown, and installs the application-wide
 * crash listeners for as long as it is mounted, and the close handler.
 *
 * The Dashboard shows while no event is open, the workspace while one is; each
 * change of screen mounts the new screen afresh.
 */
export function AppRoot() {
  const [eventId, setEventId] = useState<string | null>(null);
  const [report, setReport] = useState<CrashReport | null>(null);

  // The first report shown stays until its dialog is closed.
  const hold = useCallback((next: CrashReport) => setReport((held) => held ?? next), []);

  useEffect(() => installCrashListeners(window, getBackend(), hold), [hold]);

  // The window's close waits for the filings on their way; those the last run
  // could not make are told once.
  const [unmade, setUnmade] = useState<UnmadeFiling[]>([]);
  useEffect(() => {
    installCloseHandler();
    let shown = true;
    void takeUnmadeFilings().then((filings) => {
      if (shown) setUnmade(filings);
    });
    return () => {
      shown = false;
    };
  }, []);

  const goHome = useCallback(() => setEventId(null), []);

  return (
    <>
      {eventId === null ? (
        <Dashboard onOpen={setEventId} />
      ) : (
        <EventWorkspace key={eventId} eventId={eventId} onHome={goHome} />
      )}
      {report && <CrashDialog report={report} onClose={() => setReport(null)} />}
      {unmade.length > 0 && <UnmadeFilingsNotice filings={unmade} onClose={() => setUnmade([])} />}
      <FinishingNote />
    </>
  );
}
