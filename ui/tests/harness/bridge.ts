import type { Page } from 'playwright-core';

/** One call the page made through the scripted bridge. */
export interface BridgeCall {
  /** The command name, or "dialog.open" for the native file dialog. */
  command: string;
  /** The argument object as the page sent it (the dialog's options for "dialog.open"). */
  args: Record<string, unknown>;
  /** Position of the call among all calls of this page, from 0. */
  seq: number;
}

/**
 * How a command answers: a plain value (sent as the reply, copied for each call),
 * or a function of the arguments that returns the reply (or a promise of it).
 * A function that throws a string, or calls `fail`, makes the call reject with
 * that text, as the desktop back end does.
 */
export type Answer =
  | ((args: Record<string, unknown>, call: BridgeCall) => unknown)
  | string
  | number
  | boolean
  | null
  | object;

/** Thrown by an answer function to make the call reject with `text`. */
export class BridgeFailure {
  constructor(readonly text: string) {}
}

/** Makes an answer function's call reject with this text. */
export function fail(text: string): never {
  throw new BridgeFailure(text);
}

/** A held call: it answers when the test says so. */
export interface Gate {
  /** Resolves once the page has made the held call; gives that call. */
  readonly called: Promise<BridgeCall>;
  resolve(value: unknown): void;
  reject(text: string): void;
}

/** Harmless answers for the commands every screen sends on its own. */
export const DEFAULT_ANSWERS: Record<string, Answer> = {
  list_events: [],
  pending_crash: null,
  record_frontend_crash: null,
  recognition_sharing: false,
  score_missing: 0,
  list_folders: [{ name: 'Unsorted', count: 0, coverId: null }],
  list_photos: [],
  poll_watch: { imported: 0, skipped: 0, removed: 0, missing: [] },
  note_typed_filing: null,
  typed_filing_told: null,
  unmade_filings: [],
  sort_progress: {
    running: false,
    total: 0,
    done: 0,
    filed: 0,
    leftUnsorted: 0,
    message: '',
    error: null,
    paused: false,
  },
};

/** The envelope the page-side bridge turns into a resolved value or a rejection. */
export interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: string;
}

interface PendingGate {
  gate: Gate;
  settle: (envelope: Envelope) => void;
  onCall: (call: BridgeCall) => void;
  wait: Promise<Envelope>;
}

/**
 * The node side of the page's fake `window.__CORVANTA__`. Tests script what
 * each command answers, how long the page waits for it (page time, driven by
 * the clock), hold single calls open, and read the log of every call.
 */
export class ScriptedBridge {
  /** Every call in the order the page made them. */
  readonly calls: BridgeCall[] = [];
  /** Texts of the confirmation boxes the page asked, in order. */
  readonly confirms: string[] = [];
  /** Texts of the alert boxes the page showed, in order. */
  readonly alerts: string[] = [];
  /** Commands that were called without any scripted answer (they rejected). */
  readonly unscripted: string[] = [];

  private answers = new Map<string, Answer>();
  private gates = new Map<string, PendingGate[]>();
  private delays = new Map<string, number>();
  private confirmAnswer: boolean | ((text: string) => boolean | Promise<boolean>) = true;
  private waiters: Array<() => void> = [];
  private inFlight = 0;
  private page: Page | null = null;

  constructor(answers: Record<string, Answer> = {}, delays: Record<string, number> = {}) {
    for (const [command, answer] of Object.entries(answers)) this.answers.set(command, answer);
    for (const [command, ms] of Object.entries(delays)) this.delays.set(command, ms);
  }

  /** Scripts the answer of a command for every later call. */
  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  /** Makes every later call of a command reject with this text. */
  fail(command: string, text: string): this {
    return this.answer(command, () => fail(text));
  }

  /**
   * Makes the page wait `ms` of page time (advanced by the clock) before a
   * command's answer reaches it; 0 removes the delay. The timer starts when the
   * page makes the call.
   */
  async delay(command: string, ms: number): Promise<void> {
    this.delays.set(command, ms);
    if (this.page) await this.page.evaluate(([c, d]) => window.__corvantaTestDelays?.set(c, d), [command, ms] as const);
  }

  /** The delays as the page-side script starts with them. */
  delayTable(): Record<string, number> {
    return Object.fromEntries(this.delays);
  }

  /**
   * Holds the next call of a command (calls after it answer as scripted) until
   * the test resolves or rejects the gate. Several holds queue up in order.
   */
  hold(command: string): Gate {
    let settle!: (envelope: Envelope) => void;
    let onCall!: (call: BridgeCall) => void;
    const wait = new Promise<Envelope>((resolve) => (settle = resolve));
    const called = new Promise<BridgeCall>((resolve) => (onCall = resolve));
    const gate: Gate = {
      called,
      resolve: (value) => settle({ ok: true, value: clone(value) }),
      reject: (text) => settle({ ok: false, error: text }),
    };
    const queue = this.gates.get(command) ?? [];
    queue.push({ gate, settle, onCall, wait });
    this.gates.set(command, queue);
    return gate;
  }

  /** How the page's confirmation boxes are answered (true: accepted). */
  answerConfirm(answer: boolean | ((text: string) => boolean | Promise<boolean>)): this {
    this.confirmAnswer = answer;
    return this;
  }

  /**
   * The argument objects of every call of a command, in order. A filing command
   * carries the note of the filing it makes (`typed`); that note must name the
   * filing's own event, photos and numbers, and is left out of what this gives
   * unless `withNotes` asks for it.
   */
  callsOf(command: string, withNotes = false): Record<string, unknown>[] {
    const calls = this.calls.filter((call) => call.command === command).map((call) => call.args);
    if (withNotes || (command !== 'file_photos' && command !== 'file_split')) return calls;
    return calls.map((args) => {
      const { typed, ...filing } = args;
      if (typed !== undefined) {
        const note = typed as { eventId?: unknown; photoIds?: unknown; numbers?: unknown };
        const photoIds = command === 'file_split' ? [filing.photoId] : filing.photoIds;
        const numbers = command === 'file_split' ? filing.numbers : [filing.folder];
        if (JSON.stringify([note.eventId, note.photoIds, note.numbers]) !== JSON.stringify([filing.eventId, photoIds, numbers])) {
          throw new Error(`${command} carried the note of another filing: ${JSON.stringify(args)}`);
        }
      }
      return filing;
    });
  }

  /** How many times a command was called. */
  count(command: string): number {
    return this.calls.filter((call) => call.command === command).length;
  }

  /** Waits (real time, at most `timeoutMs`) until a command was called `times` times in all. */
  async waitForCalls(command: string, times = 1, timeoutMs = 5000): Promise<BridgeCall[]> {
    const deadline = Date.now() + timeoutMs;
    while (this.count(command) < times) {
      const left = deadline - Date.now();
      if (left <= 0) {
        throw new Error(`waited ${timeoutMs} ms for ${times} call(s) of ${command}; calls so far: ${this.calls.map((c) => c.command).join(', ') || 'none'}`);
      }
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    return this.calls.filter((call) => call.command === command);
  }

  /** Waits until every call that is not held has been answered to the page. */
  async idle(timeoutMs = 5000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (this.inFlight > 0) {
      if (Date.now() > deadline) throw new Error('bridge calls still unanswered');
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
  }

  /** Connects the bridge to a page; called by the harness before the page loads. */
  async attach(page: Page): Promise<void> {
    this.page = page;
    await page.exposeFunction('__corvantaTestInvoke', (command: string, args: unknown) => this.invoke(command, args));
    await page.exposeFunction('__corvantaTestConfirm', async (text: string) => {
      this.confirms.push(text);
      const answer = this.confirmAnswer;
      return typeof answer === 'function' ? Boolean(await answer(text)) : answer;
    });
    await page.exposeFunction('__corvantaTestAlert', (text: string) => {
      this.alerts.push(text);
    });
  }

  private async invoke(command: string, rawArgs: unknown): Promise<Envelope> {
    const args = (rawArgs && typeof rawArgs === 'object' ? rawArgs : {}) as Record<string, unknown>;
    const call: BridgeCall = { command, args, seq: this.calls.length };
    this.calls.push(call);
    for (const wake of this.waiters.splice(0)) wake();

    const held = this.gates.get(command)?.shift();
    if (held) {
      held.onCall(call);
      return held.wait;
    }
    this.inFlight++;
    try {
      return await this.reply(call);
    } finally {
      this.inFlight--;
    }
  }

  private async reply(call: BridgeCall): Promise<Envelope> {
    if (!this.answers.has(call.command)) {
      this.unscripted.push(call.command);
      return { ok: false, error: `No scripted answer for ${call.command}` };
    }
    const answer = this.answers.get(call.command);
    try {
      const value = typeof answer === 'function' ? await answer(call.args, call) : answer;
      return { ok: true, value: clone(value) };
    } catch (thrown) {
      if (thrown instanceof BridgeFailure) return { ok: false, error: thrown.text };
      if (typeof thrown === 'string') return { ok: false, error: thrown };
      throw thrown;
    }
  }
}

function clone(value: unknown): unknown {
  return value === undefined ? null : JSON.parse(JSON.stringify(value));
}

declare global {
  interface Window {
    __corvantaTestDelays?: Map<string, number>;
    __corvantaTestInvoke?: (command: string, args: unknown) => Promise<Envelope>;
    __corvantaTestConfirm?: (text: string) => Promise<boolean>;
    __corvantaTestAlert?: (text: string) => Promise<void>;
    __corvantaTestClose?: () => void;
    __corvantaTestCloseState?: string;
  }
}
