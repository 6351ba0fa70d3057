import { effect } from '@preact/signals';
import { checkPrivacyNotice } from './about/privacy';
import { scheduleBackgroundCheck } from './about/updates';
import { followAccountEvents, startupBalance } from './account/billing';
import {
  addChat,
  fireAndForget,
  invokeWhenReady,
  providerLabel,
  sendOverlayTheme,
} from './frame';
import { hotkeyFailureText } from './hotkeys';
import { applyLanguage, languageState, lookupText } from './i18n';
import { settingsFromReply } from './settings';
import { refusalSentence } from './refusals';
import { confirmRead, heldSettings } from './stored_settings';
import { takeUpGuidance } from './takeup';
import type { Panel } from './state';
import type { StreamChunkPayload, TargetWindowPayload } from './types';

// The interface language follows `ui_language` of the working settings from the first moment on, and
// the document says which it is, for screen readers and the choice of Chinese glyph forms.
export function followLanguage(panel: Panel): () => void {
  return effect(() => {
    const setting = panel.state.settings.value.ui_language;
    applyLanguage(setting, panel.backend.browserLanguage() || 'en-US');
    if (typeof document !== 'undefined') document.documentElement.lang = languageState.locale.peek();
  });
}

// Navigation timings of the page for the backend's start-up log; never delays the start.
export function reportBootTiming(panel: Panel, phase: string): void {
  const perf = globalThis.performance;
  const nav = perf?.getEntriesByType?.('navigation')[0] as PerformanceNavigationTiming | undefined;
  const timing = (value: (n: PerformanceNavigationTiming) => number) => (nav ? value(nav) : -1);
  fireAndForget(panel, 'report_boot_timing', {
    phase,
    timeOriginMs: perf?.timeOrigin ?? Date.now(),
    connectMs: timing((n) => n.connectEnd - n.connectStart),
    ttfbMs: timing((n) => n.responseStart - n.requestStart),
    domInteractiveMs: timing((n) => n.domInteractive),
    domContentLoadedMs: timing((n) => n.domContentLoadedEventEnd),
    loadEventEndMs: timing((n) => n.loadEventEnd),
    nowMs: perf?.now() ?? 0,
  });
}

function reportLoadTiming(panel: Panel): void {
  if (typeof document === 'undefined') return;
  if (document.readyState === 'complete') reportBootTiming(panel, 'load');
  else window.addEventListener('load', () => reportBootTiming(panel, 'load'), { once: true });
}

async function readSettings(panel: Panel): Promise<void> {
  const s = panel.state;
  try {
    const reply = await invokeWhenReady<unknown>(panel, 'get_settings');
    // Settings, opened before this answer came, may have read them first: that copy is as new, and
    // the user may be at work on it.
    if (!s.storedSettings.value) {
      const settings = settingsFromReply(reply);
      // The autopilot always starts off, whatever was stored.
      settings.auto_advance = false;
      s.autopilotOn.value = false;
      s.settings.value = settings;
      confirmRead(panel, settings);
    }
    const held = heldSettings(panel);
    s.autopilotMinCells.value = held.autopilot_min_cells;
    s.muted.value = !held.tts_enabled;
    s.diagnosticsShown.value = held.debug_diagnostics_enabled;
  } catch (error) {
    const sentence = refusalSentence(error, {
      starting: 'msg.settingsUnreadableStarting',
      withReason: 'msg.settingsUnreadable',
      plain: 'msg.settingsUnreadablePlain',
    });
    addChat(panel, 'system', sentence);
  }
}

async function readTarget(panel: Panel): Promise<void> {
  try {
    const target = await invokeWhenReady<TargetWindowPayload | null>(panel, 'get_shared_app_info');
    if (target) panel.state.targetInfo.value = target;
  } catch {
    // No target yet: the chip shows auto-detect until "app_changed" arrives.
  }
}

const streaming = (panel: Panel) => {
  const state = panel.state.conversationState.value;
  return state === 'thinking' || state === 'guiding';
};

function subscribeStream(panel: Panel): void {
  const s = panel.state;
  const listen = (event: string, handler: (payload: unknown) => void) => panel.backend.listen(event, handler);
  listen('stream_chunk', (payload) => {
    if (!streaming(panel)) return;
    const chunk = (payload ?? {}) as StreamChunkPayload;
    if (typeof chunk.delta === 'string') s.instruction.value += chunk.delta;
    s.stepsSeen.value = typeof chunk.steps_seen === 'number' ? chunk.steps_seen : 0;
  });
  listen('stream_reset', () => {
    if (!streaming(panel)) return;
    s.instruction.value = '';
    s.stepsSeen.value = 0;
  });
  listen('app_changed', (payload) => {
    const target = (payload ?? null) as TargetWindowPayload | null;
    const before = s.targetInfo.value?.exe_name;
    s.targetInfo.value = target;
    if (target?.exe_name !== before) {
      if (s.taskPrefilled.value) {
        s.taskText.value = '';
        s.taskPrefilled.value = false;
      }
      panel.hooks?.offerStarters?.();
    }
  });
}

function subscribeRest(panel: Panel): void {
  const s = panel.state;
  const listen = (event: string, handler: (payload: unknown) => void) => panel.backend.listen(event, handler);
  listen('ai_response_stale', () => (s.stale.value = true));
  listen('pointer_occluded', () => (s.occluded.value = true));
  listen('pointer_restored', () => (s.occluded.value = false));
  listen('target_dismissed', () => (s.occluded.value = false));
  listen('pointer_behind_panel', () => (s.behindPanel.value = true));
  // The overlay page started again (its web process died, or it reloaded) and draws in the default
  // look until it is told the user's.
  listen('overlay:theme_wanted', () => sendOverlayTheme(panel));
  followAccountEvents(panel);
  listen('panel:collapse_requested', (payload) => panel.hooks?.onEvent?.('panel:collapse_requested', payload));
  // A session file the user opened waits for the model request at work before it is shown. The recent
  // tasks close, so that the line's Cancel (the panel's own) is in sight and within reach.
  listen('session_file_waiting', () => {
    panel.sessions.pickerOpen.value = false;
    addChat(panel, 'system', lookupText('msg.openFileWaiting'));
  });
}

async function readBuildKind(panel: Panel): Promise<void> {
  const a = panel.about;
  a.isPackaged.value = (await panel.backend.invoke<boolean>('is_packaged').catch(() => false)) === true;
  a.isDevBuild.value = (await panel.backend.invoke<boolean>('is_dev_build').catch(() => false)) === true;
}

// A part of the program that failed for the whole session (the pointer overlay that never loaded)
// says so in the conversation; the backend sends the text.
function subscribeBackendErrors(panel: Panel): void {
  panel.backend.listen('overlay_lost', (payload) => addChat(panel, 'error', String(payload)));
}

// Runs once when the panel mounts. The frame is already painted on defaults; nothing here holds it.
export async function startPanel(panel: Panel): Promise<void> {
  const s = panel.state;
  // What the user does from here on is newer than what the backend still holds.
  const startGeneration = s.generation;
  subscribeBackendErrors(panel);
  reportBootTiming(panel, 'mount');
  reportLoadTiming(panel);
  panel.backend
    .appVersion()
    .then((version) => (s.version.value = version))
    .catch(() => {});
  await readBuildKind(panel);
  scheduleBackgroundCheck(panel);
  checkPrivacyNotice(panel);
  const settingsRead = readSettings(panel);
  // Not waited for: a request still at work shows as one until it answers, and the rest of the start
  // (the hotkeys among it) goes on meanwhile.
  void takeUpGuidance(panel, startGeneration, settingsRead);
  await settingsRead;
  await panel.hooks?.restoreWindow?.();
  sendOverlayTheme(panel);
  subscribeStream(panel);
  await readTarget(panel);
  panel.hooks?.offerStarters?.();
  const refused = (await panel.hooks?.registerHotkeys?.()) ?? [];
  if (refused.length > 0) addChat(panel, 'system', `⚠️ ${hotkeyFailureText(refused)}`);
  await startupBalance(panel);
  subscribeRest(panel);
  s.providerAnnounced.value = providerLabel(s.settings.value);
  addChat(panel, 'system', lookupText('msg.ready', { provider: s.providerAnnounced.value }));
}
