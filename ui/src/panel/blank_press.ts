import { canTakeFocus, putFocusBack } from './focus_return';

// No press of the pointer outside a text field takes the keyboard from where the user left it.
// WebKit's default action for a mousedown gives the focus to the nearest ancestor that can take it:
// the card (focusable for the right-click menu's sake), the conversation or a tab's body (Tab stops,
// so that the keyboard can scroll them), or else the page's body. Typing in the task box, a click on
// a blank part, on plain text (the status line, the step, the conversation) or on a scroll bar then
// sent the next letters nowhere.
// - A press on nothing to act on (a blank part that holds no text: the footer, the card's edges, a
//   row of buttons; a scroll bar) has its default prevented: the focus stays. WebKit aims a press on
//   a scroll bar at the element that scrolls and hands it to the scroll bar all the same, so
//   scrolling still works.
// - A press on text, or beside it (the margin or a line's end in the conversation, the step or a
//   tab's body, which WebKit starts a selection from as well), keeps its default, so that a drag or
//   a double click selects the text and Ctrl+C or the menu's copy copies it; once the press ends
//   without selecting anything the keyboard goes back where it was, with the caret and selection of
//   the text field it was in.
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

// Whether a press at the height `y` on `el` is on text or beside it, on the row of one of its lines.
// Inside a part that holds lines of text and scrolls them (a Tab stop that is no control: the
// conversation, the step's text, the Wrong menu's notes, a tab's body), any of its lines outside its
// controls counts: WebKit starts a selection from its margins, from beside a line (the role mark) and
// from past a line's end. Out of such parts only the element's own text counts: the point on deeper
// text would have hit that text's own element, and a press on the card's edge or on a row of buttons
// selects nothing.
function onOrBesideText(el: Element, y: number): boolean {
  const part = el.closest(TAB_STOP);
  const lines = part && !part.matches(CONTROL) ? textOutsideControls(part) : ownText(el);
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

const LEFT_BUTTON = 0;
const MIDDLE_BUTTON = 1;

export function focusOnPress(press: Press): PressFocus {
  // The right button opens a menu, the middle one pastes: only a text field of theirs takes them.
  if (press.button !== LEFT_BUTTON) return press.onEditable ? 'follow' : 'keep';
  // With the keyboard nowhere (on the body) the card may take it, and a click clears a selection.
  if (!press.focusOnControl) return 'follow';
  if (press.onEditable || press.onControl) return 'follow';
  return press.onText ? 'back-unless-selected' : 'keep';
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

// Where the keyboard was, with the caret and selection of the text field that had it.
interface KeyboardPlace {
  el: HTMLElement;
  selection: { start: number; end: number; direction: 'forward' | 'backward' | 'none' } | null;
}

function keyboardPlace(doc: Document): KeyboardPlace | null {
  const el = doc.activeElement;
  if (!(el instanceof HTMLElement)) return null;
  const field = el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement ? el : null;
  const selection =
    field && field.selectionStart !== null && field.selectionEnd !== null
      ? { start: field.selectionStart, end: field.selectionEnd, direction: field.selectionDirection ?? 'none' }
      : null;
  return { el, selection };
}

function putKeyboardBack(place: KeyboardPlace): void {
  const { el, selection } = place;
  if (!canTakeFocus(el)) return;
  putFocusBack(el);
  if (selection && (el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement))
    el.setSelectionRange(selection.start, selection.end, selection.direction);
}

// Keeps the keyboard where the user left it through every press of the pointer on the page's window.
// Answers the function that stops it.
export function keepKeyboardThroughPresses(win: Window): () => void {
  const doc = win.document;
  let before: KeyboardPlace | null = null;
  // A middle press kept off the text fields: its release must not paste into the one with the keyboard.
  let middleKept = false;
  const onDown = (e: MouseEvent) => {
    before = null;
    middleKept = false;
    // A handler of the element pressed (the title bar, the task box) has already decided.
    if (e.defaultPrevented || !(e.target instanceof Element)) return;
    const focus = focusOnPress(pressAt(e, e.target));
    if (focus === 'keep') {
      e.preventDefault();
      middleKept = e.button === MIDDLE_BUTTON;
    } else if (focus === 'back-unless-selected') before = keyboardPlace(doc);
  };
  const onUp = (e: MouseEvent) => {
    if (middleKept && e.button === MIDDLE_BUTTON) e.preventDefault();
    middleKept = false;
    const place = before;
    before = null;
    if (!place || doc.activeElement === place.el || String(doc.getSelection() ?? '') !== '') return;
    putKeyboardBack(place);
  };
  // A key pressed while the press lasts goes where the keyboard was: WebKit queues the keys apart from
  // the pointer's events, so after a quick click the next letter can come before the release does.
  // WebKit sends the key's text to the element focused once its keydown has been handled.
  const onKey = () => {
    const place = before;
    before = null;
    if (place && doc.activeElement !== place.el) putKeyboardBack(place);
  };
  win.addEventListener('mousedown', onDown);
  win.addEventListener('mouseup', onUp);
  win.addEventListener('keydown', onKey, true);
  return () => {
    win.removeEventListener('mousedown', onDown);
    win.removeEventListener('mouseup', onUp);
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
