// What the page finishes before the window closes, and what it keeps for the
// next start when it cannot.
//
// The review moves on at Enter and sends its filings one after the other, each
// once the one before it has answered (and a filing into a number answers after
// the engine has learned the look), so numbers typed ahead wait in the page.
// When the window is asked to close, the page finishes them, and every other
// change of photos it has sent, while a note says so; the window closes when
// they are done (or when the shell's limit is reached).
//
// The typed filings not made yet are kept in the back end's record of this
// program from their Enter on: each is noted there at once, before it waits
// for its turn, and its filing command carries it, so the back end takes it
// out of the record once its photos are moved; a failed one stays there until
// the page has shown its failure (the workspace says so then). What
// the window could not make (its limit reached, a failure while it closed, the
// page or the program gone, killed) is told at the next start.
import { getBackend } from '../backend';
import type { TypedFiling, UnmadeFiling } from '../backend';

/** What the closing note shows: whether the window is closing, and how many typed filings are left. */
export interface Finishing {
  closing: boolean;
  filings: number;
}

/** This page's name among the pages of the program: the first part of its filings' keys. */
export const PAGE_NAME = pageName();

function pageName(): string {
  const random = globalThis.crypto?.randomUUID?.();
  return random ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** The typed filings not made yet, by the order they were typed. */
const typed = new Map<number, TypedFiling>();
let serial = 0;
/** The notes of typed filings the back end has not answered yet. */
const noting = new Set<Promise<unknown>>();

/** Changes of photos on their way that the close waits for. */
const work = new Set<Promise<unknown>>();

let closing: Promise<void> | null = null;
let snapshot: Finishing = { closing: false, filings: 0 };
const listeners = new Set<() => void>();

function changed(): void {
  const next = { closing: closing !== null, filings: typed.size };
  if (next.closing === snapshot.closing && next.filings === snapshot.filings) return;
  snapshot = next;
  for (const listener of [...listeners]) listener();
}

let taken: Promise<UnmadeFiling[]> | null = null;

/**
 * The typed filings that an ended run of the program (or an earlier page of this
 * one) did not make, taken from the back end once per page (a failure tells
 * nothing).
 */
export function takeUnmadeFilings(): Promise<UnmadeFiling[]> {
  taken ??= getBackend()
    .unmadeFilings(PAGE_NAME)
    .then(
      (filings) => filings,
      () => [] as UnmadeFiling[],
    );
  return taken;
}

// --- what the page has on its way ---------------------------------------------------

/** A typed filing as noted: the filing with its key, for its command to carry, and what to call when it has answered. */
export interface TypedNote {
  filing: TypedFiling;
  /** The filing's command has answered, made or not. */
  made(ok: boolean): void;
  /** The filing failed and the page has shown that: the back end's record lets it go. */
  told(): void;
}

/**
 * Notes a filing typed (or otherwise sent) for photos, in the back end's record
 * at once; its command carries `filing`, and the back end takes it out of the
 * record when it is made, or once `told` says that its failure was shown.
 */
export function noteTypedFiling(filing: Omit<TypedFiling, 'key'>): TypedNote {
  const key = ++serial;
  const entry: TypedFiling = {
    eventId: filing.eventId,
    photoIds: [...filing.photoIds],
    numbers: [...filing.numbers],
    key: `${PAGE_NAME}/${key}`,
  };
  typed.set(key, entry);
  changed();
  // The record only tells what a closing could not finish: the filings
  // themselves go on without it.
  const note = getBackend()
    .noteTypedFiling(entry)
    .catch(() => undefined);
  noting.add(note);
  void note.then(() => noting.delete(note));
  return {
    filing: entry,
    made: () => {
      if (typed.delete(key)) changed();
    },
    told: () => {
      void getBackend()
        .typedFilingTold(entry.key)
        .catch(() => undefined);
    },
  };
}

/** Lets the close wait for `task`, a change of photos on its way; gives `task`. */
export function finishBeforeClose<T>(task: Promise<T>): Promise<T> {
  work.add(task);
  const done = () => {
    work.delete(task);
  };
  task.then(done, done);
  return task;
}

/** True once the window has been asked to close. */
export function isClosing(): boolean {
  return closing !== null;
}

/**
 * The page's answer to the window's close request: everything on its way
 * finished (tasks queued meanwhile included) and every typed filing noted. Asked
 * again, it gives the same promise.
 */
export function finishBeforeWindowCloses(): Promise<void> {
  closing ??= (async () => {
    for (;;) {
      const pending = [...work, ...noting];
      if (pending.length === 0) break;
      await Promise.allSettled(pending);
    }
  })();
  changed();
  return closing;
}

/** Hands the close handler to the shell, when it asks for one. */
export function installCloseHandler(): void {
  window.__CORVANTA__?.onCloseRequest?.(finishBeforeWindowCloses);
}

export function subscribeFinishing(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function finishingSnapshot(): Finishing {
  return snapshot;
}

/** The closing note's text: "Finishing 4 filings…", "Finishing 1 filing…", or "Finishing…". */
export function finishingText(filings: number): string {
  if (filings === 0) return 'Finishing…';
  return filings === 1 ? 'Finishing 1 filing…' : `Finishing ${filings} filings…`;
}

/** One line of the notice of filings not made: "Recital: IMG_0005.jpg, IMG_0006.jpg → 12". */
export function unmadeLine(filing: UnmadeFiling): string {
  const photos = filing.fileNames.length > 0 ? filing.fileNames.join(', ') : 'photos';
  return `${filing.eventName}: ${photos} → ${filing.numbers.join(', ')}`;
}
