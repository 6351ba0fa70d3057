import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { jpegSource } from '../picture';
import { closeLightbox } from './lightbox';
import './sessions.css';

export function Lightbox() {
  const panel = usePanel();
  const l = panel.sessions;
  const source = jpegSource(l.lightboxPicture.value);
  if (!l.lightboxVisible.value || !source) return null;
  return (
    <div class="lightbox" role="dialog" aria-modal="true" aria-label={lookupText('panel.fullShotAlt')} onClick={() => void closeLightbox(panel)}>
      <img src={source} alt={lookupText('panel.fullShotAlt')} />
      <p class="lightbox-hint">{lookupText('lightbox.close')}</p>
    </div>
  );
}
