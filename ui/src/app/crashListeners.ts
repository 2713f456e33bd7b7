import type { Backend, CrashReport } from '../backend';
import { GENERIC_FAILURE } from '../lib/errorText';

/** How often the page asks for a pending crash report. */
export const PENDING_POLL_MS = 4000;

/**
 * Failures carrying this text come from sending a crash report that stayed on
 * disk; they are never recorded as reports of their own.
 */
export const KEPT_REPORT_MARK = 'still on this computer';

/**
 * The text with every lone UTF-16 surrogate (half of a character, left where a
 * text was cut in the middle of an emoji) replaced by U+FFFD. The bridge
 * carries a lone surrogate as an escape that names no character, and a report
 * holding one would be refused.
 */
export function wellFormed(text: string): string {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdfff) continue;
    if (unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i += 1;
        continue;
      }
    }
    out += text.slice(from, i) + '\ufffd';
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

export interface CrashRecord {
  message: string;
  stack: string;
}

/** What to record for a window "error" event, or null to record nothing. */
export function crashOfErrorEvent(event: { error?: unknown; message?: unknown }): CrashRecord | null {
  // Events without an error object (a script of another origin, the resize
  // observer's loop notice) tell nothing to act on.
  if (event.error === undefined || event.error === null) return null;
  const message = typeof event.message === 'string' && event.message !== '' ? event.message : GENERIC_FAILURE;
  if (message.includes(KEPT_REPORT_MARK)) return null;
  return { message, stack: stackOf(event.error) };
}

/** What to record for an unhandled promise rejection, or null to record nothing. */
export function crashOfRejection(reason: unknown): CrashRecord | null {
  const message = reason instanceof Error && reason.message !== '' ? reason.message : GENERIC_FAILURE;
  if (message.includes(KEPT_REPORT_MARK)) return null;
  return { message, stack: stackOf(reason) };
}

function stackOf(error: unknown): string {
  if (error instanceof Error && typeof error.stack === 'string') return error.stack;
  return '';
}

/** The parts of the window the listeners use (a window, or a stand-in in tests). */
export interface CrashHost {
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
  setInterval(handler: () => void, ms: number): number;
  clearInterval(id: number): void;
}

/**
 * Installs the application-wide crash handling and returns its removal:
 * - the pending report is asked for at once, every `pollMs` and whenever the
 *   window gains focus;
 * - window errors and unhandled rejections become front-end crash reports.
 * Every report answered goes to `hold`; failures of these calls are ignored and
 * answers that arrive after the removal are dropped.
 */
export function installCrashListeners(
  host: CrashHost,
  backend: Pick<Backend, 'pendingCrash' | 'recordCrash'>,
  hold: (report: CrashReport) => void,
  pollMs: number = PENDING_POLL_MS,
): () => void {
  let live = true;
  const take = (report: CrashReport | null | undefined) => {
    if (live && report) hold(report);
  };
  const ignore = () => {};

  const poll = () => {
    backend.pendingCrash().then(take, ignore);
  };
  const record = (crash: CrashRecord | null) => {
    if (crash) backend.recordCrash(crash.message, crash.stack).then(take, ignore);
  };
  const onError = (event: Event) => record(crashOfErrorEvent(event as ErrorEvent));
  const onRejection = (event: Event) => record(crashOfRejection((event as PromiseRejectionEvent).reason));

  host.addEventListener('error', onError);
  host.addEventListener('unhandledrejection', onRejection);
  host.addEventListener('focus', poll);
  const timer = host.setInterval(poll, pollMs);
  poll();

  return () => {
    live = false;
    host.clearInterval(timer);
    host.removeEventListener('error', onError);
    host.removeEventListener('unhandledrejection', onRejection);
    host.removeEventListener('focus', poll);
  };
}
