import { filterCount, filtersFor, toggleFilter } from './filters';
import type { Workspace } from './useWorkspace';

export interface FilterRowProps {
  workspace: Workspace;
}

/**
 * The photo filters as chips, each with the number of loaded photos that pass
 * it alone. "No number" shows only in "Unsorted".
 */
export function FilterRow({ workspace }: FilterRowProps) {
  const { state, applicable, update } = workspace;
  return (
    <div className="filter-row" role="toolbar" aria-label="Photo filters">
      {filtersFor(state.selectedFolder).map((filter) => {
        const on = applicable.some((active) => active.id === filter.id);
        return (
          <button
            key={filter.id}
            type="button"
            className={on ? 'filter-chip on' : 'filter-chip'}
            aria-pressed={on}
            onClick={() => update((s) => ({ activeFilters: toggleFilter(s.activeFilters, filter.id) }))}
          >
            {filter.label} {filterCount(state.photos, filter)}
          </button>
        );
      })}
      {state.focusCheckRunning && <span className="filter-note">Checking focus…</span>}
    </div>
  );
}
