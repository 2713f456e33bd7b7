// The photo grid's arithmetic and selection rules: where every card sits, which
// cards exist, what a click and a rubber band select. Pure, so the grid can
// place any card without measuring another.
import type { MarqueeRect } from './state';

/** Space around the cards, in pixels. */
export const GRID_PADDING = 12;
/** Space between cards in both directions, in pixels. */
export const GRID_GAP = 10;
/** The wished card width's range (the toolbar's size control). */
export const MIN_CELL_WIDTH = 120;
export const MAX_CELL_WIDTH = 320;
/** A marquee that moved less than this in both directions is a click on the background. */
export const MARQUEE_MIN_TRAVEL = 4;

/** The grid's measured visible area and scroll offset, before the first measure. */
export interface GridMeasure {
  width: number;
  height: number;
  scrollTop: number;
}

export const UNMEASURED: GridMeasure = { width: 800, height: 600, scrollTop: 0 };

export interface GridLayout {
  cols: number;
  cellW: number;
  cellH: number;
  totalH: number;
  /** The first visible position that gets a card. */
  start: number;
  /** One past the last visible position that gets a card. */
  end: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The card height for a card width. */
export function cardHeight(width: number): number {
  return width * 0.72 + 56;
}

/**
 * The layout of `count` cards in an area `width` × `height` scrolled down by
 * `scrollTop`, with cards at least `wished` wide: the rows in view, one above
 * and two below get cards.
 */
export function computeGridLayout(count: number, measure: GridMeasure, wished: number): GridLayout {
  const { width, height, scrollTop } = measure;
  const inner = Math.max(0, width - 2 * GRID_PADDING);
  const cols = Math.max(1, Math.floor((inner + GRID_GAP) / (wished + GRID_GAP)));
  const cellW = (inner - GRID_GAP * (cols - 1)) / cols;
  const cellH = cardHeight(cellW);
  const rows = Math.ceil(count / cols);
  const totalH = rows === 0 ? 0 : 2 * GRID_PADDING + rows * cellH + (rows - 1) * GRID_GAP;
  const pitch = cellH + GRID_GAP;
  const firstRow = Math.max(0, Math.floor((scrollTop - GRID_PADDING) / pitch) - 1);
  const lastRow = Math.min(rows, Math.ceil((scrollTop + height) / pitch) + 2);
  const start = Math.min(count, firstRow * cols);
  const end = Math.max(start, Math.min(count, lastRow * cols));
  return { cols, cellW, cellH, totalH, start, end };
}

/** Where the card at position `i` sits in the grid's content. */
export function cellRect(i: number, layout: Pick<GridLayout, 'cols' | 'cellW' | 'cellH'>): Rect {
  return {
    x: GRID_PADDING + (i % layout.cols) * (layout.cellW + GRID_GAP),
    y: GRID_PADDING + Math.floor(i / layout.cols) * (layout.cellH + GRID_GAP),
    width: layout.cellW,
    height: layout.cellH,
  };
}

export interface CardClick {
  shift: boolean;
  /** Ctrl or Cmd. */
  toggle: boolean;
}

export interface SelectionChange {
  selection: string[];
  selectionAnchor: string | null;
}

/**
 * A click on a card. `loadedIds` are the ids of the loaded photos in their order,
 * before filters, so a Shift range may take in photos the filters hide.
 */
export function selectCard(
  click: CardClick,
  id: string,
  loadedIds: readonly string[],
  selection: readonly string[],
  anchor: string | null,
): SelectionChange {
  if (click.shift && anchor !== null) {
    const from = loadedIds.indexOf(anchor);
    const to = loadedIds.indexOf(id);
    if (from >= 0 && to >= 0) {
      const range = loadedIds.slice(Math.min(from, to), Math.max(from, to) + 1);
      if (!click.toggle) return { selection: range, selectionAnchor: anchor };
      const joined = [...selection];
      for (const other of range) if (!joined.includes(other)) joined.push(other);
      return { selection: joined, selectionAnchor: anchor };
    }
  }
  if (click.toggle) {
    const selected = selection.includes(id);
    return {
      selection: selected ? selection.filter((other) => other !== id) : [...selection, id],
      selectionAnchor: id,
    };
  }
  return { selection: [id], selectionAnchor: id };
}

/** Where the grid's scrolling element is in the window and how far it is scrolled. */
export interface GridFrame {
  left: number;
  top: number;
  scrollLeft: number;
  scrollTop: number;
}

/** Whether a marquee travelled too little to be more than a click on the background. */
export function isBackgroundClick(rect: MarqueeRect): boolean {
  return Math.abs(rect.x2 - rect.x) < MARQUEE_MIN_TRAVEL && Math.abs(rect.y2 - rect.y) < MARQUEE_MIN_TRAVEL;
}

/**
 * The selection a finished marquee gives: every visible photo whose card
 * overlaps the rectangle, created or not, in visible order; the anchor is the
 * first of them. A marquee that barely moved empties the selection.
 */
export function finishMarquee(
  rect: MarqueeRect,
  frame: GridFrame,
  layout: Pick<GridLayout, 'cols' | 'cellW' | 'cellH'>,
  visibleIds: readonly string[],
): SelectionChange {
  if (isBackgroundClick(rect)) return { selection: [], selectionAnchor: null };
  const left = Math.min(rect.x, rect.x2) - frame.left + frame.scrollLeft;
  const right = Math.max(rect.x, rect.x2) - frame.left + frame.scrollLeft;
  const top = Math.min(rect.y, rect.y2) - frame.top + frame.scrollTop;
  const bottom = Math.max(rect.y, rect.y2) - frame.top + frame.scrollTop;
  const selection: string[] = [];
  visibleIds.forEach((id, i) => {
    const card = cellRect(i, layout);
    if (card.x < right && card.x + layout.cellW > left && card.y < bottom && card.y + layout.cellH > top) {
      selection.push(id);
    }
  });
  return { selection, selectionAnchor: selection[0] ?? null };
}

/** The ids a drag of a card carries, and the selection after its start. */
export function dragOfCard(id: string, selection: readonly string[]): { ids: string[]; selection: string[] } {
  if (selection.includes(id)) return { ids: [...selection], selection: [...selection] };
  return { ids: [id], selection: [id] };
}

/** The text a card shows while its thumbnail is missing: the file name's extension, or the whole name. */
export function missingThumbText(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot < 0 ? fileName : fileName.slice(dot + 1);
}
