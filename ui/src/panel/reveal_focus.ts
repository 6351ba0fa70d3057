import { isFocusPutBack } from './focus_return';

// A control that takes the focus in a part of a dialog that scrolls (Settings' tab body) is brought
// whole into sight together with its label, whichever way the keyboard came. WebKit scrolls a
// focused control only as far as to show part of it: Shift+Tab onto a field left its top and its
// label under the tab row.

export interface Span {
  top: number;
  bottom: number;
}

// Room kept between what is revealed and the scroller's edge, so that a focus ring shows whole.
const EDGE = 4;

// The scroll offset at which `target` stands whole inside `view`, moving as little as it can. Both
// are measured at `scrollTop`; a larger offset moves the target up. A target taller than the view
// shows its top.
export function revealOffset(view: Span, target: Span, scrollTop: number): number {
  const top = target.top - EDGE;
  const bottom = target.bottom + EDGE;
  if (top < view.top || bottom - top > view.bottom - view.top) return scrollTop - (view.top - top);
  if (bottom > view.bottom) return scrollTop + (bottom - view.bottom);
  return scrollTop;
}

// What names the control on screen: its <label>, or the element its aria-labelledby or (for the
// hotkey boxes, whose row label reads as a description) aria-describedby names.
function labelOf(el: HTMLElement): HTMLElement | null {
  const labels = (el as HTMLInputElement).labels;
  if (labels && labels.length > 0) return labels[0];
  for (const attribute of ['aria-labelledby', 'aria-describedby']) {
    const id = el.getAttribute(attribute)?.split(/\s+/)[0];
    const named = id ? el.ownerDocument.getElementById(id) : null;
    if (named) return named;
  }
  return null;
}

function scrolls(el: HTMLElement): boolean {
  const overflow = getComputedStyle(el).overflowY;
  return (overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight;
}

export function revealWithLabel(el: HTMLElement): void {
  const label = labelOf(el);
  for (let scroller = el.parentElement; scroller; scroller = scroller.parentElement) {
    if (!scrolls(scroller)) continue;
    const own = el.getBoundingClientRect();
    const named = label && scroller.contains(label) ? label.getBoundingClientRect() : own;
    const box = scroller.getBoundingClientRect();
    const viewTop = box.top + scroller.clientTop;
    scroller.scrollTop = revealOffset(
      { top: viewTop, bottom: viewTop + scroller.clientHeight },
      { top: Math.min(own.top, named.top), bottom: Math.max(own.bottom, named.bottom) },
      scroller.scrollTop,
    );
  }
}

// When a focus is revealed: a key's at once; a press's once the press is over (see below); and the
// keyboard put back where it was after a press on text (blank_press.ts) never, so that a click on a
// hint leaves the body scrolled where the user left it.
export type Reveal = 'now' | 'after-press' | 'never';

export function revealFor(focus: { putBack: boolean; pressing: boolean }): Reveal {
  if (focus.putBack) return 'never';
  return focus.pressing ? 'after-press' : 'now';
}

// Keeps every control that takes the focus inside `scope` revealed with its label, and answers how
// to stop. A press of the pointer gives a control the focus before the button comes up, and the
// click is the control's only when the button comes up over it too: a control scrolled from under
// the pressed pointer (the pointer colour's swatch at the top of the scrolled body, moved down by
// its label) never got the click. What a press focused is in sight already, at least in part; it is
// revealed once the press is over, which comes before the click it makes, so that what the click
// opens beside it stands beside it where it ends up.
export function revealFocusIn(scope: HTMLElement): () => void {
  const doc = scope.ownerDocument;
  const win = doc.defaultView;
  let pressing = false;
  let focusedByPress: HTMLElement | null = null;
  const onPress = () => {
    pressing = true;
    focusedByPress = null;
  };
  const onRelease = () => {
    pressing = false;
    const pressed = focusedByPress;
    focusedByPress = null;
    if (pressed && doc.activeElement === pressed) revealWithLabel(pressed);
  };
  const onFocusIn = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement) || e.target === scope) return;
    const reveal = revealFor({ putBack: isFocusPutBack(e.target), pressing });
    if (reveal === 'after-press') focusedByPress = e.target;
    else if (reveal === 'now') revealWithLabel(e.target);
  };
  scope.addEventListener('pointerdown', onPress, true);
  win?.addEventListener('pointerup', onRelease, true);
  win?.addEventListener('pointercancel', onRelease, true);
  scope.addEventListener('focusin', onFocusIn);
  return () => {
    scope.removeEventListener('pointerdown', onPress, true);
    win?.removeEventListener('pointerup', onRelease, true);
    win?.removeEventListener('pointercancel', onRelease, true);
    scope.removeEventListener('focusin', onFocusIn);
  };
}
