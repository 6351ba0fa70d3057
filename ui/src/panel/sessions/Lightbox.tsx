import { useRef } from 'preact/hooks';
import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { useModalFocus } from '../modal_focus';
import { jpegSource } from '../picture';
import type { Panel } from '../state';
import { closeLightbox } from './lightbox';
import './sessions.css';

function Shown({ panel, source }: { panel: Panel; source: string }) {
  const ref = useRef<HTMLDivElement>(null);
  // The lightbox has no controls of its own: it holds the focus itself, so Escape reaches it.
  useModalFocus(ref, ref);
  return (
    <div
      class="lightbox"
      role="dialog"
      aria-modal="true"
      aria-label={lookupText('panel.fullShotAlt')}
      tabIndex={-1}
      ref={ref}
      onClick={() => void closeLightbox(panel)}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        void closeLightbox(panel);
      }}
    >
      <img src={source} alt={lookupText('panel.fullShotAlt')} />
      <p class="lightbox-hint">{lookupText('lightbox.close')}</p>
    </div>
  );
}

export function Lightbox() {
  const panel = usePanel();
  const l = panel.sessions;
  const source = jpegSource(l.lightboxPicture.value);
  if (!l.lightboxVisible.value || !source) return null;
  return <Shown panel={panel} source={source} />;
}
