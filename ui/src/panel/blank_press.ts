// A press of the mouse that lands on nothing to act on leaves the keyboard where it was. WebKit's
// default action for a mousedown gives the focus to the nearest ancestor that can take it, the card
// (focusable for the right-click menu's sake) or the body: after a left click on a blank part of the
// panel the letters typed next into the task box went nowhere, and the right-click menu gave the
// keyboard back to the card instead of the task box. Preventing the default keeps the focus; WebKit
// hands a press on a scrollbar to the scrollbar before the page sees it, so scrolling is unaffected.
// - The left button on a control or on text keeps its default: the control takes the focus, and a
//   drag over the conversation selects its text.
// - The right button moves the keyboard nowhere, except into a text field, whose own menu (paste)
//   edits it; the menu it opens gives the keyboard back to where it was.

// What a press may focus or act on: the controls of the page, and anything that is a Tab stop.
const CONTROL = [
  'button',
  'a[href]',
  'input',
  'textarea',
  'select',
  'label',
  'summary',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]:not([tabindex^="-"])',
].join(', ');

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Glyph boxes are tight: a press a pixel beside a letter (or between two lines) still starts a
// selection of that text.
const TEXT_SLACK = 2;

function onAnyBox(x: number, y: number, boxes: Iterable<Box>): boolean {
  for (const b of boxes) {
    if (x >= b.left - TEXT_SLACK && x <= b.right + TEXT_SLACK && y >= b.top - TEXT_SLACK && y <= b.bottom + TEXT_SLACK) return true;
  }
  return false;
}

// Text under the point is a text node of the element hit: the point on deeper text would have hit
// that text's own element.
function onOwnText(el: Element, x: number, y: number): boolean {
  const range = el.ownerDocument.createRange();
  for (const node of el.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE || !node.textContent?.trim()) continue;
    range.selectNodeContents(node);
    if (onAnyBox(x, y, Array.from(range.getClientRects()))) return true;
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

// Whether the press must not move the keyboard.
export function pressKeepsFocus(press: Press): boolean {
  if (press.button === 2) return !press.onEditable;
  // With the keyboard nowhere (on the body) the card may take it, and a click clears a selection.
  if (press.button !== 0 || !press.focusOnControl) return false;
  return !press.onControl && !press.onText;
}

function pressAt(e: MouseEvent, target: Element): Press {
  const active = target.ownerDocument.activeElement;
  return {
    button: e.button,
    onEditable: inEditable(target),
    onControl: !!target.closest(CONTROL),
    onText: onOwnText(target, e.clientX, e.clientY),
    focusOnControl: !!active && active.matches(CONTROL),
  };
}

export function keepFocusOnBlankPress(e: MouseEvent): void {
  if (e.target instanceof Element && pressKeepsFocus(pressAt(e, e.target))) e.preventDefault();
}

// The selected text a right click may mean: none when the selection is a text field's own (a
// suggestion selected in the task box) and the click landed outside that field, which kept the
// keyboard through it. The page's selection reports the focused field's.
export function selectionForClick(target: Element): string {
  const active = target.ownerDocument.activeElement;
  if (active?.matches(EDITABLE) && !active.contains(target)) return '';
  return String(target.ownerDocument.getSelection() ?? '');
}
