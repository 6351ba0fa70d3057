import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

// A menu of the panel that closes while it holds the keyboard (Escape, an entry chosen that opens
// nothing, or something else closing it under the focus) gives the keyboard back to the control it
// was opened from: left alone, the focused entry goes with the menu and the page's body keeps the
// keyboard, where no key reaches anything.

// Whether a control can take the focus now: still in the page, drawn, and not behind a dialog.
export const canTakeFocus = (el: HTMLElement | null | undefined): el is HTMLElement =>
  !!el && el.isConnected && el.getClientRects().length > 0 && !el.closest('[inert]');

// Nothing but the page's body holds the keyboard.
export const focusLost = (doc: Document): boolean => !doc.activeElement || doc.activeElement === doc.body;

// The keyboard put back where it was after a press of the pointer took it (blank_press.ts) moves
// nothing on screen: the part the user scrolled (Settings' body, the conversation) stays where it is.
// reveal_focus.ts, which brings a control taking the focus into sight, asks whether a focus is this.
let puttingBack: Element | null = null;

export function putFocusBack(el: HTMLElement): void {
  puttingBack = el;
  try {
    el.focus({ preventScroll: true });
  } finally {
    puttingBack = null;
  }
}

// Whether the focus coming to `el` now is the keyboard put back (asked while its focus events run).
export const isFocusPutBack = (el: EventTarget | null): boolean => el !== null && el === puttingBack;

// Gives `target` the focus when the keyboard is in `container` or nowhere; a focus the user (or what
// the menu opened) put elsewhere stays there.
export function giveFocusBack(container: HTMLElement | null, target: HTMLElement | null): void {
  const doc = target?.ownerDocument ?? container?.ownerDocument;
  if (!doc || !canTakeFocus(target)) return;
  const active = doc.activeElement;
  if (focusLost(doc) || (!!container && !!active && container.contains(active))) target.focus();
}

// For a menu component: when it goes, the keyboard it held goes to `opener`. The check runs as it
// goes, while its entries are still in the page (and again finds the body holding the keyboard when
// they went first).
export function useFocusBackOnClose(containerRef: RefObject<HTMLElement | null>, opener: () => HTMLElement | null): void {
  useLayoutEffect(() => {
    const container = containerRef.current;
    return () => giveFocusBack(container, opener());
  }, []);
}
