import { beforeEach, describe, expect, it } from 'vitest';
import { applyLanguage } from './i18n';
import type { Panel } from './state';
import { confirmRead } from './stored_settings';
import { ScriptedBackend, scriptedPanel, settle } from './testing/scripted_backend';
import {
  chooseVoiceLanguage,
  joinTranscript,
  putTranscript,
  startListening,
  stopListening,
  toggleMicrophone,
  toggleMute,
} from './voice';
import type { Recogniser } from './voice_state';

describe('voice language', () => {
  it.each([
    ['fr-FR', 'zh-Hans', 'en-US', 'fr-FR', 'setting'],
    ['auto', 'en', 'en-GB', 'en-GB', 'interface'],
    ['auto', 'en', 'de-DE', 'en-US', 'interface'],
    ['', 'en', '', 'en-US', 'interface'],
    ['auto', 'zh-Hant', 'zh-CN', 'zh-TW', 'interface'],
    ['auto', 'zh-Hant', 'zh-HK', 'zh-HK', 'interface'],
    ['auto', 'zh-Hans', 'ZH-sg', 'ZH-sg', 'interface'],
    ['auto', 'zh-Hans', 'ja-JP', 'zh-CN', 'interface'],
    ['auto', 'system', 'ja-JP', 'ja-JP', 'system'],
    ['auto', 'system', '', 'en-US', 'system'],
  ])('voice %s, interface %s, browser %s → %s from the %s', (voice, ui, browser, lang, source) => {
    expect(chooseVoiceLanguage(voice, ui, browser)).toEqual({ lang, source });
  });
});

describe('joining a transcript', () => {
  it.each([
    ['Open the', 'file menu', 'Open the file menu'],
    ['Open the   ', 'file menu', 'Open the file menu'],
    ['打开', '文件菜单', '打开文件菜单'],
    ['Open', '文件', 'Open文件'],
    ['文件', 'menu', '文件menu'],
    ['파일', '열기', '파일열기'],
    ['ＡＢ', 'c', 'ＡＢc'],
  ])('%j then %j gives %j', (box, transcript, joined) => {
    expect(joinTranscript(box, transcript)).toBe(joined);
  });
});

// A recogniser the test drives by hand.
class StubRecogniser implements Recogniser {
  static made: StubRecogniser[] = [];
  lang = '';
  continuous = true;
  interimResults = true;
  started = false;
  stopped = false;
  onresult: Recogniser['onresult'] = null;
  onnomatch: Recogniser['onnomatch'] = null;
  onerror: Recogniser['onerror'] = null;
  onend: Recogniser['onend'] = null;
  constructor() {
    StubRecogniser.made.push(this);
  }
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
  hear(text: string) {
    this.onresult?.({ results: [[{ transcript: text }]] });
    this.onend?.();
  }
}

let panel: Panel;
let backend: ScriptedBackend;
const lastRecogniser = () => StubRecogniser.made.at(-1)!;
const errorLines = () => panel.state.chat.value.filter((e) => e.role === 'error').map((e) => e.text);
const voiceLog = () => backend.argsOf('log_voice').map((a) => a.line);

beforeEach(() => {
  applyLanguage('en', 'en-US');
  ({ panel, backend } = scriptedPanel());
  StubRecogniser.made = [];
});

describe('listening', () => {
  it('without a recogniser shows the unsupported line and logs why', () => {
    startListening(panel);
    expect(panel.state.listening.value).toBe(false);
    expect(errorLines()).toEqual(['Speech recognition is not supported in this environment']);
    expect(voiceLog()).toEqual(['unsupported: no SpeechRecognition in this webview']);
  });

  it('listens once in the chosen language and puts what it heard into the task box', () => {
    backend.recognition = StubRecogniser;
    backend.language = 'zh-CN';
    panel.state.settings.value = { ...panel.state.settings.value, ui_language: 'zh-Hant' };
    panel.state.taskText.value = '打开';
    toggleMicrophone(panel);
    const recogniser = lastRecogniser();
    expect([recogniser.lang, recogniser.continuous, recogniser.interimResults, recogniser.started]).toEqual(['zh-TW', false, false, true]);
    expect(panel.state.listening.value).toBe(true);
    recogniser.hear('  文件菜单 ');
    expect(panel.state.listening.value).toBe(false);
    expect(panel.state.taskText.value).toBe('打开文件菜单');
    expect(voiceLog()).toEqual(['listening lang=zh-TW (interface)', 'heard 4 chars lang=zh-TW']);
  });

  it('a transcript replaces a suggestion the page put in the box', () => {
    let closed = 0;
    panel.hooks = { closeSuggestions: () => closed++ };
    panel.state.taskText.value = 'Show me around Gimp';
    panel.state.taskPrefilled.value = true;
    putTranscript(panel, 'crop the photo');
    expect([panel.state.taskText.value, panel.state.taskPrefilled.value, closed]).toEqual(['crop the photo', false, 1]);
  });

  it.each([
    ['no-speech', "Voice input didn't catch any words. Try again, a little closer to the microphone."],
    ['audio-capture', 'Voice input found no microphone.'],
    ['not-allowed', "Voice input was blocked. In your system's microphone settings, let desktop apps use the microphone."],
    ['service-not-allowed', "Voice input was blocked. In your system's microphone settings, let desktop apps use the microphone."],
    ['network', "Voice input couldn't reach the speech service. It needs an internet connection."],
    ['language-not-supported', "The speech service doesn't recognise Chinese (Taiwan Mandarin). Choose another voice language in Settings → Audio."],
    ['bad-grammar', 'Voice input stopped with an error (bad-grammar).'],
    [undefined, 'Voice input stopped with an error (unknown).'],
  ])('the error %s gives its line', (code, line) => {
    backend.recognition = StubRecogniser;
    panel.state.settings.value = { ...panel.state.settings.value, voice_language: 'zh-TW' };
    startListening(panel);
    lastRecogniser().onerror?.({ error: code });
    expect(panel.state.listening.value).toBe(false);
    expect(errorLines()).toEqual([line]);
    expect(voiceLog()[1]).toBe(`error=${code ?? 'unknown'} lang=zh-TW (setting)`);
  });

  it('an abort is silent, an empty result and no match say nothing was heard', () => {
    backend.recognition = StubRecogniser;
    startListening(panel);
    lastRecogniser().onerror?.({ error: 'aborted' });
    startListening(panel);
    lastRecogniser().hear('   ');
    startListening(panel);
    lastRecogniser().onnomatch?.();
    expect(errorLines()).toEqual([
      "Voice input didn't catch any words. Try again, a little closer to the microphone.",
      "Voice input didn't catch any words. Try again, a little closer to the microphone.",
    ]);
    expect(panel.state.taskText.value).toBe('');
  });

  it('the second toggle stops the recogniser', () => {
    backend.recognition = StubRecogniser;
    toggleMicrophone(panel);
    toggleMicrophone(panel);
    expect(lastRecogniser().stopped).toBe(true);
    expect(panel.state.listening.value).toBe(false);
    stopListening(panel);
    expect(StubRecogniser.made).toHaveLength(1);
  });
});

describe('mute', () => {
  it('stops speech, saves the settings and only then sends the full overlay theme', async () => {
    backend.hold('save_settings');
    panel.state.settings.value = { ...panel.state.settings.value, debug_diagnostics_enabled: true };
    confirmRead(panel, panel.state.settings.value);
    toggleMute(panel);
    expect(panel.state.muted.value).toBe(true);
    expect(backend.argsOf('speak')).toEqual([expect.objectContaining({ text: '' })]);
    expect(backend.argsOf('save_settings')[0].payload).toMatchObject({ tts_enabled: false });
    expect(backend.emitted).toEqual([]);
    backend.refuse('save_settings', '.env: read-only file system');
    await settle();
    expect(backend.emitted).toEqual([
      { target: 'overlay', event: 'overlay:theme', payload: expect.objectContaining({ show_ai_bbox: true }) },
    ]);
    // The refused save put the mute back as stored; the next press mutes again.
    expect(panel.state.muted.value).toBe(false);
    toggleMute(panel);
    expect(panel.state.muted.value).toBe(true);
    expect(backend.argsOf('speak')).toHaveLength(2);
  });

  it('on a page that has not read the settings mutes this page alone and saves none of the defaults', async () => {
    toggleMute(panel);
    await settle();
    expect(panel.state.muted.value).toBe(true);
    expect(backend.argsOf('save_settings')).toEqual([]);
    expect(backend.emitted).toEqual([expect.objectContaining({ event: 'overlay:theme' })]);
  });
});
