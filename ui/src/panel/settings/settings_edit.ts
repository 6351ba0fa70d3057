import type { SettingsPayload } from '../settings';
import type { Panel } from '../state';

// Every control of the dialog edits the working settings through this, so the rest of the page
// (the language, the hotkey legend, the provider label) follows at once.
export function patchSettings(panel: Panel, change: Partial<SettingsPayload>): void {
  panel.state.settings.value = { ...panel.state.settings.value, ...change };
}
