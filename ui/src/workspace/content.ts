// Which content the workspace's stage shows, the first case that holds.
import type { PhotoView } from '../backend';
import { UNSORTED, visiblePhotos } from './filters';
import type { WorkspaceState } from './state';

export type ContentCase = 'driveAway' | 'board' | 'opening' | 'finish' | 'filterEmpty' | 'review' | 'grid';

export function chooseContent(
  state: Pick<WorkspaceState, 'boardShown' | 'loadedFolder' | 'selectedFolder' | 'photos' | 'event' | 'activeFilters'>,
  visible: readonly PhotoView[],
): ContentCase {
  if (state.event?.folderMissing === true) return 'driveAway';
  if (state.boardShown) return 'board';
  if (state.loadedFolder !== state.selectedFolder) return 'opening';
  const unsorted = state.selectedFolder === UNSORTED;
  if (unsorted && state.photos.length === 0 && (state.event?.photoCount ?? 0) > 0) return 'finish';
  if (state.photos.length > 0 && visible.length === 0) {
    // The photos that pass the filters are all on their way out of "Unsorted":
    // the review says nothing is left until the list is loaded again.
    const passing = unsorted && visiblePhotos(state.photos, state.activeFilters, state.selectedFolder).length > 0;
    return passing ? 'review' : 'filterEmpty';
  }
  if (unsorted && visible.length > 0) return 'review';
  return 'grid';
}
