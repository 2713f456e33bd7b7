import { useEffect, useSyncExternalStore } from 'react';
import type { UnmadeFiling } from '../backend';
import { finishingSnapshot, finishingText, subscribeFinishing, unmadeLine } from '../app/closing';
import { ModalDialog } from './ModalDialog';

/**
 * Shown over everything once the window has been asked to close, while the page
 * finishes the filings it has sent or queued. Keys do nothing meanwhile: nothing
 * new is typed into a page that is closing.
 */
export function FinishingNote() {
  const finishing = useSyncExternalStore(subscribeFinishing, finishingSnapshot);

  useEffect(() => {
    if (!finishing.closing) return;
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', swallow, true);
    return () => window.removeEventListener('keydown', swallow, true);
  }, [finishing.closing]);

  if (!finishing.closing) return null;
  return (
    <div className="modal-backdrop closing-backdrop" role="presentation">
      <div className="modal closing-note" role="status">
        <h2>{finishingText(finishing.filings)}</h2>
        <p>Corvanta closes when this is done.</p>
      </div>
    </div>
  );
}

export interface UnmadeFilingsNoticeProps {
  filings: UnmadeFiling[];
  /** The sentence above the list; by default what a start tells. */
  lead?: string;
  /** Why they were not filed, one paragraph each, under the list. */
  reasons?: string[];
  onClose: () => void;
}

const UNMADE_AT_START =
  'Corvanta closed or stopped before it could file these photos as typed. They are where they were before:';

/**
 * The typed filings that were not made: at start, those that the last run (or
 * the page before a reload) could not make; in the workspace, those whose
 * failure could not be shown when it came (the event's drive was away).
 */
export function UnmadeFilingsNotice({ filings, lead = UNMADE_AT_START, reasons = [], onClose }: UnmadeFilingsNoticeProps) {
  return (
    <ModalDialog
      titleId="unmade-title"
      title="Some numbers were not filed"
      actions={
        <button type="button" className="primary" onClick={onClose}>
          OK
        </button>
      }
    >
      <p>{lead}</p>
      <ul className="unmade-filings">
        {filings.map((filing, index) => (
          <li key={index}>{unmadeLine(filing)}</li>
        ))}
      </ul>
      {reasons.map((reason) => (
        <p key={reason} className="quiet">
          {reason}
        </p>
      ))}
    </ModalDialog>
  );
}
