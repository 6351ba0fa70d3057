import { effect, untracked } from '@preact/signals';
import type { Backend } from './backend';
import { createAboutState } from './about/about_state';
import { AccountState } from './account/account_state';
import { accountTabShown } from './account/billing';
import { BalanceState } from './account/balance';
import { createSessionsState } from './sessions/sessions_state';
import { createAssistState } from './assist_state';
import { followAutopilotSwitch, resetAutopilotCount, stopAutopilotTimer } from './autopilot';
import { createChromeState } from './chrome_state';
import { next, wrong } from './conversation';
import { restoreWindow } from './docking';
import { applyRunChoices, followRunChoices, readRunChoices } from './run_choices';
import { followIconHotkeyHint, maybeShowChipHint, maybeShowCollapseHint } from './hints';
import { followGuidance, registerHotkeys, unregisterAllHotkeys, type HotkeyActions } from './hotkeys';
import { createHotkeyState } from './hotkeys_state';
import { languageState } from './i18n';
import { toggleIconMode } from './icon_mode';
import { createPanelState, type Panel } from './state';
import { heldSettings } from './stored_settings';
import { closeSuggestions, offerStarters, offerSuggestions } from './suggestions';
import { toggleMicrophone } from './voice';
import { createVoiceState } from './voice_state';
import { checkBlenderAddon } from './settings/addon';
import { createAddonState } from './settings/addon_state';
import { asSettingsTab, closeSettings, showSettings } from './settings/dialog';
import { createSettingsDialogState } from './settings/dialog_state';
import { createProviderTabState } from './settings/provider_state';

export function createPanel(backend: Backend): Panel {
  return {
    state: createPanelState(),
    backend,
    hotkeys: createHotkeyState(),
    voice: createVoiceState(),
    chrome: createChromeState(),
    assist: createAssistState(),
    balance: new BalanceState(),
    settingsDialog: createSettingsDialogState(),
    providerTab: createProviderTabState(),
    addon: createAddonState(),
    account: new AccountState(),
    about: createAboutState(),
    sessions: createSessionsState(),
  };
}

export function hotkeyActions(panel: Panel): HotkeyActions {
  return {
    next: () => void next(panel),
    wrong: () => void wrong(panel),
    toggleIcon: () => void toggleIconMode(panel),
    toggleMicrophone: () => toggleMicrophone(panel),
  };
}

// Plugs the features into the conversation and the start-up; answers the teardown for unmounting.
export function installFeatures(panel: Panel): () => void {
  let stopFollowingChoices: (() => void) | null = null;
  panel.hooks = {
    ...panel.hooks,
    closeQuickMenu: () => (panel.chrome.quickMenuOpen.value = false),
    closeSuggestions: () => closeSuggestions(panel),
    offerSuggestions: (tasks) => offerSuggestions(panel, tasks),
    offerStarters: () => void offerStarters(panel),
    resetAutopilotCount: () => resetAutopilotCount(panel),
    closeRouteView: () => {
      panel.assist.routeOpen.value = false;
      panel.assist.routeOverPanel.value = false;
    },
    maybeShowCollapseHint: () => maybeShowCollapseHint(panel),
    restoreWindow: async () => {
      const again = await readRunChoices(panel);
      if (again) applyRunChoices(panel, again);
      await restoreWindow(panel, again);
      stopFollowingChoices ??= followRunChoices(panel);
    },
    // By the settings as stored: edits in an open Settings dialog take effect only once applied.
    registerHotkeys: () => registerHotkeys(panel, heldSettings(panel), hotkeyActions(panel)),
    openSettings: (tab) => showSettings(panel, asSettingsTab(tab)),
    closeSettings: () => closeSettings(panel),
    settingsOnAccountTab: () => panel.settingsDialog.open.value && panel.settingsDialog.tab.value === 'account',
    accountTabShown: () => accountTabShown(panel),
    quickSaveRefused: () => followAutopilotSwitch(panel),
    onEvent: (event) => {
      if (event === 'panel:collapse_requested') void toggleIconMode(panel);
    },
  };
  const stops = [
    followGuidance(panel),
    followIconHotkeyHint(panel),
    // Starters follow the interface language, and come once the settings are read.
    effect(() => {
      void languageState.locale.value;
      void panel.state.settingsLoaded.value;
      untracked(() => void offerStarters(panel));
    }),
    // Each new target is checked for the Blender add-on offer.
    effect(() => {
      void panel.state.targetInfo.value;
      untracked(() => void checkBlenderAddon(panel));
    }),
    // The chip hint starts with the first target the page learns of.
    effect(() => {
      if (panel.state.targetInfo.value) untracked(() => maybeShowChipHint(panel));
    }),
  ];
  return () => {
    for (const stop of stops) stop();
    stopFollowingChoices?.();
    if (panel.about.checkTimer !== null) clearTimeout(panel.about.checkTimer);
    panel.about.checkTimer = null;
    stopAutopilotTimer(panel);
    void unregisterAllHotkeys(panel);
  };
}
