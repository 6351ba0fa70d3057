import type { SettingsPayload } from './settings';
import type { Panel } from './state';

// The page runs on its working copy of the settings (the language, the hotkey legend, the provider
// label follow it), which the Settings dialog edits in place. Beside it the page keeps the settings
// the backend holds, as it last read them (at start or in Settings) or sent them to be saved. Closing
// Settings without Apply puts the working copy back to those, and a quick toggle saves those with its
// own change: never a copy taken before the settings were read, which is the built-in defaults.
// Apart from those the page keeps what the backend has confirmed (a read's answer, or a save it
// accepted), which is what the toggles go back to when the saves sent since were refused.

// The fields the panel's own toggles change outside Settings: mute, the autopilot button, the
// caption (which is saved with the next save, not by itself).
const QUICK_FIELDS = ['tts_enabled', 'auto_advance', 'subtitle_enabled'] as const satisfies ReadonlyArray<keyof SettingsPayload>;

// A save was sent (or accepted): the next quick save builds on it.
export function holdStored(panel: Panel, settings: SettingsPayload): void {
  panel.state.storedSettings.value = { ...settings };
}

// A read answered: the backend holds these, and the next quick save builds on them.
export function confirmRead(panel: Panel, settings: SettingsPayload): void {
  holdStored(panel, settings);
  panel.state.saves.confirmed = { ...settings };
}

// Every save takes the next number as it is sent.
export function takeSaveTicket(panel: Panel): number {
  panel.state.saves.lastTicket += 1;
  return panel.state.saves.lastTicket;
}

// The backend accepted a save. Answers may come in any order: one sent before a save already
// accepted holds older settings and confirms nothing.
export function confirmSaved(panel: Panel, settings: SettingsPayload, ticket: number): void {
  const saves = panel.state.saves;
  if (ticket < saves.confirmedTicket) return;
  saves.confirmed = { ...settings };
  saves.confirmedTicket = ticket;
}

// What the hotkeys and the other things that take effect only once saved go by: the settings as
// stored, or the working copy on a page that has read none.
export function heldSettings(panel: Panel): SettingsPayload {
  return panel.state.storedSettings.value ?? panel.state.settings.value;
}

// The working copy back to the settings as stored, with the autopilot as it runs now. A page that has
// read none puts back `unread`, its own copy from before the edits that are dropped.
export function workingFromStored(panel: Panel, unread: SettingsPayload): void {
  const s = panel.state;
  s.settings.value = { ...(s.storedSettings.value ?? unread), auto_advance: s.autopilotOn.value };
}

// What a quick toggle saves: the stored settings with the quick fields as the page has them now, so
// that edits in an open Settings dialog are not applied by a toggle. Null on a page that has read no
// settings: its copy is the defaults, which are never saved over the user's.
export function quickSavePayload(panel: Panel): SettingsPayload | null {
  const s = panel.state;
  const stored = s.storedSettings.value;
  if (!stored) return null;
  const payload: SettingsPayload = { ...stored };
  for (const field of QUICK_FIELDS) payload[field] = s.settings.value[field];
  return payload;
}

// The working copy with the quick fields as `stored` holds them: what the page shows after its quick
// saves were refused, with edits in an open Settings dialog left in place.
export function quickFieldsAsStored(panel: Panel, stored: SettingsPayload): SettingsPayload {
  const working: SettingsPayload = { ...panel.state.settings.value };
  for (const field of QUICK_FIELDS) working[field] = stored[field];
  return working;
}
