import type { PhotoView } from '../backend';
import type { Workspace } from './useWorkspace';

export interface PhotoGridProps {
  workspace: Workspace;
  /** The visible photos of the open folder. */
  photos: PhotoView[];
}

/**
 * The photos of a folder as cards.
 *
 * Placeholder: one plain card per photo; a click selects it alone, Ctrl or Cmd
 * adds or removes it, a double click previews it. Still to come: the virtual
 * layout (`state.cellWidth`), thumbnails, Shift ranges (`state.selectionAnchor`),
 * the marquee (`state.marquee`), dragging and the suggestion buttons
 * (`actions.fileTo`).
 */
export function PhotoGrid({ workspace, photos }: PhotoGridProps) {
  const { state, update } = workspace;
  if (photos.length === 0) {
    return (
      <div className="grid-scroll">
        <p className="empty">Nothing in {state.selectedFolder} yet. Import a card, or open another number.</p>
      </div>
    );
  }
  const select = (id: string, toggle: boolean) =>
    update((s) => {
      if (!toggle) return { selection: [id], selectionAnchor: id };
      const has = s.selection.includes(id);
      return { selection: has ? s.selection.filter((other) => other !== id) : [...s.selection, id], selectionAnchor: id };
    });
  return (
    <div className="grid-scroll">
      <div className="grid-inner">
        {photos.map((photo) => {
          const selected = state.selection.includes(photo.id);
          return (
            <article
              key={photo.id}
              className={selected ? 'card selected' : 'card'}
              aria-label={photo.fileName}
              aria-selected={selected}
              tabIndex={0}
              onClick={(e) => select(photo.id, e.ctrlKey || e.metaKey)}
              onDoubleClick={() => update({ previewId: photo.id })}
            >
              <div className="card-meta">
                <span className="file-name">{photo.fileName}</span>
              </div>
            </article>
          );
        })}
      </div>
    </div>
  );
}
