// Sample records of the back end for the UI tests: an event summary and a
// photo, every field at a plain value, with the fields a test cares about
// given over the top.
import type { EventSummary, PhotoView } from '../src/backend/types';

// The "Spring Gala" event, nothing imported, privacy note not yet accepted.
export function sampleEvent(fields: Partial<EventSummary> = {}): EventSummary {
  return {
    id: '0b7e7f4e-3c1a-4d2b-9a51-2f0c6d1e8a90',
    name: 'Spring Gala',
    root: '/home/me/Events/Spring Gala',
    createdAt: '2026-07-30T09:00:00Z',
    privacyAccepted: false,
    photoCount: 0,
    unsortedCount: 0,
    autoCount: 0,
    manualCount: 0,
    folderCount: 0,
    rosterFiled: 0,
    lastImportedAt: '',
    roster: [],
    recent: [],
    watchPath: '',
    folderMissing: false,
    ...fields,
  };
}

// An unsorted photo <id>.jpg from the card, in no burst, with no findings.
export function samplePhoto(id: string, fields: Partial<PhotoView> = {}): PhotoView {
  return {
    id,
    sourcePath: `/card/${id}.jpg`,
    fileName: `${id}.jpg`,
    folders: ['Unsorted'],
    placement: 'unsorted',
    suggestions: [],
    importedAt: '2026-08-01T10:00:00Z',
    capturedAt: '',
    holdReason: '',
    crops: [],
    burstId: 0,
    burstIndex: 1,
    burstSize: 1,
    nearDuplicate: false,
    blurry: false,
    dark: false,
    blown: false,
    ...fields,
  };
}
