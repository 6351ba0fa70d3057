import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toggleAutopilot } from './autopilot';
import { installFeatures } from './features';
import { applyLanguage } from './i18n';
import { toggleCaption } from './menus';
import { DEFAULT_SETTINGS } from './settings';
import { confirmRead } from './stored_settings';
import { codedRefusal, scriptedPanel, settle } from './testing/scripted_backend';
import { toggleMute } from './voice';

afterEach(() => applyLanguage('system', 'en-US'));

// The quick toggles save by themselves, and the user may press the next before a save has answered.
// Once every save sent has answered the newest one decides: accepted, it carried the earlier changes
// and nothing is said; refused, the toggles go back to what the backend last confirmed and the
// conversation says so once, in the user's language. The caption is not saved by itself: it goes
// back with the save that carried it.
describe('quick saves', () => {
  type Panel = ReturnType<typeof scriptedPanel>['panel'];
  type Backend = ReturnType<typeof scriptedPanel>['backend'];
  const STORED = { ...DEFAULT_SETTINGS, tts_enabled: true, auto_advance: false, subtitle_enabled: true, overlay_color: '#123456' };
  let uninstall = () => {};
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    uninstall();
    vi.useRealTimers();
  });

  function setUp(): { panel: Panel; backend: Backend } {
    const { panel, backend } = scriptedPanel();
    uninstall = installFeatures(panel);
    confirmRead(panel, STORED);
    panel.state.settings.value = { ...STORED };
    backend.hold('save_settings');
    return { panel, backend };
  }
  const errorLines = (panel: Panel) => panel.state.chat.value.filter((e) => e.role === 'error').map((e) => e.text);
  const shown = (panel: Panel) => ({
    muted: panel.state.muted.value,
    tts: panel.state.settings.value.tts_enabled,
    autopilot: panel.state.autopilotOn.value,
    autoAdvance: panel.state.settings.value.auto_advance,
    timer: panel.assist.timer !== null,
    caption: panel.state.settings.value.subtitle_enabled,
  });
  const toggles = (muted: boolean, autopilot: boolean, caption = true) => ({
    muted, tts: !muted, autopilot, autoAdvance: autopilot, timer: autopilot, caption,
  });

  const LOCKED = 'settings store locked';
  const STARTING = codedRefusal('still_starting', 'state not managed for field `state` on command `save_settings`');
  type Press = 'mute' | 'autopilot' | 'caption then mute';
  const press = (panel: Panel, which: Press) => {
    if (which === 'autopilot') return toggleAutopilot(panel);
    if (which === 'caption then mute') toggleCaption(panel);
    toggleMute(panel);
  };

  it.each<[string, string | ReturnType<typeof codedRefusal>, Press, string]>([
    ['en', LOCKED, 'mute', "Couldn't save that change, so it is back as stored: settings store locked"],
    ['en', STARTING, 'autopilot', 'Korivane is still starting up, so that change could not be saved yet and is back as stored. Try again in a moment.'],
    ['zh-Hans', LOCKED, 'caption then mute', '无法保存这项更改，已恢复为保存的设置。'],
    ['zh-Hans', STARTING, 'mute', 'Korivane 仍在启动，暂时无法保存这项更改，已恢复为保存的设置。请稍后再试。'],
    ['zh-Hant', LOCKED, 'autopilot', '無法儲存這項變更，已恢復為儲存的設定。'],
    ['zh-Hant', STARTING, 'caption then mute', 'Korivane 仍在啟動，暫時無法儲存這項變更，已恢復為儲存的設定。請稍後再試。'],
  ])('in %s a refusal (%s) of %s reads as the user\'s language allows', async (language, refusal, which, line) => {
    applyLanguage(language, 'en-US');
    const { panel, backend } = setUp();
    press(panel, which);
    expect(shown(panel)).not.toEqual(toggles(false, false));
    backend.refuse('save_settings', refusal);
    await settle();
    expect(errorLines(panel)).toEqual([line]);
    expect(shown(panel)).toEqual(toggles(false, false));
    // The overlay draws the caption as stored.
    expect(backend.emitted.at(-1)).toMatchObject({ event: 'overlay:theme', payload: { subtitle_enabled: true } });
  });

  type Answer = ['accept' | 'refuse', 'oldest' | 'newest'];
  it.each<[string, Press[], Answer[], { muted: boolean; autopilot: boolean; lines: number }]>([
    ['the first refused, the second accepted', ['mute', 'autopilot'], [['refuse', 'oldest'], ['accept', 'oldest']], { muted: true, autopilot: true, lines: 0 }],
    ['both refused', ['mute', 'autopilot'], [['refuse', 'oldest'], ['refuse', 'oldest']], { muted: false, autopilot: false, lines: 1 }],
    ['the second accepted before the first is refused', ['mute', 'autopilot'], [['accept', 'newest'], ['refuse', 'oldest']], { muted: true, autopilot: true, lines: 0 }],
    // The first save's late acceptance does not stand in for the second's, which it predates.
    ['the third refused first, then the second and the first accepted', ['mute', 'autopilot', 'mute'], [['refuse', 'newest'], ['accept', 'newest'], ['accept', 'oldest']], { muted: true, autopilot: true, lines: 1 }],
  ])('%s: the newest decides once all have answered', async (_, presses, answers, outcome) => {
    const { panel, backend } = setUp();
    for (const which of presses) press(panel, which);
    for (const [index, [answer, which]] of answers.entries()) {
      expect(errorLines(panel), `before answer ${index + 1}`).toEqual([]);
      if (answer === 'accept') backend.reply('save_settings', null, which);
      else backend.refuse('save_settings', LOCKED, which);
      await settle();
    }
    expect(errorLines(panel)).toEqual(Array(outcome.lines).fill("Couldn't save that change, so it is back as stored: settings store locked"));
    expect(shown(panel)).toEqual(toggles(outcome.muted, outcome.autopilot));
    // The next quick save builds on what the backend holds, with the toggles as shown.
    toggleAutopilot(panel);
    expect(backend.argsOf('save_settings').at(-1)?.payload).toEqual({ ...STORED, tts_enabled: !outcome.muted, auto_advance: !outcome.autopilot });
  });
});
