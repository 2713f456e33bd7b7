// Shared pieces of the review and dialog screen tests: a small card whose
// filings move photos out of "Unsorted", and a real JPEG for image answers.
import type { Answer, AppPage, Harness } from '../harness/app';
import type { FileOutcome, FolderSummary, PhotoView } from '../../src/backend/types';
import { aFolder, anEvent } from './workspaceFixtures';

export interface CardModel {
  answers: Record<string, Answer>;
  /** Photos still in "Unsorted". */
  unsorted(): PhotoView[];
  /** Photo counts by folder other than "Unsorted". */
  filed: Map<string, number>;
}

/**
 * A card whose "Unsorted" holds `photos`: `file_photos` and `file_split` take the
 * photos out of "Unsorted" and count them in their folders; `similar` gives the
 * lookalikes a filing answers (none by default), `rematched` the photos that the
 * filing's new matching files into the same folder (none by default).
 */
export function cardModel(
  photos: PhotoView[],
  similar: (folder: string, ids: string[]) => string[] = () => [],
  rematched: (folder: string, ids: string[]) => string[] = () => [],
): CardModel {
  let unsorted = [...photos];
  const filed = new Map<string, number>();
  const take = (ids: string[], folders: string[]) => {
    unsorted = unsorted.filter((photo) => !ids.includes(photo.id));
    for (const folder of folders) filed.set(folder, (filed.get(folder) ?? 0) + ids.length);
  };
  const folders = (): FolderSummary[] => [
    aFolder('Unsorted', unsorted.length),
    ...[...filed].map(([name, count]) => aFolder(name, count)),
  ];
  return {
    unsorted: () => unsorted,
    filed,
    answers: {
      get_event: () => anEvent({ photoCount: photos.length }),
      list_folders: () => folders(),
      list_photos: (args) => (args.folder === 'Unsorted' ? unsorted : []),
      file_photos: (args): FileOutcome => {
        const ids = args.photoIds as string[];
        const folder = String(args.folder);
        take(ids, [folder]);
        const matched = rematched(folder, ids);
        take(matched, [folder]);
        const message =
          matched.length > 0
            ? `Moved ${ids.length} photos to ${folder}. Matched ${matched.length} more that already had a scan.`
            : `Moved ${ids.length} photos to ${folder}.`;
        return { filed: ids.length, rematched: matched.length, similar: similar(folder, ids), message };
      },
      file_split: (args): FileOutcome => {
        const numbers = args.numbers as string[];
        take([String(args.photoId)], numbers);
        return { filed: 1, rematched: 0, similar: [], message: `Filed into ${numbers.join(', ')}.` };
      },
    },
  };
}

/** Base64 of a small JPEG drawn by the browser, for thumbnail and crop answers. */
export async function makeJpeg(harness: Harness): Promise<string> {
  const page = await harness.browser.newPage();
  try {
    const address = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 32;
      canvas.height = 24;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#c84';
      context.fillRect(0, 0, 32, 24);
      return canvas.toDataURL('image/jpeg');
    });
    return address.slice('data:image/jpeg;base64,'.length);
  } finally {
    await page.close();
  }
}

/** The review's number box. */
export function reviewBox(app: AppPage) {
  return app.page.locator('#review-number');
}

/** The label of the review's number box. */
/** A point inside the review's box: `x` from its left edge, or from its right edge when negative. */
export async function boxPoint(app: AppPage, x: number): Promise<{ x: number; y: number }> {
  const box = (await reviewBox(app).boundingBox())!;
  return { x: box.x + (x >= 0 ? x : box.width + x), y: box.y + box.height / 2 };
}

/** Clicks the review's box `clickCount` times at `x` (as `boxPoint` reads it). */
export async function clickBox(app: AppPage, x: number, clickCount = 1): Promise<void> {
  const point = await boxPoint(app, x);
  await app.page.mouse.click(point.x, point.y, { clickCount });
}

export function boxLabel(app: AppPage): Promise<string | null> {
  return app.page.locator('.review-number label').textContent();
}

/** The file name of the photo under review. */
export function currentName(app: AppPage): Promise<string | null> {
  return app.page.locator('.review-filename').textContent();
}
