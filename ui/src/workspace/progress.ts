// What the progress block shows for a stored sort progress.
import type { SortProgress } from '../backend';

export type ProgressView =
  | { kind: 'hidden' }
  | { kind: 'error'; text: string }
  | { kind: 'done'; filed: number; leftUnsorted: number; total: number; label: string }
  | { kind: 'message'; text: string }
  | {
      kind: 'running';
      current: number;
      total: number;
      left: number;
      finished: number;
      percent: number;
      label: string;
      note: string;
    };

/**
 * What a running sort's message says beyond its step ("Photo 2 of 9. 7 left."),
 * e.g. that numbers are not being read; empty when nothing.
 */
export function runningNote(message: string): string {
  const step = /^Photo \d+ of \d+\. \d+ left\.\s*/.exec(message);
  return step ? message.slice(step[0].length).trim() : '';
}

/** The block is shown while a sort runs, or when there is a message or an error to show. */
export function progressShown(progress: SortProgress | null): progress is SortProgress {
  if (!progress) return false;
  return progress.running === true || (progress.message ?? '') !== '' || (progress.error ?? null) !== null;
}

export function progressView(progress: SortProgress | null): ProgressView {
  if (!progressShown(progress)) return { kind: 'hidden' };
  if (progress.error !== null && progress.error !== undefined) return { kind: 'error', text: progress.error };
  const total = Math.max(0, progress.total);
  if (!progress.running) {
    if (total > 0) {
      return {
        kind: 'done',
        filed: progress.filed,
        leftUnsorted: progress.leftUnsorted,
        total,
        label: `${progress.filed} filed, ${progress.leftUnsorted} unsorted`,
      };
    }
    return { kind: 'message', text: progress.message };
  }
  const finished = Math.max(0, Math.min(progress.done, total));
  const current = finished < total ? finished + 1 : finished;
  const left = Math.max(0, total - current);
  const percent = total === 0 ? 0 : Math.floor((finished * 100) / total + 0.5);
  return {
    kind: 'running',
    current,
    total,
    left,
    finished,
    percent,
    label: `Photo ${current} of ${total}, ${left} left`,
    note: runningNote(progress.message ?? ''),
  };
}
