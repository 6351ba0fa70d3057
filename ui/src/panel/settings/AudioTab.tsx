import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { languageDisplayName, VOICE_LANGUAGES } from '../voice';
import { Heading, Toggle } from './Controls';
import { patchSettings } from './settings_edit';

export function AudioTab() {
  const panel = usePanel();
  const settings = panel.state.settings.value;
  const voices = panel.settingsDialog.voices.value;
  const set = (change: Parameters<typeof patchSettings>[1]) => patchSettings(panel, change);
  return (
    <div class="set-section">
      <Heading>{lookupText('au.output')}</Heading>
      <Toggle checked={settings.tts_enabled} onChange={(on) => set({ tts_enabled: on })}>
        {lookupText('au.outputToggle')}
      </Toggle>

      <label class="set-field" for="set-voice">
        {lookupText('au.preferredVoice')}
      </label>
      <select id="set-voice" value={settings.tts_voice} disabled={!settings.tts_enabled} onChange={(e) => set({ tts_voice: e.currentTarget.value })}>
        <option value="">{lookupText('au.voiceAuto')}</option>
        {voices.length === 0 && (
          <option value="\u0000loading" disabled>
            {lookupText('au.voicesLoading')}
          </option>
        )}
        {voices.map((voice) => (
          <option key={voice.id} value={voice.id}>
            {voice.name}
          </option>
        ))}
      </select>
      <p class="set-hint">{lookupText('au.voiceHint')}</p>

      <Heading>{lookupText('au.input')}</Heading>
      <Toggle checked={settings.voice_input_enabled} onChange={(on) => set({ voice_input_enabled: on })}>
        {lookupText('au.inputToggle')}
      </Toggle>
      <p class="set-hint">{lookupText('au.inputHint')}</p>

      <label class="set-field" for="set-voice-language">
        {lookupText('au.voiceLanguage')}
      </label>
      <select
        id="set-voice-language"
        value={settings.voice_language}
        disabled={!settings.tts_enabled && !settings.voice_input_enabled}
        onChange={(e) => set({ voice_language: e.currentTarget.value })}
      >
        <option value="auto">{lookupText('au.autoDetect')}</option>
        {VOICE_LANGUAGES.map((tag) => (
          <option key={tag} value={tag}>
            {languageDisplayName(tag)}
          </option>
        ))}
      </select>
      <p class="set-hint">{lookupText('au.voiceLangHint')}</p>
    </div>
  );
}
