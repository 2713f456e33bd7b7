// Files the browser hands over, and random ids, for the browser preview.

/** Camera RAW extensions taken as photos even when the browser knows no type for them. */
export const RAW_EXTENSIONS = ['cr2', 'cr3', 'nef', 'arw', 'raf', 'rw2', 'orf', 'dng', 'pef', 'srw'];

/** What the preview's photo chooser accepts. */
export const PHOTO_CHOOSER_ACCEPT = 'image/*,.cr2,.cr3,.nef,.arw,.raf,.rw2,.orf,.dng';

/**
 * Whether a picked file is a photo: an image type, or a RAW extension in any
 * letter case. A folder chooser also hands over text files and the like.
 */
export function isPhotoFile(name: string, type: string): boolean {
  if (type.toLowerCase().startsWith('image/')) return true;
  const dot = name.lastIndexOf('.');
  return dot >= 0 && RAW_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

/** Reads a file as an image address ("data:...;base64,..."). */
export function readAsAddress(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(reader.error));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** Fills `bytes` with random values. */
export type RandomFill = (bytes: Uint8Array) => void;

/**
 * A random UUID version 4 (36 lower-case characters with hyphens) from the
 * browser's random values, which exist outside secure contexts too.
 */
export function randomUuid(fill: RandomFill = (bytes) => void crypto.getRandomValues(bytes)): string {
  const bytes = new Uint8Array(16);
  fill(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
