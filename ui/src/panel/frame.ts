import { lookupText, type TextKey } from './i18n';
import type { SettingsPayload } from './settings';
import type { ChatEntry, ChatRole, Panel } from './state';
import { refusalCode, STILL_STARTING } from './refusals';
import type { TargetWindowPayload } from './types';

// Calls whose outcome nobody waits for: their failures are not the user's concern.
export function fireAndForget(panel: Panel, command: string, args?: Record<string, unknown>): void {
  try {
    panel.backend.invoke(command, args).catch(() => {});
  } catch {
    // A bridge that throws instead of rejecting is treated the same way.
  }
}

export function addChat(panel: Panel, role: ChatRole, text: string, meta?: string): number {
  const id = panel.state.nextChatId++;
  const entry: ChatEntry = meta === undefined ? { id, role, text } : { id, role, text, meta };
  panel.state.chat.value = [...panel.state.chat.value, entry];
  return id;
}

export function updateChat(panel: Panel, id: number, patch: Partial<Omit<ChatEntry, 'id'>>): void {
  panel.state.chat.value = panel.state.chat.value.map((entry) => (entry.id === id ? { ...entry, ...patch } : entry));
}

export function attachThumb(panel: Panel, id: number, jpegBase64: string | null | undefined, requestId: string | null | undefined) {
  if (jpegBase64) updateChat(panel, id, { thumb: { jpegBase64, requestId: requestId ?? null } });
}

const READY_RETRY_MS = 100;
const READY_GIVE_UP_MS = 120_000;
const READY_SLOW_MS = 500;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The backend registers its state a moment after the page may already run; until then every command
// that needs it is refused with the code `still_starting`, which every such refusal carries (the text
// is English for the log). One wait serves all callers and never fails.
export function waitForBackend(panel: Panel): Promise<void> {
  panel.state.backendReady ??= (async () => {
    const started = Date.now();
    for (;;) {
      try {
        await panel.backend.invoke('backend_ready');
        const waited = Date.now() - started;
        if (waited > READY_SLOW_MS) console.info(`[startup] backend state ready after ${waited}ms`);
        return;
      } catch (error) {
        if (refusalCode(error) !== STILL_STARTING) return;
        if (Date.now() - started >= READY_GIVE_UP_MS) {
          console.error('[startup] backend state never became ready — giving up');
          return;
        }
        await sleep(READY_RETRY_MS);
      }
    }
  })();
  return panel.state.backendReady;
}

export async function invokeWhenReady<T>(panel: Panel, command: string, args?: Record<string, unknown>): Promise<T> {
  await waitForBackend(panel);
  return panel.backend.invoke<T>(command, args);
}

export function startTimer(panel: Panel): void {
  stopTimer(panel);
  const started = Date.now();
  panel.state.elapsedMs.value = 0;
  panel.state.timer = setInterval(() => {
    panel.state.elapsedMs.value = Math.round(Date.now() - started);
  }, 200);
}

export function stopTimer(panel: Panel): void {
  if (panel.state.timer !== null) clearInterval(panel.state.timer);
  panel.state.timer = null;
}

// Every request that can change the conversation takes a new generation; a reply whose generation
// has moved on is dropped without touching the page.
export function nextGeneration(panel: Panel): number {
  panel.state.generation += 1;
  return panel.state.generation;
}

export function isCurrent(panel: Panel, generation: number): boolean {
  return panel.state.generation === generation;
}

export function speak(panel: Panel, text: string): void {
  fireAndForget(panel, 'speak', {
    text,
    lang: panel.state.settings.value.voice_language,
    requestHint: panel.state.lastTaskText.value,
    fallbackLocale: panel.backend.browserLanguage(),
  });
}

// Cancel ends the backend's work too: `cancel_guidance` makes the requests at work present nothing
// (no pointer, caption or step of theirs comes to the screen later), clears the pointer and caption,
// and drops the step on show from what a panel page that starts again takes up; a reply still on
// its way is dropped here when it comes. A second look at the step on show is cancelled back into
// that step, its pointer cleared (and offered again by Show), and the step stays the one to take
// up; every other request ends in "idle". Cancel puts the focus where the user wants it, so nothing
// hands it on afterwards; and a no-target offer made before the cancelled request started is older
// than what the user asked last, so it goes.
export function cancel(panel: Panel): void {
  const s = panel.state;
  const running = s.conversationState.value === 'thinking';
  const back = s.cancelBackTo;
  s.cancelBackTo = null;
  s.focusHandOn = null;
  nextGeneration(panel);
  stopTimer(panel);
  fireAndForget(panel, 'cancel_guidance', { keepStep: Boolean(back && running) });
  speak(panel, '');
  s.stale.value = false;
  if (running) s.noTargetRetry.value = null;
  s.stepKept.value = false;
  if (back && running) {
    s.pointerHidden.value = true;
    s.conversationState.value = back;
  } else {
    s.conversationState.value = 'idle';
  }
}

const ERROR_KEYS: Record<string, TextKey> = {
  insufficient_coins: 'err.insufficientCoins',
  export_disabled: 'err.exportDisabled',
  export_busy: 'err.exportBusy',
  export_steps_changed: 'err.exportStepsChanged',
  pinned_window_gone: 'err.pinnedWindowGone',
  pinned_window_minimized: 'err.pinnedWindowMinimized',
  stream_stalled: 'err.streamStalled',
  stream_runaway: 'err.streamRunaway',
};

export function errorText(code: string | null | undefined, fallback: TextKey): string {
  if (!code) return lookupText(fallback);
  return Object.hasOwn(ERROR_KEYS, code) ? lookupText(ERROR_KEYS[code]) : code;
}

const TIER_KEYS: Record<string, TextKey> = { speed: 'tier.speed', regular: 'tier.regular', smart: 'tier.smart' };

export function tierName(tier: string): string {
  const value = tier === '' ? 'regular' : tier;
  return Object.hasOwn(TIER_KEYS, value) ? lookupText(TIER_KEYS[value]) : value;
}

export function modelName(settings: SettingsPayload): string {
  switch (settings.api_provider) {
    case 'anthropic':
      return settings.anthropic_model;
    case 'gemini':
      return settings.gemini_model;
    case 'ollama':
      return settings.ollama_model;
    case 'deepseek':
      return settings.deepseek_model;
    case 'qwen':
      return settings.qwen_model;
    case 'custom':
      return settings.custom_model || 'custom';
    case 'managed':
      return 'managed';
    default:
      return settings.openai_model;
  }
}

const BYOK_LABELS: Record<string, [string, keyof SettingsPayload]> = {
  anthropic: ['Anthropic', 'anthropic_model'],
  gemini: ['Google Gemini', 'gemini_model'],
  openai: ['OpenAI', 'openai_model'],
  deepseek: ['DeepSeek', 'deepseek_model'],
  qwen: ['Qwen', 'qwen_model'],
  ollama: ['Ollama', 'ollama_model'],
};

export function providerLabel(settings: SettingsPayload): string {
  const provider = settings.api_provider;
  if (provider === 'managed') return lookupText('prov.managedPaid', { tier: tierName(settings.managed_tier) });
  if (provider === 'custom') return `${lookupText('prov.custom')} · ${settings.custom_model || lookupText('pv.model')}`;
  if (Object.hasOwn(BYOK_LABELS, provider)) {
    const [name, field] = BYOK_LABELS[provider];
    return `${name} · ${String(settings[field])}`;
  }
  return modelName(settings);
}

const FRIENDLY_NAMES: Record<string, string> = {
  olk: 'Outlook',
  outlook: 'Outlook',
  code: 'VS Code',
  winword: 'Word',
  excel: 'Excel',
  powerpnt: 'PowerPoint',
  onenote: 'OneNote',
  msedge: 'Edge',
  chrome: 'Chrome',
  firefox: 'Firefox',
  slack: 'Slack',
  teams: 'Teams',
  windowsterminal: 'Terminal',
  wt: 'Terminal',
  wechat: 'WeChat',
  notion: 'Notion',
  obsidian: 'Obsidian',
  discord: 'Discord',
  zoom: 'Zoom',
  notepad: 'Notepad',
};

export function friendlyAppName(exeName: string): string {
  const stripped = exeName.replace(/\.exe\s*$/i, '').trim();
  const name = stripped === '' ? exeName : stripped;
  const lower = name.toLowerCase();
  if (lower === 'applicationframehost') return '';
  return Object.hasOwn(FRIENDLY_NAMES, lower) ? FRIENDLY_NAMES[lower] : name;
}

export function targetAppName(target: TargetWindowPayload | null): string | null {
  if (!target) return null;
  return friendlyAppName(String(target.exe_name ?? '')) || String(target.app_name ?? '');
}

export function sendOverlayTheme(panel: Panel): void {
  const settings = panel.state.settings.value;
  panel.backend
    .emitTo('overlay', 'overlay:theme', {
      color: settings.overlay_color,
      thickness: settings.overlay_thickness,
      subtitle_enabled: settings.subtitle_enabled,
      show_ai_bbox: settings.debug_diagnostics_enabled,
    })
    .catch(() => {});
}

export function hidePointer(panel: Panel): void {
  panel.state.pointerHidden.value = true;
  fireAndForget(panel, 'clear_overlay');
}

export function showPointer(panel: Panel): void {
  panel.state.pointerHidden.value = false;
  fireAndForget(panel, 'restore_overlay');
  sendOverlayTheme(panel);
}

export function statusText(panel: Panel): string {
  const { conversationState, autopilotOn, steps, stepIndex } = panel.state;
  const position = { n: stepIndex.value + 1, total: steps.value.length };
  switch (conversationState.value) {
    case 'thinking':
      return lookupText('st.thinking');
    case 'guiding':
      return lookupText('st.step', position);
    case 'needs_input':
      return lookupText('st.needsInput');
    default:
      return autopilotOn.value && steps.value.length > 0 ? lookupText('st.paused', position) : lookupText('st.idle');
  }
}

// The step box's counter. A question or an empty plan has no step to count, so it shows none. While a
// new answer streams in, its first step is counted; while a request keeps the step on show (Next to a
// stored step, a second look) that step is.
export function stepCounterText(panel: Panel): string | null {
  const { conversationState, steps, stepIndex, stepsSeen, stepKept } = panel.state;
  if (conversationState.value === 'thinking' && !stepKept.value) {
    return stepsSeen.value > 1 ? lookupText('st.stepFirstOf', { n: stepsSeen.value }) : lookupText('st.stepFirst');
  }
  if (steps.value.length === 0) return null;
  return lookupText('st.stepCounter', { n: stepIndex.value + 1, total: steps.value.length });
}

// The Next button's rule, shared by the Next hotkey.
export function nextDisabled(panel: Panel): boolean {
  const { conversationState, steps, sessionId } = panel.state;
  if (conversationState.value === 'thinking') return true;
  return conversationState.value === 'idle' && steps.value.length === 0 && sessionId.value === '';
}
