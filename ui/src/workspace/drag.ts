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
