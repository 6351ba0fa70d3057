import { signal } from '@preact/signals';

export type KeyProvider = 'anthropic' | 'gemini' | 'openai' | 'deepseek' | 'qwen' | 'custom';
export type ModelProvider = 'anthropic' | 'gemini' | 'openai' | 'deepseek' | 'qwen' | 'ollama';

const noKeysShown = (): Record<KeyProvider, boolean> => ({
  anthropic: false,
  gemini: false,
  openai: false,
  deepseek: false,
  qwen: false,
  custom: false,
});

const noCustomModels = (): Record<ModelProvider, boolean> => ({
  anthropic: false,
  gemini: false,
  openai: false,
  deepseek: false,
  qwen: false,
  ollama: false,
});

// What stands beside the Ollama Refresh button: nothing (the model count is shown), a load in
// progress, an empty model list, or an unreachable server.
export type OllamaStatus = '' | 'loading' | 'empty' | 'unreachable';

// The Provider tab's own fields; each opening of the dialog resets them.
export function createProviderTabState() {
  return {
    keyShown: signal(noKeysShown()),
    customModel: signal(noCustomModels()),
    ollamaModels: signal<string[]>([]),
    ollamaStatus: signal<OllamaStatus>(''),
    // Not drawn: bumped by each load, so that only the latest answer lands.
    ollamaLoads: 0,
  };
}

export type ProviderTabState = ReturnType<typeof createProviderTabState>;

export function resetProviderTab(tab: ProviderTabState): void {
  tab.keyShown.value = noKeysShown();
  tab.ollamaModels.value = [];
  tab.ollamaStatus.value = '';
  tab.ollamaLoads += 1;
}
