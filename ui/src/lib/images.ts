import { useEffect, useState } from 'react';
import { getBackend } from '../backend';
import type { Backend } from '../backend';

/** What an image component shows: a thumbnail (small or large) or a number crop. */
export type ImageRequest =
  | { kind: 'thumbnail'; eventId: string; photoId: string; large: boolean }
  | { kind: 'crop'; eventId: string; photoId: string; index: number };

export interface ImageState {
  /** The image address once loaded, else null. */
  src: string | null;
  /** True when the load failed; the component then shows its fallback. */
  failed: boolean;
}

const PENDING: ImageState = { src: null, failed: false };

export function imageKey(request: ImageRequest | null): string {
  if (!request) return '';
  return request.kind === 'thumbnail'
    ? `t|${request.eventId}|${request.photoId}|${request.large ? 'l' : 's'}`
    : `c|${request.eventId}|${request.photoId}|${request.index}`;
}

export function fetchImage(backend: Backend, request: ImageRequest): Promise<string> {
  return request.kind === 'thumbnail'
    ? backend.thumbnail(request.eventId, request.photoId, request.large)
    : backend.numberCrop(request.eventId, request.photoId, request.index);
}

/**
 * Loads one image by the page's rule: it is asked for when the component mounts
 * and again whenever the ids it shows change; an answer that arrives after the
 * component went away or after the ids changed is dropped; a failure only sets
 * `failed` (the component shows its own fallback, never a banner). Nothing is
 * cached here: the back end caches thumbnails.
 *
 * Pass null to show nothing.
 */
export function useImage(request: ImageRequest | null): ImageState {
  const key = imageKey(request);
  const [state, setState] = useState<{ key: string; image: ImageState }>({ key: '', image: PENDING });

  useEffect(() => {
    if (!request) return;
    let live = true;
    fetchImage(getBackend(), request).then(
      (src) => {
        if (live) setState({ key, image: { src, failed: false } });
      },
      () => {
        if (live) setState({ key, image: { src: null, failed: true } });
      },
    );
    return () => {
      live = false;
    };
    // The key holds every id the request is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // A state kept from other ids is never shown for the new ones.
  return state.key === key && request ? state.image : PENDING;
}

/** What an `<img>` shows of a loaded image: see `useShownImage`. */
export interface ShownImage {
  /** The image address while it is loaded and decodes, else null. */
  src: string | null;
  /** True when the load failed or the image did not decode: the component shows its fallback. */
  failed: boolean;
  /** The `<img>`'s error handler: an image that does not decode counts as failed. */
  onError: () => void;
}

/**
 * `useImage` for an `<img>`: an address the back end answered whose image does
 * not decode (a cut-short file, say) is not shown again, and counts as failed.
 */
export function useShownImage(request: ImageRequest | null): ShownImage {
  const { src, failed } = useImage(request);
  const [broken, setBroken] = useState<string | null>(null);
  const decodes = src !== null && src !== broken;
  return { src: decodes ? src : null, failed: failed || (src !== null && !decodes), onError: () => setBroken(src) };
}
