import type { Backend, OwedSortAnswer } from '../backend/types';

/**
 * The sorts the workspace asks for by itself. Photos that an import or the
 * watch brought in, or that a sort stopped by a pulled drive left, are owed a
 * sort; the back end keeps that mark for each event (it outlives the program)
 * and starts a sort only for an event owed one while no sort runs, without
 * ever touching the pause of a sort the user paused. This module is the one
 * place that decides when the page asks: at the opening, at each watch tick
 * while a sort may be owed, when this event's sort has ended, after an import
 * and when the event's drive is back.
 */
export type OwedTrigger = 'opened' | 'tick' | 'sortEnded' | 'imported' | 'driveBack';

/** What the workspace knows when a trigger comes. */
export interface OwedSituation {
  /** The window is closing: nothing new starts. */
  closing: boolean;
  /** The event has loaded. */
  loaded: boolean;
  /** The event's drive is away. */
  driveAway: boolean;
  privacyAccepted: boolean;
  /** The stored progress says this event's sort runs. */
  ownSortRunning: boolean;
}

/** What the module knows of its own asks. */
export interface OwedMemory {
  /** An ask is on its way. */
  asking: boolean;
  /** Whether the event is owed a sort, as last learnt; null when not known. */
  owed: boolean | null;
}

export type OwedStep = 'ask' | 'askPrivacy' | 'none';

/**
 * The decision: ask the back end for the owed sort, ask the user for the
 * privacy note (only right after an import, as the import's own sort does),
 * or do nothing. The watch tick asks only while a sort may be owed.
 */
export function owedStep(trigger: OwedTrigger, situation: OwedSituation, memory: OwedMemory): OwedStep {
  if (situation.closing || !situation.loaded || situation.driveAway) return 'none';
  if (!situation.privacyAccepted) return trigger === 'imported' ? 'askPrivacy' : 'none';
  if (memory.asking || situation.ownSortRunning) return 'none';
  if (trigger === 'tick' && memory.owed === false) return 'none';
  return 'ask';
}

export interface OwedSortHost {
  backend: Pick<Backend, 'startOwedSort'>;
  eventId: string;
  /** The workspace still shows this event. */
  alive(): boolean;
  situation(): OwedSituation;
  openPrivacy(): void;
  /** A sort of the event started: its progress is read. */
  started(): void;
  showFailure(failure: unknown): void;
}

/** The owed sorts of one opening of the workspace. */
export class OwedSorts {
  private memory: OwedMemory = { asking: false, owed: null };
  /** Imports noted so far: an answer read before the last one may be out of date. */
  private imports = 0;
  /** The sort that holds the place is paused by the user: this one waits for it. */
  otherPaused = false;

  constructor(private readonly host: OwedSortHost) {}

  /**
   * Acts on a trigger. Resolves to true when a sort is owed and waits (for
   * another sort to end, or for the privacy note); `onStart` runs just before
   * a started sort is followed.
   */
  async note(trigger: OwedTrigger, onStart: () => void = () => undefined): Promise<boolean> {
    if (trigger === 'imported') {
      // The import marked the event at the back end.
      this.imports += 1;
      this.memory.owed = true;
    }
    const step = owedStep(trigger, this.host.situation(), this.memory);
    if (step === 'askPrivacy') {
      this.host.openPrivacy();
      return true;
    }
    if (step === 'none') return this.memory.owed === true;
    this.memory.asking = true;
    const imports = this.imports;
    try {
      const answer: OwedSortAnswer & { problem?: string | null } = await this.host.backend.startOwedSort(
        this.host.eventId,
      );
      if (!this.host.alive()) return false;
      if (imports === this.imports || answer.started) this.memory.owed = answer.owed;
      this.otherPaused = !answer.started && answer.paused;
      if (answer.started) {
        onStart();
        this.host.started();
      }
      // Why the back end cannot keep its list of sorts owed: it tells it once.
      if (typeof answer.problem === 'string' && answer.problem !== '') this.host.showFailure(answer.problem);
      return this.memory.owed === true;
    } catch (failure) {
      if (!this.host.alive()) return false;
      // Told when the user's import asked; otherwise tried again at the next
      // trigger rather than at every tick.
      if (trigger === 'imported') this.host.showFailure(failure);
      else if (imports === this.imports) this.memory.owed = false;
      return false;
    } finally {
      this.memory.asking = false;
    }
  }
}
