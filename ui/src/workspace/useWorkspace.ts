// The state, reloads, polls and actions of one open event's workspace.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { finishBeforeClose, isClosing, noteTypedFiling } from '../app/closing';
import { useBackend } from '../backend';
import type { FileOutcome, PhotoView, SortProgress, TypedFiling } from '../backend';
import { confirmBox } from '../lib/confirm';
import { errorText } from '../lib/errorText';
import { normalizeNumber } from '../lib/numbers';
import { REJECTED, UNSORTED, applicableFilters } from './filters';
import type { PhotoFilter } from './filters';
import { chooseContent } from './content';
import { decideKey, keyPressOf } from './keys';
import type { KeyEffect } from './keys';
import { chooseReviewPhoto } from './review';
import { OwedSorts } from './sortOwed';
import type { OwedTrigger } from './sortOwed';
import {
  ENTER_NUMBER,
  countAnswer,
  deleteQuestion,
  importMessage,
  notCompletedMessage,
  initialWorkspaceState,
  isRunning,
  keepLoaded,
  putBackMessage,
  removedMessage,
  shownPhotos,
  watchFolderMissingMessage,
  watchImportMessage,
  withNotRemoved,
} from './state';
import type { FailedFiling, SentPhoto, WorkspaceState } from './state';

/** How often the workspace reads the progress of a running sort. */
export const PROGRESS_INTERVAL_MS = 400;
/** How long after a change of a running sort's progress the workspace catches up. */
export const CATCH_UP_DELAY_MS = 700;
/** How often the workspace polls the watch folder. */
export const WATCH_INTERVAL_MS = 2000;

export type WorkspaceChange = Partial<WorkspaceState> | ((state: WorkspaceState) => Partial<WorkspaceState>);

/** One filing or split the review has queued: whether it has answered, and whether it failed. */
interface FilingTurn {
  settled: boolean;
  failed: boolean;
}

/** Thrown by a typed filing's task when its command failed, for the task's runner to tell. */
class FilingNotMade {
  constructor(readonly failed: FailedFiling) {}
}

/**
 * The review's queue of one event: its tail, the photos sent off whose command
 * has not answered yet, the last filing queued, the failure of a task that
 * answered after the workspace that sent it had gone (with the typed filings
 * that failed so), and the failed typed filings that failed while the event's
 * drive was away. Kept past the workspace's unmounting, so what the user sent
 * off before leaving still goes out, in order, and the next opening of the
 * event keeps those photos out of its review until they have, and then shows
 * such a failure.
 */
interface EventQueue {
  tail: Promise<void>;
  pending: Set<string>;
  lastFiling: FilingTurn | null;
  missedFailure: string | null;
  missedFilings: FailedFiling[];
  untold: FailedFiling[];
}

const eventQueues = new Map<string, EventQueue>();

function eventQueue(eventId: string): EventQueue {
  let queue = eventQueues.get(eventId);
  if (!queue) {
    queue = { tail: Promise.resolve(), pending: new Set(), lastFiling: null, missedFailure: null, missedFilings: [], untold: [] };
    eventQueues.set(eventId, queue);
  }
  return queue;
}

/** Forgets an event's queue once nothing is on its way and nothing is left to tell. */
function forgetIfDrained(eventId: string, queue: EventQueue, tail: Promise<void>): void {
  const told = queue.missedFailure === null && queue.untold.length === 0;
  if (queue.tail === tail && queue.pending.size === 0 && told && eventQueues.get(eventId) === queue) {
    eventQueues.delete(eventId);
  }
}

/**
 * What the workspace's actions do. Each one shows its own failures in the banner
 * and resolves when done; none of them rejects.
 */
export interface WorkspaceActions {
  /**
   * Loads the event, its folders and the photos of `folder` (the selected folder
   * by default) together. Only the newest reload's answer is kept: an older one
   * that finishes later is dropped. Rejects with the failure; callers decide
   * what to do with it.
   */
  reload(folder?: string): Promise<void>;
  /** Files the photos (the selection by default) into a number folder, "Unsorted" or "Rejected". */
  fileTo(target: string, ids?: readonly string[]): Promise<void>;
  /** Asks, then removes the photos (the selection by default); refused while busy or sorting. */
  confirmDelete(ids?: readonly string[]): Promise<void>;
  undo(): Promise<void>;
  fileConfident(): Promise<void>;
  /** Shows a folder: hides the board, clears the selection, preview and lookalikes, reloads. */
  openFolder(name: string): Promise<void>;
  /** Starts a sort, or asks for the privacy note first. */
  startFiling(): Promise<void>;
  /** The privacy dialog's "Continue": accept the note, start the sort, reload. */
  acceptPrivacy(): Promise<void>;
  /** The privacy dialog's "Not now". */
  closePrivacy(): void;
  importPaths(paths: string[]): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  /** Opens a folder of the event in the file explorer ("." for the event folder). */
  revealFolder(folder: string): Promise<void>;
  /** A drop of photo ids on a folder: the ids, or the selection when there are none. */
  dropOn(folder: string, ids: readonly string[]): Promise<void>;
  /**
   * The review's filing (or reject, with "Rejected") of photos of "Unsorted".
   * The target is checked at once; then the photos leave the review, which goes
   * on to the photo after them, and the filing is sent when those sent before
   * it have answered.
   */
  reviewFile(target: string, ids: readonly string[]): void;
  /** The review's split of a photo into several numbers, sent in turn like its filings. */
  reviewSplit(photoId: string, numbers: readonly string[]): void;
  /** Notes that the user typed in the review's box or moved through its pile. */
  reviewInput(): void;
  /** Shows `errorText` of a failure in the banner. */
  showFailure(failure: unknown): void;
  /**
   * Runs a task with the busy flag on and the banner cleared; a failure goes to
   * the banner. For controls that run their own commands (the browser preview's
   * imports, the sidebar's add and start list).
   */
  runBusy(task: () => Promise<void>): Promise<void>;
}

/** Everything the workspace's controls read and change. */
export interface Workspace {
  eventId: string;
  state: WorkspaceState;
  /**
   * The loaded photos that pass the applicable filters, in loaded order; in
   * "Unsorted" without the photos the review has sent off.
   */
  visible: PhotoView[];
  /** The active filters that apply to the selected folder. */
  applicable: PhotoFilter[];
  /** Changes the state; the change is seen at once by every action. */
  update(change: WorkspaceChange): void;
  actions: WorkspaceActions;
}

export interface WorkspaceTimings {
  progressMs: number;
  catchUpMs: number;
  watchMs: number;
}

const TIMINGS: WorkspaceTimings = {
  progressMs: PROGRESS_INTERVAL_MS,
  catchUpMs: CATCH_UP_DELAY_MS,
  watchMs: WATCH_INTERVAL_MS,
};

export function useWorkspace(eventId: string, timings: WorkspaceTimings = TIMINGS): Workspace {
  const backend = useBackend();
  const [state, setState] = useState(initialWorkspaceState);

  // The latest state, changed only through `update`, so actions that resume after
  // an answer always see what the user did meanwhile.
  const latest = useRef(state);
  const alive = useRef(false);
  // Counts mountings, so answers meant for an earlier mounting are dropped even
  // when the component is mounted again (as development's strict mode does).
  const mounting = useRef(0);
  const reloadNumber = useRef(0);
  const rosterShown = useRef(false);
  const storedProgress = useRef<SortProgress | null>(null);
  const chain = useRef<{ running: boolean; timer: ReturnType<typeof setTimeout> | null }>({ running: false, timer: null });
  const catchUp = useRef<ReturnType<typeof setTimeout> | null>(null);
  const watchInFlight = useRef(false);
  /** The watch folder the polls found missing and the banner told, until it is back. */
  const watchFolderAway = useRef<string | null>(null);
  /** The copy the polls could not complete and the banner told, until a poll completes it or tells another. */
  const watchNotCompleted = useRef<string | null>(null);
  /** What the last watch poll failed with, until a poll answers. */
  const watchFailure = useRef<string | null>(null);
  // The sorts this opening asks for by itself (made below, with what it needs).
  const owedSorts = useRef<OwedSorts | null>(null);
  const noteOwed = useCallback(
    (trigger: OwedTrigger, onStart?: () => void) => owedSorts.current?.note(trigger, onStart) ?? Promise.resolve(false),
    [],
  );
  // This mounting's part of the event's queue (the review's actions and the
  // undo, one after the other): `failed` keeps a failure in the banner until
  // the tasks queued here have drained.
  const queue = useRef({ waiting: 0, failed: false });
  // Counts the user's input in the review (typing, moving, sending), so a late
  // answer knows whether the user has gone on since its action was sent.
  const reviewInputs = useRef(0);

  const update = useCallback((change: WorkspaceChange) => {
    if (!alive.current) return;
    const before = latest.current;
    const next = { ...before, ...(typeof change === 'function' ? change(before) : change) };
    latest.current = next;
    setState(next);
  }, []);

  const showFailure = useCallback((failure: unknown) => update({ banner: errorText(failure) }), [update]);

  /** True while the event's folder cannot be found (its drive is not connected). */
  const driveAway = useCallback(() => latest.current.event?.folderMissing === true, []);

  const reload = useCallback(
    async (folder?: string) => {
      // Once the workspace has gone, nobody would see the answers.
      if (!alive.current) return;
      const target = folder ?? latest.current.selectedFolder;
      const number = ++reloadNumber.current;
      const newest = () => alive.current && number === reloadNumber.current;
      const answers = await Promise.allSettled([
        backend.getEvent(eventId),
        backend.listFolders(eventId),
        backend.listPhotos(eventId, target),
      ]);
      // A reload that a newer one replaced is dropped with its answer or failure.
      if (!newest()) return;
      const [eventAnswer, foldersAnswer, photosAnswer] = answers;
      if (eventAnswer.status === 'rejected') throw eventAnswer.reason;
      let event = eventAnswer.value;
      const listFailure = [foldersAnswer, photosAnswer].find((answer) => answer.status === 'rejected');
      if (listFailure !== undefined && event.folderMissing !== true) {
        // The drive can go between the answers: the event found there, and its
        // lists failing after it. The event as it is now tells whether that is
        // why they failed; every reload, caught by its caller or not, then shows
        // the drive notice rather than the failure.
        const now = await backend.getEvent(eventId).catch(() => null);
        if (!newest()) return;
        if (now?.folderMissing !== true) throw listFailure.reason;
        event = now;
      }
      if (event.folderMissing === true) {
        // The event's drive is not connected: its lists fail with the drive
        // text, and the workspace shows none of the event until it is back.
        update({ event, folders: [], photos: [], loadedFolder: target, selection: [], previewId: null, lookalikeIds: [] });
        return;
      }
      if (foldersAnswer.status === 'rejected') throw foldersAnswer.reason;
      if (photosAnswer.status === 'rejected') throw photosAnswer.reason;
      const folders = foldersAnswer.value;
      const photos = photosAnswer.value;
      update((s) => {
        const change: Partial<WorkspaceState> = {
          event,
          folders,
          photos,
          loadedFolder: target,
          // Back from a drive that was away: what the banner said then is over.
          ...(s.event?.folderMissing === true ? { banner: null } : {}),
          // Photos filed before this list was asked for are no longer in it.
          sent: s.sent.filter((photo) => photo.answeredAfter === null || photo.answeredAfter >= number),
          selection: keepLoaded(s.selection, photos),
          previewId: s.previewId !== null && photos.some((photo) => photo.id === s.previewId) ? s.previewId : null,
        };
        if (!rosterShown.current) {
          rosterShown.current = true;
          change.rosterText = (event.roster ?? []).join(', ');
        }
        return change;
      });
    },
    [backend, eventId, update],
  );

  // Reloads whose failures nobody catches: they become front-end crash reports.
  const reloadUncaught = useCallback(() => void reload(), [reload]);

  /**
   * While the event's drive is away, each watch poll's answer, whatever it
   * says, has the event looked at again: the notice ends as soon as the event's
   * folder is back, even while every poll fails (a drive plugged back full), and
   * what fails after that shows as itself.
   */
  const lookAgainWhileAway = useCallback(() => {
    reload().catch(showFailure);
  }, [reload, showFailure]);

  /**
   * A failed watch poll. While the event's drive is away the workspace says so
   * already; otherwise a reload learns whether the drive has just gone, and the
   * failure shows when it has not. A poll that fails as the one before did
   * shows it again without a reload.
   */
  const watchFailed = useCallback(
    (failure: unknown) => {
      if (driveAway()) {
        lookAgainWhileAway();
        return;
      }
      const text = errorText(failure);
      const again = text === watchFailure.current;
      watchFailure.current = text;
      if (again) {
        showFailure(failure);
        return;
      }
      reload().then(
        () => {
          if (!driveAway()) showFailure(failure);
        },
        () => showFailure(failure),
      );
    },
    [driveAway, lookAgainWhileAway, reload, showFailure],
  );

  const storeProgress = useCallback(
    (progress: SortProgress) => {
      const before = storedProgress.current;
      storedProgress.current = progress;
      update({ progress });
      if (progress.running !== true && before?.running === true) void noteOwed('sortEnded');
      if (before?.running === true && progress.running !== true) {
        reloadUncaught();
      } else if (progress.running === true && before && (before.done !== progress.done || before.paused !== progress.paused)) {
        if (catchUp.current !== null) clearTimeout(catchUp.current);
        catchUp.current = setTimeout(() => {
          catchUp.current = null;
          if (alive.current) reloadUncaught();
        }, timings.catchUpMs);
      }
    },
    [noteOwed, reloadUncaught, timings.catchUpMs, update],
  );

  const startChain = useCallback(() => {
    if (!alive.current || chain.current.running) return;
    chain.current.running = true;
    const mine = mounting.current;
    const current = () => alive.current && mine === mounting.current;
    const read = () => {
      chain.current.timer = null;
      backend.sortProgress(eventId).then(
        (progress) => {
          if (!current()) return;
          storeProgress(progress);
          if (progress.running === true) chain.current.timer = setTimeout(read, timings.progressMs);
          else chain.current.running = false;
        },
        (failure: unknown) => {
          if (!current()) return;
          chain.current.running = false;
          showFailure(failure);
        },
      );
    };
    read();
  }, [backend, eventId, showFailure, storeProgress, timings.progressMs]);

  /**
   * Starts a sort of the event and reads its progress; asks the privacy
   * question instead while it has not been answered. `starting` runs just
   * before the sort is asked for; the back end's refusal is thrown.
   */
  const sortOrAsk = useCallback(
    async (starting: () => void = () => undefined) => {
      if (latest.current.event?.privacyAccepted !== true) {
        update({ privacyOpen: true });
        return;
      }
      starting();
      await backend.startSort(eventId);
      startChain();
    },
    [backend, eventId, startChain, update],
  );

  const startFiling = useCallback(async () => {
    if (!alive.current) return;
    try {
      await sortOrAsk(() => update({ banner: null }));
    } catch (failure) {
      showFailure(failure);
    }
  }, [showFailure, sortOrAsk, update]);

  owedSorts.current ??= new OwedSorts({
    backend,
    eventId,
    alive: () => alive.current,
    situation: () => ({
      closing: isClosing(),
      loaded: latest.current.event !== null,
      driveAway: latest.current.event?.folderMissing === true,
      privacyAccepted: latest.current.event?.privacyAccepted === true,
      ownSortRunning: isRunning(storedProgress.current),
    }),
    openPrivacy: () => update({ privacyOpen: true }),
    started: () => startChain(),
    showFailure,
  });

  // Failed typed filings whose failure the banner was given: told once it is drawn.
  const inBanner = useRef<FailedFiling[]>([]);

  /**
   * Shows the failed typed filings of the event not shown yet in the notice of
   * numbers not filed, once the event shows (its drive is there); until then
   * the workspace counts them. They stay in the event's queue until the notice
   * has been drawn.
   */
  const countUntold = useCallback(() => {
    const untold = eventQueues.get(eventId)?.untold ?? [];
    if (latest.current.untoldCount !== untold.length) update({ untoldCount: untold.length });
    return untold;
  }, [eventId, update]);
  const showUntold = useCallback(() => {
    const untold = countUntold();
    const s = latest.current;
    if (!alive.current || s.event === null || s.event.folderMissing === true) return;
    const fresh = untold.filter((failed) => !s.notFiled.includes(failed));
    if (fresh.length > 0) update((st) => ({ notFiled: [...st.notFiled, ...fresh] }));
  }, [countUntold, update]);

  /**
   * Tells the failure of a typed filing, which the back end keeps in its record
   * until then: in the banner while the event shows, or when the workspace has
   * gone, in the banner of its next opening; when the event's drive is away, in
   * the notice of numbers not filed once the event shows again. The event is
   * looked at first, as it is now: a filing fails as the drive goes, before the
   * workspace knows.
   */
  const tellFailedFiling = useCallback(
    async (failed: FailedFiling) => {
      let away = driveAway();
      if (alive.current) {
        const now = await backend.getEvent(eventId).catch(() => null);
        if (now !== null) away = now.folderMissing === true;
        // The workspace shows it too.
        if (alive.current && away !== driveAway()) void reload().catch(() => undefined);
      }
      if (!alive.current) {
        const shared = eventQueue(eventId);
        shared.missedFailure = failed.failure;
        shared.missedFilings.push(failed);
        return;
      }
      if (!away) {
        inBanner.current.push(failed);
        update({ banner: failed.failure });
        return;
      }
      // Shown once the event shows again (a reload that finds it there).
      eventQueue(eventId).untold.push(failed);
      countUntold();
    },
    [backend, countUntold, driveAway, eventId, reload, update],
  );

  const busyWhile = useCallback(
    async (task: () => Promise<void>) => {
      update({ busy: true, banner: null });
      try {
        // The window's close waits for it.
        await finishBeforeClose(task());
      } catch (failure) {
        if (failure instanceof FilingNotMade) await tellFailedFiling(failure.failed);
        else showFailure(failure);
      } finally {
        update({ busy: false });
      }
    },
    [showFailure, tellFailedFiling, update],
  );

  const fileTo = useCallback(
    async (target: string, ids?: readonly string[]) => {
      const list = [...(ids ?? latest.current.selection)];
      if (list.length === 0) return;
      const folder = filingFolder(target);
      if (folder === null) {
        update({ banner: ENTER_NUMBER });
        return;
      }
      const isNumber = folder !== UNSORTED && folder !== REJECTED;
      // A number the user has typed since this filing was sent is never
      // replaced by its answer, which can come late (look learning).
      const heldAtSend = latest.current.heldNumber;
      const typed = noteTypedFiling({ eventId, photoIds: list, numbers: [folder] });
      const fileNames = namesOf(latest.current.photos, list);
      await busyWhile(async () => {
        let outcome: FileOutcome;
        try {
          outcome = await backend.filePhotos(eventId, list, folder, typed.filing);
        } catch (failure) {
          typed.made(false);
          throw new FilingNotMade({ note: typed, fileNames, numbers: [folder], failure: errorText(failure) });
        }
        typed.made(true);
        const similar = outcome.similar ?? [];
        update((s) => ({
          banner: withNotRemoved(outcome.message, outcome.notRemoved),
          selection: [],
          moveText: '',
          heldNumber: isNumber && s.heldNumber === heldAtSend ? folder : s.heldNumber,
          lookalikeIds: s.selectedFolder === UNSORTED && similar.length > 0 ? [...similar] : [],
          previewId: s.previewId !== null && list.includes(s.previewId) ? null : s.previewId,
        }));
        await reload();
      });
    },
    [backend, busyWhile, eventId, reload, update],
  );

  const confirmDelete = useCallback(
    async (ids?: readonly string[]) => {
      const list = [...(ids ?? latest.current.selection)];
      if (list.length === 0 || latest.current.busy || isRunning(storedProgress.current)) return;
      const accepted = await confirmBox(deleteQuestion(list.length));
      if (!accepted || !alive.current) return;
      await busyWhile(async () => {
        const removed = countAnswer(await backend.deletePhotos(eventId, list));
        update((s) => ({
          banner: withNotRemoved(removedMessage(removed.count), removed.notRemoved),
          selection: s.selection.filter((id) => !list.includes(id)),
          previewId: s.previewId !== null && list.includes(s.previewId) ? null : s.previewId,
        }));
        await reload();
      });
    },
    [backend, busyWhile, eventId, reload, update],
  );

  /**
   * Runs `task` once every task queued before it for this event has finished,
   * also when the workspace has gone meanwhile (its changes of the state are
   * then dropped).
   */
  const inTurn = useCallback(
    (task: () => Promise<void>): Promise<void> => {
      const shared = eventQueue(eventId);
      const q = queue.current;
      q.waiting += 1;
      // The window's close waits for it.
      const run = finishBeforeClose(shared.tail.then(task));
      const tail = run
        .catch(() => undefined)
        .then(() => {
          q.waiting -= 1;
          if (q.waiting === 0) q.failed = false;
          forgetIfDrained(eventId, shared, tail);
        });
      shared.tail = tail;
      return run;
    },
    [eventId],
  );

  /**
   * `busyWhile` for a task run in turn: the failure of a task before it stays
   * in the banner until the queue has drained, so the banner is only cleared
   * and `told` only gives the new text while no queued task has failed.
   */
  const busyInTurn = useCallback(
    async (task: (told: (banner: string | null, text: string) => string | null) => Promise<void>) => {
      const q = queue.current;
      const told = (banner: string | null, text: string) => (q.failed ? banner : text);
      update((s) => ({ busy: true, banner: q.failed ? s.banner : null }));
      try {
        await task(told);
      } catch (failure) {
        q.failed = true;
        // Nobody would see it now: the next opening of the event shows it.
        if (failure instanceof FilingNotMade) await tellFailedFiling(failure.failed);
        else if (alive.current) showFailure(failure);
        else eventQueue(eventId).missedFailure = errorText(failure);
      } finally {
        update({ busy: false });
      }
    },
    [eventId, showFailure, tellFailedFiling, update],
  );

  // Undo waits for the review's filings sent before it, so it undoes the last of
  // them. When that last one was still on its way and then fails, there is
  // nothing of it to take back: its photo is back in the pile already, and the
  // filing before it stays where the user put it.
  const undo = useCallback(() => {
    const shared = eventQueue(eventId);
    const last = shared.lastFiling !== null && !shared.lastFiling.settled ? shared.lastFiling : null;
    shared.lastFiling = null;
    return inTurn(async () => {
      if (last?.failed) return;
      await busyInTurn(async (told) => {
        const returned = countAnswer(await backend.undoLast(eventId));
        // The copies that stay are told even while an earlier failure holds the banner.
        update((s) => ({
          banner: withNotRemoved(told(s.banner, putBackMessage(returned.count)), returned.notRemoved),
          lookalikeIds: [],
        }));
        await reload();
      });
    });
  }, [backend, busyInTurn, eventId, inTurn, reload, update]);

  /**
   * Takes photos out of the review at once: they are sent off, and the review
   * goes on to the photo after them. Gives what the review was before, and the
   * count of the user's input with this one.
   */
  const sendOff = useCallback(
    (ids: readonly string[]) => {
      const inputs = ++reviewInputs.current;
      for (const id of ids) eventQueue(eventId).pending.add(id);
      const { review, lookalikeIds, heldNumber } = latest.current;
      update((s) => {
        const sent = [...s.sent, ...sentNow(ids)];
        const dropped = withoutKeys(s.dropped, ids);
        if (s.selectedFolder !== UNSORTED || s.loadedFolder !== UNSORTED) return { sent, dropped };
        const choice = chooseReviewPhoto(shownPhotos({ ...s, sent }), s.lookalikeIds, s.review);
        return choice ? { sent, dropped, ...choice } : { sent, dropped };
      });
      return { before: { review, lookalikeIds, heldNumber }, inputs };
    },
    [eventId, update],
  );

  /**
   * The review's part of an answer to photos it sent off. Answered, they stay
   * hidden until the next list is loaded. Failed, they show again, their box
   * offering what was typed for them (`offered`), never a number typed for
   * another photo since; when the user has done nothing since, the review goes
   * back to them as it was.
   */
  const settleSent = useCallback(
    (s: WorkspaceState, ids: readonly string[], sentOff: ReturnType<typeof sendOff>, ok: boolean, offered = ''): Partial<WorkspaceState> => {
      if (ok) {
        return { sent: markAnswered(s.sent, ids, reloadNumber.current) };
      }
      const sent = s.sent.filter((photo) => !ids.includes(photo.id));
      const dropped = { ...s.dropped, ...Object.fromEntries(ids.map((id) => [id, offered])) };
      return reviewInputs.current === sentOff.inputs ? { sent, dropped, ...sentOff.before } : { sent, dropped };
    },
    [],
  );

  /**
   * Sends photos off from the review and runs `command` for them in turn (a
   * filing into `numbers`, kept in the record of typed filings until it is
   * made or its failure shown). On its answer, `answered` gives the rest of the
   * change, told whether the user has done nothing since and what the held
   * number was when they were sent. When it fails, the photos' box offers
   * `offered` again.
   */
  const sendInTurn = useCallback(
    (
      ids: readonly string[],
      numbers: readonly string[],
      offered: string,
      command: (typed: TypedFiling) => Promise<FileOutcome>,
      answered: (s: WorkspaceState, outcome: FileOutcome, idle: boolean, heldAtSend: string) => Partial<WorkspaceState>,
    ) => {
      const fileNames = namesOf(latest.current.photos, ids);
      const sentOff = sendOff(ids);
      const typed = noteTypedFiling({ eventId, photoIds: [...ids], numbers: [...numbers] });
      const turn: FilingTurn = { settled: false, failed: false };
      eventQueue(eventId).lastFiling = turn;
      void inTurn(() =>
        busyInTurn(async (told) => {
          let outcome: FileOutcome;
          try {
            outcome = await command(typed.filing);
          } catch (failure) {
            turn.failed = true;
            update((s) => settleSent(s, ids, sentOff, false, offered));
            typed.made(false);
            throw new FilingNotMade({ note: typed, fileNames, numbers: [...numbers], failure: errorText(failure) });
          } finally {
            turn.settled = true;
            for (const id of ids) eventQueue(eventId).pending.delete(id);
          }
          typed.made(true);
          const idle = reviewInputs.current === sentOff.inputs;
          update((s) => ({
            ...settleSent(s, ids, sentOff, true),
            ...answered(s, outcome, idle, sentOff.before.heldNumber),
            // The copies that stay are told even while an earlier failure holds the banner.
            banner: withNotRemoved(told(s.banner, outcome.message), outcome.notRemoved),
          }));
          await reload();
        }),
      );
    },
    [busyInTurn, eventId, inTurn, reload, sendOff, settleSent, update],
  );

  const reviewFile = useCallback(
    (target: string, ids: readonly string[]) => {
      const list = [...ids];
      if (list.length === 0 || latest.current.sent.some((photo) => list.includes(photo.id))) return;
      const folder = filingFolder(target);
      if (folder === null) {
        update({ banner: ENTER_NUMBER });
        return;
      }
      const isNumber = folder !== UNSORTED && folder !== REJECTED;
      sendInTurn(
        list,
        [folder],
        isNumber ? folder : '',
        (typed) => backend.filePhotos(eventId, list, folder, typed),
        (s, outcome, idle, heldAtSend) => {
          // Group mode turns on (or off) only while the user has done nothing
          // since, never under the user's hands; it holds the number filed.
          const similar = outcome.similar ?? [];
          const group = idle && s.selectedFolder === UNSORTED && similar.length > 0;
          return {
            selection: [],
            moveText: '',
            heldNumber: isNumber && (group || s.heldNumber === heldAtSend) ? folder : s.heldNumber,
            lookalikeIds: group ? [...similar] : idle ? [] : s.lookalikeIds,
            previewId: s.previewId !== null && list.includes(s.previewId) ? null : s.previewId,
          };
        },
      );
    },
    [backend, eventId, sendInTurn, update],
  );

  const reviewSplit = useCallback(
    (photoId: string, numbers: readonly string[]) => {
      if (latest.current.sent.some((photo) => photo.id === photoId)) return;
      sendInTurn(
        [photoId],
        numbers,
        '',
        (typed) => backend.fileSplit(eventId, photoId, [...numbers], typed),
        (s, outcome, idle, heldAtSend) => {
          const similar = outcome.similar ?? [];
          const group = idle && similar.length > 0;
          return {
            heldNumber: numbers.length > 0 && (group || s.heldNumber === heldAtSend) ? numbers[0]! : s.heldNumber,
            lookalikeIds: idle ? [...similar] : s.lookalikeIds,
          };
        },
      );
    },
    [backend, eventId, sendInTurn],
  );

  const reviewInput = useCallback(() => {
    reviewInputs.current += 1;
  }, []);

  const fileConfident = useCallback(
    () =>
      busyWhile(async () => {
        const outcome = await backend.fileConfident(eventId);
        update({ banner: withNotRemoved(outcome.message, outcome.notRemoved), lookalikeIds: [] });
        await reload(UNSORTED);
      }),
    [backend, busyWhile, eventId, reload, update],
  );

  const openFolder = useCallback(
    async (name: string) => {
      update({ boardShown: false, selectedFolder: name, selection: [], previewId: null, lookalikeIds: [] });
      try {
        await reload(name);
      } catch (failure) {
        showFailure(failure);
      }
    },
    [reload, showFailure, update],
  );

  const acceptPrivacy = useCallback(async () => {
    update({ privacyOpen: false });
    try {
      await backend.acceptPrivacy(eventId);
      await backend.startSort(eventId);
      startChain();
      await reload();
    } catch (failure) {
      showFailure(failure);
    }
  }, [backend, eventId, reload, showFailure, startChain, update]);

  const closePrivacy = useCallback(() => update({ privacyOpen: false }), [update]);

  const importPaths = useCallback(
    (paths: string[]) =>
      busyWhile(async () => {
        const summary = await backend.importPhotos(eventId, paths);
        const missing = summary.missing ?? [];
        const notRemoved = summary.notRemoved ?? [];
        const message = withNotRemoved(
          importMessage(summary.imported, summary.skipped, missing, summary.notCompleted ?? []),
          notRemoved,
        );
        update({ banner: message, selectedFolder: UNSORTED });
        await reload(UNSORTED);
        if (summary.imported === 0 && (summary.completed ?? 0) === 0) return;
        await noteOwed('imported', () => update({ banner: null }));
        // The sort's start clears the banner; paths that named nothing, and copies
        // that stay where they lie, are still told.
        if ((missing.length > 0 || notRemoved.length > 0) && latest.current.banner === null) update({ banner: message });
      }),
    [backend, busyWhile, eventId, noteOwed, reload, update],
  );

  const sortControl = useCallback(
    async (request: () => Promise<void>) => {
      try {
        await request();
        startChain();
      } catch (failure) {
        showFailure(failure);
      }
    },
    [showFailure, startChain],
  );
  const pause = useCallback(() => sortControl(() => backend.pauseSort()), [backend, sortControl]);
  const resume = useCallback(() => sortControl(() => backend.resumeSort()), [backend, sortControl]);

  const revealFolder = useCallback(
    async (folder: string) => {
      try {
        await backend.revealFolder(eventId, folder);
      } catch (failure) {
        showFailure(failure);
      }
    },
    [backend, eventId, showFailure],
  );

  const dropOn = useCallback(
    (folder: string, ids: readonly string[]) => {
      update({ dropTarget: null });
      return fileTo(folder, ids.length > 0 ? ids : undefined);
    },
    [fileTo, update],
  );

  const actions = useMemo<WorkspaceActions>(
    () => ({
      reload,
      fileTo,
      confirmDelete,
      undo,
      fileConfident,
      openFolder,
      startFiling,
      acceptPrivacy,
      closePrivacy,
      importPaths,
      pause,
      resume,
      revealFolder,
      dropOn,
      reviewFile,
      reviewSplit,
      reviewInput,
      showFailure,
      runBusy: busyWhile,
    }),
    [reload, fileTo, confirmDelete, undo, fileConfident, openFolder, startFiling, acceptPrivacy, closePrivacy, importPaths, pause, resume, revealFolder, dropOn, reviewFile, reviewSplit, reviewInput, showFailure, busyWhile],
  );

  const visible = useMemo(
    () => shownPhotos(state),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state.photos, state.activeFilters, state.selectedFolder, state.loadedFolder, state.sent],
  );
  const applicable = useMemo(
    () => applicableFilters(state.activeFilters, state.selectedFolder),
    [state.activeFilters, state.selectedFolder],
  );

  // Loading, the focus check, the progress chain and the watch poll live exactly
  // as long as the workspace.
  useEffect(() => {
    alive.current = true;
    const mine = ++mounting.current;
    const current = () => alive.current && mine === mounting.current;
    if (mine > 1) {
      latest.current = initialWorkspaceState();
      setState(latest.current);
    }
    rosterShown.current = false;
    storedProgress.current = null;
    queue.current = { waiting: 0, failed: false };
    chain.current = { running: false, timer: null };
    watchInFlight.current = false;

    // A sort owed from an earlier opening, or from before the program ended.
    reload(UNSORTED).then(() => {
      if (current()) void noteOwed('opened');
    }, showFailure);

    // Photos an earlier opening sent off stay out of the review until their
    // commands have answered; then the list is loaded again, and a failure
    // that nobody saw goes to the banner.
    const earlier = eventQueues.get(eventId);
    if (earlier) {
      const ids = [...earlier.pending];
      const tail = earlier.tail;
      if (ids.length > 0) update({ sent: sentNow(ids) });
      void tail.then(() => {
        if (!current()) return;
        if (ids.length > 0) {
          const answeredAfter = reloadNumber.current;
          update((s) => ({ sent: markAnswered(s.sent, ids, answeredAfter) }));
          reload().catch(showFailure);
        }
        const missed = earlier.missedFailure;
        if (missed !== null) {
          earlier.missedFailure = null;
          if (queue.current.waiting > 0) queue.current.failed = true;
          inBanner.current.push(...earlier.missedFilings.splice(0));
          update({ banner: missed });
          forgetIfDrained(eventId, earlier, tail);
        }
      });
    }

    update({ focusCheckRunning: true });
    backend
      .scoreMissing(eventId)
      .then((measured) => (measured !== 0 && current() ? reload() : undefined))
      .catch((failure: unknown) => {
        if (current()) showFailure(failure);
      })
      .finally(() => {
        if (current()) update({ focusCheckRunning: false });
      });

    startChain();

    watchFolderAway.current = null;
    watchNotCompleted.current = null;
    watchFailure.current = null;
    const watch = setInterval(() => {
      // A window that is closing starts nothing new.
      if (isClosing()) return;
      void noteOwed('tick');
      // A poll still waiting for its answer makes the next one skip its turn, so
      // polls never pile up behind a long import.
      if (watchInFlight.current) return;
      watchInFlight.current = true;
      backend.pollWatch(eventId).then(
        (summary) => {
          if (!current()) return;
          watchInFlight.current = false;
          watchFailure.current = null;
          const imported = summary?.imported ?? 0;
          const removed = summary?.removed ?? 0;
          // A frame imported unfinished and now whole: read again, as a new one is.
          const completed = summary?.completed ?? 0;
          // Told once each time it goes, not at every poll.
          const away = summary?.missing?.[0] ?? null;
          if (away !== null && away !== watchFolderAway.current) update({ banner: watchFolderMissingMessage(away) });
          watchFolderAway.current = away;
          const stuck = summary?.notCompleted?.[0] ?? null;
          if (stuck !== null && stuck !== watchNotCompleted.current) update({ banner: notCompletedMessage(stuck) });
          watchNotCompleted.current = stuck;
          // Told by this answer only.
          const notRemoved = summary?.notRemoved ?? [];
          if (notRemoved.length > 0) update({ banner: withNotRemoved(null, notRemoved) });
          if (imported === 0 && removed === 0) {
            if (driveAway()) lookAgainWhileAway();
            return;
          }
          // Not caught: a failure of this reload or of what follows becomes a crash report.
          void (async () => {
            await reload();
            if (!current()) return;
            if (imported > 0 || completed > 0) void noteOwed('imported');
            if (imported > 0) update({ banner: withNotRemoved(watchImportMessage(imported), notRemoved) });
          })();
        },
        (failure: unknown) => {
          if (!current()) return;
          watchInFlight.current = false;
          watchFailed(failure);
        },
      );
    }, timings.watchMs);

    return () => {
      alive.current = false;
      // Failures given to the banner and not drawn: the notice of the next opening tells them.
      if (inBanner.current.length > 0) eventQueue(eventId).untold.push(...inBanner.current.splice(0));
      clearInterval(watch);
      if (chain.current.timer !== null) clearTimeout(chain.current.timer);
      chain.current = { running: false, timer: null };
      if (catchUp.current !== null) clearTimeout(catchUp.current);
      catchUp.current = null;
    };
    // Mounted once per opening; the callbacks depend only on the event id and back end.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backend, eventId]);

  // The keyboard shortcuts, on the window while the workspace is shown.
  useEffect(() => {
    const apply = (effect: KeyEffect) => {
      switch (effect.kind) {
        case 'hideBoard':
          update({ boardShown: false });
          break;
        case 'closePreview':
          update({ previewId: null });
          break;
        case 'undo':
          void undo();
          break;
        case 'selectAll':
          update({ selection: effect.ids });
          break;
        case 'openPreview':
        case 'previewTo':
          update({ previewId: effect.id });
          break;
        case 'delete':
          void confirmDelete(effect.ids);
          break;
      }
    };
    const onKey = (event: KeyboardEvent) => {
      const s = latest.current;
      const visible = shownPhotos(s);
      const reviewShown = chooseContent(s, visible) === 'review';
      const decision = decideKey(keyPressOf(event), { ...s, reviewShown }, visible);
      if (decision.preventDefault) event.preventDefault();
      for (const effect of decision.effects) apply(effect);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [confirmDelete, undo, update]);

  // The event's drive is back: the error of a sort stopped when it went is
  // over, and the photos that sort left are owed a sort.
  const driveWasAway = useRef(false);
  useEffect(() => {
    const away = state.event?.folderMissing === true;
    const back = driveWasAway.current && state.event !== null && !away;
    driveWasAway.current = away;
    if (!back) return;
    const stored = storedProgress.current;
    if (stored !== null && stored.running !== true && stored.error) {
      storedProgress.current = null;
      update({ progress: null });
    }
    void noteOwed('driveBack');
  }, [noteOwed, state.event, update]);

  // A failed typed filing given to the banner is told once the banner is
  // drawn with its failure; when the event's drive went away first (the banner
  // is not drawn then), the notice of numbers not filed tells it once the event
  // shows again, and so does the next opening when the workspace went first.
  useEffect(() => {
    if (inBanner.current.length === 0) return;
    if (state.event?.folderMissing === true) {
      eventQueue(eventId).untold.push(...inBanner.current.splice(0));
      showUntold();
      return;
    }
    const drawn = inBanner.current.filter((failed) => failed.failure === state.banner);
    inBanner.current = inBanner.current.filter((failed) => !drawn.includes(failed));
    for (const failed of drawn) failed.note.told();
  });

  // The notice of numbers not filed, while the event shows.
  useEffect(() => showUntold(), [showUntold, state.event]);

  // What the notice has drawn is told: it leaves the back end's record, and the queue.
  useEffect(() => {
    const shared = eventQueues.get(eventId);
    if (!shared) return;
    const drawn = shared.untold.filter((failed) => state.notFiled.includes(failed));
    if (drawn.length === 0) return;
    shared.untold = shared.untold.filter((failed) => !drawn.includes(failed));
    for (const failed of drawn) failed.note.told();
    update({ untoldCount: shared.untold.length });
    forgetIfDrained(eventId, shared, shared.tail);
  }, [eventId, state.notFiled, update]);

  // The previewed photo is always a visible one.
  useEffect(() => {
    if (state.previewId !== null && !visible.some((photo) => photo.id === state.previewId)) update({ previewId: null });
  }, [state.previewId, update, visible]);

  // In "Unsorted" the photo under review follows the visible photos.
  useEffect(() => {
    if (state.selectedFolder !== UNSORTED || state.loadedFolder !== UNSORTED) return;
    const choice = chooseReviewPhoto(visible, state.lookalikeIds, state.review);
    if (choice) update(choice);
  }, [state.loadedFolder, state.lookalikeIds, state.review, state.selectedFolder, update, visible]);

  return { eventId, state, visible, applicable, update, actions };
}

/** The folder a filing goes to: "Unsorted" and "Rejected" as they are, else the number; null when it is none. */
function filingFolder(target: string): string | null {
  if (target === UNSORTED || target === REJECTED) return target;
  return normalizeNumber(target);
}

/** The file names of the photos of `ids` among `photos`, in the order of `ids`. */
function namesOf(photos: readonly PhotoView[], ids: readonly string[]): string[] {
  return ids.flatMap((id) => photos.find((photo) => photo.id === id)?.fileName ?? []);
}

/** `record` without the keys of `ids`. */
function withoutKeys(record: Readonly<Record<string, string>>, ids: readonly string[]): Record<string, string> {
  if (!ids.some((id) => id in record)) return record as Record<string, string>;
  return Object.fromEntries(Object.entries(record).filter(([id]) => !ids.includes(id)));
}

/** The photos of `ids` as just sent off: not answered yet. */
function sentNow(ids: readonly string[]): SentPhoto[] {
  return ids.map((id) => ({ id, answeredAfter: null }));
}

/** `sent` with the photos of `ids` answered after the reload numbered `answeredAfter`. */
function markAnswered(sent: readonly SentPhoto[], ids: readonly string[], answeredAfter: number): SentPhoto[] {
  return sent.map((photo) => (ids.includes(photo.id) ? { id: photo.id, answeredAfter } : photo));
}
