// The sample memory card of the browser preview: eight painted frames of a
// made-up heat, some with a number on the costume, some with a suggestion.
import type { Suggestion } from '../types';

export interface SampleFrame {
  colour: string;
  /** The number painted on the frame, if any. */
  number?: string;
  /** Numbers suggested for the frame, best first. */
  suggested: string[];
  /** Capture time of day, "HH:MM:SS". */
  time: string;
}

/** The capture date of every sample frame. */
export const SAMPLE_DATE = '2026:08:01';

export const SAMPLE_FRAMES: readonly SampleFrame[] = [
  { colour: '#8e2430', number: '42', suggested: [], time: '12:00:01' },
  { colour: '#a33b48', suggested: ['42'], time: '12:00:02' },
  { colour: '#1d4c86', number: '17', suggested: [], time: '12:00:10' },
  { colour: '#2a629f', suggested: ['17'], time: '12:00:11' },
  { colour: '#b8882d', number: '8', suggested: [], time: '12:00:20' },
  { colour: '#2f6b45', suggested: ['8'], time: '12:00:28' },
  { colour: '#5c4b8a', number: '103', suggested: [], time: '12:00:36' },
  { colour: '#6d5a3a', suggested: [], time: '12:00:44' },
];

/** Colour of the frame behind a crop's number. */
export const CROP_COLOUR = '#111111';
/** Confidence of every sample crop. */
export const CROP_CONFIDENCE = 0.8;

/** The score of each suggestion of the frame at `index` (from 0): 0.84 on the fourth, 0.8 elsewhere. */
export function sampleScore(index: number): number {
  return index === 3 ? 0.84 : 0.8;
}

/** What the frame at `index` (from 0) becomes, apart from its images and quality flags. */
export function sampleFacts(frame: SampleFrame, index: number, photosBefore: number) {
  const suggestions: Suggestion[] = frame.suggested.map((number) => ({ number, score: sampleScore(index) }));
  const fileName = frame.number !== undefined ? `heat-${frame.number}.jpg` : `heat-open-${photosBefore + 1}.jpg`;
  let holdReason = 'No number found.';
  if (suggestions.length > 0) holdReason = `Looks like ${suggestions[0]!.number}.`;
  else if (frame.number !== undefined) holdReason = '';
  return {
    fileName,
    capturedAt: `${SAMPLE_DATE} ${frame.time}`,
    suggestions,
    holdReason,
    crops: suggestions.length > 0 ? [{ number: suggestions[0]!.number, confidence: CROP_CONFIDENCE }] : [],
    nearDuplicate: index === 1,
  };
}

/** The colour with its red, green and blue each lowered by `amount`, not below 0. */
export function darken(colour: string, amount: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (!m) return colour;
  return (
    '#' +
    m
      .slice(1)
      .map((part) => Math.max(0, parseInt(part, 16) - amount).toString(16).padStart(2, '0'))
      .join('')
  );
}

/**
 * Paints one frame, 480 by 640: the colour, a head, a body a shade darker, and the
 * number when given; the JPEG image address, or empty without a drawing context.
 */
export function paintSampleFrame(colour: string, number?: string): string {
  const canvas = document.createElement('canvas');
  canvas.width = 480;
  canvas.height = 640;
  const context = canvas.getContext('2d');
  if (!context) return '';
  context.fillStyle = colour;
  context.fillRect(0, 0, 480, 640);
  context.fillStyle = '#efd3c2';
  context.beginPath();
  context.arc(240, 128, 58, 0, Math.PI * 2);
  context.fill();
  context.fillStyle = darken(colour, 28);
  context.fillRect(145, 210, 190, 280);
  if (number !== undefined) {
    context.fillStyle = '#f7f1e8';
    context.font = '700 92px Georgia, serif';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    context.fillText(number, 240, 390);
  }
  return canvas.toDataURL('image/jpeg', 0.82);
}
