// What the review panel shows for the visible photos of "Unsorted": the pile,
// the current photo, the strip, the number box and its texts, and what a key
// press in the box does. Pure, so the panel only draws and applies.
import type { FolderSummary, PhotoView } from '../backend';
import { REJECTED, UNSORTED } from './filters';

/** The text typed into the number box and the photo it was typed for. */
export interface TypedNumber {
  photoId: string;
  text: string;
}

export interface ReviewInput {
  photos: readonly PhotoView[];
  requestedId: string | null;
  heldNumber: string;
  lookalikeIds: readonly string[];
  typed: TypedNumber | null;
  /** What the box offers on photos whose filing failed: what was typed for them. */
  dropped?: Readonly<Record<string, string>>;
}

export interface ReviewView {
  groupMode: boolean;
  pile: PhotoView[];
  current: PhotoView | null;
  /** The frames of the current photo's burst (empty for a single frame). */
  burst: PhotoView[];
  /** The pile in group mode, else the burst. */
  strip: PhotoView[];
  /** The number of the current photo's first suggestion, or "". */
  topNumber: string;
  /** The text typed for the current photo, or null. */
  typedText: string | null;
  boxValue: string;
  /** The box shows the top number untouched. */
  showsSuggestion: boolean;
  splitNumbers: string[];
}

/** The numbers of a photo's crops, then of its suggestions, each once, at most three. */
export function splitCandidates(photo: Pick<PhotoView, 'crops' | 'suggestions'>): string[] {
  const numbers: string[] = [];
  for (const number of [...photo.crops.map((crop) => crop.number), ...photo.suggestions.map((s) => s.number)]) {
    if (!numbers.includes(number)) numbers.push(number);
  }
  return numbers.slice(0, 3);
}

export function reviewView({ photos, requestedId, heldNumber, lookalikeIds, typed, dropped = {} }: ReviewInput): ReviewView {
  const groupMode = lookalikeIds.length > 0;
  const lookalikes = new Set(lookalikeIds);
  const pile = groupMode ? photos.filter((photo) => lookalikes.has(photo.id)) : [...photos];
  const current = pile.find((photo) => photo.id === requestedId) ?? pile[0] ?? null;
  const burst =
    current && current.burstSize > 1
      ? photos.filter((photo) => photo.burstId === current.burstId && photo.burstSize > 1)
      : [];
  const strip = groupMode ? pile : burst;
  const topNumber = current?.suggestions[0]?.number ?? '';
  // A photo whose filing failed offers what was typed for it, not a number held from another photo.
  const typedText = !current
    ? null
    : typed && typed.photoId === current.id
      ? typed.text
      : Object.hasOwn(dropped, current.id)
        ? dropped[current.id]!
        : null;
  let boxValue: string;
  if (groupMode) boxValue = heldNumber;
  else if (typedText !== null) boxValue = typedText;
  else if (topNumber !== '') boxValue = topNumber;
  else boxValue = heldNumber;
  return {
    groupMode,
    pile,
    current,
    burst,
    strip,
    topNumber,
    typedText,
    boxValue,
    showsSuggestion: !groupMode && typedText === null && topNumber !== '',
    splitNumbers: current ? splitCandidates(current) : [],
  };
}

/** The held number the panel asks for, or null to leave it: the current photo's own suggestion. */
export function heldFromSuggestion(view: ReviewView, heldNumber: string): string | null {
  if (view.groupMode || view.typedText !== null || view.topNumber === '') return null;
  return view.topNumber === heldNumber ? null : view.topNumber;
}

export function eyebrowText(view: ReviewView): string {
  if (view.groupMode) return 'Same look';
  if (view.current && view.current.burstSize > 1) return `Burst of ${view.current.burstSize}`;
  return UNSORTED;
}

/** The heading over the file name, or null when there is none. */
export function headingText(view: ReviewView, heldNumber: string): string | null {
  if (view.groupMode) {
    const number = heldNumber === '' ? 'this number' : heldNumber;
    const k = view.pile.length;
    return k === 1 ? `1 more looks like ${number}` : `${k} more look like ${number}`;
  }
  if (view.current && view.current.burstSize > 1) return `Frame ${view.current.burstIndex} of ${view.current.burstSize}`;
  return null;
}

export function boxLabel(view: ReviewView): string {
  if (view.groupMode) return 'File this group as';
  return view.showsSuggestion ? 'Suggested number' : 'Number';
}

export function submitText(view: ReviewView): string {
  if (!view.groupMode) return 'File and next';
  return view.pile.length === 1 ? 'File this one' : `File all ${view.pile.length}`;
}

/** The caption of a strip photo at `index` (from 0). */
export function stripCaption(photo: PhotoView, index: number): string {
  let caption = String(photo.burstIndex === 0 ? index + 1 : photo.burstIndex);
  const first = photo.suggestions[0];
  if (first) caption += ` · ${first.number}`;
  if (photo.nearDuplicate) caption += ' · similar';
  return caption;
}

/** One key press in the number box, as far as the panel cares. */
export interface BoxKey {
  key: string;
  /** The physical key ("Digit2"), so Alt+digit works on every keyboard layout. */
  code: string;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  /** Auto-repeat of a held key. */
  repeat: boolean;
  /** The box's value at the press, untrimmed. */
  value: string;
  /**
   * The photo the user began typing the box's text on, or null when nothing
   * was typed since the last filing or move through the pile.
   */
  begunOn: string | null;
}

export type BoxKeyEffect =
  | { kind: 'none' }
  | { kind: 'review'; id: string }
  | { kind: 'reject'; id: string }
  | { kind: 'file'; number: string; id: string }
  /** What was typed was begun on a photo that has left the pile meanwhile: it is dropped, nothing is filed. */
  | { kind: 'drop' };

export interface BoxKeyDecision {
  preventDefault: boolean;
  effect: BoxKeyEffect;
}

const PASS: BoxKeyDecision = { preventDefault: false, effect: { kind: 'none' } };
const NONE: BoxKeyEffect = { kind: 'none' };

/** Which suggestion an Alt+digit press picks (0 to 2), or -1. */
function altDigit(press: BoxKey): number {
  // Ctrl+Alt is AltGr on Windows keyboards, which types characters: not ours.
  if (!press.alt || press.ctrl || press.meta) return -1;
  const match = /^(?:Digit|Numpad)([1-3])$/.exec(press.code);
  return match ? Number(match[1]) - 1 : -1;
}

/**
 * What a key press in the number box does. Enter itself is the form's: it
 * passes unless it must not file. The keys that file or reject act once per
 * real press (holding one down must not go on through a run of photos), and
 * only on the photo the user began typing on: when that photo left the pile
 * while the user typed (the sort or the new matching of an earlier filing took
 * it), what was typed for it is dropped instead of going to the photo that
 * took its place.
 */
export function decideBoxKey(press: BoxKey, view: ReviewView): BoxKeyDecision {
  const current = view.current;
  if (!current) return PASS;
  const at = view.pile.findIndex((photo) => photo.id === current.id);
  if (press.key === 'ArrowLeft' || press.key === 'ArrowUp') {
    const before = at > 0 ? view.pile[at - 1] : undefined;
    return { preventDefault: true, effect: before ? { kind: 'review', id: before.id } : NONE };
  }
  if (press.key === 'ArrowRight' || press.key === 'ArrowDown') {
    const next = at >= 0 ? view.pile[at + 1] : undefined;
    return { preventDefault: true, effect: next ? { kind: 'review', id: next.id } : NONE };
  }
  const place = altDigit(press);
  const finishing = press.key === 'Enter' || (press.key === 'Backspace' && press.value === '') || place >= 0;
  if (!finishing) return PASS;
  if (press.repeat) return { preventDefault: true, effect: NONE };
  if (press.begunOn !== null && press.begunOn !== current.id) return { preventDefault: true, effect: { kind: 'drop' } };
  if (press.key === 'Enter') return PASS;
  if (place < 0) return { preventDefault: true, effect: { kind: 'reject', id: current.id } };
  const suggestion = current.suggestions[place];
  return { preventDefault: true, effect: suggestion ? { kind: 'file', number: suggestion.number, id: current.id } : NONE };
}

/** The finish panel's sums: the number folders with photos and the summary line. */
export function finishSummary(folders: readonly FolderSummary[]): { numbers: FolderSummary[]; line: string } {
  const numbers = folders.filter((folder) => folder.name !== UNSORTED && folder.name !== REJECTED && folder.count > 0);
  const total = numbers.reduce((sum, folder) => sum + folder.count, 0);
  const setAside = folders.find((folder) => folder.name === REJECTED)?.count ?? 0;
  const line =
    `${total} ${total === 1 ? 'photo' : 'photos'} across ${numbers.length} ${numbers.length === 1 ? 'number' : 'numbers'}` +
    (setAside > 0 ? `, ${setAside} set aside` : '') +
    '.';
  return { numbers, line };
}
