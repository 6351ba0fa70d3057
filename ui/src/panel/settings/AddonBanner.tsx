import { BannerText } from '../BannerText';
import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { dismissBlenderAddon, installBlenderAddon } from './addon';
import { openSitePage } from './site_links';

// Offers the Blender bridge add-on while Blender is the target; keeps an install's result until
// dismissed.
export function AddonBanner() {
  const panel = usePanel();
  const a = panel.addon;
  const state = a.state.value;
  if (state === 'hidden') return null;
  return (
    <div class="banner banner-offer addon-banner" role="status">
      <span class="banner-sign" aria-hidden="true">
        🧩
      </span>
      <BannerText text={a.text.value} />
      <div class="banner-actions">
        {state === 'offer' && (
          <>
            <button type="button" class="link-button" title={lookupText('addon.whatTitle')} onClick={() => openSitePage(panel, 'docs.html#apps')}>
              {lookupText('addon.what')}
            </button>
            <button type="button" class="primary small" onClick={() => void installBlenderAddon(panel)}>
              {lookupText('addon.installBtn')}
            </button>
          </>
        )}
        {state === 'installing' && <span class="banner-busy">{lookupText('addon.installing')}</span>}
        <button
          type="button"
          class="icon-button dismiss"
          title={lookupText('panel.dismiss')}
          aria-label={lookupText('panel.dismissAddon')}
          onClick={() => dismissBlenderAddon(panel)}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
