import { useRef } from 'react';
import { inDesktopShell } from '../backend';
import { TopBar } from '../components/TopBar';
import { UnmadeFilingsNotice } from '../dialogs/ClosingDialogs';
import { FolderBoard } from '../dialogs/FolderBoard';
import { PhotoPreview } from '../dialogs/PhotoPreview';
import { PrivacyDialog } from '../dialogs/PrivacyDialog';
import { FilterRow } from '../workspace/FilterRow';
import { FinishPanel } from '../workspace/FinishPanel';
import { FolderSidebar } from '../workspace/FolderSidebar';
import { PhotoGrid } from '../workspace/PhotoGrid';
import { ProgressBlock } from '../workspace/ProgressBlock';
import { ReviewPanel } from '../workspace/ReviewPanel';
import { WorkspaceToolbar } from '../workspace/WorkspaceToolbar';
import { chooseContent } from '../workspace/content';
import { REJECTED } from '../workspace/filters';
import { matchingFolders, untoldMessage } from '../workspace/state';
import { useWorkspace } from '../workspace/useWorkspace';
import type { Workspace } from '../workspace/useWorkspace';
import '../styles/workspace.css';

/** What the notice of numbers not filed says of the filings that failed while the event was open. */
export const NOT_FILED_LEAD = 'These photos could not be filed as typed. They are where they were before:';

export interface EventWorkspaceProps {
  /** The id of the open event. */
  eventId: string;
  /** Goes back to the Dashboard. */
  onHome: () => void;
}

/**
 * The screen of one open event: the folder sidebar, and a stage with the
 * toolbar, the banner, the sort progress, the filter row and the content (the
 * folder board, the finish panel, the review of "Unsorted" or a folder's grid).
 * It is mounted afresh for every opening; its state, polls and key listener
 * live exactly as long.
 */
export function EventWorkspace({ eventId, onHome }: EventWorkspaceProps) {
  const workspace = useWorkspace(eventId);
  const { state, visible, actions, update } = workspace;
  const previewed = state.previewId === null ? undefined : visible.find((photo) => photo.id === state.previewId);
  // While the event's drive is away nothing can be done to the event: only the
  // notice shows, and what any command answered then is what it says.
  const away = state.event?.folderMissing === true;
  // A filing on its way clears the banner until its own text comes. Its place
  // is kept meanwhile, so that the review does not jump up under the pointer
  // at every Enter and down again at every answer: a click aimed at the
  // number box would land on its label or on the strip.
  const lastBanner = useRef<string | null>(null);
  if (state.banner !== null) lastBanner.current = state.banner;
  const bannerSpace = state.banner === null && state.busy ? lastBanner.current : null;

  return (
    <div className="app-shell">
      <TopBar onHome={onHome} title={state.event?.name} />
      {!inDesktopShell && (
        <p className="preview-note">Browser preview. Filing and number reading happen in the Corvanta app.</p>
      )}
      <div className="workspace">
        <FolderSidebar workspace={workspace} />
        <section className="stage">
          {!away && <WorkspaceToolbar workspace={workspace} />}
          {state.banner !== null && !away && <p className="banner">{state.banner}</p>}
          {bannerSpace !== null && !away && (
            <p className="banner-space" aria-hidden="true">
              {bannerSpace}
            </p>
          )}
          <ProgressBlock progress={state.progress} />
          {!state.boardShown && !away && <FilterRow workspace={workspace} />}
          <WorkspaceContent workspace={workspace} />
        </section>
      </div>
      {state.marquee && (
        <div
          className="marquee"
          style={{
            left: Math.min(state.marquee.x, state.marquee.x2),
            top: Math.min(state.marquee.y, state.marquee.y2),
            width: Math.abs(state.marquee.x2 - state.marquee.x),
            height: Math.abs(state.marquee.y2 - state.marquee.y),
          }}
        />
      )}
      {previewed && (
        <PhotoPreview
          eventId={eventId}
          photo={previewed}
          onClose={() => update({ previewId: null })}
          onMove={(target) => void actions.fileTo(target, [previewed.id])}
          onDelete={() => void actions.confirmDelete([previewed.id])}
        />
      )}
      {state.privacyOpen && (
        <PrivacyDialog onCancel={actions.closePrivacy} onContinue={() => void actions.acceptPrivacy()} />
      )}
      {state.notFiled.length > 0 && state.event && (
        <UnmadeFilingsNotice
          filings={state.notFiled.map((failed) => ({
            eventId,
            eventName: state.event!.name,
            fileNames: failed.fileNames,
            numbers: failed.numbers,
          }))}
          lead={NOT_FILED_LEAD}
          reasons={[...new Set(state.notFiled.map((failed) => failed.failure))]}
          onClose={() => update({ notFiled: [] })}
        />
      )}
    </div>
  );
}

/** The content of the stage: the first case that holds. */
function WorkspaceContent({ workspace }: { workspace: Workspace }) {
  const { eventId, state, visible, actions, update } = workspace;
  switch (chooseContent(state, visible)) {
    case 'driveAway':
      return (
        <div className="drive-away" role="status">
          <h2>This event's drive is not connected</h2>
          <p>
            The folder {state.event?.root} cannot be found. Connect the drive that holds it: the event shows here again as
            soon as the drive is back.
          </p>
          {state.untoldCount > 0 && <p className="drive-away-untold">{untoldMessage(state.untoldCount)}</p>}
        </div>
      );
    case 'board':
      return (
        <FolderBoard
          eventId={eventId}
          folders={matchingFolders(state.folders, state.searchText)}
          dropTarget={state.dropTarget}
          onOpen={(name) => void actions.openFolder(name)}
          onDragOver={(name) => update({ dropTarget: name })}
          onDrop={(name, ids) => void actions.dropOn(name, ids)}
        />
      );
    case 'opening':
      return <p className="empty">Opening {state.selectedFolder}.</p>;
    case 'finish':
      return (
        <FinishPanel
          folders={state.folders}
          onOpenFolder={(name) => void actions.openFolder(name)}
          onShowEventFolder={() => void actions.revealFolder('.')}
        />
      );
    case 'filterEmpty':
      return (
        <div className="filter-empty">
          <p className="empty">Nothing matches these filters.</p>
          <button type="button" onClick={() => update({ activeFilters: [] })}>
            Clear filters
          </button>
        </div>
      );
    case 'review':
      return (
        <ReviewPanel
          eventId={eventId}
          photos={visible}
          requestedId={requestedReviewId(state.review.id, state.lookalikeIds)}
          heldNumber={state.heldNumber}
          lookalikeIds={state.lookalikeIds}
          dropped={state.dropped}
          onHeldNumber={(text) => update({ heldNumber: text })}
          onTyping={actions.reviewInput}
          onReviewPhoto={(id) => {
            actions.reviewInput();
            update((s) => ({ review: { ...s.review, id } }));
          }}
          onFile={actions.reviewFile}
          onFileGroup={actions.reviewFile}
          onReject={(ids) => actions.reviewFile(REJECTED, ids)}
          onSplit={actions.reviewSplit}
        />
      );
    case 'grid':
      return <PhotoGrid workspace={workspace} photos={visible} />;
  }
}

/** In group mode the review photo when it is a lookalike, else the first lookalike; otherwise the review photo. */
function requestedReviewId(reviewId: string | null, lookalikeIds: readonly string[]): string | null {
  if (lookalikeIds.length === 0) return reviewId;
  return reviewId !== null && lookalikeIds.includes(reviewId) ? reviewId : lookalikeIds[0]!;
}
