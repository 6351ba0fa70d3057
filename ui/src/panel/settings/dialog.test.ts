import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buyCoins } from '../account/billing';
import { installFeatures } from '../features';
import { applyLanguage, languageState } from '../i18n';
import { DEFAULT_SETTINGS, type SettingsPayload } from '../settings';
import { codedRefusal, scriptedPanel, settle, type ScriptedBackend } from '../testing/scripted_backend';
import { toggleMute } from '../voice';
import { toggleAutopilot } from '../autopilot';
import type { Panel } from '../state';
import { followLanguage, startPanel } from '../startup';
import {
  applySettings,
  chooseTab,
  clickReset,
  closeSettings,
  deleteLearnedGuide,
  loadLearnedGuides,
  okSettings,
  openLearnedGuide,
  hotkeyRecording,
  openSettings,
  settingsEditable,
} from './dialog';
import { patchSettings } from './settings_edit';
import { API_KEY_FIELDS } from './provider';

// What the backend holds: a BYOK provider, a custom hotkey, English.
const STORED: SettingsPayload = {
  ...DEFAULT_SETTINGS,
  api_provider: 'anthropic',
  anthropic_api_key: 'sk-ant-stored',
  anthropic_model: 'claude-sonnet-5',
  hotkey_next: 'Ctrl+Shift+KeyN',
  ui_language: 'en',
  debug_diagnostics_enabled: true,
};

function setUp(stored: Partial<SettingsPayload> = {}) {
  const { panel, backend } = scriptedPanel();
  backend.on('get_settings', { ...STORED, ...stored });
  backend.on('list_tts_voices', [{ id: 'v1', name: 'Voice One', lang: 'en' }]);
  const uninstall = installFeatures(panel);
  cleanups.push(uninstall);
  return { panel, backend };
}

const cleanups: Array<() => void> = [];
afterEach(() => {
  while (cleanups.length) cleanups.pop()!();
  vi.useRealTimers();
  applyLanguage('system', 'en-US');
});

// Commands, theme emits and shortcut registrations in the one order they happened.
function recordOrder(backend: ScriptedBackend): string[] {
  const order: string[] = [];
  const invoke = backend.invoke.bind(backend);
  backend.invoke = <T,>(command: string, args?: Record<string, unknown>) => {
    order.push(command);
    return invoke<T>(command, args);
  };
  const emitTo = backend.emitTo.bind(backend);
  backend.emitTo = (target, event, payload) => {
    order.push(`${event} show_ai_bbox=${(payload as { show_ai_bbox?: boolean }).show_ai_bbox}`);
    return emitTo(target, event, payload);
  };
  const register = backend.shortcuts.register.bind(backend.shortcuts);
  backend.shortcuts.register = (combo, handler) => {
    order.push(`register ${combo}`);
    return register(combo, handler);
  };
  return order;
}

const savedPayloads = (backend: ScriptedBackend) => backend.argsOf('save_settings').map((a) => a.payload as SettingsPayload);
const chatTexts = (panel: Panel) => panel.state.chat.value.map((e) => e.text);

describe('opening the dialog', () => {
  it('reads the settings and voices, ticks the autopilot box while it runs, and follows the diagnostics switch', async () => {
    const { panel, backend } = setUp({ auto_advance: false });
    panel.state.autopilotOn.value = true;
    await openSettings(panel);
    expect(panel.settingsDialog.open.value).toBe(true);
    expect(panel.settingsDialog.tab.value).toBe('provider');
    expect(panel.state.settings.value.auto_advance).toBe(true);
    expect(panel.state.settings.value.api_provider).toBe('anthropic');
    expect(panel.state.diagnosticsShown.value).toBe(true);
    expect(panel.settingsDialog.voices.value.map((v) => v.id)).toEqual(['v1']);
    expect(backend.commands()).toEqual(['get_settings', 'list_tts_voices']);
  });

  it('keeps the working copy and shows the error when the settings cannot be read; a failed voice list is empty', async () => {
    const { panel, backend } = setUp();
    backend.fail('get_settings', 'settings file unreadable');
    backend.fail('list_tts_voices', 'speech thread gone');
    panel.state.settings.value = { ...DEFAULT_SETTINGS, api_provider: 'gemini' };
    await openSettings(panel, 'audio');
    expect(panel.settingsDialog.errorLine.value).toBe('Your settings could not be read (settings file unreadable).');
    expect(panel.state.settings.value.api_provider).toBe('gemini');
    expect(panel.settingsDialog.voices.value).toEqual([]);
  });

  it('on a page that has not read the settings waits for them, and saves none of the defaults when the read fails', async () => {
    const { panel, backend } = setUp();
    backend.hold('get_settings');
    const opening = openSettings(panel);
    expect(panel.settingsDialog.open.value).toBe(true);
    await okSettings(panel);
    await applySettings(panel);
    await clickReset(panel);
    await clickReset(panel);
    expect(savedPayloads(backend)).toEqual([]);
    expect(panel.settingsDialog.resetArmed.value).toBe(false);
    expect(panel.settingsDialog.open.value).toBe(true);

    backend.refuse('get_settings', 'the settings are being written');
    await opening;
    expect(panel.settingsDialog.errorLine.value).toBe('Your settings could not be read (the settings are being written).');
    await okSettings(panel);
    expect(savedPayloads(backend)).toEqual([]);
    expect(panel.settingsDialog.open.value).toBe(true);
    closeSettings(panel);
    toggleMute(panel);
    expect(savedPayloads(backend)).toEqual([]);

    // Opened again, the read answers: the dialog shows the user's settings and OK keeps them.
    backend.on('get_settings', STORED);
    await openSettings(panel);
    await okSettings(panel);
    expect(savedPayloads(backend)).toEqual([{ ...STORED, auto_advance: false }]);
    expect(panel.settingsDialog.open.value).toBe(false);
  });

  // A program still starting is told by the code the backend sends beside its text, whatever the text.
  // The backend's own reason is English: it is shown only to a user who reads the page in English.
  const NOT_MANAGED = 'state not managed for field `state` on command `get_settings`';
  it.each<[string, string | ReturnType<typeof codedRefusal>, string]>([
    ['en', codedRefusal('still_starting', NOT_MANAGED), 'Korivane is still starting up, so your settings could not be read yet. Close Settings and open it again in a moment.'],
    ['en', 'settings store locked', 'Your settings could not be read (settings store locked).'],
    ['zh-Hans', codedRefusal('still_starting', 'not yet'), 'Korivane 仍在启动，暂时无法读取你的设置。请关闭设置，稍后再打开。'],
    ['zh-Hans', 'settings store locked', '无法读取你的设置。'],
    ['zh-Hant', codedRefusal('still_starting', NOT_MANAGED), 'Korivane 仍在啟動，暫時無法讀取你的設定。請關閉設定，稍後再開啟。'],
    ['zh-Hant', 'the command ended without an answer', '無法讀取你的設定。'],
    ['en', NOT_MANAGED, `Your settings could not be read (${NOT_MANAGED}).`],
    ['en', codedRefusal('something_else', 'disk full'), 'Your settings could not be read (disk full).'],
  ])('says in %s why the settings could not be read: %s', async (language, error, line) => {
    const { panel, backend } = setUp();
    applyLanguage(language, 'en-US');
    backend.on('get_settings', () => {
      throw error;
    });
    await openSettings(panel);
    expect(panel.settingsDialog.errorLine.value).toBe(line);
  });

  it('drops a read that answers after the dialog was closed', async () => {
    const { panel, backend } = setUp();
    backend.hold('get_settings');
    const opening = openSettings(panel);
    closeSettings(panel);
    backend.reply('get_settings', { ...STORED, api_provider: 'ollama' });
    await opening;
    expect(panel.state.settings.value.api_provider).toBe('managed');
  });

  it('loads the learned guides each time the Screen Guide tab is shown', async () => {
    const { panel, backend } = setUp();
    backend.on('list_learned_guides', [{ app: 'GIMP', exe: 'gimp', notes: 3, withheld: 1 }]);
    await openSettings(panel, 'screen-guide');
    chooseTab(panel, 'hotkeys');
    chooseTab(panel, 'screen-guide');
    await settle();
    expect(backend.commands().filter((c) => c === 'list_learned_guides')).toHaveLength(2);
    expect(panel.settingsDialog.learnedGuides.value).toEqual([{ app: 'GIMP', exe: 'gimp', notes: 3, withheld: 1 }]);
  });
});

describe('Apply and OK', () => {
  it('saves, then sets the autopilot, theme, hotkeys and announces a new provider, in that order', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    panel.state.settings.value = { ...panel.state.settings.value, api_provider: 'openai', openai_model: 'gpt-6-luna', auto_advance: true, tts_enabled: false };
    const order = recordOrder(backend);
    await applySettings(panel);
    expect(order).toEqual([
      'save_settings',
      'overlay:theme show_ai_bbox=true',
      'register Ctrl+Shift+KeyN',
      'register Ctrl+Shift+Backquote',
      'register Ctrl+KeyD',
      'log_hotkeys',
    ]);
    expect(savedPayloads(backend)[0]).toEqual(panel.state.settings.value);
    expect(Object.keys(savedPayloads(backend)[0])).toHaveLength(45);
    expect(panel.state.autopilotOn.value).toBe(true);
    expect(panel.state.muted.value).toBe(true);
    expect(chatTexts(panel)).toEqual(['AI provider switched to OpenAI · gpt-6-luna']);
    expect(panel.settingsDialog.saved.value).toBe(true);
    expect(panel.settingsDialog.errorLine.value).toBeNull();
    // The same provider a second time is not announced again.
    await applySettings(panel);
    expect(chatTexts(panel)).toHaveLength(1);
  });

  it('stops at a refused save: nothing else changes and OK keeps the dialog open', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    panel.state.settings.value = { ...panel.state.settings.value, auto_advance: true };
    backend.fail('save_settings', 'could not write .env: read-only file system');
    const order = recordOrder(backend);
    await okSettings(panel);
    expect(order).toEqual(['save_settings']);
    expect(panel.state.autopilotOn.value).toBe(false);
    expect(panel.settingsDialog.errorLine.value).toBe('Your settings could not be saved (could not write .env: read-only file system).');
    expect(panel.settingsDialog.open.value).toBe(true);
    expect(panel.settingsDialog.saving.value).toBe(false);
    expect(chatTexts(panel)).toEqual([]);
  });

  // Apply and OK keep the keyboard while the save runs, so a second press of either can come then.
  it('answers neither Apply nor OK again while a save runs, and OK waits for nothing it did not send', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    backend.hold('save_settings');
    const applying = applySettings(panel);
    await applySettings(panel);
    await okSettings(panel);
    expect(savedPayloads(backend)).toHaveLength(1);
    expect(panel.settingsDialog.open.value).toBe(true);
    backend.reply('save_settings', null);
    await applying;
    expect(panel.settingsDialog.open.value).toBe(true);
    expect(panel.settingsDialog.saving.value).toBe(false);
  });

  // As a failed read: the backend's English reason only for a user who reads the page in English, a
  // program still starting by its code.
  it.each<[string, string | ReturnType<typeof codedRefusal>, string]>([
    ['en', 'settings store locked', 'Your settings could not be saved (settings store locked).'],
    ['en', codedRefusal('still_starting', 'state not managed for field `state` on command `save_settings`'), 'Korivane is still starting up, so your settings could not be saved yet. Press Apply again in a moment.'],
    ['zh-Hans', 'settings store locked', '无法保存你的设置。'],
    ['zh-Hans', codedRefusal('still_starting', 'not yet'), 'Korivane 仍在启动，暂时无法保存你的设置。请稍后再点“应用”。'],
    ['zh-Hant', 'could not write .env: read-only file system', '無法儲存你的設定。'],
    ['zh-Hant', codedRefusal('still_starting', 'not yet'), 'Korivane 仍在啟動，暫時無法儲存你的設定。請稍後再按「應用」。'],
  ])('says in %s why Apply could not save: %s', async (language, error, line) => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    applyLanguage(language, 'en-US');
    backend.on('save_settings', () => {
      throw error;
    });
    await applySettings(panel);
    expect(panel.settingsDialog.errorLine.value).toBe(line);
  });

  it('reports a hotkey another program holds after saving the rest, and OK stays open', async () => {
    const { panel, backend } = setUp();
    backend.shortcuts.taken.set('Ctrl+Shift+KeyN', 'Ctrl+Shift+KeyN is already registered by another client');
    await openSettings(panel);
    await okSettings(panel);
    expect(savedPayloads(backend)).toHaveLength(1);
    expect(panel.settingsDialog.errorLine.value).toBe(
      'Saved, but not every shortcut could be set. Ctrl+Shift+N: another program is already using this shortcut, possibly another Korivane that is still open, so it does nothing here. Close the other one, or choose a different shortcut in Settings → Hotkeys.',
    );
    expect(panel.settingsDialog.saved.value).toBe(false);
    expect(panel.settingsDialog.open.value).toBe(true);
    expect(backend.shortcuts.registered()).toEqual(['Ctrl+KeyD', 'Ctrl+Shift+Backquote']);
  });

  it('shows the saved note for two seconds; OK after a clean save closes', async () => {
    vi.useFakeTimers();
    const { panel } = setUp();
    await openSettings(panel);
    await applySettings(panel);
    expect(panel.settingsDialog.saved.value).toBe(true);
    vi.advanceTimersByTime(1_999);
    expect(panel.settingsDialog.saved.value).toBe(true);
    vi.advanceTimersByTime(1);
    expect(panel.settingsDialog.saved.value).toBe(false);
    await okSettings(panel);
    expect(panel.settingsDialog.open.value).toBe(false);
  });
});

// The user may leave Settings while it saves: ✕, Escape and Cancel answer at once, and Settings may
// even be opened again, which reads the settings afresh. What the save answers then is no longer the
// closed dialog's to show: the conversation says it, in the user's language, once, and nothing says or
// implies that a refused save was saved.
describe('a save that answers after Settings closed', () => {
  const OPENAI = 'AI provider switched to OpenAI · gpt-6-luna';
  const REFUSED_HERE = 'Your settings could not be saved (settings store locked).';
  const REFUSED_THERE = 'Your changes in Settings could not be saved, so your settings are as stored: settings store locked';
  const HOTKEY =
    'Saved, but not every shortcut could be set. Ctrl+Shift+N: another program is already using this shortcut, possibly another Korivane that is still open, so it does nothing here. Close the other one, or choose a different shortcut in Settings → Hotkeys.';
  const errorLines = (panel: Panel) => panel.state.chat.value.filter((e) => e.role === 'error').map((e) => e.text);

  // Opens Settings, changes the provider (so that a save would announce it), and sends the save, held.
  async function savingAnEdit(press: 'Apply' | 'OK') {
    const { panel, backend } = setUp();
    await openSettings(panel);
    patchSettings(panel, { api_provider: 'openai', openai_model: 'gpt-6-luna', overlay_thickness: 9 });
    backend.hold('save_settings');
    const saving = press === 'Apply' ? applySettings(panel) : okSettings(panel);
    return { panel, backend, saving };
  }

  const STARTING = codedRefusal('still_starting', 'state not managed for field `state` on command `save_settings`');
  it.each<[string, string | ReturnType<typeof codedRefusal>, string]>([
    ['en', 'settings store locked', REFUSED_THERE],
    ['en', STARTING, 'Korivane is still starting up, so your changes in Settings could not be saved yet and your settings are as stored. Make them again in Settings in a moment.'],
    ['zh-Hans', 'settings store locked', '无法保存你在设置中所做的更改，已恢复为保存的设置。'],
    ['zh-Hans', STARTING, 'Korivane 仍在启动，暂时无法保存你在设置中所做的更改，已恢复为保存的设置。请稍后在设置中重新更改。'],
    ['zh-Hant', 'could not write .env: read-only file system', '無法儲存你在設定中所做的變更，已恢復為儲存的設定。'],
    ['zh-Hant', STARTING, 'Korivane 仍在啟動，暫時無法儲存你在設定中所做的變更，已恢復為儲存的設定。請稍後在設定中重新變更。'],
  ])('in %s a refusal (%s) after Escape is said in the conversation, and the settings are as stored', async (language, refusal, line) => {
    applyLanguage(language, 'en-US');
    const { panel, backend, saving } = await savingAnEdit('Apply');
    closeSettings(panel);
    backend.refuse('save_settings', refusal);
    await saving;
    expect(chatTexts(panel)).toEqual([line]);
    expect(panel.state.chat.value.at(-1)?.role).toBe('error');
    const d = panel.settingsDialog;
    expect([d.errorLine.value, d.saved.value, d.saving.value]).toEqual([null, false, false]);
    expect(panel.state.settings.value).toEqual({ ...STORED, auto_advance: false });
    expect(panel.state.storedSettings.value).toEqual({ ...STORED, auto_advance: false });
  });

  // OK is pressed each time: it closes only the dialog it was pressed in, and only after a clean save.
  type Meanwhile = 'nothing' | 'Escape' | 'Escape, then Settings again';
  type Answer = 'refused' | 'saved, a hotkey refused' | 'saved';
  const ANSWERS: Answer[] = ['refused', 'saved, a hotkey refused', 'saved'];
  const MEANWHILE: Meanwhile[] = ['nothing', 'Escape', 'Escape, then Settings again'];
  const expected: Record<Meanwhile, Record<Answer, { open: boolean; line: string | null; chat: string[] }>> = {
    nothing: {
      refused: { open: true, line: REFUSED_HERE, chat: [] },
      'saved, a hotkey refused': { open: true, line: HOTKEY, chat: [OPENAI] },
      saved: { open: false, line: null, chat: [OPENAI] },
    },
    Escape: {
      refused: { open: false, line: null, chat: [REFUSED_THERE] },
      'saved, a hotkey refused': { open: false, line: null, chat: [HOTKEY, OPENAI] },
      saved: { open: false, line: null, chat: [OPENAI] },
    },
    'Escape, then Settings again': {
      refused: { open: true, line: null, chat: [REFUSED_THERE] },
      'saved, a hotkey refused': { open: true, line: null, chat: [HOTKEY, OPENAI] },
      saved: { open: true, line: null, chat: [OPENAI] },
    },
  };
  it.each(MEANWHILE.flatMap((meanwhile) => ANSWERS.map((answer) => [meanwhile, answer] as const)))(
    'OK, %s while it saves, then %s: said where the user is, once',
    async (meanwhile, answer) => {
      const { panel, backend, saving } = await savingAnEdit('OK');
      if (answer === 'saved, a hotkey refused') backend.shortcuts.taken.set('Ctrl+Shift+KeyN', 'Ctrl+Shift+KeyN is already registered by another client');
      if (meanwhile !== 'nothing') closeSettings(panel);
      if (meanwhile === 'Escape, then Settings again') await openSettings(panel);
      if (answer === 'refused') backend.refuse('save_settings', 'settings store locked');
      else backend.reply('save_settings', null);
      await saving;
      await settle();
      const d = panel.settingsDialog;
      const outcome = expected[meanwhile][answer];
      expect({ open: d.open.value, line: d.errorLine.value, chat: chatTexts(panel) }).toEqual(outcome);
      // A dialog opened since shows no note of a save it did not send.
      if (meanwhile === 'Escape, then Settings again') expect(d.saved.value).toBe(false);
      // Once closed, the working copy is what the backend holds.
      if (meanwhile === 'Escape') expect(panel.state.settings.value.overlay_thickness).toBe(answer === 'refused' ? STORED.overlay_thickness : 9);
    },
  );

  it('says the first save\'s refusal once in the conversation and a second Apply\'s on the dialog opened since', async () => {
    const { panel, backend, saving } = await savingAnEdit('Apply');
    closeSettings(panel);
    await openSettings(panel);
    backend.refuse('save_settings', 'settings store locked');
    await saving;
    patchSettings(panel, { overlay_thickness: 7 });
    const again = applySettings(panel);
    backend.refuse('save_settings', 'settings store locked');
    await again;
    expect(errorLines(panel)).toEqual([REFUSED_THERE]);
    expect(panel.settingsDialog.errorLine.value).toBe(REFUSED_HERE);
    expect(panel.settingsDialog.open.value).toBe(true);
  });

  // A quick toggle pressed after Escape saves the settings as stored with its own change; each save
  // that is refused says so once, and the settings line stays true: the settings are as stored.
  it.each([
    ['accepted', [REFUSED_THERE], true],
    ['refused', [REFUSED_THERE, "Couldn't save that change, so it is back as stored: settings store locked"], false],
  ] as const)('with a quick toggle saved meanwhile and %s, each refusal is said once', async (_name, lines, muted) => {
    const { panel, backend, saving } = await savingAnEdit('Apply');
    closeSettings(panel);
    toggleMute(panel);
    backend.refuse('save_settings', 'settings store locked');
    await saving;
    if (muted) backend.reply('save_settings', null);
    else backend.refuse('save_settings', 'settings store locked');
    await settle();
    expect(errorLines(panel)).toEqual(lines);
    expect(savedPayloads(backend).at(-1)).toEqual({ ...STORED, auto_advance: false, tts_enabled: false });
    expect(panel.state.settings.value).toEqual({ ...STORED, auto_advance: false, tts_enabled: !muted });
    expect(panel.state.muted.value).toBe(muted);
  });
});

describe('closing without Apply', () => {
  it('discards the edits: a later mute sends the settings as read with only the sound changed', async () => {
    const { panel, backend } = setUp();
    cleanups.push(followLanguage(panel));
    await openSettings(panel);
    panel.state.settings.value = {
      ...panel.state.settings.value,
      api_provider: 'gemini',
      gemini_api_key: 'AIza-typed-then-cancelled',
      ui_language: 'zh-Hant',
    };
    expect(languageState.locale.value).toBe('zh-Hant');
    closeSettings(panel);
    expect(languageState.locale.value).toBe('en');
    toggleMute(panel);
    await settle();
    expect(savedPayloads(backend)).toEqual([{ ...STORED, tts_enabled: false }]);
  });

  it('keeps what Apply saved, not what was read at Open', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    panel.state.settings.value = { ...panel.state.settings.value, overlay_thickness: 9 };
    await applySettings(panel);
    panel.state.settings.value = { ...panel.state.settings.value, overlay_thickness: 2 };
    closeSettings(panel);
    expect(panel.state.settings.value.overlay_thickness).toBe(9);
    expect(savedPayloads(backend)).toHaveLength(1);
  });

  it('restores the copy as it stood at Open when the read failed', async () => {
    const { panel, backend } = setUp();
    backend.fail('get_settings', 'unreadable');
    panel.state.settings.value = { ...DEFAULT_SETTINGS, hotkey_icon: 'Ctrl+Alt+KeyI' };
    await openSettings(panel);
    panel.state.settings.value = { ...panel.state.settings.value, hotkey_icon: '' };
    closeSettings(panel);
    expect(panel.state.settings.value.hotkey_icon).toBe('Ctrl+Alt+KeyI');
  });
});

// Settings opened before the start-up read has answered: that read, the dialog's own read and the
// closing come in any order; a quick toggle afterwards saves the user's settings, never the defaults
// the page held when the dialog opened.
describe('Settings opened before the start-up read', () => {
  // Far from the built-in defaults wherever a copy of those would show.
  const USER: SettingsPayload = {
    ...STORED,
    api_provider: 'ollama',
    ollama_model: 'llava:13b',
    ui_language: 'zh-Hans',
    hotkey_next: 'Ctrl+Alt+KeyN',
    subtitle_enabled: false,
    session_export_enabled: true,
  };
  type Step = 'start-up read' | 'dialog read' | 'close';
  const permutations = (steps: Step[]): Step[][] =>
    steps.length <= 1 ? [steps] : steps.flatMap((step) => permutations(steps.filter((s) => s !== step)).map((rest) => [step, ...rest]));
  const CASES = permutations(['start-up read', 'dialog read', 'close']).flatMap((order) =>
    (['mute', 'autopilot'] as const).map((toggle) => [order.join(' → '), toggle, order] as const),
  );

  async function openedBeforeStartUp() {
    const { panel, backend } = setUp();
    backend.hold('get_settings');
    cleanups.push(followLanguage(panel));
    const starting = startPanel(panel);
    for (let i = 0; i < 20 && backend.heldCount('get_settings') === 0; i++) await settle();
    const opening = openSettings(panel);
    await settle();
    expect(backend.heldCount('get_settings')).toBe(2);
    return { panel, backend, reads: Promise.all([starting, opening]) };
  }

  it.each(CASES)('%s, then %s: the working copy and the save are the user\'s settings', async (_name, toggle, order) => {
    const { panel, backend, reads } = await openedBeforeStartUp();
    for (const step of order) {
      // The start-up read was sent first, so it is the oldest held call while it is held.
      if (step === 'start-up read') backend.reply('get_settings', USER, 'oldest');
      else if (step === 'dialog read') backend.reply('get_settings', USER, 'newest');
      else closeSettings(panel);
      await settle();
    }
    await reads;
    expect(panel.state.settings.value).toEqual({ ...USER, auto_advance: false });
    expect(languageState.locale.value).toBe('zh-Hans');
    if (toggle === 'mute') toggleMute(panel);
    else toggleAutopilot(panel);
    await settle();
    expect(savedPayloads(backend)).toEqual([
      { ...USER, tts_enabled: toggle !== 'mute', auto_advance: toggle === 'autopilot' },
    ]);
  });

  it('keeps what was typed in the dialog when the start-up read answers after the dialog\'s', async () => {
    const { panel, backend, reads } = await openedBeforeStartUp();
    backend.reply('get_settings', USER, 'newest');
    await settle();
    patchSettings(panel, { overlay_thickness: 8 });
    backend.reply('get_settings', USER, 'oldest');
    await reads;
    expect(panel.state.settings.value.overlay_thickness).toBe(8);
    closeSettings(panel);
    expect(panel.state.settings.value).toEqual({ ...USER, auto_advance: false });
  });

  it('shows no tab, and says nothing of Apply, until its own read has answered', async () => {
    const { panel, backend, reads } = await openedBeforeStartUp();
    backend.reply('get_settings', USER, 'oldest');
    await settle();
    expect(panel.state.settingsLoaded.value).toBe(true);
    expect(settingsEditable(panel)).toBe(false);
    await applySettings(panel);
    expect(savedPayloads(backend)).toEqual([]);
    backend.reply('get_settings', USER, 'newest');
    await reads;
    expect(settingsEditable(panel)).toBe(true);
  });
});

describe('quick toggles beside an open dialog', () => {
  it('save the settings as stored with only their own change, not the dialog\'s edits', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    patchSettings(panel, { hotkey_next: 'Ctrl+Alt+KeyX', ui_language: 'zh-Hant' });
    toggleMute(panel);
    await settle();
    expect(savedPayloads(backend)).toEqual([{ ...STORED, tts_enabled: false, auto_advance: false }]);
    // Cancel then keeps the mute: it is what the backend holds now.
    closeSettings(panel);
    expect(panel.state.settings.value).toEqual({ ...STORED, tts_enabled: false, auto_advance: false });
  });

  it('say nothing of a refused save whose change a later Apply carried and the backend accepted', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    backend.hold('save_settings');
    toggleMute(panel);
    patchSettings(panel, { overlay_thickness: 9 });
    const applying = applySettings(panel);
    backend.reply('save_settings', null, 'newest');
    await applying;
    backend.refuse('save_settings', 'settings store locked');
    await settle();
    expect(panel.state.chat.value.filter((e) => e.role === 'error')).toEqual([]);
    expect([panel.state.muted.value, panel.state.settings.value.tts_enabled]).toEqual([true, false]);
    expect(panel.state.storedSettings.value).toEqual({ ...STORED, tts_enabled: false, auto_advance: false, overlay_thickness: 9 });
  });

  it('leave the hotkeys registered by the settings as stored while the dialog holds an edit', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    patchSettings(panel, { hotkey_next: 'Ctrl+Alt+KeyX' });
    const order = recordOrder(backend);
    await panel.hooks!.registerHotkeys!();
    expect(order).toContain('register Ctrl+Shift+KeyN');
    expect(order).not.toContain('register Ctrl+Alt+KeyX');
  });
});

describe('Reset all settings', () => {
  beforeEach(() => vi.useFakeTimers());

  it('arms on one click and disarms by itself after 4 s without changing anything', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel);
    const before = panel.state.settings.value;
    await clickReset(panel);
    expect(panel.settingsDialog.resetArmed.value).toBe(true);
    vi.advanceTimersByTime(3_999);
    expect(panel.settingsDialog.resetArmed.value).toBe(true);
    vi.advanceTimersByTime(1);
    expect(panel.settingsDialog.resetArmed.value).toBe(false);
    expect(panel.state.settings.value).toBe(before);
    expect(backend.commands()).not.toContain('get_default_settings');
  });

  it('on a second click takes the shipped defaults but keeps the six API keys, and saves nothing', async () => {
    const { panel, backend } = setUp();
    const shipped = { ...DEFAULT_SETTINGS, anthropic_model: 'claude-haiku-4-5-20251001', hotkey_next: 'Ctrl+Backquote', developer_mode: false };
    backend.on('get_default_settings', shipped);
    await openSettings(panel);
    const keys = Object.fromEntries(API_KEY_FIELDS.map((field, i) => [field, `key-${i}`]));
    panel.state.settings.value = { ...panel.state.settings.value, ...keys, developer_mode: true };
    await clickReset(panel);
    vi.advanceTimersByTime(3_000);
    await clickReset(panel);
    expect(panel.settingsDialog.resetArmed.value).toBe(false);
    expect(panel.state.settings.value).toEqual({ ...shipped, ...keys, developer_mode: true });
    expect(panel.providerTab.customModel.value.anthropic).toBe(false);
    expect(backend.commands()).not.toContain('save_settings');
  });

  it('falls back on the built-in copy and says so when the shipped defaults cannot be read', async () => {
    const { panel, backend } = setUp();
    backend.fail('get_default_settings', 'no such command');
    await openSettings(panel);
    await clickReset(panel);
    await clickReset(panel);
    expect(panel.state.settings.value).toEqual({ ...DEFAULT_SETTINGS, anthropic_api_key: 'sk-ant-stored' });
    expect(panel.settingsDialog.errorLine.value).toBe(
      "Couldn't read the shipped defaults (no such command); reset used this build's built-in copy.",
    );
    // The built-in Anthropic model is not among the listed ones.
    expect(panel.providerTab.customModel.value.anthropic).toBe(true);
  });

  it('leaves the backend\'s English reason out of a failed read of the defaults in Chinese', async () => {
    const { panel, backend } = setUp();
    backend.fail('get_default_settings', 'no such command');
    await openSettings(panel);
    applyLanguage('zh-Hant', 'en-US');
    await clickReset(panel);
    await clickReset(panel);
    expect(panel.settingsDialog.errorLine.value).toBe('無法讀取隨附的預設設定；重設使用了此版本內建的副本。');
  });
});

describe('learned notes', () => {
  it('lists valid rows only and answers a failed list with none', async () => {
    const { panel, backend } = setUp();
    backend.on('list_learned_guides', [{ app: 'Blender', exe: 'blender', notes: 2, withheld: 0 }, null, { app: 'x' }]);
    await loadLearnedGuides(panel);
    expect(panel.settingsDialog.learnedGuides.value).toEqual([{ app: 'Blender', exe: 'blender', notes: 2, withheld: 0 }]);
    backend.fail('list_learned_guides', 'learned notes are off');
    await loadLearnedGuides(panel);
    expect(panel.settingsDialog.learnedGuides.value).toEqual([]);
  });

  it.each([
    ['open', 'open_learned_guide', 'learned_guide_missing', 'sg.learnedNotesOpenFailed'],
    ['delete', 'delete_learned_guide', 'learned_guide_delete_failed', 'sg.learnedNotesDeleteFailed'],
  ] as const)('a failed %s shows the fixed sentence, never the backend code', async (action, command, code, key) => {
    const { panel, backend } = setUp();
    backend.fail(command, code);
    await (action === 'open' ? openLearnedGuide(panel, 'gimp') : deleteLearnedGuide(panel, 'gimp'));
    expect(backend.argsOf(command)).toEqual([{ exe: 'gimp' }]);
    expect(panel.settingsDialog.learnedError.value).toBe(key);
    backend.on(command, null);
    await (action === 'open' ? openLearnedGuide(panel, 'gimp') : deleteLearnedGuide(panel, 'gimp'));
    expect(panel.settingsDialog.learnedError.value).toBeNull();
  });

  it('reloads the list after a delete, whether it worked or not', async () => {
    const { panel, backend } = setUp();
    backend.fail('delete_learned_guide', 'learned_guide_delete_failed');
    await deleteLearnedGuide(panel, 'gimp');
    expect(backend.commands()).toEqual(['delete_learned_guide', 'list_learned_guides']);
  });
});

describe('recording a hotkey', () => {
  it('lets the panel\'s own hotkeys step aside while a box records, and takes them back after', async () => {
    const { panel, backend } = setUp();
    await panel.hooks!.registerHotkeys!();
    expect(backend.shortcuts.registered()).toEqual(['Ctrl+KeyD', 'Ctrl+Shift+Backquote']);
    await hotkeyRecording(panel, true);
    expect(backend.shortcuts.registered()).toEqual([]);
    await hotkeyRecording(panel, false);
    expect(backend.shortcuts.registered()).toEqual(['Ctrl+KeyD', 'Ctrl+Shift+Backquote']);
  });
});

describe('the account tab', () => {
  const anonymous = { email: null, is_anonymous: true, providers: [] };
  const balance = { tier: 'paid', coin_balance_microdollars: 60_000, promo_coins_granted: 0, promo_offer: null };
  const count = (backend: ScriptedBackend, command: string) => backend.commands().filter((c) => c === command).length;

  it('reads the balance and the account each time it is opened or chosen', async () => {
    const { panel, backend } = setUp();
    backend.on('get_balance', balance);
    backend.on('get_account_info', anonymous);
    await openSettings(panel, 'account');
    await settle();
    expect([count(backend, 'get_balance'), count(backend, 'get_account_info')]).toEqual([1, 1]);
    expect(panel.balance.coinBalanceMicro.value).toBe(60_000);
    expect(panel.account.view.value).toBe('signin');
    chooseTab(panel, 'provider');
    chooseTab(panel, 'account');
    await settle();
    expect([count(backend, 'get_balance'), count(backend, 'get_account_info')]).toEqual([2, 2]);
  });

  it.each([
    ['closed', false],
    ['open on the Provider tab with an edit not yet applied', true],
  ])('a checkout that needs a sign-in, with the dialog %s, shows the sign-in view on the Account tab', async (_name, open) => {
    const { panel, backend } = setUp();
    backend.on('get_balance', balance);
    backend.on('get_account_info', anonymous);
    backend.fail('create_checkout', 'Checkout failed (401 Unauthorized): oauth_required: ');
    if (open) {
      await openSettings(panel);
      panel.state.settings.value = { ...panel.state.settings.value, api_provider: 'openai' };
    }
    await buyCoins(panel, 20);
    await settle();
    const d = panel.settingsDialog;
    expect([d.open.value, d.tab.value]).toEqual([true, 'account']);
    expect([panel.account.view.value, panel.account.error.value]).toEqual(['signin', '']);
    expect(panel.account.notice.value).toBe('Sign in to buy coins — use Google below, or enter your email.');
    // The dialog is read once, when it opens: the edit stays in the working copy.
    expect(count(backend, 'get_settings')).toBe(1);
    expect(panel.state.settings.value.api_provider).toBe(open ? 'openai' : 'anthropic');
  });

  it('stays open on a checkout page that could not be opened, and closes once one is', async () => {
    const { panel, backend } = setUp();
    await openSettings(panel, 'account');
    backend.on('create_checkout', 'https://pay.example/c/1');
    backend.openRefused = 'no handler for https';
    await buyCoins(panel, 20);
    expect(panel.settingsDialog.open.value).toBe(true);
    expect(panel.account.error.value).toBe('Checkout failed: no handler for https');
    backend.openRefused = null;
    await buyCoins(panel, 20);
    expect(panel.settingsDialog.open.value).toBe(false);
    expect(panel.balance.checkoutPending.value).toBe(true);
  });
});
