import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent, MouseEvent } from 'react';
import type { CropMeta, PhotoView } from '../backend';
import { LargeThumb } from '../components/PhotoThumbs';
import { QualityPills } from '../components/QualityPills';
import { useShownImage } from '../lib/images';
import { isClosing } from '../app/closing';
import { trimUnicode } from '../lib/numbers';
import { REVIEW_NUMBER_ID } from './keys';
import {
  boxLabel,
  decideBoxKey,
  eyebrowText,
  headingText,
  heldFromSuggestion,
  reviewView,
  stripCaption,
  submitText,
} from './reviewModel';
import type { TypedNumber } from './reviewModel';
import '../styles/review.css';

export interface ReviewPanelProps {
  eventId: string;
  /** The visible photos of "Unsorted", in order. */
  photos: PhotoView[];
  /** The photo to show: the review photo, or in group mode the first lookalike. */
  requestedId: string | null;
  /** The number kept in the box from one photo to the next. */
  heldNumber: string;
  /** Photos that look like the number just filed; not empty in group mode. */
  lookalikeIds: string[];
  /** What the box offers on photos whose filing failed (by photo id). */
  dropped?: Readonly<Record<string, string>>;
  onHeldNumber: (text: string) => void;
  /** Tells that the user typed in the box. */
  onTyping: () => void;
  /** Makes a photo the one under review. */
  onReviewPhoto: (id: string) => void;
  /**
   * Files photos into a number (the workspace checks the number). The photos
   * leave the review at once, and the review goes on to the photo after them.
   */
  onFile: (number: string, ids: string[]) => void;
  /** Files the whole lookalike group into a number. */
  onFileGroup: (number: string, ids: string[]) => void;
  /** Sets photos aside in "Rejected". */
  onReject: (ids: string[]) => void;
  /** Files one photo into several numbers. */
  onSplit: (photoId: string, numbers: string[]) => void;
}

export const NOTHING_LEFT = 'Nothing left in Unsorted.';
export const SINGLE_FRAME_NOTE = 'Single frame. A burst shows up here when the next shots are within two seconds.';
export const REVIEW_NOTE =
  'A recognized number is filled in beside the file name. Enter confirms it and leaves it in the box for the next ' +
  'frame of a burst. Arrows move through the pile. Backspace on an empty box rejects the frame.';

/** Input types that take no typed text. */
const NOT_TEXT = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** Elements a user may go on to use from the keyboard once they hold the focus. */
const KEYBOARD_CONTROLS =
  'button, a[href], input, textarea, select, label, summary, [contenteditable]:not([contenteditable="false"]), ' +
  '[tabindex], [role="button"], [role="checkbox"], [role="switch"], [role="tab"], [role="link"]';

/** Elements that take what is typed themselves. */
const FIELDS = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

/** Keys that only change what other keys do. */
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'NumLock']);

/** What the box's keys read of a key press, in the box or given to it. */
type BoxKeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'altKey' | 'ctrlKey' | 'metaKey' | 'repeat' | 'preventDefault'>;

/** A key press that puts text in a field or takes some out. */
function isEditKey(e: BoxKeyPress): boolean {
  if (e.key === 'Backspace' || e.key === 'Delete') return true;
  return e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
}

/**
 * Whether a key press belongs to a number entry, and how the box takes it:
 * Ctrl+A selects the box's text, Enter files its number (unless the focus is
 * on a control, whose key it is), and the other keys (characters, Backspace,
 * Delete, the arrows, Alt+1 to Alt+3) act in the box as if typed there.
 */
function entryKey(e: globalThis.KeyboardEvent, onControl: boolean): 'selectAll' | 'submit' | 'type' | null {
  const command = e.ctrlKey || e.metaKey;
  if (command && !e.altKey && e.key.toLowerCase() === 'a') return 'selectAll';
  if (command) return null;
  if (e.key === 'Enter') return onControl || e.altKey ? null : 'submit';
  if (e.key === 'Backspace' || e.key === 'Delete' || e.key.startsWith('Arrow')) return 'type';
  if (e.altKey) return /^(?:Digit|Numpad)[1-3]$/.test(e.code) ? 'type' : null;
  return e.key.length === 1 && e.key !== ' ' ? 'type' : null;
}

/** Whether a dialog is open: what it shows has the keys and the pointer. */
function inDialog(): boolean {
  return document.querySelector('[aria-modal="true"]') !== null;
}

/** Puts the caret where the entry's typing left it. */
function placeCaret(input: HTMLInputElement, at: number): void {
  const caret = Math.min(at, input.value.length);
  input.setSelectionRange(caret, caret);
}

/**
 * Whether the keys are free for the box: the focus is neither in it already
 * nor in a field of its own (a text field, a list, a slider).
 */
function keysFree(input: HTMLInputElement): boolean {
  const active = document.activeElement;
  if (active === input) return false;
  if (!(active instanceof Element) || active === document.body) return true;
  return !isTextField(active) && active.closest(FIELDS) === null;
}

/** Whether an element is a field the user types text into. */
export function isTextField(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return !NOT_TEXT.has(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

/**
 * The review of "Unsorted", one photo at a time: the photo large, its burst (or
 * the photos that look like the number just filed) in a strip, and beside it
 * the number box with its keys, the crops, the suggestions, the split and reject.
 */
export function ReviewPanel(props: ReviewPanelProps) {
  const { eventId, photos, requestedId, heldNumber, lookalikeIds, dropped } = props;
  const [typed, setTyped] = useState<TypedNumber | null>(null);
  // The photo the user began typing the box's text on; null once it is filed,
  // dropped, or the user moves through the pile.
  const begunOn = useRef<string | null>(null);
  const box = useRef<HTMLInputElement | null>(null);
  // The entry's edits, counted, and where the last one left the caret; the
  // count at the first press of the pointer's latest gesture in the box, and
  // whether the box's selection was last made by the pointer or the keys.
  const edits = useRef(0);
  const entryCaret = useRef(0);
  const gestureFrom = useRef(0);
  const selectedBy = useRef<'pointer' | 'keys'>('keys');
  const view = reviewView({ photos, requestedId, heldNumber, lookalikeIds, typed, dropped });
  const { current, groupMode, pile } = view;
  const currentId = current?.id ?? null;

  // The latest props for the effects below, which run on their own triggers.
  const latest = useRef({ props, view });
  useLayoutEffect(() => {
    latest.current = { props, view };
  });

  // Each photo proposes its own suggestion; one without inherits the held number.
  useEffect(() => {
    const { props: p, view: v } = latest.current;
    const held = heldFromSuggestion(v, p.heldNumber);
    if (held !== null) p.onHeldNumber(held);
  }, [currentId, groupMode, view.topNumber, view.typedText]);

  /** The text typed into the box, for the photo on screen. */
  const type = useCallback((text: string) => {
    const { props: p, view: v } = latest.current;
    if (!v.current) return;
    begunOn.current ??= v.current.id;
    edits.current += 1;
    setTyped({ photoId: v.current.id, text });
    p.onHeldNumber(text);
    p.onTyping();
  }, []);

  // What is typed for a photo after it is shown is a new entry: the first
  // text put into the box replaces the number it offers (held, suggested, or
  // typed for the photo before), wherever a click, a tap, Home or End left the
  // caret in it. Once the user has begun, edits stay within the entry: a click
  // into the digits typed, or Backspace into the number offered, then digits.
  // The box is selected only when a photo is shown; a click places the caret
  // as in any text field, so Backspace after it takes one digit at a time
  // (selected, the number would go at the first press and the next one would
  // reject the photo). React's own before-input event tells no kind of input,
  // hence the native one.
  const attachBox = useCallback(
    (input: HTMLInputElement | null) => {
      box.current = input;
      if (!input) return;
      const beforeInput = (e: InputEvent) => {
        if (begunOn.current !== null || !e.inputType.startsWith('insert')) return;
        const text = e.data ?? e.dataTransfer?.getData('text/plain') ?? null;
        if (e.cancelable && text !== null) {
          e.preventDefault();
          type(text);
          // The element shows the entry and the caret after it, whatever it
          // showed or selected before: when the entry equals the number
          // offered, drawing the box again would write nothing, and a
          // selection left over the number would take the next digit.
          input.value = text;
          input.setSelectionRange(text.length, text.length);
          entryCaret.current = text.length;
        } else {
          input.select();
        }
      };
      input.addEventListener('beforeinput', beforeInput);
      return () => {
        input.removeEventListener('beforeinput', beforeInput);
        box.current = null;
      };
    },
    [type],
  );

  /**
   * Gives the box the keys: the focus, with the caret where the entry's typing
   * left it when the user has begun the photo's entry, else the box's text
   * selected, so that what is typed next replaces the number offered.
   */
  const takeKeys = useCallback((input: HTMLInputElement) => {
    input.focus({ preventScroll: true });
    const { view: v } = latest.current;
    if (begunOn.current !== null && begunOn.current === v.current?.id) placeCaret(input, entryCaret.current);
    else input.select();
  }, []);

  // A new photo gives the box the focus with its text selected, so what is
  // typed next replaces the number offered instead of running on from it;
  // unless the user is typing in another field (a reload during a sort must not
  // pull focus out of it).
  useEffect(() => {
    const input = box.current;
    if (!input || currentId === null) return;
    const active = document.activeElement;
    if (active !== input && isTextField(active)) return;
    input.focus();
    input.select();
  }, [currentId]);

  // The keys stay with the box while the review is shown. A press of the
  // pointer on a control (a button of the review, the toolbar or the sidebar,
  // a frame of the strip, the photo) leaves the focus in the box while its
  // click acts; a control that took the focus from the keys (Tab, then Enter)
  // gives it back once it has acted. A press on a text may begin a selection (a
  // drag over a failure text to copy it, a double click on a word): the text
  // is the user's, and the focus comes back to the box at the release unless
  // text was selected. The fields take the focus as usual, and so does
  // whatever a dialog shows.
  useEffect(() => {
    let onText = false;
    const press = (e: globalThis.MouseEvent) => {
      onText = false;
      const input = box.current;
      const target = e.target instanceof Element ? e.target : null;
      if (e.button !== 0 || !input || !target || target === input) return;
      if (inDialog()) return;
      if (target.closest(FIELDS)) return;
      if (!e.defaultPrevented && !target.closest(KEYBOARD_CONTROLS)) {
        onText = true;
        return;
      }
      e.preventDefault();
      if (document.activeElement !== input) takeKeys(input);
    };
    const release = () => {
      const input = box.current;
      if (!onText || !input) return;
      onText = false;
      const selection = document.getSelection();
      if (inDialog() || (selection && !selection.isCollapsed) || !keysFree(input)) return;
      takeKeys(input);
    };
    const clicked = (e: globalThis.MouseEvent) => {
      const input = box.current;
      const target = e.target instanceof Element ? e.target : null;
      if (!input || !target || inDialog() || !target.closest(KEYBOARD_CONTROLS) || target.closest(FIELDS)) return;
      if (keysFree(input)) takeKeys(input);
    };
    document.addEventListener('mousedown', press);
    document.addEventListener('mouseup', release);
    document.addEventListener('click', clicked);
    return () => {
      document.removeEventListener('mousedown', press);
      document.removeEventListener('mouseup', release);
      document.removeEventListener('click', clicked);
    };
  }, [takeKeys]);

  /** The held number becomes `number`, and the photo alone is filed into it. */
  const fileOne = (number: string, photoId: string) => {
    begunOn.current = null;
    props.onHeldNumber(number);
    props.onFile(number, [photoId]);
  };
  const rejectOne = (photoId: string) => {
    begunOn.current = null;
    props.onReject([photoId]);
  };
  const review = (id: string) => {
    begunOn.current = null;
    props.onReviewPhoto(id);
  };

  /** A key press in the box, or given to it: the box's keys (arrows, reject, Alt+digits, the entry's caret). */
  const boxKey = (e: BoxKeyPress, input: HTMLInputElement) => {
    if (isEditKey(e)) {
      // A selection over the entry that the pointer made in a gesture begun
      // before the entry's last digit (a drag, say, overtaken by the keys) is
      // not the user's choice of digits to replace: the key acts at the caret
      // the typing left.
      const raced = selectedBy.current === 'pointer' && gestureFrom.current !== edits.current;
      if (raced && begunOn.current !== null && input.selectionStart !== input.selectionEnd) placeCaret(input, entryCaret.current);
    } else if (!MODIFIERS.has(e.key)) {
      selectedBy.current = 'keys';
    }
    const decision = decideBoxKey(
      {
        key: e.key,
        code: e.code,
        alt: e.altKey,
        ctrl: e.ctrlKey,
        meta: e.metaKey,
        repeat: e.repeat,
        value: input.value,
        begunOn: begunOn.current,
      },
      view,
    );
    if (decision.preventDefault) e.preventDefault();
    const effect = decision.effect;
    if (effect.kind === 'review') review(effect.id);
    else if (effect.kind === 'reject') rejectOne(effect.id);
    else if (effect.kind === 'file') fileOne(effect.number, effect.id);
    else if (effect.kind === 'drop') {
      // Selected, as on a new photo: the next number typed replaces what was
      // dropped instead of running on from it.
      begunOn.current = null;
      input.select();
    }
    return decision;
  };
  const boxKeyRef = useRef(boxKey);
  boxKeyRef.current = boxKey;

  // The keys of a number entry typed while no field has the focus (it is on
  // the page itself, on a button that went away or was disabled, on a text
  // clicked twice, or on a control the user tabbed to) are the box's: the box
  // takes the focus and the key acts there, as if typed into it. Enter on a
  // control the user tabbed to is that control's.
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => {
      const input = box.current;
      if (!input || e.defaultPrevented || isClosing() || inDialog() || !keysFree(input)) return;
      const active = document.activeElement;
      const onControl = active instanceof Element && active !== document.body && active.closest(KEYBOARD_CONTROLS) !== null;
      const kind = entryKey(e, onControl);
      if (kind === null) return;
      takeKeys(input);
      if (kind === 'selectAll') {
        e.preventDefault();
        input.select();
        return;
      }
      const decision = boxKeyRef.current(e, input);
      // Enter files the box's number, as the box's form does when Enter is
      // typed into it.
      if (kind === 'submit' && !decision.preventDefault) {
        e.preventDefault();
        input.form?.requestSubmit();
      }
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [takeKeys]);

  if (!current) {
    return (
      <div className="review">
        <p className="empty">{NOTHING_LEFT}</p>
      </div>
    );
  }

  /** The held number becomes `number`, and the current photo alone is filed into it. */
  const fileCurrent = (number: string) => fileOne(number, current.id);
  const fileAll = (number: string) => {
    begunOn.current = null;
    props.onHeldNumber(number);
    if (groupMode) props.onFileGroup(number, pile.map((photo) => photo.id));
    else props.onFile(number, [current.id]);
  };
  const reject = () => rejectOne(current.id);
  const split = () => {
    begunOn.current = null;
    props.onSplit(current.id, view.splitNumbers);
  };

  // A press into the box places the caret at once, as a press beside a
  // selection does: pressed on the number selected for a new photo, the
  // browser would keep the selection until the button is released (a press
  // there may begin a drag), and a key that reaches a busy page before the
  // release would act on the whole number.
  //
  // A double or triple click selects nothing once the user has begun typing
  // the photo's number: it leaves the caret where the typing left it. The
  // display sends pointer and keys apart, and a busy page takes them as they
  // come, so a key pressed after a click's first press can reach the page
  // before it, or between its presses: the click's selection would take the
  // digits just typed, and the next digit would replace them. (To redo an
  // entry: Backspace, a drag over its digits, or Ctrl+A.)
  const pressBox = (e: MouseEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    selectedBy.current = 'pointer';
    if (e.detail <= 1) gestureFrom.current = edits.current;
    else if (begunOn.current !== null) {
      e.preventDefault();
      placeCaret(input, entryCaret.current);
      return;
    }
    if (input.selectionStart !== input.selectionEnd) input.setSelectionRange(input.selectionEnd, input.selectionEnd);
  };

  // Sent from the box or from its button (by the pointer, or by the keys after
  // Tab), the entry is over: the box keeps the keys, its text selected, so a
  // refused entry (4x6) is replaced by what is typed next.
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const number = trimUnicode(view.boxValue);
    if (number === '') return;
    fileAll(number);
    if (box.current) takeKeys(box.current);
  };

  const keyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    boxKey(e, e.currentTarget);
  };

  const heading = headingText(view, heldNumber);
  const plain = !groupMode && current.burstSize <= 1;

  return (
    <div className="review">
      {/* The photo is no control: pressing it leaves the focus in the box, so
          that what is typed next is still the photo's number. */}
      <div className="review-frame" onMouseDown={(e) => e.preventDefault()}>
        <ReviewImage eventId={eventId} photo={current} />
      </div>
      <div className="burst-strip" role="group" aria-label={groupMode ? 'Photos that look like this number' : 'Burst'}>
        {view.strip.length === 0 ? (
          <p className="quiet burst-note">{SINGLE_FRAME_NOTE}</p>
        ) : (
          view.strip.map((photo, index) => (
            <button
              key={photo.id}
              type="button"
              className={photo.id === current.id ? 'current' : undefined}
              onClick={() => {
                if (photo.id !== current.id) review(photo.id);
              }}
            >
              <StripThumb eventId={eventId} photoId={photo.id} />
              <span className="strip-caption">{stripCaption(photo, index)}</span>
            </button>
          ))
        )}
      </div>
      <div className="review-side">
        <p className="eyebrow">{eyebrowText(view)}</p>
        {heading !== null && <h2>{heading}</h2>}
        <div className="review-file">
          {plain ? <h2 className="review-filename">{current.fileName}</h2> : <p className="review-filename">{current.fileName}</p>}
          {view.topNumber !== '' && (
            <button
              type="button"
              className="suggested-number"
              title={groupMode ? `File this group as ${view.topNumber}` : `File as ${view.topNumber}`}
              onClick={() => fileAll(view.topNumber)}
            >
              {view.topNumber}
            </button>
          )}
        </div>
        <QualityPills photo={current} overCard={false} />
        {!groupMode && current.nearDuplicate && <p className="dup-flag">Near duplicate of an earlier frame in this burst.</p>}
        {current.holdReason !== '' && <p className="hold-reason">{current.holdReason}</p>}
        <form className="review-number" onSubmit={submit}>
          <label htmlFor={REVIEW_NUMBER_ID}>{boxLabel(view)}</label>
          <input
            ref={attachBox}
            id={REVIEW_NUMBER_ID}
            type="text"
            inputMode="numeric"
            placeholder=""
            autoComplete="off"
            value={view.boxValue}
            onChange={(e) => {
              type(e.target.value);
              entryCaret.current = e.target.selectionEnd ?? e.target.value.length;
            }}
            onKeyDown={keyDown}
            onMouseDown={pressBox}
          />
          <button type="submit" className="primary">
            {submitText(view)}
          </button>
        </form>
        {current.crops.length > 0 && (
          <div className="crop-row">
            {current.crops.map((crop, index) => (
              <CropButton
                key={`${index}-${crop.number}`}
                eventId={eventId}
                photoId={current.id}
                index={index}
                crop={crop}
                onFile={fileCurrent}
              />
            ))}
          </div>
        )}
        {current.suggestions.length > 0 && (
          <div className="suggestions" role="group" aria-label="Suggestions">
            {current.suggestions.map((suggestion, index) => (
              <button key={`${index}-${suggestion.number}`} type="button" onClick={() => fileCurrent(suggestion.number)}>
                Alt+{index + 1} · {suggestion.number}
              </button>
            ))}
          </div>
        )}
        {view.splitNumbers.length >= 2 && (
          <button type="button" className="split" onClick={split}>
            File into {view.splitNumbers.join(' and ')}
          </button>
        )}
        <button type="button" className="reject" onClick={reject}>
          Reject
        </button>
        <p className="quiet">{REVIEW_NOTE}</p>
      </div>
    </div>
  );
}

/**
 * The photo under review, large, with its file name as alternative text;
 * "Opening photo…" while it loads, and the fallback every large thumbnail
 * shows when it cannot be shown.
 */
export function ReviewImage({ eventId, photo }: { eventId: string; photo: Pick<PhotoView, 'id' | 'fileName'> }) {
  return <LargeThumb eventId={eventId} photo={photo} opening="Opening photo…" openingClass="review-opening" />;
}

/** A strip photo's small thumbnail, or an empty box until it loads and when it fails. */
function StripThumb({ eventId, photoId }: { eventId: string; photoId: string }) {
  const image = useShownImage({ kind: 'thumbnail', eventId, photoId, large: false });
  if (image.src === null) return <span className="thumb missing" />;
  return <img className="thumb" src={image.src} alt="" draggable={false} onError={image.onError} />;
}

interface CropButtonProps {
  eventId: string;
  photoId: string;
  index: number;
  crop: CropMeta;
  onFile: (number: string) => void;
}

/** A number crop read from the photo; a click files the photo into its number. */
function CropButton({ eventId, photoId, index, crop, onFile }: CropButtonProps) {
  const image = useShownImage({ kind: 'crop', eventId, photoId, index });
  return (
    <button type="button" title={`File as ${crop.number}`} onClick={() => onFile(crop.number)}>
      {image.src !== null ? (
        <img src={image.src} alt="" draggable={false} onError={image.onError} />
      ) : (
        <span className="crop-fallback">{crop.number}</span>
      )}
      <span className="crop-number">{crop.number}</span>
    </button>
  );
}
