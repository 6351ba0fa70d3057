import { effectiveLanguage, lookupText, type TextKey } from './i18n';
import { fireAndForget, addChat, speak } from './frame';
import { saveQuickToggle } from './quick_save';
import type { Panel } from './state';

const LANGUAGE_NAMES: Record<string, TextKey> = {
  'en-US': 'au.langEnUS',
  'en-GB': 'au.langEnGB',
  'fr-FR': 'au.langFr',
  'de-DE': 'au.langDe',
  'es-ES': 'au.langEs',
  'ja-JP': 'au.langJa',
  'zh-CN': 'au.langZhCN',
  'zh-TW': 'au.langZhTW',
  'zh-HK': 'au.langYueHK',
  'ko-KR': 'au.langKo',
  'pt-BR': 'au.langPtBR',
};
export const VOICE_LANGUAGES = Object.keys(LANGUAGE_NAMES);

export function languageDisplayName(tag: string): string {
  return Object.hasOwn(LANGUAGE_NAMES, tag) ? lookupText(LANGUAGE_NAMES[tag]) : tag;
}

export type LanguageSource = 'setting' | 'interface' | 'system';

// The recognition language: the voice-language setting, else what the interface language implies.
export function chooseVoiceLanguage(
  voiceLanguage: string,
  uiLanguage: string,
  browserLanguage: string,
): { lang: string; source: LanguageSource } {
  if (voiceLanguage && voiceLanguage !== 'auto') return { lang: voiceLanguage, source: 'setting' };
  const browser = browserLanguage || 'en-US';
  if (uiLanguage === 'en') {
    return { lang: browser.split(/[-_]/)[0].toLowerCase() === 'en' ? browser : 'en-US', source: 'interface' };
  }
  if (uiLanguage === 'zh-Hans' || uiLanguage === 'zh-Hant') {
    const same = browser.toLowerCase().startsWith('zh') && effectiveLanguage('system', browser) === uiLanguage;
    return { lang: same ? browser : uiLanguage === 'zh-Hans' ? 'zh-CN' : 'zh-TW', source: 'interface' };
  }
  return { lang: browser, source: 'system' };
}

const joinsWithoutBlank = (ch: string | undefined) => {
  if (ch === undefined) return false;
  const code = ch.codePointAt(0)!;
  return (
    (code >= 0x3000 && code <= 0x9fff) || (code >= 0xac00 && code <= 0xd7af) || (code >= 0xff00 && code <= 0xffef)
  );
};

// Appends a transcript to what the box holds; CJK text joins without a blank.
export function joinTranscript(box: string, transcript: string): string {
  const kept = box.trimEnd();
  const glue = joinsWithoutBlank(kept.at(-1)) || joinsWithoutBlank(transcript.charAt(0)) ? '' : ' ';
  return kept + glue + transcript;
}

export function putTranscript(panel: Panel, transcript: string): void {
  const s = panel.state;
  if (s.taskText.value.trim() === '' || s.taskPrefilled.value) {
    panel.hooks?.closeSuggestions?.();
    s.taskPrefilled.value = false;
    s.taskText.value = transcript;
  } else {
    s.taskText.value = joinTranscript(s.taskText.value, transcript);
  }
  s.focusTaskBox.value += 1;
}

const logVoice = (panel: Panel, line: string) => fireAndForget(panel, 'log_voice', { line });
const voiceError = (panel: Panel, key: TextKey, params?: Record<string, string>) =>
  addChat(panel, 'error', lookupText(key, params));

const ERROR_KEYS: Record<string, TextKey> = {
  'no-speech': 'msg.voiceNothingHeard',
  'audio-capture': 'msg.voiceNoMic',
  'not-allowed': 'msg.voiceBlocked',
  'service-not-allowed': 'msg.voiceBlocked',
  network: 'msg.voiceNetwork',
};

export function startListening(panel: Panel): void {
  const s = panel.state;
  const Recognition = panel.backend.speechRecognition();
  if (!Recognition) {
    voiceError(panel, 'msg.speechUnsupported');
    logVoice(panel, 'unsupported: no SpeechRecognition in this webview');
    return;
  }
  const settings = s.settings.value;
  const { lang, source } = chooseVoiceLanguage(settings.voice_language, settings.ui_language, panel.backend.browserLanguage());
  const recogniser = new Recognition();
  recogniser.continuous = false;
  recogniser.interimResults = false;
  recogniser.lang = lang;
  panel.voice.recogniser = recogniser;
  s.listening.value = true;
  logVoice(panel, `listening lang=${lang} (${source})`);

  recogniser.onresult = (event) => {
    const text = String(event.results?.[0]?.[0]?.transcript ?? '').trim();
    s.listening.value = false;
    logVoice(panel, `heard ${[...text].length} chars lang=${lang}`);
    if (text) putTranscript(panel, text);
    else voiceError(panel, 'msg.voiceNothingHeard');
  };
  recogniser.onnomatch = () => {
    s.listening.value = false;
    logVoice(panel, `no match lang=${lang}`);
    voiceError(panel, 'msg.voiceNothingHeard');
  };
  recogniser.onerror = (event) => {
    s.listening.value = false;
    const code = event?.error || 'unknown';
    logVoice(panel, `error=${code} lang=${lang} (${source})`);
    if (code === 'aborted') return;
    if (code === 'language-not-supported') voiceError(panel, 'msg.voiceLangUnsupported', { lang: languageDisplayName(lang) });
    else if (Object.hasOwn(ERROR_KEYS, code)) voiceError(panel, ERROR_KEYS[code]);
    else voiceError(panel, 'msg.voiceFailed', { code });
  };
  recogniser.onend = () => {
    s.listening.value = false;
  };
  try {
    recogniser.start();
  } catch (error) {
    s.listening.value = false;
    panel.voice.recogniser = null;
    logVoice(panel, `error=start lang=${lang} (${source})`);
    voiceError(panel, 'msg.voiceFailed', { code: String(error) });
  }
}

export function stopListening(panel: Panel): void {
  const recogniser = panel.voice.recogniser;
  panel.voice.recogniser = null;
  panel.state.listening.value = false;
  try {
    recogniser?.stop();
  } catch {
    // A recogniser that already ended has nothing to stop.
  }
}

export function toggleMicrophone(panel: Panel): void {
  if (panel.state.listening.value) stopListening(panel);
  else startListening(panel);
}

export function toggleMute(panel: Panel): void {
  const s = panel.state;
  s.muted.value = !s.muted.value;
  s.settings.value = { ...s.settings.value, tts_enabled: !s.muted.value };
  if (s.muted.value) speak(panel, '');
  saveQuickToggle(panel);
  panel.hooks?.closeQuickMenu?.();
}
