import { effect } from '@preact/signals';
import { addChat, fireAndForget } from './frame';
import { lookupText } from './i18n';
import type { Panel } from './state';

// What the user chose in the panel during this run that the page would lose when it starts again
// (its web process ended): the caption toggle, which is not saved by itself, icon mode, and whether
// the autopilot ran. The backend holds the latest report for the run; the window itself keeps the
// place and size the user gave it.

// What `panel_run_choices` answers: null on the run's first page.
export interface RunChoices {
  caption_on: boolean;
  icon_mode: boolean;
  // Where the icon stands while a pop-out has grown its window, in logical pixels.
  icon_place: { x: number; y: number } | null;
  autopilot_on: boolean;
}

function asRunChoices(reply: unknown): RunChoices | null {
  if (!reply || typeof reply !== 'object') return null;
  const r = reply as Record<string, unknown>;
  const place = r.icon_place as Record<string, unknown> | null | undefined;
  return {
    caption_on: r.caption_on !== false,
    icon_mode: r.icon_mode === true,
    icon_place: place && typeof place.x === 'number' && typeof place.y === 'number' ? { x: place.x, y: place.y } : null,
    autopilot_on: r.autopilot_on === true,
  };
}

// The choices an earlier page of this run left, or null on a first start (or when they cannot be
// read: the page then starts as a first one would).
export async function readRunChoices(panel: Panel): Promise<RunChoices | null> {
  try {
    return asRunChoices(await panel.backend.invoke<unknown>('panel_run_choices'));
  } catch (error) {
    console.warn('[startup] the choices of this run could not be read:', error);
    return null;
  }
}

// A page that starts again works with the caption as the user left it. The autopilot starts off, as
// at every start; when it ran before, the conversation says it was turned off.
export function applyRunChoices(panel: Panel, choices: RunChoices): void {
  const s = panel.state;
  if (s.settings.value.subtitle_enabled !== choices.caption_on) {
    s.settings.value = { ...s.settings.value, subtitle_enabled: choices.caption_on };
  }
  if (choices.autopilot_on) addChat(panel, 'system', lookupText('msg.autopilotOffAfterRestart'));
}

export function reportRunChoices(panel: Panel): void {
  const c = panel.chrome;
  fireAndForget(panel, 'remember_panel_choices', {
    captionOn: panel.state.settings.value.subtitle_enabled,
    iconMode: c.iconMode.value,
    iconPlace: c.iconMode.value && c.iconSurface.value ? c.iconAnchor : null,
    autopilotOn: panel.state.autopilotOn.value,
  });
}

// Reports the choices now and whenever one of them changes. Started once the window is restored, so
// that a page that starts again has read the earlier report before it makes its own.
export function followRunChoices(panel: Panel): () => void {
  return effect(() => {
    void panel.state.settings.value.subtitle_enabled;
    void panel.chrome.iconMode.value;
    void panel.chrome.iconSurface.value;
    void panel.state.autopilotOn.value;
    reportRunChoices(panel);
  });
}
