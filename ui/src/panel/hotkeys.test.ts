import { batch } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { comboDisplayName, combosInText, normalisedDisplayName, normaliseConfigured } from './hotkey_names';
import {
  followGuidance,
  hotkeyFailureText,
  registerHotkeys,
  visibleHeldKeyBanner,
  type HotkeyActions,
} from './hotkeys';
import { applyLanguage } from './i18n';
import { DEFAULT_SETTINGS, type SettingsPayload } from './settings';
import type { Panel } from './state';
import { ScriptedBackend, scriptedPanel, settle } from './testing/scripted_backend';

describe('normalised combinations', () => {
  it.each([
    ['Ctrl+Backquote', 'ctrl+backquote'],
    ['Ctrl+Shift+Backquote', 'ctrl+shift+backquote'],
    ['Shift+Alt+Ctrl+KeyS', 'ctrl+alt+shift+s'],
    ['Super+Digit1', 'win+1'],
    ['CmdOrCtrl + Minus', 'ctrl+-'],
    ['Ctrl+ArrowLeft', 'ctrl+left'],
    ['Ctrl+Escape', 'ctrl+esc'],
    ['Hyper+Ctrl+F5', 'ctrl+f5'],
    ['Ctrl++Period', 'ctrl+.'],
    ['', ''],
  ])('configured %s is %s', (combo, normalised) => {
    expect(normaliseConfigured(combo)).toBe(normalised);
  });

  it.each([
    ['Press Ctrl+S to save.', ['ctrl+s']],
    ['Press ctrl + shift + s, then Ctrl+S again', ['ctrl+shift+s', 'ctrl+s']],
    ['Close it with Alt+F4.', ['alt+f4']],
    ['Alt+F12 and Alt+F13', ['alt+f12']],
    ['Press Win+D to show the desktop', ['win+d']],
    ['Windows+Shift+S takes a clip', ['shift+win+s']],
    ['Control+Return sends', ['ctrl+enter']],
    ['Use Ctrl+Upload', []],
    ['Use Ctrl+Home or Ctrl+End', ['ctrl+home', 'ctrl+end']],
    ['Zoom with Ctrl+= and Ctrl+-', ['ctrl+=', 'ctrl+-']],
    ['Ctrl+`, Ctrl+~ and Ctrl+/', ['ctrl+backquote', 'ctrl+/']],
    ['Hold Shift + Tab', ['shift+tab']],
    ['Ctrl+S1 is no key; Ctrl+7 is', ['ctrl+7']],
    ['myctrl+s is not a modifier', []],
    ['Ctrl + Alt + Del', ['ctrl+alt+delete']],
    ['Press Ctrl and S', []],
  ])('%s names %j', (text, combos) => {
    expect(combosInText(text)).toEqual(combos);
  });

  it.each([
    ['Ctrl+Backquote', 'Ctrl+`'],
    ['Ctrl+Shift+KeyD', 'Ctrl+Shift+D'],
    ['Alt+Digit7', 'Alt+7'],
    ['Ctrl+ArrowUp', 'Ctrl+↑'],
    ['Ctrl+Escape', 'Ctrl+Esc'],
    ['Ctrl+BracketLeft', 'Ctrl+['],
    ['Super+F5', 'Super+F5'],
    ['', ''],
  ])('configured %s shows as %s', (combo, shown) => {
    expect(comboDisplayName(combo)).toBe(shown);
  });

  it.each([
    ['ctrl+backquote', 'Ctrl+`'],
    ['alt+f4', 'Alt+F4'],
    ['ctrl+shift+s', 'Ctrl+Shift+S'],
    ['ctrl+pagedown', 'Ctrl+Pagedown'],
  ])('normalised %s shows as %s', (combo, shown) => {
    expect(normalisedDisplayName(combo)).toBe(shown);
  });
});

describe('failure text', () => {
  beforeEach(() => applyLanguage('en', 'en-US'));

  it('names every taken combination in one sentence and each other failure in its own', () => {
    expect(
      hotkeyFailureText([
        { combo: 'Ctrl+Backquote', error: 'Ctrl+Backquote is Already Registered by another program' },
        { combo: 'Ctrl+KeyD', error: 'Ctrl+KeyD is already registered by another program' },
        { combo: 'Ctrl+Shift+F13', error: 'unknown key F13' },
      ]),
    ).toBe(
      'Ctrl+`, Ctrl+D: another program is already using this shortcut, possibly another Korivane that is still open, so it does nothing here. Close the other one, or choose a different shortcut in Settings → Hotkeys. ' +
        'Ctrl+Shift+F13 could not be set (unknown key F13). Choose a different shortcut in Settings → Hotkeys.',
    );
  });
});

// ---- registration against a fake shortcut bridge -------------------------------------------

let panel: Panel;
let backend: ScriptedBackend;
let actions: { [K in keyof HotkeyActions]: ReturnType<typeof vi.fn> };
let stopFollowing: () => void;

const settingsWith = (patch: Partial<SettingsPayload>) => ({ ...DEFAULT_SETTINGS, ...patch });

async function register(patch: Partial<SettingsPayload> = {}) {
  const failures = await registerHotkeys(panel, settingsWith(patch), actions as unknown as HotkeyActions);
  await settle();
  return failures;
}

function showStep(instruction: string, index = 0, state: 'guiding' | 'needs_input' | 'thinking' = 'guiding') {
  const steps = panel.state.steps.value.slice();
  steps[index] = { instruction };
  panel.state.steps.value = steps;
  panel.state.stepIndex.value = index;
  panel.state.instruction.value = instruction;
  panel.state.conversationState.value = state;
}

const systemLines = () => panel.state.chat.value.filter((e) => e.role === 'system').map((e) => e.text);
const logLines = () => backend.argsOf('log_hotkeys').map((a) => String(a.line));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  applyLanguage('en', 'en-US');
  ({ panel, backend } = scriptedPanel());
  actions = { next: vi.fn(), wrong: vi.fn(), toggleIcon: vi.fn(), toggleMicrophone: vi.fn() };
  stopFollowing = followGuidance(panel);
});

afterEach(() => {
  stopFollowing();
  vi.useRealTimers();
});

describe('registering the hotkeys', () => {
  it('in idle without a plan registers only pause, icon and talk, and logs what it set', async () => {
    expect(await register({ hotkey_pause: 'Ctrl+KeyP', hotkey_wrong: 'Ctrl+KeyW' })).toEqual([]);
    expect(backend.shortcuts.registered()).toEqual(['Ctrl+KeyD', 'Ctrl+KeyP', 'Ctrl+Shift+Backquote']);
    expect(logLines()[0]).toBe('registered Ctrl+Backquote, Ctrl+KeyW, Ctrl+KeyP, Ctrl+Shift+Backquote, Ctrl+KeyD');
    showStep('Click File');
    await settle();
    expect(backend.shortcuts.registered()).toEqual([
      'Ctrl+Backquote', 'Ctrl+KeyD', 'Ctrl+KeyP', 'Ctrl+KeyW', 'Ctrl+Shift+Backquote',
    ]);
  });

  it('reports a combination another program holds and keeps the others working', async () => {
    backend.shortcuts.taken.set('Ctrl+Backquote', 'Ctrl+Backquote is already registered by another program');
    const failures = await register();
    expect(failures).toEqual([{ combo: 'Ctrl+Backquote', error: 'Ctrl+Backquote is already registered by another program' }]);
    expect(logLines()[0]).toBe(
      'registered Ctrl+Shift+Backquote, Ctrl+KeyD; could not register Ctrl+Backquote (Ctrl+Backquote is already registered by another program)',
    );
    // Guidance retries it once per change and logs the refusal only once.
    showStep('Click File');
    await settle();
    showStep('Click Save', 1);
    await settle();
    expect(logLines().filter((l) => l.startsWith('could not register'))).toEqual([]);
    backend.shortcuts.taken.delete('Ctrl+Backquote');
    showStep('Click Close', 2);
    await settle();
    expect(backend.shortcuts.registered()).toContain('Ctrl+Backquote');
  });

  it('yields a Next on Ctrl+S for a step that presses Ctrl+S and takes it back at the next step', async () => {
    await register({ hotkey_next: 'Ctrl+KeyS' });
    showStep('Press Ctrl+S to save the file.');
    await settle();
    expect(backend.shortcuts.registered()).not.toContain('Ctrl+KeyS');
    expect(systemLines()).toEqual([
      'This step uses Ctrl+S, so Korivane’s “Next step” shortcut is off until the next step. The panel’s buttons still work.'.replace(/’/g, "'"),
    ]);
    // The same step again (a re-render, a state round trip) says nothing new.
    panel.state.conversationState.value = 'needs_input';
    await settle();
    expect(systemLines()).toHaveLength(1);
    showStep('Click OK', 1);
    await settle();
    expect(backend.shortcuts.registered()).toContain('Ctrl+KeyS');
  });

  it('probes Alt+F4 once per step and shows the banner while that step is on show', async () => {
    backend.on('combos_held_elsewhere', (args: Record<string, unknown>) => args.combos);
    await register();
    showStep('Close the window with Alt+F4 or Win+D');
    await settle();
    panel.state.conversationState.value = 'needs_input';
    panel.state.conversationState.value = 'guiding';
    await settle();
    expect(backend.argsOf('combos_held_elsewhere')).toEqual([{ combos: ['alt+f4'] }]);
    expect(systemLines()).toEqual([
      'Alt+F4 belongs to another program on this computer (a game overlay or a screen recorder, for example), so pressing it may open that program instead of doing this step. The AI will be told.',
    ]);
    expect(visibleHeldKeyBanner(panel)?.names).toEqual(['Alt+F4']);
    showStep('Click OK', 1);
    await settle();
    expect(visibleHeldKeyBanner(panel)).toBeNull();
    showStep('Close the window with Alt+F4 or Win+D', 2);
    await settle();
    expect(backend.argsOf('combos_held_elsewhere')).toHaveLength(2);
  });

  it('does not probe a combination of its own hotkeys, nor any while guidance is off', async () => {
    await register();
    showStep('Press Ctrl+Shift+` now', 0, 'guiding');
    await settle();
    batch(() => {
      showStep('Press Alt+F4', 1, 'guiding');
      panel.state.conversationState.value = 'idle';
    });
    await settle();
    expect(backend.argsOf('combos_held_elsewhere')).toEqual([]);
  });

  it('leaves a combination it could not release registered and logs it', async () => {
    await register();
    showStep('Click File');
    await settle();
    backend.shortcuts.failUnregister.add('Ctrl+Backquote');
    panel.state.conversationState.value = 'idle';
    panel.state.steps.value = [];
    await settle();
    expect(logLines()).toContain('could not release Ctrl+Backquote: Ctrl+Backquote is not yours');
    expect(backend.shortcuts.registered()).toContain('Ctrl+Backquote');
  });
});

describe('presses and releases', () => {
  beforeEach(async () => {
    await register({ hotkey_pause: 'Ctrl+KeyP', hotkey_wrong: 'Ctrl+KeyW', voice_input_enabled: true });
    panel.state.settings.value = settingsWith({ voice_input_enabled: true });
    showStep('Click File');
    panel.state.steps.value = [{ instruction: 'Click File' }, { instruction: 'Click Save' }];
    await settle();
  });

  it.each([
    ['Ctrl+Backquote', 'next'],
    ['Ctrl+KeyW', 'wrong'],
    ['Ctrl+Shift+Backquote', 'toggleIcon'],
  ] as const)('%s acts once on a press held past 350 ms, never on its release', (combo, action) => {
    backend.shortcuts.press(combo, 'Pressed');
    vi.advanceTimersByTime(600);
    backend.shortcuts.press(combo, 'Released');
    expect(actions[action]).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(400);
    backend.shortcuts.press(combo, 'Pressed');
    expect(actions[action]).toHaveBeenCalledTimes(2);
  });

  it('talk starts at the press and stops at a release after 350 ms; a quick tap needs a second tap', () => {
    backend.shortcuts.press('Ctrl+KeyD', 'Pressed');
    vi.advanceTimersByTime(500);
    backend.shortcuts.press('Ctrl+KeyD', 'Released');
    expect(actions.toggleMicrophone).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1000);
    backend.shortcuts.press('Ctrl+KeyD', 'Pressed');
    vi.advanceTimersByTime(100);
    backend.shortcuts.press('Ctrl+KeyD', 'Released');
    expect(actions.toggleMicrophone).toHaveBeenCalledTimes(3);
  });

  it('talk does nothing while voice input is off, next nothing while Next is disabled', () => {
    panel.state.settings.value = settingsWith({ voice_input_enabled: false });
    backend.shortcuts.press('Ctrl+KeyD');
    panel.state.conversationState.value = 'thinking';
    backend.shortcuts.press('Ctrl+Backquote');
    expect(actions.toggleMicrophone).not.toHaveBeenCalled();
    expect(actions.next).not.toHaveBeenCalled();
  });

  it('pause cancels the request in progress', () => {
    panel.state.conversationState.value = 'thinking';
    backend.shortcuts.press('Ctrl+KeyP');
    expect(panel.state.conversationState.value).toBe('idle');
    expect(backend.argsOf('speak')).toEqual([expect.objectContaining({ text: '' })]);
  });
});
