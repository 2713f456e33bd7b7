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
// The typed filings not made yet are kept in the back end's record as they come
// and go, so that those the window could not make (its limit reached, a failure
// while it closed, the page or the program gone) are told at the next start.
import { getBackend } from '../backend';
import type { TypedFiling, UnmadeFiling } from '../backend';

/** What the closing note shows: whether the window is closing, and how many typed filings are left. */
export interface Finishing {
  closing: boolean;
  filings: number;
}

/** The typed filings not made yet, by the order they were typed. */
const typed = new Map<number, TypedFiling>();
/** Typed filings that failed while the window closed: nobody saw their failure, so the record keeps them. */
const failedWhileClosing = new Map<number, TypedFiling>();
let serial = 0;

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

// --- the record ---------------------------------------------------------------

/** Opens once the last run's record has been taken: until then nothing replaces it. */
let openRecord!: () => void;
const recordOpen = new Promise<void>((resolve) => (openRecord = resolve));
let taken: Promise<UnmadeFiling[]> | null = null;

/** Changes of the typed filings counted, and how many of them the record has been written with. */
let version = 0;
let written = 0;
let writer: Promise<void> | null = null;

async function writeRecord(): Promise<void> {
  try {
    await recordOpen;
    while (written < version) {
      const upTo = version;
      try {
        await getBackend().noteTypedFilings([...typed.values(), ...failedWhileClosing.values()]);
      } catch {
        // The record only tells what a closing could not finish: the filings
        // themselves go on without it.
      }
      written = upTo;
    }
  } finally {
    writer = null;
  }
}

/** Resolves once the record has been written with every change made so far. */
async function recorded(): Promise<void> {
  const wanted = version;
  while (written < wanted) {
    writer ??= writeRecord();
    await writer;
  }
}

function recordChange(): Promise<void> {
  version += 1;
  changed();
  return recorded();
}

/**
 * The typed filings that the last run did not make, taken from the back end once
 * per page (a failure tells nothing). Until it has answered, the page's own typed
 * filings are not written over the record.
 */
export function takeUnmadeFilings(): Promise<UnmadeFiling[]> {
  taken ??= getBackend()
    .unmadeFilings()
    .then(
      (filings) => filings,
      () => [],
    )
    .finally(openRecord);
  return taken;
}

// --- what the page has on its way ---------------------------------------------------

/**
 * Notes a filing typed (or otherwise sent) for photos; gives what to call when its
 * command has answered, made or not, which resolves once the record says so. A
 * filing that fails while the window closes stays in the record, to be told at
 * the next start; one that fails before has shown its failure.
 */
export function noteTypedFiling(filing: TypedFiling): (made: boolean) => Promise<void> {
  const key = ++serial;
  typed.set(key, { eventId: filing.eventId, photoIds: [...filing.photoIds], numbers: [...filing.numbers] });
  void recordChange();
  return (made) => {
    const entry = typed.get(key);
    if (!entry) return recorded();
    typed.delete(key);
    if (!made && closing !== null) failedWhileClosing.set(key, entry);
    return recordChange();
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
 * finished (tasks queued meanwhile included) and the record written. Asked
 * again, it gives the same promise.
 */
export function finishBeforeWindowCloses(): Promise<void> {
  closing ??= (async () => {
    for (;;) {
      const pending = [...work];
      if (pending.length === 0) break;
      await Promise.allSettled(pending);
    }
    await recorded();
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
