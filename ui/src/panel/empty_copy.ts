import { inEditable } from './blank_press';

// WebKit copies on Ctrl+C (or its menu's Copy) whenever the keyboard is outside a text field, even
// with nothing selected: the clipboard then held nothing, and what the user had copied elsewhere was
// gone. A copy of nothing is cancelled, and WebKit writes a cancelled copy's data only when a handler
// gave it some, so the clipboard stays as it was. In a text field the field copies as it does.
export function keepClipboardOnEmptyCopy(win: Window): () => void {
  const doc = win.document;
  const onCopy = (e: ClipboardEvent) => {
    const active = doc.activeElement;
    if (active && inEditable(active)) return;
    const selection = doc.getSelection();
    if (!selection || selection.isCollapsed) e.preventDefault();
  };
  win.addEventListener('copy', onCopy, true);
  return () => win.removeEventListener('copy', onCopy, true);
}
