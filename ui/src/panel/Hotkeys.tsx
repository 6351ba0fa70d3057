import { BannerText } from './BannerText';
import { usePanel } from './context';
import { comboDisplayName } from './hotkey_names';
import { visibleHeldKeyBanner } from './hotkeys';
import { lookupText, type TextKey } from './i18n';
import { toggleMicrophone } from './voice';

const LEGEND: Array<[TextKey, 'hotkey_next' | 'hotkey_wrong' | 'hotkey_pause' | 'hotkey_icon']> = [
  ['hk.legendNext', 'hotkey_next'],
  ['hk.legendWrong', 'hotkey_wrong'],
  ['hk.legendPause', 'hotkey_pause'],
  ['hk.legendIcon', 'hotkey_icon'],
];

export function HotkeyLegend() {
  const { state } = usePanel();
  const settings = state.settings.value;
  return (
    <p class="hotkey-legend">
      {LEGEND.map(([label, setting]) => {
        const combo = comboDisplayName(settings[setting]);
        return (
          <span class="legend-item" key={setting}>
            {lookupText(label)}{' '}
            {combo ? <kbd class="keycap">{combo}</kbd> : <span class="not-set">{lookupText('hk.notSet')}</span>}
          </span>
        );
      })}
    </p>
  );
}

export function MicButton() {
  const panel = usePanel();
  const { state } = panel;
  const enabled = state.settings.value.voice_input_enabled;
  const listening = state.listening.value;
  const hotkey = comboDisplayName(state.settings.value.hotkey_talk);
  const title = !enabled
    ? lookupText('panel.micDisabled')
    : lookupText(listening ? 'panel.micStop' : 'panel.micStart', { hotkey });
  return (
    <button
      type="button"
      class={`secondary mic${listening ? ' active' : ''}`}
      title={title}
      aria-label={title}
      aria-pressed={listening}
      disabled={!enabled}
      onClick={() => toggleMicrophone(panel)}
    >
      🎤
    </button>
  );
}

export function HeldKeyBanner() {
  const panel = usePanel();
  const banner = visibleHeldKeyBanner(panel);
  if (!banner) return null;
  return (
    <div class="banner banner-held" role="alert">
      <span class="banner-sign" aria-hidden="true">
        ⌨
      </span>
      <BannerText text={lookupText('panel.heldKeyBanner', { key: banner.names.join(', ') })} />
      <button
        type="button"
        class="icon-button dismiss"
        title={lookupText('panel.dismiss')}
        aria-label={lookupText('panel.dismissHeldKey')}
        onClick={() => (panel.hotkeys.heldKeyBanner.value = null)}
      >
        ✕
      </button>
    </div>
  );
}
