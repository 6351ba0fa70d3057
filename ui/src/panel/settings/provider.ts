import { MICROS_PER_COIN } from '../account/balance';
import { lookupText, type TextKey } from '../i18n';
import type { SettingsPayload } from '../settings';
import type { KeyProvider, ModelProvider } from './provider_state';

export type ListedProvider = Exclude<ModelProvider, 'ollama'>;

export interface ListedModel {
  value: string;
  // The label when it is not the value itself.
  label?: string;
  mark?: TextKey;
}

export interface ModelChoice {
  field: keyof SettingsPayload;
  models: readonly ListedModel[];
  // Shown as the custom-model box's example.
  example: string;
}

export const MODEL_CHOICES: Record<ListedProvider, ModelChoice> = {
  anthropic: {
    field: 'anthropic_model',
    models: [
      { value: 'claude-haiku-4-5-20251001', label: 'claude-haiku-4-5', mark: 'pv.qFast' },
      { value: 'claude-sonnet-5', mark: 'pv.qRecommended' },
      { value: 'claude-opus-5', mark: 'pv.qBest' },
    ],
    example: 'claude-sonnet-5',
  },
  gemini: {
    field: 'gemini_model',
    models: [
      { value: 'gemini-3.8-flash', mark: 'pv.qRecommended' },
      { value: 'gemini-2.5-flash-lite', mark: 'pv.qFast' },
      { value: 'gemini-4-argon', mark: 'pv.qBest' },
      { value: 'gemini-3.1-pro-preview' },
      { value: 'gemini-2.5-flash' },
    ],
    example: 'gemini-3.8-flash',
  },
  openai: {
    field: 'openai_model',
    models: [
      { value: 'gpt-6.1-sol', mark: 'pv.qRecommended' },
      { value: 'gpt-6-luna', mark: 'pv.qFast' },
      { value: 'gpt-6-astra', mark: 'pv.qBest' },
    ],
    example: 'gpt-6.1-sol',
  },
  deepseek: {
    field: 'deepseek_model',
    models: [
      { value: 'deepseek-flash', mark: 'pv.qRecommendedSeesScreen' },
      { value: 'deepseek-v4-pro', mark: 'pv.qBestTextOnly' },
    ],
    example: 'deepseek-flash',
  },
  qwen: {
    field: 'qwen_model',
    models: [
      { value: 'qwen3.8-omni-flash', mark: 'pv.qRecommended' },
      { value: 'qwen4-max', mark: 'pv.qBest' },
    ],
    example: 'qwen3.8-omni-flash',
  },
};

export const OLLAMA_EXAMPLE = 'gemma4:e4b';
export const CUSTOM_MODEL_EXAMPLE = 'qwen2.5-vl-7b-instruct';

export const KEY_FIELDS: Record<KeyProvider, keyof SettingsPayload> = {
  anthropic: 'anthropic_api_key',
  gemini: 'gemini_api_key',
  openai: 'openai_api_key',
  deepseek: 'deepseek_api_key',
  qwen: 'qwen_api_key',
  custom: 'custom_api_key',
};

// How each provider's keys begin.
export const KEY_PLACEHOLDERS: Record<Exclude<KeyProvider, 'custom'>, string> = {
  anthropic: 'sk-ant-…',
  gemini: 'AIza…',
  openai: 'sk-…',
  deepseek: 'sk-…',
  qwen: 'sk-…',
};

export const API_KEY_FIELDS = Object.values(KEY_FIELDS);

// ---- custom-model flags ---------------------------------------------------------------------

export function isListedModel(provider: ListedProvider, model: string): boolean {
  return MODEL_CHOICES[provider].models.some((listed) => listed.value === model);
}

// A provider's model is typed in when it is not one the list offers; for Ollama the list is what
// the server reported, so an empty list means typing.
export function customModelFlags(settings: SettingsPayload, ollamaModels: readonly string[]): Record<ModelProvider, boolean> {
  const flags = {} as Record<ModelProvider, boolean>;
  for (const provider of Object.keys(MODEL_CHOICES) as ListedProvider[]) {
    flags[provider] = !isListedModel(provider, String(settings[MODEL_CHOICES[provider].field]));
  }
  flags.ollama = !ollamaModels.includes(settings.ollama_model);
  return flags;
}

// ---- quality tiers ----------------------------------------------------------------------------

export type Tier = 'speed' | 'regular' | 'smart';
export const TIERS: readonly Tier[] = ['speed', 'regular', 'smart'];
export const TIER_COINS: Record<Tier, number> = { speed: 6, regular: 12, smart: 18 };

// An unknown balance affords nothing.
export function tierAffordable(tier: Tier, balanceMicros: number | null): boolean {
  return (balanceMicros ?? 0) >= TIER_COINS[tier] * MICROS_PER_COIN;
}

export const TIER_LABELS: Record<Tier, TextKey> = { speed: 'pv.tierSpeed', regular: 'pv.tierRegular', smart: 'pv.tierSmart' };

export function tierHint(tier: string): TextKey {
  if (tier === 'speed') return 'pv.tierHintSpeed';
  if (tier === 'smart') return 'pv.tierHintSmart';
  return 'pv.tierHintRegular';
}

// ---- Qwen region ------------------------------------------------------------------------------

export type QwenRegion = 'intl' | 'beijing';
export const QWEN_ENDPOINTS: Record<QwenRegion, string> = {
  intl: 'https://dashscope-intl.aliyuncs.com/compatible-mode/v1',
  beijing: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
};

// The region select's value: one of the two endpoints, or the configured address itself (a
// workspace endpoint, say), which is kept as it is.
export function qwenRegionOf(baseUrl: string): QwenRegion | 'other' {
  if (baseUrl === QWEN_ENDPOINTS.intl) return 'intl';
  if (baseUrl === QWEN_ENDPOINTS.beijing || baseUrl.trim() === '') return 'beijing';
  return 'other';
}

// Only an empty address is filled in; a configured one is the user's and goes back unchanged.
export function qwenBaseFilled(baseUrl: string): string {
  return baseUrl.trim() === '' ? QWEN_ENDPOINTS.beijing : baseUrl;
}

// ---- Ollama and thinking effort ---------------------------------------------------------------

export const OLLAMA_DEFAULT_URL = 'http://localhost:11434';

export function ollamaBaseUrl(setting: string): string {
  const trimmed = setting.trim();
  return trimmed === '' ? OLLAMA_DEFAULT_URL : trimmed;
}

export function ollamaCountText(count: number): string {
  return count === 1 ? lookupText('pv.ollamaOneModel') : lookupText('pv.ollamaModels', { n: count });
}

export function effortShown(provider: string): boolean {
  return provider === 'openai' || provider === 'gemini';
}

export const EFFORT_OPTIONS: ReadonlyArray<[string, TextKey]> = [
  ['', 'pv.effortDefault'],
  ['minimal', 'pv.effortMinimal'],
  ['low', 'pv.effortLow'],
  ['medium', 'pv.effortMedium'],
  ['high', 'pv.effortHigh'],
];

export const PROVIDER_HINTS: Record<string, TextKey> = {
  managed: 'pv.hintManaged',
  gemini: 'pv.hintGemini',
  anthropic: 'pv.hintAnthropic',
  openai: 'pv.hintOpenai',
  deepseek: 'pv.hintDeepseek',
  qwen: 'pv.hintQwen',
  ollama: 'pv.hintOllama',
  custom: 'pv.hintCustom',
};
