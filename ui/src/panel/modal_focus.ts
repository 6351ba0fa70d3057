import type { RefObject } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { canTakeFocus } from './focus_return';
import { revealFocusIn } from './reveal_focus';
import { tabDirection } from './tab_key';

// While a dialog stands over the panel, the keyboard stays inside it: the page behind is inert for as
// long as the dialog is open, what is mounted later included (so neither Tab, a click nor a screen
// reader reaches the task box or a new banner behind the privacy notice), Tab and Shift+Tab
// wrap around the dialog's own controls, the first control (or the place the dialog names) takes
// the focus when the dialog opens and the control that had it gets it back when the dialog closes.
// Several dialogs may be open at once (the coins dialog over Settings); the last one in the page is
// on top and alone keeps focus.

const ROOT = 'data-modal-root';
const MADE_INERT = 'data-modal-inert';

const FOCUSABLE = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// The stops of the Tab order in a dialog: a control taken out of it (tabindex -1, such as the colour
// input that only the pointer colour's list opens) is none.
export function focusableIn(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && el.getClientRects().length > 0,
  );
}

function topmostRoot(doc: Document): HTMLElement | null {
  const roots = doc.querySelectorAll<HTMLElement>(`[${ROOT}]`);
  return roots.length > 0 ? roots[roots.length - 1] : null;
}

// Whether a dialog stands over the page now.
export function dialogOpen(doc: Document): boolean {
  return topmostRoot(doc) !== null;
}

// What must be inert for the topmost dialog: everything beside its root, up to the body. Elements
// made inert by someone else are left to them.
function shouldBeInert(doc: Document): Set<Element> {
  const wanted = new Set<Element>();
  for (let node: Element | null = topmostRoot(doc); node && node !== doc.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling === node || (sibling.hasAttribute('inert') && !sibling.hasAttribute(MADE_INERT))) continue;
      wanted.add(sibling);
    }
  }
  return wanted;
}

// Makes everything beside the topmost dialog's root inert and hands back what no longer needs to be,
// so that closing a dialog gives the page (or the dialog below) back.
function refreshInert(doc: Document): void {
  const wanted = shouldBeInert(doc);
  for (const el of doc.querySelectorAll(`[${MADE_INERT}]`)) {
    if (wanted.has(el)) continue;
    el.removeAttribute('inert');
    el.removeAttribute(MADE_INERT);
  }
  for (const el of wanted) {
    if (el.hasAttribute(MADE_INERT)) continue;
    el.setAttribute('inert', '');
    el.setAttribute(MADE_INERT, '');
  }
  watchPage(doc, wanted.size > 0);
}

// The page goes on changing behind an open dialog: a banner or a menu mounted after it opened is
// made inert too, before it can take a click or the focus. Mutation callbacks run before the next
// input event is handled.
const watchers = new WeakMap<Document, MutationObserver>();

function watchPage(doc: Document, watch: boolean): void {
  const watcher = watchers.get(doc);
  if (watch && !watcher) {
    const observer = new MutationObserver(() => refreshInert(doc));
    observer.observe(doc.body, { childList: true, subtree: true });
    watchers.set(doc, observer);
  } else if (!watch && watcher) {
    watcher.disconnect();
    watchers.delete(doc);
  }
}

// A dialog may name where the keyboard starts (`data-modal-start`, the first one in sight): the
// field whose Enter does what the dialog is for, a message to read, or a list's first row, rather
// than a ✕ that the next Enter would press. Otherwise its first control.
export function focusStart(dialog: HTMLElement): void {
  const start = [...dialog.querySelectorAll<HTMLElement>('[data-modal-start]')].find(
    (el) => !el.closest('[inert]') && el.getClientRects().length > 0,
  );
  (start ?? focusableIn(dialog)[0] ?? dialog).focus();
}

// Where the focus goes when a dialog opens: its first control, or the dialog itself, for one whose
// first control would act at once on a key pressed without reading (a link that leaves the program).
export type InitialFocus = 'first-control' | 'dialog';

// Tab from the last control goes to the first, Shift+Tab from the first (or the dialog) to the last.
// From something in the dialog that is no stop of its own (a message it opened on), the keyboard goes
// on to the control after it, or back to the one before it.
export function wrapTab(dialog: HTMLElement, e: KeyboardEvent): void {
  const direction = tabDirection(e);
  if (direction === null || e.altKey || e.ctrlKey || e.metaKey) return;
  const controls = focusableIn(dialog);
  const active = dialog.ownerDocument.activeElement;
  if (controls.length === 0) {
    e.preventDefault();
    dialog.focus();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const backward = direction === 'backward';
  if (active instanceof HTMLElement && active !== dialog && dialog.contains(active) && !controls.includes(active)) {
    e.preventDefault();
    const after = controls.find((c) => active.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING);
    const before = [...controls].reverse().find((c) => active.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_PRECEDING);
    (backward ? (before ?? last) : (after ?? first)).focus();
    return;
  }
  const inside = active instanceof HTMLElement && controls.includes(active);
  if (backward && (!inside || active === first)) {
    e.preventDefault();
    last.focus();
  } else if (!backward && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

// Without a dialog over it, the page itself keeps the keyboard the same way: Tab from its last control
// goes on to its first and Shift+Tab from its first to its last, instead of leaving the page for the
// body (or for the web view's own window, which has nothing to give it to).
export function wrapTabInPage(page: HTMLElement, e: KeyboardEvent): void {
  if (dialogOpen(page.ownerDocument) || focusableIn(page).length === 0) return;
  wrapTab(page, e);
}

// `rootRef` is the dialog's outermost element (its backdrop), `dialogRef` the element that holds
// its controls. `returnFocus` names where the focus goes back to when the control that opened the
// dialog is gone by the time it closes (an entry of a menu that closed as the dialog opened). Escape
// stays the dialog's own business.
export function useModalFocus(
  rootRef: RefObject<HTMLElement | null>,
  dialogRef: RefObject<HTMLElement | null>,
  returnFocus?: () => HTMLElement | null,
  initialFocus: InitialFocus = 'first-control',
): void {
  // The control that had the focus, taken as the dialog first renders: what the dialog holds may take
  // the focus in layout effects of its own (a menu puts it on its first entry), which run before this
  // one, and the entry it took is gone once the dialog closes.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  useLayoutEffect(() => {
    const root = rootRef.current;
    const dialog = dialogRef.current;
    if (!root || !dialog) return;
    const doc = root.ownerDocument;
    // The body holds the focus when the control that opened the dialog vanished before it opened.
    const previous = opener instanceof HTMLElement && opener !== doc.body && !dialog.contains(opener) ? opener : null;
    root.setAttribute(ROOT, '');
    refreshInert(doc);
    if (!dialog.contains(doc.activeElement)) {
      if (initialFocus === 'dialog') dialog.focus();
      else focusStart(dialog);
    }

    const onKey = (e: KeyboardEvent) => {
      if (topmostRoot(doc) === root) wrapTab(dialog, e);
    };
    // A control that held the focus can vanish or be disabled under it (the export form turning
    // into its saved view); the focus then comes back into the dialog instead of the page's body.
    const keepFocus = () => {
      if (topmostRoot(doc) !== root || dialog.contains(doc.activeElement)) return;
      focusStart(dialog);
    };
    const observer = new MutationObserver(() => setTimeout(keepFocus, 0));
    observer.observe(dialog, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
    dialog.addEventListener('keydown', onKey);
    // Checked once the focus change is complete: while it is under way the body holds the focus.
    const onFocusOut = (e: FocusEvent) => {
      if (e.relatedTarget instanceof Node && dialog.contains(e.relatedTarget)) return;
      setTimeout(keepFocus, 0);
    };
    dialog.addEventListener('focusout', onFocusOut);
    // A control that takes the focus in a part that scrolls shows whole, with its label.
    const stopRevealing = revealFocusIn(dialog);
    return () => {
      observer.disconnect();
      dialog.removeEventListener('keydown', onKey);
      dialog.removeEventListener('focusout', onFocusOut);
      stopRevealing();
      root.removeAttribute(ROOT);
      refreshInert(doc);
      // A control that is no longer drawn (the notices' line once the notices stand in place again)
      // would take no focus, and the body would keep it; one can be drawn and still take no focus (a
      // folded message that unfolded meanwhile).
      const focused = (el: HTMLElement | null | undefined) => {
        if (!canTakeFocus(el)) return false;
        el.focus();
        return doc.activeElement === el;
      };
      if (!focused(previous)) focused(returnFocus?.());
    };
  }, []);
}
