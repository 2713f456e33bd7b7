// Screen tests: the built page in headless Chromium with a scripted back end.
//
// Use from a node:test file (the build must have run; `npm test` follows `npm run build`):
//
//   import { after, before, test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { startHarness, type Harness } from '../harness/app';
//
//   let harness: Harness;
//   before(async () => (harness = await startHarness()));
//   after(() => harness.stop());
//
//   test('lists the events', async () => {
//     const app = await harness.open({ answers: { list_events: [anEvent()] } });
//     try {
//       await app.page.locator('.event-card').first().waitFor();
//       assert.equal(app.bridge.count('list_events'), 1);
//     } finally {
//       await app.close();
//     }
//   });
//
// `open` gives a fresh browser context with:
// - `app.bridge`: the fake `window.__CORVANTA__` (see bridge.ts). Script answers with
//   `answers` in the options or `bridge.answer(cmd, valueOrFn)`, failures with
//   `bridge.fail(cmd, text)` or `fail(text)` inside a function, page-time delays with
//   `delays` or `await bridge.delay(cmd, ms)`, hold one call open with
//   `bridge.hold(cmd)` (then `gate.resolve(value)` / `gate.reject(text)`), and read
//   `bridge.calls`, `bridge.callsOf(cmd)`, `bridge.count(cmd)`,
//   `await bridge.waitForCalls(cmd, n)`. Unscripted commands reject and are listed
//   in `bridge.unscripted`. The commands the screens send on their own have harmless
//   answers (DEFAULT_ANSWERS) unless `defaults: false`. "dialog.open" is the native
//   file dialog: script it like a command (its args are the dialog options).
//   The page's close handler (`onCloseRequest`) runs with `app.requestClose()`, as the
//   shell runs it when the window is asked to close; `app.closeState()` tells whether
//   it has answered ("none" before the request, "waiting", "done", "failed: ...").
//   `window.confirm` answers asynchronously through `bridge.answerConfirm(...)` (true
//   by default) and logs `bridge.confirms`; `window.alert` logs `bridge.alerts`.
// - `app.clock`: Playwright's clock, installed and paused before the page loads, so
//   no page timer fires unless the test advances time: `await app.tick(ms)`.
// - `app.settle()`: lets answered calls and renders go through before checking that
//   something did not happen; prefer waiting for what should show
//   (`locator.waitFor()`, `bridge.waitForCalls`).
// - `app.errors`: uncaught page errors and console errors (a policy violation shows
//   there); `app.expectNoErrors()` fails the test on any.
// - `harness.mount(name, props, options)` opens a page holding one component of
//   tests/fixtures/components.tsx instead of the whole app (start the harness with
//   `startHarness({ components: true })`); `app.mount(name, props)` renders it again
//   with new props and `app.unmount()` takes it away. Props must be JSON values.
// - `shell: false` loads the page without the bridge (the browser preview);
//   `storage` fills local storage first, `session` the tab's storage (once per tab,
//   so a reload keeps what the page stored).
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import type { Browser, BrowserContext, Clock, Page } from 'playwright-core';
import { DEFAULT_ANSWERS, ScriptedBridge } from './bridge';
import type { Answer } from './bridge';
import { serveDist } from './server';
import type { StaticServer } from './server';

export { fail, BridgeFailure, ScriptedBridge, DEFAULT_ANSWERS } from './bridge';
export type { Answer, BridgeCall, Gate } from './bridge';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DIST = join(UI, 'dist');
const FIXTURES = join(UI, 'tests', 'fixtures');

export const CHROMIUM_PATH = process.env.CORVANTA_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The page's clock starts here, so dates on screen are the same on every run. */
export const START_TIME = new Date('2026-08-01T12:00:00Z');

export interface OpenOptions {
  /** Inject the desktop bridge (default true); false runs the browser preview. */
  shell?: boolean;
  /** Scripted answers by command name; added to the defaults. */
  answers?: Record<string, Answer>;
  /** Page-time delays by command name, in milliseconds. */
  delays?: Record<string, number>;
  /** Use DEFAULT_ANSWERS for the start-up polls (default true). */
  defaults?: boolean;
  /** Where the paused clock starts (default START_TIME); false leaves real timers. */
  clock?: Date | false;
  viewport?: { width: number; height: number };
  /** Browser locale (default "en-GB") and time zone (default "UTC"). */
  locale?: string;
  timezoneId?: string;
  /** Local storage entries set before the page's script runs. */
  storage?: Record<string, string>;
  /** Per-tab storage entries set before the page's script runs. */
  session?: Record<string, string>;
  /** Selector to wait for after loading (default: the root has content). */
  ready?: string;
}

export interface HarnessOptions {
  /** Also build the page of single components (tests/fixtures) for `mount`. */
  components?: boolean;
}

export interface AppPage {
  page: Page;
  context: BrowserContext;
  bridge: ScriptedBridge;
  clock: Clock;
  /** Uncaught page errors and console errors, in order. */
  errors: string[];
  /** Advances the page's clock by `ms`, firing every timer due, then settles. */
  tick(ms: number): Promise<void>;
  /**
   * Advances the page's clock by `ms` in steps of `step`, settling after each,
   * so that answers reach the page between its timers as they would in time.
   */
  advance(ms: number, step: number): Promise<void>;
  /** Lets answered bridge calls reach the page and the page finish its work. */
  settle(): Promise<void>;
  /** Fails when the page logged an error or threw one. */
  expectNoErrors(): void;
  /** Asks the page to finish before the window closes, as the shell does; does not wait for it. */
  requestClose(): Promise<void>;
  /** Where the close request is: "none", "waiting", "done", or "failed: <reason>". */
  closeState(): Promise<string>;
  /** On a component page: renders the named component with these props. */
  mount(name: string, props?: Record<string, unknown>): Promise<void>;
  /** On a component page: removes the component. */
  unmount(): Promise<void>;
  close(): Promise<void>;
}

export interface Harness {
  browser: Browser;
  baseUrl: string;
  /** Opens the whole page (the app as the shell shows it). */
  open(options?: OpenOptions): Promise<AppPage>;
  /** Opens the component page with one component mounted. */
  mount(name: string, props?: Record<string, unknown>, options?: OpenOptions): Promise<AppPage>;
  stop(): Promise<void>;
}

/** Builds the component page into a temporary folder. */
async function buildComponents(): Promise<string> {
  const { build } = await import('vite');
  const { default: react } = await import('@vitejs/plugin-react');
  const outDir = mkdtempSync(join(tmpdir(), 'corvanta-components-'));
  const version = readFileSync(join(UI, '..', 'VERSION'), 'utf8').trim();
  await build({
    configFile: false,
    root: FIXTURES,
    base: '/',
    logLevel: 'warn',
    plugins: [react()],
    define: { __APP_VERSION__: JSON.stringify(version) },
    build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false }, minify: false },
  });
  return outDir;
}

/** Launches Chromium and serves the built page; one per test file. */
export async function startHarness(harnessOptions: HarnessOptions = {}): Promise<Harness> {
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error(`no built page in ${DIST}: run "npm run build" before the screen tests`);
  }
  const cleanups: Array<() => Promise<void> | void> = [];
  const stop = async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  };
  try {
    const server: StaticServer = await serveDist(DIST);
    cleanups.push(() => server.close());
    let components: StaticServer | null = null;
    if (harnessOptions.components) {
      const outDir = await buildComponents();
      cleanups.push(() => rmSync(outDir, { recursive: true, force: true }));
      components = await serveDist(outDir);
      cleanups.push(() => components!.close());
    }
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_FLAGS });
    cleanups.push(() => browser.close());
    return {
      browser,
      baseUrl: server.baseUrl,
      open: (options) => openApp(browser, server.baseUrl, options ?? {}),
      mount: async (name, props = {}, options = {}) => {
        if (!components) throw new Error('start the harness with { components: true } to mount components');
        const app = await openApp(browser, components.baseUrl, { ...options, ready: options.ready ?? 'body' });
        await app.mount(name, props);
        return app;
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

async function openApp(browser: Browser, baseUrl: string, options: OpenOptions): Promise<AppPage> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 840 },
    locale: options.locale ?? 'en-GB',
    timezoneId: options.timezoneId ?? 'UTC',
    serviceWorkers: 'block',
  });
  // Nothing but the test server is ever reached.
  await context.route(
    (url) => !url.href.startsWith(baseUrl) && !url.protocol.startsWith('data') && !url.protocol.startsWith('blob'),
    (route) => route.abort(),
  );
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });

  const answers = { ...(options.defaults === false ? {} : DEFAULT_ANSWERS), ...(options.answers ?? {}) };
  const bridge = new ScriptedBridge(answers, options.delays ?? {});
  await bridge.attach(page);
  // The test runner compiles functions with a naming helper; functions handed to
  // the page (init scripts, page.evaluate) find it there too.
  await page.addInitScript({ content: 'globalThis.__name ??= (target) => target;' });
  await page.addInitScript(pageSide, {
    shell: options.shell !== false,
    delays: bridge.delayTable(),
    storage: options.storage ?? {},
    session: options.session ?? {},
  });

  if (options.clock !== false) {
    const start = options.clock ?? START_TIME;
    // Installed a minute early: the clock runs between the two calls, and pausing
    // cannot go back in time, so a slow machine would otherwise fail here.
    await page.clock.install({ time: new Date(start.getTime() - 60_000) });
    await page.clock.pauseAt(start);
  }

  await page.goto(baseUrl + '/');
  await page.locator(options.ready ?? '#root > *').first().waitFor();

  // Each round waits for the bridge, then for one message task of the page:
  // React schedules its renders as message tasks, so a render the round's
  // answers caused has run before the round ends, however loaded the machine.
  const settle = async () => {
    for (let round = 0; round < 3; round++) {
      await bridge.idle();
      await page.evaluate(
        () =>
          new Promise<void>((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => queueMicrotask(resolve);
            channel.port2.postMessage(0);
          }),
      );
    }
  };

  return {
    page,
    context,
    bridge,
    clock: page.clock,
    errors,
    settle,
    tick: async (ms: number) => {
      await settle();
      await page.clock.runFor(ms);
      await settle();
    },
    advance: async (ms: number, step: number) => {
      await settle();
      for (let left = ms; left > 0; left -= step) {
        await page.clock.runFor(Math.min(step, left));
        await settle();
      }
    },
    expectNoErrors: () => {
      if (errors.length > 0) throw new Error(`the page reported errors:\n${errors.join('\n')}`);
    },
    requestClose: async () => {
      await page.evaluate(() => window.__corvantaTestClose!());
    },
    closeState: () => page.evaluate(() => window.__corvantaTestCloseState ?? 'none'),
    mount: async (name, props = {}) => {
      await page.evaluate(([n, p]) => window.__corvantaMount!(n, p), [name, props] as const);
      await settle();
    },
    unmount: async () => {
      await page.evaluate(() => window.__corvantaUnmount!());
      await settle();
    },
    close: () => context.close(),
  };
}

/**
 * Runs in the page before its own script: the fake shell bridge, the scripted
 * confirm and alert boxes, and the storage the test asked for. It must not
 * refer to anything outside itself.
 */
function pageSide(config: {
  shell: boolean;
  delays: Record<string, number>;
  storage: Record<string, string>;
  session: Record<string, string>;
}): void {
  if (window.top !== window) return;
  const delays = new Map<string, number>(Object.entries(config.delays));
  window.__corvantaTestDelays = delays;

  const call = (command: string, args: unknown): Promise<unknown> => {
    const ms = delays.get(command) ?? 0;
    // The delay starts now, at the call, so the test's clock alone decides when it ends.
    const wait = ms > 0 ? new Promise<void>((resolve) => setTimeout(resolve, ms)) : null;
    const answer = window.__corvantaTestInvoke!(command, args);
    return Promise.all([answer, wait]).then(([envelope]) =>
      envelope.ok ? envelope.value : Promise.reject(envelope.error),
    );
  };

  // The shell keeps the page's close handler and runs it when the window is asked to close.
  let closeHandler: (() => Promise<void>) | null = null;
  window.__corvantaTestClose = () => {
    window.__corvantaTestCloseState = 'waiting';
    Promise.resolve(closeHandler ? closeHandler() : null).then(
      () => (window.__corvantaTestCloseState = 'done'),
      (reason: unknown) => (window.__corvantaTestCloseState = `failed: ${String(reason)}`),
    );
  };
  if (config.shell) {
    window.__CORVANTA__ = {
      invoke: (command, args) => call(command, args),
      dialog: { open: (options) => call('dialog.open', options) as Promise<string | string[] | null> },
      onCloseRequest: (handler) => {
        closeHandler = handler;
      },
    };
  }
  // The shell answers confirm boxes asynchronously; so does the fake.
  window.confirm = ((text?: string) => window.__corvantaTestConfirm!(String(text ?? ''))) as unknown as typeof window.confirm;
  window.alert = (text?: unknown) => {
    void window.__corvantaTestAlert!(String(text ?? ''));
  };

  // Seeded once per tab, so a reload sees what the page itself stored.
  try {
    if (window.sessionStorage.getItem('corvanta-test-seeded') === null) {
      for (const [key, value] of Object.entries(config.storage)) window.localStorage.setItem(key, value);
      for (const [key, value] of Object.entries(config.session)) window.sessionStorage.setItem(key, value);
      window.sessionStorage.setItem('corvanta-test-seeded', '1');
    }
  } catch {
    // Storage may be unavailable; the tests that need it will say so.
  }
}
