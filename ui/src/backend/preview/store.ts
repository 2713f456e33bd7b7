// The browser preview's store: its records and how they are read back from
// local storage. Reading never fails: anything unusable gives an empty store,
// missing keys get their defaults.
import type { CropMeta, EventSummary, PhotoView, Suggestion } from '../types';

/** Local storage key of the whole store (JSON). */
export const STORE_KEY = 'twk-browser-db';
/** Per-tab storage key of the pending crash report (JSON). */
export const CRASH_KEY = 'twk-crash-pending';
/** Local storage key of the recognition-sharing switch ("1" on, "0" off). */
export const SHARING_KEY = 'twk-share-recognition';
/** Local storage key of the machine id used in crash reports. */
export const MACHINE_ID_KEY = 'twk-machine-id';

export const UNSORTED = 'Unsorted';
export const REJECTED = 'Rejected';

/** The part of an `EventSummary` that the store keeps for each event. */
export type StoredEvent = Pick<
  EventSummary,
  | 'id'
  | 'name'
  | 'root'
  | 'createdAt'
  | 'privacyAccepted'
  | 'photoCount'
  | 'unsortedCount'
  | 'autoCount'
  | 'manualCount'
  | 'folderCount'
  | 'rosterFiled'
  | 'lastImportedAt'
>;

/** One photo of the preview: its view plus the images the browser keeps. */
export interface PreviewPhoto extends PhotoView {
  /** The photo as an image address; empty when the browser could not show it. */
  thumb: string;
  /** Image addresses of its number crops, by crop index. */
  cropImages: string[];
  /** Whether the quality flags were estimated. */
  qualityReady: boolean;
}

export interface PreviewCatalog {
  folders: string[];
  photos: PreviewPhoto[];
  roster: string[];
  recent: string[];
  watchPath: string;
  undoIds: string[];
}

export interface PreviewStore {
  /** Newest first. */
  events: StoredEvent[];
  catalogs: Record<string, PreviewCatalog>;
}

/** The few storage calls the preview makes (local or per-tab storage). */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** A map by event id that no stored id can confuse with an object's own members. */
export function catalogMap(): Record<string, PreviewCatalog> {
  return Object.create(null) as Record<string, PreviewCatalog>;
}

export function emptyStore(): PreviewStore {
  return { events: [], catalogs: catalogMap() };
}

export function newCatalog(): PreviewCatalog {
  return { folders: [UNSORTED], photos: [], roster: [], recent: [], watchPath: '', undoIds: [] };
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

function count(value: unknown, fallback = 0): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : fallback;
}

function flag(value: unknown): boolean {
  return value === true;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

function score(value: unknown): number {
  return typeof value === 'number' ? value : 0;
}

function suggestions(value: unknown): Suggestion[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((item) => ({ number: text(item.number), score: score(item.score) }));
}

function crops(value: unknown): CropMeta[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((item) => ({ number: text(item.number), confidence: score(item.confidence) }));
}

/** A stored photo with defaults for its missing keys; null when it has no id. */
export function readPhoto(value: unknown): PreviewPhoto | null {
  if (!isObject(value) || typeof value.id !== 'string') return null;
  return {
    id: value.id,
    sourcePath: text(value.sourcePath),
    fileName: text(value.fileName),
    folders: texts(value.folders),
    placement: text(value.placement, 'unsorted'),
    suggestions: suggestions(value.suggestions),
    importedAt: text(value.importedAt),
    capturedAt: text(value.capturedAt),
    holdReason: text(value.holdReason),
    crops: crops(value.crops),
    burstId: count(value.burstId, 0),
    burstIndex: count(value.burstIndex, 1),
    burstSize: count(value.burstSize, 1),
    nearDuplicate: flag(value.nearDuplicate),
    blurry: flag(value.blurry),
    dark: flag(value.dark),
    blown: flag(value.blown),
    thumb: text(value.thumb),
    cropImages: texts(value.cropImages),
    qualityReady: flag(value.qualityReady),
  };
}

/** A stored catalog: missing lists become empty, a missing watch path empty. */
export function readCatalog(value: unknown): PreviewCatalog {
  const source = isObject(value) ? value : {};
  const photos = Array.isArray(source.photos)
    ? source.photos.map(readPhoto).filter((photo): photo is PreviewPhoto => photo !== null)
    : [];
  return {
    folders: texts(source.folders),
    photos,
    roster: texts(source.roster),
    recent: texts(source.recent),
    watchPath: text(source.watchPath),
    undoIds: texts(source.undoIds),
  };
}

/** A stored event record with missing counts as 0; null when it has no id. */
export function readEvent(value: unknown): StoredEvent | null {
  if (!isObject(value) || typeof value.id !== 'string') return null;
  return {
    id: value.id,
    name: text(value.name),
    root: text(value.root),
    createdAt: text(value.createdAt),
    privacyAccepted: flag(value.privacyAccepted),
    photoCount: count(value.photoCount),
    unsortedCount: count(value.unsortedCount),
    autoCount: count(value.autoCount),
    manualCount: count(value.manualCount),
    folderCount: count(value.folderCount),
    rosterFiled: count(value.rosterFiled),
    lastImportedAt: text(value.lastImportedAt),
  };
}

/**
 * The store from its stored text: a missing or unreadable value, or one without
 * both `events` and `catalogs`, gives an empty store.
 */
export function parseStore(stored: string | null): PreviewStore {
  if (stored === null) return emptyStore();
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return emptyStore();
  }
  if (!isObject(value) || !Array.isArray(value.events) || !isObject(value.catalogs)) return emptyStore();
  const events = value.events.map(readEvent).filter((event): event is StoredEvent => event !== null);
  const catalogs = catalogMap();
  for (const [id, catalog] of Object.entries(value.catalogs)) catalogs[id] = readCatalog(catalog);
  return { events, catalogs };
}
