// A browser stand-in for the preview back end's unit tests: storage in memory,
// a fixed clock, counted ids, and painted images that name what was painted.
import { PreviewBackend } from '../../src/backend/preview';
import type { PreviewEnvironment } from '../../src/backend/preview';
import type { QualityEstimate } from '../../src/backend/preview/quality';
import type { KeyValueStorage } from '../../src/backend/preview/store';

export class MemoryStorage implements KeyValueStorage {
  readonly items = new Map<string, string>();
  /** When set, every write throws (a full or refused storage). */
  refuseWrites = false;
  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuseWrites) throw new Error('QuotaExceededError');
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

export interface Fakes {
  env: PreviewEnvironment;
  local: MemoryStorage;
  session: MemoryStorage;
  posts: Array<{ url: string; body: string }>;
  /** What the next posts answer: true success, false failure, 'throw' a network failure. */
  postAnswer: boolean | 'throw';
  /** Estimates by image address; an address not listed gets all flags false. */
  estimates: Map<string, QualityEstimate | null>;
  clock: { now: Date };
}

export const NOW = new Date('2026-08-01T12:00:00.000Z');

export function fakes(local = new MemoryStorage(), session = new MemoryStorage()): Fakes {
  let next = 0;
  const f: Fakes = {
    local,
    session,
    posts: [],
    postAnswer: true,
    estimates: new Map(),
    clock: { now: NOW },
    env: undefined as unknown as PreviewEnvironment,
  };
  f.env = {
    local,
    session,
    now: () => f.clock.now,
    uuid: () => `00000000-0000-4000-8000-${String(++next).padStart(12, '0')}`,
    readFile: async (file) => {
      if (file.name.startsWith('unreadable')) throw new Error('NotReadableError');
      return `data:${file.type || 'application/octet-stream'};name=${file.name}`;
    },
    estimate: async (address) => {
      if (address === '' || address.startsWith('data:application')) return null;
      return f.estimates.has(address) ? f.estimates.get(address)! : { blurry: false, dark: false, blown: false };
    },
    storedImage: async (address) => (address.startsWith('data:image/') ? address : ''),
    paint: (colour, number) => `data:image/jpeg;paint=${colour}${number === undefined ? '' : `/${number}`}`,
    post: async (url, body) => {
      f.posts.push({ url, body });
      if (f.postAnswer === 'throw') throw new TypeError('Failed to fetch');
      return f.postAnswer;
    },
    platform: 'Linux x86_64',
    appVersion: '0.2.3',
    crashUrl: 'http://localhost:8787/v1/crash',
  };
  return f;
}

export function backendOf(f: Fakes): PreviewBackend {
  return new PreviewBackend(f.env);
}

/** Resolves to the failure text of a promise that must reject. */
export async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  throw new Error('expected a failure');
}

export function file(name: string, type: string): File {
  return new File(['x'], name, { type });
}
