// The rows of a pop-over (a list box's options, a menu's entries, the recent tasks) answer the arrow
// keys as a screen reader announces them: ↓ and ↑ move the focus to the next and the previous row,
// Home and End to the first and the last. Tab still walks every control.

export const ROW_SELECTOR = '[role="option"], [role="menuitem"], [role="menuitemcheckbox"], [data-pop-row]';

export type RowMove = 'next' | 'previous' | 'first' | 'last';

export function rowMove(e: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): RowMove | null {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return null;
  switch (e.key) {
    case 'ArrowDown':
      return 'next';
    case 'ArrowUp':
      return 'previous';
    case 'Home':
      return 'first';
    case 'End':
      return 'last';
    default:
      return null;
  }
}

// The row the focus goes to, of `count`. `at` is the focused row, or -1 when the focus is on none of
// them; then `following` is the first row after the focus in the page (`count` when none is): a
// check box before its row goes on to that row, or back to the one before it. The ends hold: the
// rows are a list to read, not a ring.
export function rowTarget(move: RowMove, count: number, at: number, following: number): number {
  if (move === 'first') return 0;
  if (move === 'last') return count - 1;
  if (at >= 0) return move === 'next' ? Math.min(at + 1, count - 1) : Math.max(at - 1, 0);
  return move === 'next' ? Math.min(following, count - 1) : Math.max(following - 1, 0);
}

// Where a key moves the caret or a choice of its own, it stays there.
function keepsArrows(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !['checkbox', 'radio', 'button', 'submit', 'reset', 'color'].includes(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

function usableRows(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(ROW_SELECTOR)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true' && !el.closest('[inert]') && el.getClientRects().length > 0,
  );
}

// Moves the focus among the rows inside `container` for an arrow, Home or End key; other keys, and
// a pop-over without rows (one still reading them, a view of text), keep their default.
export function moveAmongRows(container: HTMLElement, e: KeyboardEvent): void {
  const move = rowMove(e);
  if (!move || keepsArrows(e.target as Element | null)) return;
  const rows = usableRows(container);
  if (rows.length === 0) return;
  e.preventDefault();
  const active = container.ownerDocument.activeElement;
  const at = rows.findIndex((row) => row === active);
  const after = rows.findIndex((row) => !!active && (active.compareDocumentPosition(row) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0);
  rows[rowTarget(move, rows.length, at, after === -1 ? rows.length : after)].focus();
}
