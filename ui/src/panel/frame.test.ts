import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cancel, errorText, friendlyAppName, providerLabel, statusText, stepCounterText, targetAppName, waitForBackend } from './frame';
import { applyLanguage } from './i18n';
import { DEFAULT_SETTINGS, settingsFromReply } from './settings';
import { codedRefusal, scriptedPanel } from './testing/scripted_backend';

afterEach(() => applyLanguage('system', 'en-US'));

describe('error texts', () => {
  it.each([
    ['', 'msg.guideFailed', 'guide failed'],
    [null, 'msg.correctionFailed', 'correction failed'],
    ['insufficient_coins', 'msg.guideFailed', 'Not enough coins for this quality tier. Buy more to continue.'],
    ['stream_stalled', 'msg.requeryFailed', 'The AI stopped partway through its answer, twice in a row. Please try again.'],
    ['pinned_window_minimized', 'msg.guideFailed', 'The window you pinned is minimized. Restore it from the taskbar, then try again.'],
    ['The model refused: <b>odd</b>', 'msg.guideFailed', 'The model refused: <b>odd</b>'],
    ['toString', 'msg.guideFailed', 'toString'],
  ] as const)('code %s (fallback %s) reads %s', (code, fallback, text) => {
    expect(errorText(code, fallback)).toBe(text);
  });

  it('follows the interface language', () => {
    applyLanguage('zh-Hant', 'en-US');
    expect(errorText('export_disabled', 'msg.guideFailed')).toBe('會話匯出已關閉。請在「設定 → 開發者」中開啟。');
  });
});

describe('provider label', () => {
  it.each([
    [{}, 'Managed (Regular)'],
    [{ managed_tier: 'smart' }, 'Managed (Smart)'],
    [{ managed_tier: '' }, 'Managed (Regular)'],
    [{ managed_tier: 'turbo' }, 'Managed (turbo)'],
    [{ api_provider: 'anthropic', anthropic_model: 'claude-x' }, 'Anthropic · claude-x'],
    [{ api_provider: 'gemini' }, 'Google Gemini · gemini-2.5-flash'],
    [{ api_provider: 'qwen' }, 'Qwen · qwen3.6-plus'],
    [{ api_provider: 'ollama', ollama_model: 'llava' }, 'Ollama · llava'],
    [{ api_provider: 'custom', custom_model: 'local-vl' }, 'Custom · local-vl'],
    [{ api_provider: 'custom', custom_model: '' }, 'Custom · Model'],
    [{ api_provider: 'mystery', openai_model: 'gpt-x' }, 'gpt-x'],
  ])('%o reads %s', (patch, label) => {
    expect(providerLabel({ ...DEFAULT_SETTINGS, ...patch })).toBe(label);
  });
});

describe('application names', () => {
  it.each([
    ['WINWORD.EXE', 'Word'],
    ['code.exe', 'VS Code'],
    ['  wt.Exe ', 'Terminal'],
    ['ApplicationFrameHost.exe', ''],
    ['.exe', '.exe'],
    ['gimp-2.10', 'gimp-2.10'],
    ['constructor', 'constructor'],
  ])('%s is shown as "%s"', (exe, name) => {
    expect(friendlyAppName(exe)).toBe(name);
  });

  it('falls back to the window\'s own application name', () => {
    const rect = { x: 0, y: 0, width: 1, height: 1 };
    expect(targetAppName({ hwnd: 1, rect, app_name: 'Calculator', exe_name: 'ApplicationFrameHost.exe' })).toBe('Calculator');
    expect(targetAppName({ hwnd: 1, rect, app_name: 'Word doc', exe_name: 'WINWORD.EXE' })).toBe('Word');
    expect(targetAppName(null)).toBeNull();
  });
});

describe('status line', () => {
  it.each([
    ['idle', false, 0, 'idle'],
    ['idle', true, 3, 'paused · step 2/3'],
    ['idle', true, 0, 'idle'],
    ['thinking', false, 3, 'thinking'],
    ['guiding', false, 3, 'step 2/3'],
    ['needs_input', false, 3, 'needs input'],
  ] as const)('%s with autopilot %s and %i steps reads %s', (state, autopilot, steps, text) => {
    const { panel } = scriptedPanel();
    panel.state.conversationState.value = state;
    panel.state.autopilotOn.value = autopilot;
    panel.state.steps.value = Array.from({ length: steps }, (_, i) => ({ instruction: `s${i}` }));
    panel.state.stepIndex.value = 1;
    expect(statusText(panel)).toBe(text);
  });
});

describe('step counter', () => {
  it.each([
    ['thinking', 0, 0, 'Step 1'],
    ['thinking', 0, 3, 'Step 1 of ~3'],
    ['guiding', 2, 0, 'Step 2 of 2'],
    ['needs_input', 0, 0, null],
    ['guiding', 0, 0, null],
  ] as const)('%s with %i steps and %i seen reads %s', (state, steps, seen, text) => {
    const { panel } = scriptedPanel();
    panel.state.conversationState.value = state;
    panel.state.steps.value = Array.from({ length: steps }, (_, i) => ({ instruction: `s${i}` }));
    panel.state.stepIndex.value = steps > 0 ? 1 : 0;
    panel.state.stepsSeen.value = seen;
    expect(stepCounterText(panel)).toBe(text);
  });
});

describe('stored settings', () => {
  it('take only fields of the right type over the defaults', () => {
    const settings = settingsFromReply({ api_provider: 'ollama', overlay_thickness: '9', tts_enabled: false, extra: 1 });
    expect(settings.api_provider).toBe('ollama');
    expect(settings.overlay_thickness).toBe(4);
    expect(settings.tts_enabled).toBe(false);
    expect(settingsFromReply(null)).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    ['zh-Hant', 'zh-Hant'],
    ['', 'system'],
    ['fr', 'system'],
    ['zh-hans', 'system'],
  ])('read the interface language %j as %j', (stored, read) => {
    expect(settingsFromReply({ ui_language: stored }).ui_language).toBe(read);
  });
});

describe('backend-ready wait', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('retries while the state is not managed, once for all callers, and logs a slow start', async () => {
    const { panel, backend } = scriptedPanel();
    const started = Date.now();
    backend.on('backend_ready', () => {
      if (Date.now() - started < 3000) throw codedRefusal('still_starting', 'state not managed for field `state` on command `backend_ready`');
      return null;
    });
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const both = Promise.all([waitForBackend(panel), waitForBackend(panel)]);
    await vi.advanceTimersByTimeAsync(3100);
    await both;
    const probes = backend.commands().filter((c) => c === 'backend_ready').length;
    expect(probes).toBeGreaterThanOrEqual(30);
    expect(probes).toBeLessThanOrEqual(32);
    expect(info.mock.calls[0][0]).toMatch(/^\[startup\] backend state ready after 30\d\dms$/);
    info.mockRestore();
  });

  // Every refusal the backend makes while it starts carries the code; its text is for the log.
  it.each([
    ['a start-up refusal in any words', codedRefusal('still_starting', 'not ready yet'), 2],
    ['the start-up words without the code', 'state not managed for field `state` on command `backend_ready`', 1],
  ])('tells start-up by the code alone: %s', async (_, refusal, probes) => {
    const { panel, backend } = scriptedPanel();
    let refused = false;
    backend.on('backend_ready', () => {
      if (refused) return null;
      refused = true;
      throw refusal;
    });
    const waiting = waitForBackend(panel);
    await vi.advanceTimersByTimeAsync(200);
    await waiting;
    expect(backend.commands()).toEqual(Array(probes).fill('backend_ready'));
  });

  it('ends at once on any other refusal', async () => {
    const { panel, backend } = scriptedPanel();
    backend.fail('backend_ready', 'unknown command');
    await waitForBackend(panel);
    expect(backend.commands()).toEqual(['backend_ready']);
  });

  it('gives up after two minutes and lets the callers go on', async () => {
    const { panel, backend } = scriptedPanel();
    backend.fail('backend_ready', codedRefusal('still_starting', 'state not managed'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const done = vi.fn();
    void waitForBackend(panel).then(done);
    await vi.advanceTimersByTimeAsync(119_000);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_200);
    expect(done).toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('[startup] backend state never became ready — giving up');
    error.mockRestore();
  });
});

describe('Cancel', () => {
  it('goes idle, drops the stale flag, cancels the work at the backend with its drawing and silences speech, keeping the plan', () => {
    const { panel, backend } = scriptedPanel();
    const steps = [{ instruction: 'a' }, { instruction: 'b' }];
    Object.assign(panel.state, { generation: 4 });
    panel.state.conversationState.value = 'thinking';
    panel.state.stale.value = true;
    panel.state.steps.value = steps;
    panel.state.stepIndex.value = 1;
    cancel(panel);
    expect(panel.state.conversationState.value).toBe('idle');
    expect(panel.state.generation).toBe(5);
    expect(panel.state.stale.value).toBe(false);
    expect(panel.state.steps.value).toBe(steps);
    expect(panel.state.stepIndex.value).toBe(1);
    expect(backend.commands()).toEqual(['cancel_guidance', 'speak']);
    expect(backend.argsOf('cancel_guidance')).toEqual([{ keepStep: false }]);
    expect(backend.argsOf('speak')[0].text).toBe('');
  });
});
