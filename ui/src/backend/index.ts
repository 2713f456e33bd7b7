import { DesktopBackend } from './desktop';
import { createPreviewBackend } from './preview';
import type { Backend } from './types';

export type * from './types';

/**
 * True when the page runs inside the desktop shell, told by the bridge object the
 * shell injects before any script of the page runs. It cannot change while the
 * page lives.
 */
export const inDesktopShell: boolean = typeof window !== 'undefined' && window.__CORVANTA__ != null;

let chosen: Backend | null = null;

/** The back end in use: the desktop one inside the shell, else the browser preview. */
export function getBackend(): Backend {
  if (!chosen) {
    const bridge = typeof window !== 'undefined' ? window.__CORVANTA__ : undefined;
    chosen = bridge ? new DesktopBackend(bridge) : createPreviewBackend();
  }
  return chosen;
}

/** The back end for components; the same object for the whole life of the page. */
export function useBackend(): Backend {
  return getBackend();
}
