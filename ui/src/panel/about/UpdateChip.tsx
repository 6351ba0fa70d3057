import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { openAbout } from './updates';

// The title bar's mark of an available update; opens About.
export function UpdateChip() {
  const panel = usePanel();
  const offer = panel.about.availableUpdate.value;
  if (!offer) return null;
  const tip = lookupText('about.updateChip', { version: offer.version });
  return (
    <button type="button" class="chip update-chip" title={tip} aria-label={tip} onClick={() => openAbout(panel, 'about')}>
      ↑<span class="update-chip-version"> v{offer.version}</span>
    </button>
  );
}

export function AboutButton() {
  const panel = usePanel();
  const label = lookupText('panel.about');
  return (
    <button type="button" class="icon-button about-button" title={label} aria-label={label} onClick={() => openAbout(panel, 'about')}>
      ⓘ
    </button>
  );
}
