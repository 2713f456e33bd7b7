// Shared fixtures of the workspace screen tests: one event, its folders and
// photos, and opening its workspace from the Dashboard.
import type { Answer, AppPage, Harness, OpenOptions } from '../harness/app';
import type { EventSummary, FolderSummary, PhotoView, SortProgress } from '../../src/backend/types';
import { sampleEvent, samplePhoto } from '../samples';

export const EVENT_ID = '0b7e7f4e-3c1a-4d2b-9a51-2f0c6d1e8a90';

export function anEvent(fields: Partial<EventSummary> = {}): EventSummary {
  return sampleEvent({ id: EVENT_ID, privacyAccepted: true, ...fields });
}

export function aFolder(name: string, count = 0): FolderSummary {
  return { name, count, coverId: null };
}

let serial = 0;
export function aPhoto(fileName: string, fields: Partial<PhotoView> = {}): PhotoView {
  serial += 1;
  return samplePhoto(`11111111-2222-4333-8444-${String(serial).padStart(12, '0')}`, {
    sourcePath: `/card/${fileName}`,
    fileName,
    burstId: serial,
    ...fields,
  });
}

export function progress(fields: Partial<SortProgress> = {}): SortProgress {
  return { running: false, total: 0, done: 0, filed: 0, leftUnsorted: 0, message: '', error: null, paused: false, ...fields };
}

export interface WorkspaceSetup {
  event?: EventSummary;
  folders?: FolderSummary[];
  /** Photos by folder name; folders not listed answer an empty list. */
  photos?: Record<string, PhotoView[]>;
  answers?: Record<string, Answer>;
  options?: OpenOptions;
}

/**
 * Opens the app, then the event's workspace from its Dashboard card, and waits
 * until the first load has answered.
 */
export async function openWorkspace(harness: Harness, setup: WorkspaceSetup = {}): Promise<AppPage> {
  const event = setup.event ?? anEvent();
  const photos = setup.photos ?? {};
  const app = await harness.open({
    ...setup.options,
    answers: {
      list_events: [event],
      get_event: event,
      list_folders: setup.folders ?? [aFolder('Unsorted', photos.Unsorted?.length ?? 0)],
      list_photos: (args) => photos[String(args.folder)] ?? [],
      ...setup.answers,
    },
  });
  await app.page.locator('.event-card').click();
  await app.page.locator('.workspace').waitFor();
  await app.bridge.waitForCalls('list_photos');
  await app.settle();
  return app;
}

export async function within(app: AppPage, body: () => Promise<void>) {
  try {
    await body();
  } finally {
    await app.close();
  }
}

/** The file names of the cards the grid shows. */
export function cardNames(app: AppPage): Promise<string[]> {
  return app.page.locator('.grid-scroll article.card').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label') ?? ''));
}

/** The banner's text, or null when there is none. */
export async function bannerText(app: AppPage): Promise<string | null> {
  const banner = app.page.locator('.stage > p.banner');
  return (await banner.count()) === 0 ? null : banner.textContent();
}

/**
 * Waits (real time, up to 5 s) until `check` holds. The page's clock is paused,
 * so waits that poll on page frames would never wake; this polls from the test.
 */
export async function eventually(check: () => Promise<boolean>, what = 'the condition'): Promise<void> {
  const deadline = Date.now() + 5000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`waited 5000 ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** Waits until the workspace's banner reads exactly `text`. */
export function waitForBanner(app: AppPage, text: string): Promise<void> {
  return eventually(async () => (await bannerText(app)) === text, `the banner "${text}"`);
}

/**
 * `start_owed_sort` as the back end answers it: a sort starts only for an
 * event owed one while no sort runs, and a running or paused sort is left as
 * it is. `mark` passes an import's summary on and marks the event, as the
 * back end's import does when photos came in or were completed.
 */
export function owedSorts(options: { ownRunning?: () => boolean; other?: () => 'none' | 'running' | 'paused'; start?: () => void } = {}) {
  const model = {
    owed: false,
    /** Sorts started by these answers. */
    starts: 0,
    mark<T extends { imported: number; completed?: number }>(summary: T): T {
      if (summary.imported + (summary.completed ?? 0) > 0) model.owed = true;
      return summary;
    },
    answer: () => {
      const other = options.other?.() ?? 'none';
      if (other !== 'none' || options.ownRunning?.() === true) return { started: false, owed: model.owed, paused: other === 'paused' };
      if (!model.owed) return { started: false, owed: false, paused: false };
      model.owed = false;
      model.starts += 1;
      options.start?.();
      return { started: true, owed: false, paused: false };
    },
  };
  return model;
}
