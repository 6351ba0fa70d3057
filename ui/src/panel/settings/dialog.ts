import { applyAutopilotSettings } from '../autopilot';
import { addChat, fireAndForget, providerLabel, sendOverlayTheme } from '../frame';
import { hotkeyFailureText, syncHotkeys, unregisterAllHotkeys } from '../hotkeys';
import { lookupText } from '../i18n';
import { DEFAULT_SETTINGS, settingsFromReply, type SettingsPayload } from '../settings';
import type { Panel } from '../state';
import { RESET_ARM_MS, SAVED_NOTE_MS, type LearnedGuideSummary, type SettingsTab, type TtsVoice } from './dialog_state';
import { API_KEY_FIELDS } from './provider';
import { fillQwenBase, loadOllamaModels, recomputeCustomFlags } from './provider_actions';
import { resetProviderTab } from './provider_state';
import { refusalSentence, type RefusalSentences } from '../refusals';
import { confirmRead, confirmSaved, holdStored, takeSaveTicket, workingFromStored } from '../stored_settings';

// Why the settings could not be read or saved, or the shipped defaults read, in the user's language.
const READ_REFUSED: RefusalSentences = {
  starting: 'set.readFailedStarting',
  withReason: 'set.readFailed',
  plain: 'set.readFailedPlain',
};
const SAVE_REFUSED: RefusalSentences = {
  starting: 'set.saveFailedStarting',
  withReason: 'set.saveFailed',
  plain: 'set.saveFailedPlain',
};
// Said in the conversation when the dialog the save was started from has closed meanwhile: closing
// dropped the edits, so the settings are as stored, and there is no Apply to press again.
const SAVE_REFUSED_AFTER_CLOSE: RefusalSentences = {
  starting: 'msg.settingsSaveFailedStarting',
  withReason: 'msg.settingsSaveFailed',
  plain: 'msg.settingsSaveFailedPlain',
};
// The defaults are built without the backend's state, so no refusal of theirs is one of start-up.
const DEFAULTS_REFUSED: RefusalSentences = {
  starting: 'set.defaultsUnreadablePlain',
  withReason: 'set.defaultsUnreadable',
  plain: 'set.defaultsUnreadablePlain',
};

export const SETTINGS_TABS: readonly SettingsTab[] = ['provider', 'account', 'screen-guide', 'hotkeys', 'audio', 'developer'];

export function asSettingsTab(tab: string): SettingsTab {
  return (SETTINGS_TABS as readonly string[]).includes(tab) ? (tab as SettingsTab) : 'provider';
}

function clearSavedNote(panel: Panel): void {
  const d = panel.settingsDialog;
  if (d.savedTimer !== null) clearTimeout(d.savedTimer);
  d.savedTimer = null;
  d.saved.value = false;
}

function disarmReset(panel: Panel): void {
  const d = panel.settingsDialog;
  if (d.resetTimer !== null) clearTimeout(d.resetTimer);
  d.resetTimer = null;
  d.resetArmed.value = false;
}

function tabShown(panel: Panel, tab: SettingsTab): void {
  if (tab === 'account') panel.hooks?.accountTabShown?.();
  if (tab === 'screen-guide') void loadLearnedGuides(panel);
}

function asVoices(reply: PromiseSettledResult<unknown>): TtsVoice[] {
  if (reply.status !== 'fulfilled' || !Array.isArray(reply.value)) return [];
  return reply.value.filter((v): v is TtsVoice => !!v && typeof v.id === 'string' && typeof v.name === 'string');
}

// Opens the dialog on a tab and reads the settings afresh. The autopilot's box shows whether it
// runs now, whatever was stored. No tab shows until this read has answered, so that nothing typed
// meanwhile is read over; after a failed read the tabs show the page's copy only on a page that holds
// settings read from the backend (at start), since any other copy is the defaults.
export async function openSettings(panel: Panel, tab: SettingsTab = 'provider'): Promise<void> {
  const d = panel.settingsDialog;
  const s = panel.state;
  const opening = ++d.openings;
  d.tab.value = tab;
  d.errorLine.value = null;
  clearSavedNote(panel);
  disarmReset(panel);
  resetProviderTab(panel.providerTab);
  // Closing puts back the settings as stored; this copy only on a page that has read none by then.
  d.unreadCopy = { ...s.settings.value };
  d.reading.value = true;
  d.open.value = true;
  tabShown(panel, tab);

  const [settingsReply, voicesReply] = await Promise.allSettled([
    panel.backend.invoke<unknown>('get_settings'),
    panel.backend.invoke<unknown>('list_tts_voices'),
  ]);
  // A dialog closed (or opened again) meanwhile has no use for this answer.
  if (!stillShown(panel, opening)) return;
  d.reading.value = false;
  d.voices.value = asVoices(voicesReply);
  if (settingsReply.status === 'rejected') {
    d.errorLine.value = refusalSentence(settingsReply.reason, READ_REFUSED);
    return;
  }
  const settings = settingsFromReply(settingsReply.value);
  settings.auto_advance = s.autopilotOn.value;
  s.settings.value = settings;
  confirmRead(panel, settings);
  recomputeCustomFlags(panel);
  s.diagnosticsShown.value = settings.debug_diagnostics_enabled;
  fillQwenBase(panel);
  if (settings.api_provider === 'ollama') await loadOllamaModels(panel);
}

// Whether the dialog of that opening is the one shown: once closed, even when opened again since, what
// it started answers elsewhere or not at all.
function stillShown(panel: Panel, opening: number): boolean {
  const d = panel.settingsDialog;
  return opening === d.openings && d.open.value;
}

export function chooseTab(panel: Panel, tab: SettingsTab): void {
  panel.settingsDialog.tab.value = tab;
  tabShown(panel, tab);
}

// For flows outside the dialog (the balance chip, a checkout that needs a sign-in): an open dialog
// only changes tab, so edits not yet applied on other tabs are not read over.
export function showSettings(panel: Panel, tab: SettingsTab): void {
  if (panel.settingsDialog.open.value) chooseTab(panel, tab);
  else void openSettings(panel, tab);
}

// ✕, Escape and Cancel: edits that were not applied are dropped, so the language, the hotkey legend
// and the provider label return with the settings the backend holds, whichever read brought them
// (the start-up's, this dialog's, or none yet).
export function closeSettings(panel: Panel): void {
  const d = panel.settingsDialog;
  if (!d.open.value) return;
  d.open.value = false;
  disarmReset(panel);
  workingFromStored(panel, d.unreadCopy ?? panel.state.settings.value);
}

// Whether Apply, OK and Reset have anything to work on: the dialog's read has answered, and the page
// holds settings read from the backend.
export function settingsEditable(panel: Panel): boolean {
  return !panel.settingsDialog.reading.value && panel.state.settingsLoaded.value;
}

// Names the provider the settings were saved with: by the time they are, the working copy may be
// another dialog's.
function announceProvider(panel: Panel, saved: SettingsPayload): void {
  const s = panel.state;
  const label = providerLabel(saved);
  if (label === '' || label === s.providerAnnounced.value) return;
  addChat(panel, 'system', lookupText('msg.providerSwitched', { provider: label }));
  s.providerAnnounced.value = label;
}

// Saves the whole working copy, then brings the autopilot, mute, diagnostics, overlay theme and
// hotkeys in line with it. A refused save leaves all of those as they were. A copy never read from
// the backend is not saved: it holds the defaults, not the user's settings. What goes wrong is said on
// the line of the dialog the save was started from while that one is shown, and in the conversation
// once it has closed. Answers whether the settings were saved with every hotkey set.
export async function applySettings(panel: Panel): Promise<boolean> {
  const d = panel.settingsDialog;
  const s = panel.state;
  if (d.saving.value || !settingsEditable(panel)) return false;
  d.saving.value = true;
  d.errorLine.value = null;
  clearSavedNote(panel);
  const opening = d.openings;
  const payload: SettingsPayload = { ...s.settings.value };
  const ticket = takeSaveTicket(panel);
  try {
    await panel.backend.invoke('save_settings', { payload });
    confirmSaved(panel, payload, ticket);
    holdStored(panel, payload);
    // Closed while saving: the working copy is what the backend now holds.
    if (!d.open.value) s.settings.value = { ...payload };
    applyAutopilotSettings(panel);
    s.muted.value = !payload.tts_enabled;
    s.diagnosticsShown.value = payload.debug_diagnostics_enabled;
    sendOverlayTheme(panel);
    const refused = (await panel.hooks?.registerHotkeys?.()) ?? [];
    if (refused.length > 0) {
      const line = `${lookupText('set.savedButHotkeys')} ${hotkeyFailureText(refused)}`;
      sayWhatWentWrong(panel, opening, line, line);
    } else if (stillShown(panel, opening)) {
      showSavedNote(panel);
    }
    announceProvider(panel, payload);
    return refused.length === 0;
  } catch (error) {
    const onDialog = refusalSentence(error, SAVE_REFUSED);
    sayWhatWentWrong(panel, opening, onDialog, refusalSentence(error, SAVE_REFUSED_AFTER_CLOSE));
    return false;
  } finally {
    d.saving.value = false;
  }
}

function showSavedNote(panel: Panel): void {
  const d = panel.settingsDialog;
  d.saved.value = true;
  d.savedTimer = setTimeout(() => {
    d.saved.value = false;
    d.savedTimer = null;
  }, SAVED_NOTE_MS);
}

// On the line of the dialog of that opening while it is shown; otherwise the user has left it (a dialog
// opened since reads the settings afresh and has no part in this), so the conversation says it.
function sayWhatWentWrong(panel: Panel, opening: number, onDialog: string, inConversation: string): void {
  if (stillShown(panel, opening)) panel.settingsDialog.errorLine.value = onDialog;
  else addChat(panel, 'error', inConversation);
}

// Closes only the dialog OK was pressed in, and only once its save was clean: a dialog opened again
// while the save ran holds edits of its own.
export async function okSettings(panel: Panel): Promise<void> {
  const d = panel.settingsDialog;
  // A save under way answers for itself; OK then must neither save twice nor close on its behalf.
  if (d.saving.value || !settingsEditable(panel)) return;
  const opening = d.openings;
  if ((await applySettings(panel)) && stillShown(panel, opening)) closeSettings(panel);
}

// Reset all settings: the first click only arms the button; a second within 4 s resets every tab
// to the shipped defaults, keeping the six API keys. Nothing is saved until Apply.
export async function clickReset(panel: Panel): Promise<void> {
  const d = panel.settingsDialog;
  const s = panel.state;
  if (!settingsEditable(panel)) return;
  if (!d.resetArmed.value) {
    d.resetArmed.value = true;
    d.resetTimer = setTimeout(() => {
      d.resetArmed.value = false;
      d.resetTimer = null;
    }, RESET_ARM_MS);
    return;
  }
  disarmReset(panel);
  d.errorLine.value = null;
  const current = s.settings.value;
  const keys = Object.fromEntries(API_KEY_FIELDS.map((field) => [field, current[field]]));
  let defaults: SettingsPayload;
  try {
    defaults = settingsFromReply(await panel.backend.invoke<unknown>('get_default_settings'));
  } catch (error) {
    defaults = { ...DEFAULT_SETTINGS };
    d.errorLine.value = refusalSentence(error, DEFAULTS_REFUSED);
  }
  // Developer mode comes from the environment, not from the settings, so a reset keeps it.
  s.settings.value = { ...defaults, ...keys, developer_mode: current.developer_mode };
  recomputeCustomFlags(panel);
  fillQwenBase(panel);
  clearSavedNote(panel);
}

// ---- learned notes --------------------------------------------------------------------------

function asGuides(reply: unknown): LearnedGuideSummary[] {
  if (!Array.isArray(reply)) return [];
  return reply
    .filter((g) => !!g && typeof g.exe === 'string')
    .map((g) => ({
      app: String(g.app ?? g.exe),
      exe: g.exe as string,
      notes: Number.isFinite(g.notes) ? Number(g.notes) : 0,
      withheld: Number.isFinite(g.withheld) ? Number(g.withheld) : 0,
    }));
}

export async function loadLearnedGuides(panel: Panel): Promise<void> {
  let reply: unknown;
  try {
    reply = await panel.backend.invoke('list_learned_guides');
  } catch {
    reply = [];
  }
  panel.settingsDialog.learnedGuides.value = asGuides(reply);
}

export async function openLearnedGuide(panel: Panel, exe: string): Promise<void> {
  const d = panel.settingsDialog;
  d.learnedError.value = null;
  try {
    await panel.backend.invoke('open_learned_guide', { exe });
  } catch {
    d.learnedError.value = 'sg.learnedNotesOpenFailed';
  }
}

// No confirmation: the guide goes to the Trash, where it can be restored.
export async function deleteLearnedGuide(panel: Panel, exe: string): Promise<void> {
  const d = panel.settingsDialog;
  d.learnedError.value = null;
  try {
    await panel.backend.invoke('delete_learned_guide', { exe });
  } catch {
    d.learnedError.value = 'sg.learnedNotesDeleteFailed';
  }
  await loadLearnedGuides(panel);
}

export function openDebugFolder(panel: Panel): void {
  fireAndForget(panel, 'open_debug_folder');
}

// While a capture box records, the panel's own system-wide hotkeys step aside: a combination they
// hold would otherwise run its action instead of reaching the box.
export function hotkeyRecording(panel: Panel, recording: boolean): Promise<void> {
  return recording ? unregisterAllHotkeys(panel) : syncHotkeys(panel);
}
