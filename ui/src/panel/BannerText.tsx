import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { usePanel } from './context';

// Inside the notices over the panel every message stands whole.
export const NoticesWhole = createContext(false);

// A banner's message. While the panel is crowded it folds to one line ending in an ellipsis; the whole
// message stays in its tooltip for the mouse, and the folded message opens the notices, whole, over
// the panel for the keyboard (a press on it does the same).
export function BannerText({ text }: { text: string }) {
  const panel = usePanel();
  const folded = !useContext(NoticesWhole) && panel.chrome.noticesFolded.value;
  if (!folded) {
    return (
      <span class="banner-text" title={text}>
        {text}
      </span>
    );
  }
  const open = () => (panel.chrome.noticesOverPanel.value = true);
  return (
    <span
      class="banner-text"
      title={text}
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
