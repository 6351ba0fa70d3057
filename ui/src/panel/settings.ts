import { uiLanguages } from './i18n';
// The page's built-in copy of the settings record. The panel runs on these until the stored settings
// arrive, and keeps running on them when they cannot be read.
export interface SettingsPayload {
  api_provider: string;
  reasoning_effort: string;
  anthropic_api_key: string;
  anthropic_model: string;
  anthropic_fast_model: string;
  gemini_api_key: string;
  gemini_model: string;
  gemini_fast_model: string;
  ollama_base_url: string;
  ollama_model: string;
  openai_api_key: string;
  openai_model: string;
  deepseek_api_key: string;
  deepseek_model: string;
  qwen_api_key: string;
  qwen_model: string;
  qwen_base_url: string;
  custom_api_key: string;
  custom_model: string;
  custom_base_url: string;
  managed_tier: string;
  overlay_color: string;
  overlay_thickness: number;
  subtitle_enabled: boolean;
  auto_advance: boolean;
  autopilot_min_cells: number;
  tts_enabled: boolean;
  tts_voice: string;
  voice_input_enabled: boolean;
  voice_language: string;
  ui_language: string;
  hotkey_next: string;
  hotkey_wrong: string;
  hotkey_pause: string;
  hotkey_icon: string;
  hotkey_talk: string;
  debug_screenshot_enabled: boolean;
  debug_diagnostics_enabled: boolean;
  debug_log_files_enabled: boolean;
  training_capture_enabled: boolean;
  task_suggestions: boolean;
  session_export_enabled: boolean;
  log_request_text: boolean;
  session_screenshots: boolean;
  developer_mode: boolean;
}

export const DEFAULT_SETTINGS: Readonly<SettingsPayload> = Object.freeze({
  api_provider: 'managed',
  reasoning_effort: '',
  anthropic_api_key: '',
  anthropic_model: 'claude-sonnet-4-6',
  anthropic_fast_model: 'claude-haiku-4-5-20251001',
  gemini_api_key: '',
  gemini_model: 'gemini-2.5-flash',
  gemini_fast_model: 'gemini-2.5-flash-lite',
  ollama_base_url: 'http://localhost:11434',
  ollama_model: 'llama3.2-vision',
  openai_api_key: '',
  openai_model: 'gpt-5.5',
  deepseek_api_key: '',
  deepseek_model: 'deepseek-flash',
  qwen_api_key: '',
  qwen_model: 'qwen3.6-plus',
  qwen_base_url: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
  custom_api_key: '',
  custom_model: '',
  custom_base_url: '',
  managed_tier: 'regular',
  overlay_color: '#FF6B35',
  overlay_thickness: 4,
  subtitle_enabled: true,
  auto_advance: false,
  autopilot_min_cells: 16,
  tts_enabled: true,
  tts_voice: '',
  voice_input_enabled: false,
  voice_language: 'auto',
  ui_language: 'system',
  hotkey_next: 'Ctrl+Backquote',
  hotkey_wrong: '',
  hotkey_pause: '',
  hotkey_icon: 'Ctrl+Shift+Backquote',
  hotkey_talk: 'Ctrl+KeyD',
  debug_screenshot_enabled: false,
  debug_diagnostics_enabled: false,
  debug_log_files_enabled: false,
  training_capture_enabled: false,
  task_suggestions: true,
  session_export_enabled: false,
  log_request_text: true,
  session_screenshots: true,
  developer_mode: false,
});

// The stored settings over the defaults: only fields of the record's own type replace a default, so
// a damaged or older file cannot put a text where the page expects a number.
export function settingsFromReply(reply: unknown): SettingsPayload {
  const merged: SettingsPayload = { ...DEFAULT_SETTINGS };
  if (reply === null || typeof reply !== 'object') return merged;
  const source = reply as Record<string, unknown>;
  const target = merged as unknown as Record<string, unknown>;
  for (const [name, fallback] of Object.entries(DEFAULT_SETTINGS)) {
    const value = source[name];
    if (typeof value === typeof fallback) target[name] = value;
  }
  // A language the page does not offer (a hand-edited file, a newer version's choice) reads as
  // "system", which the language choice can show and the page can resolve.
  if (!(uiLanguages as readonly string[]).includes(merged.ui_language)) merged.ui_language = 'system';
  return merged;
}
