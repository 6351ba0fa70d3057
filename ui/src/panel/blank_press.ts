import { clickPointIn, readyToExtend, type ClickPoint } from './click_point';
import { canTakeFocus, putFocusBack } from './focus_return';
import { movedBeyondDragThreshold } from './window_geometry';

// No press of the pointer outside a text field takes the keyboard from where the user left it.
// WebKit's default action for a mousedown gives the focus to the nearest ancestor that can take it:
// the card (focusable for the right-click menu's sake), the conversation or a tab's body (Tab stops,
// so that the keyboard can scroll them), or else the page's body. Typing in the task box, a click on
// a blank part, on plain text (the status line, the step, the conversation) or on a scroll bar then
// sent the next letters nowhere.
// - A left press on nothing to act on (a blank part that holds no text: the footer, the card's edges,
//   a row of buttons; a scroll bar) has its default prevented: the focus stays. WebKit aims a press
//   on a scroll bar at the element that scrolls and hands it to the scroll bar all the same, so
//   scrolling still works.
// - A left press on text, or beside it (the margin or a line's end in the conversation, the step or
//   a tab's body, which WebKit starts a selection from as well), keeps its default, so that a drag
//   or a double click selects the text and Ctrl+C or the menu's copy copies it. Unless it selected
//   something, the keyboard goes back where it was, with the caret and selection of the text field
//   it was in, once the press ends, or at the first key pressed while it lasts: WebKit queues the
//   keys apart from the pointer's events, so the next letter after a quick click can come before the
//   release does. What counts as selected: a double or triple click's word or line, what a drag
//   past the drag threshold went over, or what a Shift+click extended a selection over
//   (click_point.ts), when it holds more than white space. A click whose pointer slipped a pixel or
//   two is a click, and a selected space or line break cannot even be seen.
// - Once the keyboard went back to a text field in the middle of a press, the drag that goes on
//   selects nothing there: WebKit extends the press's selection, which is then the field's.
// - A press on a control or in a text field keeps its default: the control takes the focus.
// - The right and middle buttons move the keyboard nowhere, except into a text field, whose own menu
//   (paste) or X's paste of the primary selection edits it; the menu the right button opens gives
//   the keyboard back to where it was. A middle press kept off a field pastes nowhere: WebKit pastes
//   on the release into the field that has the keyboard.
// - The keyboard given back scrolls nothing: what the user scrolled stays where it is.

// What a press acts on: the page's controls, and the Tab stops that answer a click as a control does
// (a row of a list, the notices' line).
const CONTROL = [
  'button',
  'a[href]',
  'input',
  'textarea',
  'select',
  'label',
  'summary',
  '[contenteditable]:not([contenteditable="false"])',
  ...['button', 'link', 'option', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'checkbox', 'radio', 'switch', 'slider', 'treeitem'].map(
    (role) => `[role="${role}"]`,
  ),
].join(', ');

const TAB_STOP = '[tabindex]:not([tabindex^="-"])';

// Where the user may have left the keyboard: a control, or any Tab stop (the conversation, a tab's
// body, the step's text).
const KEYBOARD_STOP = `${CONTROL}, ${TAB_STOP}`;

interface Box {
  top: number;
  bottom: number;
}

// Glyph boxes are tight: a press a pixel above or below a line (or between two lines) still starts
// a selection of that text.
const TEXT_SLACK = 2;

const onRowOf = (y: number, boxes: Iterable<Box>): boolean => {
  for (const b of boxes) if (y >= b.top - TEXT_SLACK && y <= b.bottom + TEXT_SLACK) return true;
  return false;
};

const ownText = (el: Element): Text[] =>
  Array.from(el.childNodes).filter((node): node is Text => node.nodeType === Node.TEXT_NODE);

function textOutsideControls(part: Element): Text[] {
  const nodes: Text[] = [];
  const walker = part.ownerDocument.createTreeWalker(part, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement?.closest(CONTROL)) nodes.push(node as Text);
  }
  return nodes;
}

// The part of the page that holds lines of text and scrolls them, around `el`: a Tab stop that is no
// control.
function textPart(el: Element): Element | null {
  const part = el.closest(TAB_STOP);
  return part && !part.matches(CONTROL) ? part : null;
}

// Whether a press at the height `y` on `el` is on text or beside it, on the row of one of its lines.
// Inside a part that holds lines of text and scrolls them (a Tab stop that is no control: the
// conversation, the step's text, the Wrong menu's notes, a tab's body), any of its lines outside its
// controls counts: WebKit starts a selection from its margins, from beside a line (the role mark) and
// from past a line's end. Out of such parts only the element's own text counts: the point on deeper
// text would have hit that text's own element, and a press on the card's edge or on a row of buttons
// selects nothing.
function onOrBesideText(el: Element, y: number): boolean {
  const part = textPart(el);
  const lines = part ? textOutsideControls(part) : ownText(el);
  const range = el.ownerDocument.createRange();
  for (const node of lines) {
    if (!node.textContent?.trim()) continue;
    range.selectNodeContents(node);
    if (onRowOf(y, Array.from(range.getClientRects()))) return true;
  }
  return false;
}

const EDITABLE = 'input, textarea, [contenteditable]:not([contenteditable="false"])';

// Whether `el` is, or is inside, a text field: a press or a right click there edits it.
export const inEditable = (el: Element): boolean => !!el.closest(EDITABLE);

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta']);

const LEFT_BUTTON = 0;
const MIDDLE_BUTTON = 1;

// What a press landed on, and where the keyboard was.
export interface Press {
  button: number;
  onEditable: boolean;
  onControl: boolean;
  onText: boolean;
  focusOnControl: boolean;
}

// What a press does with the keyboard: it stays ('keep', the press's default prevented), it goes
// where the press's default puts it ('follow'), or it follows the press and comes back unless the
// press selected text ('back-unless-selected').
export type PressFocus = 'keep' | 'follow' | 'back-unless-selected';

export function focusOnPress(press: Press): PressFocus {
  // The right button opens a menu, the middle one pastes: only a text field of theirs takes them.
  if (press.button !== LEFT_BUTTON) return press.onEditable ? 'follow' : 'keep';
  // With the keyboard nowhere (on the body) the card may take it, and a click clears a selection.
  if (!press.focusOnControl) return 'follow';
  if (press.onEditable || press.onControl) return 'follow';
  return press.onText ? 'back-unless-selected' : 'keep';
}

// What a left press on text has done so far: how many clicks it is (2 for a double click), whether
// the pointer went past the drag threshold, whether it is a Shift+press that extends a selection, and
// the text selected now.
export interface PressSoFar {
  clicks: number;
  dragged: boolean;
  extended: boolean;
  selectedText: string;
}

// Whether a press selected something to copy, the same while it lasts and when it ends: a double or
// triple click's word or line, a drag's text, or the selection a Shift+click extended, but never white
// space alone.
export function pressSelected(press: PressSoFar): boolean {
  return (press.clicks > 1 || press.dragged || press.extended) && press.selectedText.trim() !== '';
}

function pressAt(e: MouseEvent, target: Element): Press {
  const active = target.ownerDocument.activeElement;
  return {
    button: e.button,
    onEditable: inEditable(target),
    onControl: !!target.closest(CONTROL),
    onText: onOrBesideText(target, e.clientY),
    focusOnControl: !!active && active.matches(KEYBOARD_STOP),
  };
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

const isTextField = (el: Element): el is TextField => el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;

interface FieldSelection {
  start: number;
  end: number;
  direction: 'forward' | 'backward' | 'none';
}

function fieldSelection(field: TextField): FieldSelection | null {
  const { selectionStart: start, selectionEnd: end } = field;
  return start === null || end === null ? null : { start, end, direction: field.selectionDirection ?? 'none' };
}

function setFieldSelection(field: TextField, selection: FieldSelection | null): void {
  const now = fieldSelection(field);
  if (selection && (!now || now.start !== selection.start || now.end !== selection.end || now.direction !== selection.direction))
    field.setSelectionRange(selection.start, selection.end, selection.direction);
}

// Where the keyboard was, with the caret and selection of the text field that had it.
interface KeyboardPlace {
  el: HTMLElement;
  selection: FieldSelection | null;
}

function keyboardPlace(doc: Document): KeyboardPlace | null {
  const el = doc.activeElement;
  if (!(el instanceof HTMLElement)) return null;
  return { el, selection: isTextField(el) ? fieldSelection(el) : null };
}

// The page's selection goes (what a slipped click selected), and the keyboard goes back where it
// was, scrolling nothing.
function putKeyboardBack(place: KeyboardPlace): void {
  const { el, selection } = place;
  el.ownerDocument.getSelection()?.removeAllRanges();
  if (!canTakeFocus(el)) return;
  putFocusBack(el);
  if (isTextField(el)) setFieldSelection(el, selection);
}

// Holds a text field's caret and selection where the text typed leaves them while the button stays
// held after the keyboard went back to it. WebKit goes on extending the press's selection as the
// pointer moves (a cancelled move too, and every 50 ms on the timer that scrolls near an edge), and
// with the keyboard in the field that selection is the field's: the drag went on selecting the
// field's text, for the next letter to replace. The selection a move changes is put back before the
// next key and as soon as the page hears of it; only what a key types moves the caret meanwhile (a
// key that moves the caret alone cannot be told from a tick of that timer). Answers how to stop
// holding it, which puts it back once more.
function holdFieldSelection(field: TextField): () => void {
  const doc = field.ownerDocument;
  const win = doc.defaultView;
  let kept = fieldSelection(field);
  const putBack = () => setFieldSelection(field, kept);
  // The text a key typed is in, and the caret after it, before anything else runs.
  const afterTyping = () => (kept = fieldSelection(field));
  doc.addEventListener('selectionchange', putBack);
  field.addEventListener('input', afterTyping);
  win?.addEventListener('keydown', putBack, true);
  return () => {
    doc.removeEventListener('selectionchange', putBack);
    field.removeEventListener('input', afterTyping);
    win?.removeEventListener('keydown', putBack, true);
    putBack();
  };
}

// A left press on text while it lasts: where the keyboard was, the part of the page pressed, where
// the press began (screen pixels), whether it went past the drag threshold, whether it extends a
// selection, and, once the keyboard went back to a text field while the button is held, the hold on
// that field's selection.
interface TextPress {
  place: KeyboardPlace;
  part: Element | null;
  from: { x: number; y: number };
  clicks: number;
  dragged: boolean;
  extended: boolean;
  keyboardBack: boolean;
  stopHolding: (() => void) | null;
}

// A left press on text begins: a Shift+press extends a selection when it has one to extend
// (click_point.ts), or else is a plain click.
function textPressAt(e: MouseEvent, target: Element, place: KeyboardPlace, point: ClickPoint | null): TextPress {
  const part = textPart(target);
  const extended = e.shiftKey && readyToExtend(target.ownerDocument, part, point, inEditable(place.el));
  const from = { x: e.screenX, y: e.screenY };
  return { place, part, from, clicks: e.detail, dragged: false, extended, keyboardBack: false, stopHolding: null };
}

// Keeps the keyboard where the user left it through every press of the pointer on the page's window.
// Answers the function that stops it.
export function keepKeyboardThroughPresses(win: Window): () => void {
  const doc = win.document;
  let press: TextPress | null = null;
  // A middle press kept off the text fields: its release must not paste into the one with the keyboard.
  let middleKept = false;
  // Where the last plain click on text put the caret, for a Shift+press to extend from.
  let clickPoint: ClickPoint | null = null;
  const selected = (p: TextPress) => pressSelected({ ...p, selectedText: String(doc.getSelection() ?? '') });
  const end = () => {
    press?.stopHolding?.();
    press = null;
  };
  const onDown = (e: MouseEvent) => {
    end();
    middleKept = false;
    // Only the press right after the click may extend from its point.
    const point = clickPoint;
    clickPoint = null;
    // A handler of the element pressed (the title bar, the task box) has already decided.
    if (e.defaultPrevented || !(e.target instanceof Element)) return;
    const focus = focusOnPress(pressAt(e, e.target));
    if (focus === 'keep') {
      e.preventDefault();
      middleKept = e.button === MIDDLE_BUTTON;
    } else if (focus === 'back-unless-selected') {
      const place = keyboardPlace(doc);
      if (place) press = textPressAt(e, e.target, place, point);
    }
  };
  const onMove = (e: MouseEvent) => {
    if (!press) return;
    // The release went elsewhere: the press is over.
    if ((e.buttons & 1) === 0) end();
    else press.dragged ||= movedBeyondDragThreshold(press.from, { x: e.screenX, y: e.screenY });
  };
  const onUp = (e: MouseEvent) => {
    if (middleKept && e.button === MIDDLE_BUTTON) e.preventDefault();
    middleKept = false;
    if (press && !press.keyboardBack && !selected(press)) {
      clickPoint = clickPointIn(doc.getSelection(), press.part);
      putKeyboardBack(press.place);
    }
    end();
  };
  // WebKit sends a key's text to the element focused once its keydown has been handled. A modifier
  // alone types nothing: Ctrl held to copy what the drag is about to select leaves it selecting.
  const onKey = (e: KeyboardEvent) => {
    // Typing moves on from the click: a Shift+click after it is a click again. Shift held for that
    // Shift+click types nothing and forgets nothing.
    if (!MODIFIERS.has(e.key)) clickPoint = null;
    const p = press;
    if (!p || p.keyboardBack || MODIFIERS.has(e.key) || selected(p)) return;
    p.keyboardBack = true;
    putKeyboardBack(p.place);
    const { el } = p.place;
    if (isTextField(el) && doc.activeElement === el) p.stopHolding = holdFieldSelection(el);
  };
  win.addEventListener('mousedown', onDown);
  win.addEventListener('mousemove', onMove, true);
  win.addEventListener('mouseup', onUp, true);
  win.addEventListener('keydown', onKey, true);
  return () => {
    end();
    win.removeEventListener('mousedown', onDown);
    win.removeEventListener('mousemove', onMove, true);
    win.removeEventListener('mouseup', onUp, true);
    win.removeEventListener('keydown', onKey, true);
  };
}

// The selected text a right click may mean: none when the selection is a text field's own (a
// suggestion selected in the task box) and the click landed outside that field, which kept the
// keyboard through it. The page's selection reports the focused field's.
export function selectionForClick(target: Element): string {
  const active = target.ownerDocument.activeElement;
  if (active?.matches(EDITABLE) && !active.contains(target)) return '';
  return String(target.ownerDocument.getSelection() ?? '');
}
