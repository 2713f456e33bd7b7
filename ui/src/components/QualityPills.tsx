import type { PhotoView } from '../backend';

type QualityFlags = Pick<PhotoView, 'blurry' | 'nearDuplicate' | 'dark' | 'blown'>;

const FLAGS: ReadonlyArray<readonly [keyof QualityFlags, string]> = [
  ['blurry', 'May be blurry'],
  ['nearDuplicate', 'Similar'],
  ['dark', 'Dark'],
  ['blown', 'Blown'],
];

/** The labels of the quality flags that are set, in display order. */
export function qualityLabels(photo: QualityFlags): string[] {
  return FLAGS.filter(([flag]) => photo[flag] === true).map(([, label]) => label);
}

export interface QualityPillsProps {
  photo: QualityFlags;
  /** True when drawn over a grid card, false in panels and dialogs. */
  overCard: boolean;
}

/** The warning pills of a photo's quality flags; nothing when none is set. */
export function QualityPills({ photo, overCard }: QualityPillsProps) {
  const labels = qualityLabels(photo);
  if (labels.length === 0) return null;
  return (
    <span className={overCard ? 'card-flags' : 'flag-row'}>
      {labels.map((label) => (
        <span key={label} className="pill warn">
          {label}
        </span>
      ))}
    </span>
  );
}
