// The workspace's keyboard shortcuts as a pure decision: given one key press and
// the state, what happens. The workspace applies the answer.
import type { PhotoView } from '../backend';
import type { WorkspaceState } from './state';

export interface KeyPress {
  key: string;
  ctrl: boolean;
  meta: boolean;
  /** The press comes from an input or text-area element. */
  typing: boolean;
  /** The id of the element the press comes from ("" when none). */
  targetId: string;
}

export type KeyEffect =
  | { kind: 'hideBoard' }
  | { kind: 'closePreview' }
  | { kind: 'undo' }
  | { kind: 'selectAll'; ids: string[] }
  | { kind: 'openPreview'; id: string }
  | { kind: 'delete'; ids: string[] }
  | { kind: 'previewTo'; id: string };

export interface KeyDecision {
  preventDefault: boolean;
  effects: KeyEffect[];
}

/** The id of the review panel's number box, where the undo shortcut still works. */
export const REVIEW_NUMBER_ID = 'review-number';

const NOTHING: KeyDecision = { preventDefault: false, effects: [] };

/** Reads a keyboard event into a `KeyPress`. */
export function keyPressOf(event: KeyboardEvent): KeyPress {
  const target = event.target as Element | null;
  const tag = target && 'tagName' in target ? String(target.tagName).toLowerCase() : '';
  return {
    key: event.key,
    ctrl: event.ctrlKey,
    meta: event.metaKey,
    typing: tag === 'input' || tag === 'textarea',
    targetId: target && 'id' in target ? String((target as HTMLElement).id ?? '') : '',
  };
}

/**
 * What the workspace's key listener does with a key press. While the review of
 * "Unsorted" is shown (`reviewShown`), the keys of a number entry are the
 * review's own (its panel gives them to the number box, wherever the focus
 * is): none of them selects, previews or removes photos; only Escape and the
 * undo act here.
 */
export function decideKey(
  press: KeyPress,
  state: Pick<WorkspaceState, 'boardShown' | 'previewId' | 'selection'> & { reviewShown?: boolean },
  visible: readonly PhotoView[],
): KeyDecision {
  if (press.key === 'Escape') {
    return { preventDefault: false, effects: [state.boardShown ? { kind: 'hideBoard' } : { kind: 'closePreview' }] };
  }
  if (state.boardShown) return NOTHING;

  const command = press.ctrl || press.meta;
  const letter = press.key.length === 1 ? press.key.toLowerCase() : '';
  if (command && letter === 'z') {
    if (press.typing && press.targetId !== REVIEW_NUMBER_ID) return NOTHING;
    return { preventDefault: true, effects: [{ kind: 'undo' }] };
  }
  if (press.typing || state.reviewShown === true) return NOTHING;

  let preventDefault = false;
  const effects: KeyEffect[] = [];
  const preview = state.previewId;
  if (command && letter === 'a') {
    preventDefault = true;
    effects.push({ kind: 'selectAll', ids: visible.map((photo) => photo.id) });
  }
  if (press.key === 'Enter' && state.selection.length > 0 && preview === null) {
    effects.push({ kind: 'openPreview', id: state.selection[0]! });
  }
  const deleting = press.key === 'Delete' || press.key === 'Backspace';
  if (deleting && preview === null && state.selection.length > 0) {
    preventDefault = true;
    effects.push({ kind: 'delete', ids: [...state.selection] });
  }
  if (deleting && preview !== null) {
    preventDefault = true;
    effects.push({ kind: 'delete', ids: [preview] });
  }
  if ((press.key === 'ArrowRight' || press.key === 'ArrowLeft') && preview !== null) {
    const at = visible.findIndex((photo) => photo.id === preview);
    const next = at + (press.key === 'ArrowRight' ? 1 : -1);
    if (at >= 0 && next >= 0 && next < visible.length) effects.push({ kind: 'previewTo', id: visible[next]!.id });
  }
  return { preventDefault, effects };
}
