import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage, languageState, lookupText } from './i18n';
import { followLanguage, startPanel } from './startup';
import { openSessionFile, openSessionPicker } from './sessions/picker';
import { codedRefusal, scriptedPanel } from './testing/scripted_backend';

afterEach(() => applyLanguage('system', 'en-US'));

const startupCalls = (commands: string[]) =>
  commands.filter((c) => !['report_boot_timing', 'backend_ready'].includes(c));

describe('start-up', () => {
  it('reads the settings after the backend is ready, then announces the provider', async () => {
    const { panel, backend } = scriptedPanel();
    let refusals = 2;
    backend.on('backend_ready', () => {
      if (refusals-- > 0) throw codedRefusal('still_starting', 'state not managed');
      return null;
    });
    backend.on('get_settings', { api_provider: 'ollama', ollama_model: 'llava', auto_advance: true, tts_enabled: false });
    backend.on('get_shared_app_info', { hwnd: 3, rect: { x: 0, y: 0, width: 9, height: 9 }, app_name: 'Gimp', exe_name: 'gimp' });
    await startPanel(panel);
    const commands = backend.commands();
    expect(commands.slice(commands.indexOf('backend_ready'), commands.indexOf('get_settings') + 1)).toEqual([
      'backend_ready', 'backend_ready', 'backend_ready', 'get_settings',
    ]);
    expect(startupCalls(commands)).toEqual(['is_packaged', 'is_dev_build', 'get_settings', 'current_guidance', 'get_shared_app_info']);
    expect(backend.argsOf('report_boot_timing')[0]).toMatchObject({ phase: 'mount', connectMs: -1 });
    expect(panel.state.settings.value.auto_advance).toBe(false);
    expect(panel.state.autopilotOn.value).toBe(false);
    expect(panel.state.muted.value).toBe(true);
    expect(panel.state.targetInfo.value?.app_name).toBe('Gimp');
    expect(backend.emitted).toEqual([
      { target: 'overlay', event: 'overlay:theme', payload: { color: '#FF6B35', thickness: 4, subtitle_enabled: true, show_ai_bbox: false } },
    ]);
    expect(panel.state.chat.value.map((e) => e.text)).toEqual(['Korivane ready — using Ollama · llava']);
    expect(panel.state.version.value).toBe('1.2.3');
  });

  it('runs on the defaults when the settings cannot be read, and warns when the hosted sign-in fails', async () => {
    const { panel, backend } = scriptedPanel();
    backend.fail('get_settings', 'settings.env: permission denied');
    backend.fail('sign_in_anon', 'Anonymous sign-up failed (503 Service Unavailable)');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await startPanel(panel);
    warn.mockRestore();
    expect(panel.state.settings.value.hotkey_next).toBe('Ctrl+Backquote');
    expect(startupCalls(backend.commands())).toContain('get_balance');
    expect(panel.state.chat.value.map((e) => e.text)).toEqual([
      "⚠️ Couldn't load your settings — running on defaults for now. Open Settings to reload them. (settings.env: permission denied)",
      '⚠️ Korivane server is temporarily unavailable. Retry later or switch to your own API key or Ollama in Settings → Provider.',
      'Korivane ready — using Managed (Regular)',
    ]);
  });

  // The backend's own reason is English: only a user who reads the page in English is shown it. A
  // program still starting is told by the refusal's code.
  const STARTING = codedRefusal('still_starting', 'state not managed for field `state` on command `get_settings`');
  it.each<[string, string | ReturnType<typeof codedRefusal>, string]>([
    ['en', 'settings store locked', "⚠️ Couldn't load your settings — running on defaults for now. Open Settings to reload them. (settings store locked)"],
    ['en', STARTING, '⚠️ Korivane was still starting up, so your settings could not be loaded — running on defaults for now. Open Settings to reload them.'],
    ['zh-Hans', 'settings store locked', '⚠️ 无法加载你的设置——目前使用默认设置运行。打开“设置”可重新加载。'],
    ['zh-Hans', STARTING, '⚠️ Korivane 仍在启动，无法加载你的设置——目前使用默认设置运行。打开“设置”可重新加载。'],
    ['zh-Hant', 'settings store locked', '⚠️ 無法載入你的設定——目前使用預設設定執行。開啟「設定」可重新載入。'],
    ['zh-Hant', STARTING, '⚠️ Korivane 仍在啟動，無法載入你的設定——目前使用預設設定執行。開啟「設定」可重新載入。'],
  ])('in %s says why the settings could not be read at start: %s', async (language, refusal, line) => {
    applyLanguage(language, 'en-US');
    const { panel, backend } = scriptedPanel();
    backend.fail('get_settings', refusal);
    await startPanel(panel);
    expect(panel.state.chat.value[0].text).toBe(line);
  });

  it('follows the stored interface language once it arrives', async () => {
    const { panel, backend } = scriptedPanel();
    backend.language = 'zh-TW';
    followLanguage(panel);
    expect(languageState.locale.value).toBe('zh-Hant');
    backend.on('get_settings', { ui_language: 'zh-Hans' });
    await startPanel(panel);
    expect(languageState.locale.value).toBe('zh-Hans');
    expect(panel.state.chat.value.at(-1)?.text).toBe('Korivane 已就绪——正在使用 托管（常规）');
  });
});

describe('events', () => {
  async function started() {
    const { panel, backend } = scriptedPanel();
    await startPanel(panel);
    return { panel, backend };
  }

  it.each([
    ['thinking', 'Click File', 2],
    ['guiding', 'Click File', 2],
    ['idle', '', 0],
    ['needs_input', '', 0],
  ] as const)('stream chunks in %s make the instruction "%s"', async (state, instruction, seen) => {
    const { panel, backend } = await started();
    panel.state.conversationState.value = state;
    backend.emit('stream_chunk', { delta: 'Click ', steps_seen: 1 });
    backend.emit('stream_chunk', { delta: 'File', steps_seen: 2 });
    expect(panel.state.instruction.value).toBe(instruction);
    expect(panel.state.stepsSeen.value).toBe(seen);
    backend.emit('stream_reset');
    expect(panel.state.instruction.value).toBe('');
  });

  it('sets and clears the step flags', async () => {
    const { panel, backend } = await started();
    backend.emit('ai_response_stale');
    backend.emit('pointer_occluded');
    backend.emit('pointer_behind_panel');
    expect([panel.state.stale.value, panel.state.occluded.value, panel.state.behindPanel.value]).toEqual([true, true, true]);
    backend.emit('pointer_restored');
    expect(panel.state.occluded.value).toBe(false);
    backend.emit('pointer_occluded');
    backend.emit('target_dismissed');
    expect(panel.state.occluded.value).toBe(false);
  });

  it('sends the overlay its look again when the overlay page has started again', async () => {
    const { panel, backend } = await started();
    panel.state.settings.value = { ...panel.state.settings.value, overlay_color: '#00AA00', subtitle_enabled: false };
    backend.emitted.length = 0;
    backend.emit('overlay:theme_wanted');
    expect(backend.emitted).toEqual([
      { target: 'overlay', event: 'overlay:theme', payload: { color: '#00AA00', thickness: 4, subtitle_enabled: false, show_ai_bbox: false } },
    ]);
  });

  it('shows a lost overlay as an error line, even before the start-up has finished', async () => {
    const { panel, backend } = scriptedPanel();
    const starting = startPanel(panel);
    backend.emit('overlay_lost', 'Korivane could not start its pointer overlay; restart it');
    await starting;
    expect(panel.state.chat.value.map((e) => [e.role, e.text])[0]).toEqual([
      'error',
      'Korivane could not start its pointer overlay; restart it',
    ]);
  });

  // The line tells the user to cancel: the recent tasks, which cover the panel's Cancel, close.
  it('says what an opened session file waits for, with the recent tasks closed off Cancel', async () => {
    const { panel, backend } = await started();
    backend.hold('open_session_file');
    await openSessionPicker(panel);
    const opening = openSessionFile(panel);
    const before = panel.state.chat.value.length;
    backend.emit('session_file_waiting', null);
    expect(panel.state.chat.value.slice(before).map((e) => [e.role, e.text])).toEqual([
      ['system', lookupText('msg.openFileWaiting')],
    ]);
    expect(panel.sessions.pickerOpen.value).toBe(false);
    backend.reply('open_session_file', null);
    await opening;
  });

  it('opens the coins dialog when coins run out', async () => {
    const { panel, backend } = await started();
    backend.emit('coin_balance_update', 25_000);
    expect([panel.balance.coinBalanceMicro.value, panel.state.coinsDialogOpen.value]).toEqual([25_000, false]);
    backend.emit('coin_balance_update', 0);
    expect(panel.state.coinsDialogOpen.value).toBe(true);
  });

  it('a new target drops a prefilled suggestion but keeps what the user typed', async () => {
    const { panel, backend } = await started();
    const target = (exe: string) => ({ hwnd: 1, rect: { x: 0, y: 0, width: 1, height: 1 }, app_name: exe, exe_name: exe });
    panel.state.taskText.value = 'Explore this app';
    panel.state.taskPrefilled.value = true;
    backend.emit('app_changed', target('gimp'));
    expect(panel.state.taskText.value).toBe('');
    panel.state.taskText.value = 'my own words';
    backend.emit('app_changed', target('inkscape'));
    expect(panel.state.taskText.value).toBe('my own words');
    backend.emit('app_changed', null);
    expect(panel.state.targetInfo.value).toBeNull();
  });
});
