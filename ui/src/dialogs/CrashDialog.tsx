import { useState } from 'react';
import { getBackend } from '../backend';
import type { CrashReport } from '../backend';
import { errorText } from '../lib/errorText';
import { ModalDialog } from './ModalDialog';

export const NOTE_LIMIT = 1000;

export interface CrashDialogProps {
  report: CrashReport;
  /** Called after the report was sent or discarded. */
  onClose: () => void;
}

/** Offers to send a pending crash report with a note, or to discard it. */
export function CrashDialog({ report, onClose }: CrashDialogProps) {
  const [note, setNote] = useState(() => (report.note ?? '').slice(0, NOTE_LIMIT));
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const send = () => {
    setSending(true);
    setError(null);
    getBackend()
      .sendCrash(note)
      .then(onClose, (failure: unknown) => {
        setError(errorText(failure));
        setSending(false);
      });
  };

  const discard = () => {
    setSending(true);
    getBackend()
      .discardCrash()
      .catch(() => {})
      .then(onClose);
  };

  return (
    <ModalDialog
      titleId="crash-title"
      title="Corvanta ran into a problem"
      backdropClass="crash-backdrop"
      actions={
        <>
          <button type="button" disabled={sending} onClick={discard}>
            Don't send
          </button>
          <button type="button" className="primary" disabled={sending} onClick={send}>
            Send report
          </button>
        </>
      }
    >
      <p>
        Send this report so we can fix it. It includes the error, the app version, and the last actions. It does not
        include photos.
      </p>
      {report.message !== '' && <p className="banner error">{report.message}</p>}
      {report.breadcrumbs.length > 0 && <p className="quiet">Last actions: {report.breadcrumbs.join(', ')}</p>}
      <label htmlFor="crash-note">Add a note (optional)</label>
      <textarea
        id="crash-note"
        className="crash-note"
        maxLength={NOTE_LIMIT}
        value={note}
        onChange={(event) => setNote(event.target.value.slice(0, NOTE_LIMIT))}
      />
      {error !== null && <p className="banner error">{error}</p>}
    </ModalDialog>
  );
}
