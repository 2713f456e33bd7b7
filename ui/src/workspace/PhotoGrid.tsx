import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { DragEvent, MouseEvent as ReactMouseEvent } from 'react';
import type { PhotoView } from '../backend';
import { FileTypeThumb } from '../components/PhotoThumbs';
import { QualityPills } from '../components/QualityPills';
import { useShownImage } from '../lib/images';
import { endCardDrag, startCardDrag } from './drag';
import { UNMEASURED, cellRect, computeGridLayout, dragOfCard, finishMarquee, selectCard } from './grid';
import type { GridLayout, GridMeasure } from './grid';
import type { Workspace } from './useWorkspace';
import '../styles/grid.css';

export interface PhotoGridProps {
  workspace: Workspace;
  /** The visible photos of the open folder. */
  photos: PhotoView[];
}

export interface GridLayoutHook extends GridLayout {
  /** Records the scroll offset of the grid element. */
  onScroll: () => void;
}

/**
 * The layout of the grid shown in `element`: its size is observed while it is
 * shown and its scroll offset read on every scroll and every measure. A new
 * element, or another folder, is measured at once.
 */
export function useGridLayout(count: number, element: HTMLElement | null, wished: number, folder: string): GridLayoutHook {
  const [measure, setMeasure] = useState<GridMeasure>(UNMEASURED);

  useLayoutEffect(() => {
    if (!element) return;
    const read = () => {
      const next = { width: element.clientWidth, height: element.clientHeight, scrollTop: element.scrollTop };
      setMeasure((before) =>
        before.width === next.width && before.height === next.height && before.scrollTop === next.scrollTop ? before : next,
      );
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, folder]);

  const onScroll = useCallback(() => {
    if (!element) return;
    const scrollTop = element.scrollTop;
    setMeasure((before) => (before.scrollTop === scrollTop ? before : { ...before, scrollTop }));
  }, [element]);

  const layout = useMemo(() => computeGridLayout(count, measure, wished), [count, measure, wished]);
  return { ...layout, onScroll };
}

/** What a card does with the user's mouse, the same object for every card. */
interface CardHandlers {
  click(id: string, event: ReactMouseEvent): void;
  preview(id: string): void;
  dragStart(id: string, event: DragEvent): void;
  dragEnd(): void;
  fileAs(number: string, id: string): void;
}

/**
 * The visible photos of a folder as cards in rows. Only the cards of the rows in
 * view, one row above and two below exist; every card's place is arithmetic.
 * Pressing on the background draws a marquee; cards are clicked, Shift- and
 * Ctrl-clicked, double-clicked to preview and dragged onto folders.
 */
export function PhotoGrid({ workspace, photos }: PhotoGridProps) {
  const { eventId, state, update, actions } = workspace;
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  // The element while it is on the page; null once the grid went away.
  const shown = useRef<HTMLDivElement | null>(null);
  const attach = useCallback((el: HTMLDivElement | null) => {
    shown.current = el;
    setElement(el);
  }, []);
  const layout = useGridLayout(photos.length, element, state.cellWidth, state.selectedFolder);

  // What a marquee released later must see: the photos and layout drawn now.
  const drawn = useRef({ photos, layout });
  drawn.current = { photos, layout };

  const handlers = useMemo<CardHandlers>(
    () => ({
      click: (id, event) =>
        update((s) =>
          selectCard(
            { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey },
            id,
            s.photos.map((photo) => photo.id),
            s.selection,
            s.selectionAnchor,
          ),
        ),
      preview: (id) => update({ previewId: id }),
      dragStart: (id, event) => {
        let ids = [id];
        update((s) => {
          const drag = dragOfCard(id, s.selection);
          ids = drag.ids;
          return { selection: drag.selection };
        });
        startCardDrag(event.dataTransfer, ids);
      },
      dragEnd: () => {
        endCardDrag();
        update({ dropTarget: null });
      },
      fileAs: (number, id) => void actions.fileTo(number, [id]),
    }),
    [actions, update],
  );

  const startMarquee = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('.card')) return;
    const el = event.currentTarget;
    const box = el.getBoundingClientRect();
    // A press on a scroll bar scrolls; it draws nothing.
    if (event.clientX >= box.left + el.clientLeft + el.clientWidth || event.clientY >= box.top + el.clientTop + el.clientHeight) {
      return;
    }
    event.preventDefault();
    const x = event.clientX;
    const y = event.clientY;
    update({ marquee: { x, y, x2: x, y2: y } });
    const move = (m: MouseEvent) =>
      update((s) => (s.marquee ? { marquee: { ...s.marquee, x2: m.clientX, y2: m.clientY } } : {}));
    const release = (r: MouseEvent) => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', release);
      update({ marquee: null });
      const grid = shown.current;
      if (!grid) return;
      const frame = grid.getBoundingClientRect();
      const { photos: visible, layout: now } = drawn.current;
      update(
        finishMarquee(
          { x, y, x2: r.clientX, y2: r.clientY },
          { left: frame.left, top: frame.top, scrollLeft: grid.scrollLeft, scrollTop: grid.scrollTop },
          now,
          visible.map((photo) => photo.id),
        ),
      );
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', release);
  };

  const selected = useMemo(() => new Set(state.selection), [state.selection]);

  const cards = [];
  for (let i = layout.start; i < layout.end; i++) {
    const photo = photos[i]!;
    const rect = cellRect(i, layout);
    cards.push(
      <PhotoCard
        key={photo.id}
        eventId={eventId}
        photo={photo}
        selected={selected.has(photo.id)}
        x={rect.x}
        y={rect.y}
        width={rect.width}
        height={rect.height}
        handlers={handlers}
      />,
    );
  }

  return (
    <div key={state.selectedFolder} ref={attach} className="grid-scroll" onScroll={layout.onScroll} onMouseDown={startMarquee}>
      {photos.length === 0 ? (
        <p className="empty">Nothing in {state.selectedFolder} yet. Import a card, or open another number.</p>
      ) : (
        <div className="grid-inner" role="presentation" style={{ height: layout.totalH }}>
          {cards}
        </div>
      )}
    </div>
  );
}

interface PhotoCardProps {
  eventId: string;
  photo: PhotoView;
  selected: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  handlers: CardHandlers;
}

const PhotoCard = memo(function PhotoCard({ eventId, photo, selected, x, y, width, height, handlers }: PhotoCardProps) {
  const suggestions = photo.suggestions ?? [];
  return (
    <article
      className={selected ? 'card selected' : 'card'}
      aria-label={photo.fileName}
      aria-selected={selected}
      tabIndex={0}
      draggable
      style={{ left: x, top: y, width, height }}
      onClick={(event) => handlers.click(photo.id, event)}
      onDoubleClick={() => handlers.preview(photo.id)}
      onDragStart={(event) => handlers.dragStart(photo.id, event)}
      onDragEnd={handlers.dragEnd}
    >
      <GridThumb eventId={eventId} photoId={photo.id} fileName={photo.fileName} />
      <QualityPills photo={photo} overCard />
      <div className="card-meta">
        {/* Its click reaches the card and selects as a click on the card does. */}
        <button type="button" className="file-name" title={photo.fileName} aria-pressed={selected}>
          {photo.fileName}
        </button>
        {suggestions.length > 0 && (
          <span className="suggestions">
            {suggestions.map((suggestion, index) => (
              <button
                key={`${index}-${suggestion.number}`}
                type="button"
                title={`File as ${suggestion.number}`}
                onClick={(event) => {
                  event.stopPropagation();
                  handlers.fileAs(suggestion.number, photo.id);
                }}
                onDoubleClick={(event) => event.stopPropagation()}
              >
                {suggestion.number}
              </button>
            ))}
          </span>
        )}
      </div>
    </article>
  );
});

/** The small thumbnail, or the file name's extension until it loads and when it fails. */
function GridThumb({ eventId, photoId, fileName }: { eventId: string; photoId: string; fileName: string }) {
  const image = useShownImage({ kind: 'thumbnail', eventId, photoId, large: false });
  if (image.src === null) return <FileTypeThumb fileName={fileName} />;
  return <img className="thumb" src={image.src} alt="" draggable={false} onError={image.onError} />;
}
