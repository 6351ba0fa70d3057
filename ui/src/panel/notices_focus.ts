import { focusableIn } from './modal_focus';

// Where the keyboard goes when the notices' line it was on (or the notices it opened over the panel)
// is no longer drawn because the notices are shown in place again (one was dealt with, or the window
// grew): the first notice the panel shows in place, else the first control after where the line was.
// The focus is never left on a line that is no longer drawn, which would give it to the page's body.

const NOTICES_IN_PLACE = [':scope > .step-box > :is(.banner, .miss-note)', ':scope > .banners > *'].join(', ');

const inSight = (el: Element | null | undefined): boolean =>
  el instanceof HTMLElement && el.isConnected && el.getClientRects().length > 0 && !el.closest('[inert]');

export function noticesFocusTarget(card: HTMLElement): HTMLElement | null {
  const line = card.querySelector<HTMLElement>(':scope > .notices-line');
  if (line && inSight(line)) return line;
  // A folded message is a control only while the notices stay folded, which they no longer are.
  const controls = focusableIn(card).filter((c) => !c.classList.contains('banner-text'));
  for (const notice of card.querySelectorAll<HTMLElement>(NOTICES_IN_PLACE)) {
    const first = controls.find((c) => notice.contains(c));
    if (first) return first;
  }
  if (!line) return controls[0] ?? null;
  return controls.find((c) => line.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING) ?? controls[0] ?? null;
}

// After the panel decided what waits: a focus left on the notices' line, which is no longer drawn,
// goes on to what stands in its place.
export function keepFocusOffHiddenLine(card: HTMLElement): void {
  const active = card.ownerDocument.activeElement;
  if (!(active instanceof HTMLElement) || !active.classList.contains('notices-line') || inSight(active)) return;
  noticesFocusTarget(card)?.focus();
}
