import { useEffect, useRef } from 'preact/hooks';
import { usePanel } from '../context';
import { lookupText, type TextKey } from '../i18n';
import type { Panel } from '../state';
import { AccountPanel } from '../account/AccountPanel';
import { buyCoins, refreshBalance } from '../account/billing';
import { AudioTab } from './AudioTab';
import { DeveloperTab } from './DeveloperTab';
import { applySettings, chooseTab, clickReset, closeSettings, okSettings, settingsEditable, SETTINGS_TABS } from './dialog';
import type { SettingsTab } from './dialog_state';
import { useModalFocus } from '../modal_focus';
import { HotkeysTab } from './HotkeysTab';
import { ProviderTab } from './ProviderTab';
import { ScreenGuideTab } from './ScreenGuideTab';
import './settings.css';

const TAB_LABELS: Record<SettingsTab, TextKey> = {
  provider: 'set.tabProvider',
  account: 'set.tabAccount',
  'screen-guide': 'set.tabScreenGuide',
  hotkeys: 'set.tabHotkeys',
  audio: 'set.tabAudio',
  developer: 'set.tabDeveloper',
};

function TabBody({ panel, tab }: { panel: Panel; tab: SettingsTab }) {
  const settings = panel.state.settings.value;
  switch (tab) {
    case 'account':
      return (
        <AccountPanel
          provider={settings.api_provider}
          onBuy={(amount) => void buyCoins(panel, amount)}
          onRefreshBalance={() => void refreshBalance(panel)}
        />
      );
    case 'provider':
      return <ProviderTab />;
    case 'screen-guide':
      return <ScreenGuideTab />;
    case 'hotkeys':
      return <HotkeysTab />;
    case 'developer':
      return settings.developer_mode ? <DeveloperTab /> : <AudioTab />;
    default:
      return <AudioTab />;
  }
}

// In place of the tabs while the dialog reads the settings, and after a failed read on a page that
// holds none read from the backend: the defaults it runs on are not the user's, and nothing shown
// here may be saved over them.
function SettingsUnread({ panel }: { panel: Panel }) {
  return (
    <p class="set-note settings-unread" role="status">
      {lookupText(panel.settingsDialog.reading.value ? 'set.loading' : 'set.unreadable')}
    </p>
  );
}

// While nothing can be applied the footer says nothing of Apply.
function FooterNote({ panel, editable }: { panel: Panel; editable: boolean }) {
  const d = panel.settingsDialog;
  if (d.errorLine.value !== null) {
    return (
      <p class="set-note set-error" role="alert">
        {d.errorLine.value}
      </p>
    );
  }
  return (
    <p class="set-note" role="status">
      {editable ? lookupText(d.saved.value ? 'set.saved' : 'set.applyNote') : ''}
    </p>
  );
}

function Dialog({ panel }: { panel: Panel }) {
  const d = panel.settingsDialog;
  const backdropRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  useModalFocus(backdropRef, dialogRef);
  useEffect(() => {
    // Escape closes from anywhere; a control that records keys stops the key before it gets here.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      closeSettings(panel);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [panel]);
  const tabs = SETTINGS_TABS.filter((tab) => tab !== 'developer' || panel.state.settings.value.developer_mode);
  const current = d.tab.value;
  const editable = settingsEditable(panel);
  const saving = d.saving.value;
  const armed = d.resetArmed.value;
  return (
    <div class="settings-backdrop" ref={backdropRef}>
      <div class="settings-dialog" role="dialog" aria-modal="true" aria-label={lookupText('panel.settings')} tabIndex={-1} ref={dialogRef}>
        <div class="settings-head">
          <h2 class="settings-title">{lookupText('set.title')}</h2>
          <button
            type="button"
            class="icon-button settings-close"
            title={lookupText('common.close')}
            aria-label={lookupText('common.close')}
            onClick={() => closeSettings(panel)}
          >
            ✕
          </button>
        </div>
        {/* One body shows every tab, so only the tab shown names it as what it controls: WebKit
            reads a tab as selected while the focus is inside a panel it controls, whatever its
            aria-selected says, and with every tab naming the body it read them all as selected. */}
        <div class="settings-tabs" role="tablist">
          {tabs.map((tab) => (
            <button
              type="button"
              role="tab"
              key={tab}
              id={`set-tab-${tab}`}
              aria-selected={tab === current}
              aria-controls={tab === current ? 'set-tab-body' : undefined}
              class={`settings-tab${tab === current ? ' active' : ''}`}
              onClick={() => chooseTab(panel, tab)}
            >
              {lookupText(TAB_LABELS[tab])}
            </button>
          ))}
        </div>
        <div class="settings-body" id="set-tab-body" role="tabpanel" aria-labelledby={`set-tab-${current}`} tabIndex={0}>
          {editable ? <TabBody panel={panel} tab={current} /> : <SettingsUnread panel={panel} />}
        </div>
        <div class="settings-footer">
          <FooterNote panel={panel} editable={editable} />
          <div class="settings-buttons">
            <button
              type="button"
              class={`secondary small reset-all${armed ? ' armed' : ''}`}
              title={lookupText('set.resetTitle')}
              disabled={!editable}
              onClick={() => void clickReset(panel)}
            >
              {lookupText(armed ? 'set.resetArmed' : 'set.reset')}
            </button>
            <span class="spacer" />
            <button type="button" class="secondary small" onClick={() => closeSettings(panel)}>
              {lookupText('common.cancel')}
            </button>
            {/* While the save runs Apply and OK say so and answer nothing, but keep the keyboard: a
                disabled button gives up the focus, the dialog handed it to ✕, and the Enter that
                followed the refusal's "Press Apply again" closed Settings with the edit. */}
            <button
              type="button"
              class="secondary small"
              disabled={!editable}
              aria-disabled={saving || undefined}
              onClick={() => void applySettings(panel)}
            >
              {lookupText(saving ? 'set.saving' : 'set.apply')}
            </button>
            <button
              type="button"
              class="primary small"
              disabled={!editable}
              aria-disabled={saving || undefined}
              onClick={() => void okSettings(panel)}
            >
              {lookupText('set.ok')}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

export function SettingsDialog() {
  const panel = usePanel();
  if (!panel.settingsDialog.open.value) return null;
  return <Dialog panel={panel} />;
}

export function SettingsButton() {
  const panel = usePanel();
  return (
    <button
      type="button"
      class="icon-button settings"
      title={lookupText('panel.settings')}
      aria-label={lookupText('panel.settings')}
      onClick={() => panel.hooks?.openSettings?.('provider')}
    >
      <span class="icon icon-settings" aria-hidden="true" />
    </button>
  );
}
