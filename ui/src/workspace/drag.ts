// Photo ids carried by a drag between the grid and the folder drop targets.

/** The drag data type that carries photo ids as a JSON array text. */
export const PHOTO_IDS_TYPE = 'application/x-photo-ids';

/** The text elements of a JSON array, in order; anything else gives an empty list. */
export function parseDroppedIds(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

/** The ids of a drop: the photo-ids data, or the plain text when that is empty. */
export function droppedIds(data: Pick<DataTransfer, 'getData'>): string[] {
  const text = data.getData(PHOTO_IDS_TYPE) || data.getData('text/plain');
  return parseDroppedIds(text);
}

// A drop on a folder files photos only for a drag that started on a card of this
// page. Files dragged in from the desktop, and text dragged from elsewhere, file
// nothing: otherwise a stray drop on "Rejected" would set aside whatever happens
// to be selected.

/** The ids text of the card drag in progress on this page, or null. */
let pageDrag: string | null = null;

/** A card of this page starts a drag carrying `ids`: fills the drag data and remembers it. */
export function startCardDrag(data: Pick<DataTransfer, 'setData' | 'effectAllowed'>, ids: readonly string[]): void {
  const text = JSON.stringify(ids);
  data.setData(PHOTO_IDS_TYPE, text);
  data.setData('text/plain', text);
  data.effectAllowed = 'copy';
  pageDrag = text;
}

/** The card drag of this page ended (dropped or cancelled). */
export function endCardDrag(): void {
  pageDrag = null;
}

type DropData = Pick<DataTransfer, 'getData' | 'types'>;

/** Whether a drag over a folder is a card drag of this page (readable while dragging over). */
export function isCardDrag(data: Pick<DataTransfer, 'types'>, current: string | null = pageDrag): boolean {
  const types = Array.from(data.types);
  return current !== null && types.includes(PHOTO_IDS_TYPE) && !types.includes('Files');
}

/**
 * What a drop on a folder files: null for nothing (files, or a drag that did not
 * start on a card of this page); else the dropped ids, empty meaning the selection
 * (as `dropOn` takes them).
 */
export function dropPhotoIds(data: DropData, current: string | null = pageDrag): string[] | null {
  if (!isCardDrag(data, current)) return null;
  return droppedIds(data);
}
