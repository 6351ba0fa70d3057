import { createContext } from 'preact';
import { useContext, useLayoutEffect, useRef } from 'preact/hooks';
import { usePanel } from './context';
import { focusableIn } from './modal_focus';

// Inside the notices over the panel every message stands whole.
export const NoticesWhole = createContext(false);

// A banner's message. While the panel is crowded it folds to one line ending in an ellipsis; the whole
// message stays in its tooltip for the mouse, and the folded message opens the notices, whole, over
// the panel for the keyboard (a press on it does the same).
export function BannerText({ text }: { text: string }) {
  const panel = usePanel();
  const folded = !useContext(NoticesWhole) && panel.chrome.noticesFolded.value;
  const ref = useRef<HTMLSpanElement>(null);
  // A folded message that had the focus unfolds into text that takes none: the focus goes on to its
  // banner's first control instead of to the page's body. Whether it had the focus is read before the
  // change is drawn, since an engine may take the focus away as soon as the text takes none.
  const hadFocus = !!ref.current && ref.current.ownerDocument.activeElement === ref.current;
  useLayoutEffect(() => {
    const el = ref.current;
    if (folded || !el || !hadFocus) return;
    const banner = el.closest<HTMLElement>('.banner');
    (banner && focusableIn(banner)[0])?.focus();
  }, [folded]);
  if (!folded) {
    return (
      <span class="banner-text" title={text} ref={ref}>
        {text}
      </span>
    );
  }
  const open = () => (panel.chrome.noticesOverPanel.value = true);
  return (
    <span
      class="banner-text"
      title={text}
      ref={ref}
      role="button"
      tabIndex={0}
      aria-haspopup="dialog"
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          open();
        }
      }}
    >
      {text}
    </span>
  );
}
