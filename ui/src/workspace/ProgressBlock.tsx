import type { SortProgress } from '../backend';
import { progressView } from './progress';

export interface ProgressBlockProps {
  progress: SortProgress | null;
}

/** The sort's progress under the banner: a bar while it runs, the outcome after. */
export function ProgressBlock({ progress }: ProgressBlockProps) {
  const view = progressView(progress);
  if (view.kind === 'hidden') return null;
  return (
    <div className="progress-block">
      {view.kind === 'error' && <p className="progress-error">{view.text}</p>}
      {view.kind === 'message' && <p>{view.text}</p>}
      {view.kind === 'done' && (
        <>
          <p className="progress-status">
            <strong>{view.filed} filed</strong> <span>{view.leftUnsorted} unsorted</span>
          </p>
          <Bar value={view.total} max={view.total} percent={100} label={view.label} />
        </>
      )}
      {view.kind === 'running' && (
        <>
          <p className="progress-status">
            <strong>
              Photo {view.current} of {view.total}
            </strong>{' '}
            <span>{view.left} left</span>
          </p>
          <Bar value={view.finished} max={view.total} percent={view.percent} label={view.label} />
          {view.note !== '' && <p className="progress-note">{view.note}</p>}
        </>
      )}
    </div>
  );
}

function Bar({ value, max, percent, label }: { value: number; max: number; percent: number; label: string }) {
  return (
    <div
      className="progress-track"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-label={label}
    >
      <div className="progress-bar" style={{ width: `${percent}%` }} />
    </div>
  );
}
