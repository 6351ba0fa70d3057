import type { SettingsPayload } from '../settings';
import { patchSettings as patch } from './settings_edit';
import type { Panel } from '../state';
import { customModelFlags, MODEL_CHOICES, ollamaBaseUrl, QWEN_ENDPOINTS, qwenBaseFilled, type QwenRegion } from './provider';
import type { KeyProvider, ModelProvider } from './provider_state';

// The value of a model select's last entry, which switches to typing the model name.
export const CUSTOM_ENTRY = '\u0000custom';


function setCustomFlag(panel: Panel, provider: ModelProvider, on: boolean): void {
  const tab = panel.providerTab;
  tab.customModel.value = { ...tab.customModel.value, [provider]: on };
}

export function recomputeCustomFlags(panel: Panel): void {
  const tab = panel.providerTab;
  tab.customModel.value = customModelFlags(panel.state.settings.value, tab.ollamaModels.value);
}

// An empty Qwen address gets the default endpoint as soon as Qwen is the provider; any other
// address (a workspace endpoint) is the user's and stays.
export function fillQwenBase(panel: Panel): void {
  const settings = panel.state.settings.value;
  if (settings.api_provider !== 'qwen') return;
  const filled = qwenBaseFilled(settings.qwen_base_url);
  if (filled !== settings.qwen_base_url) patch(panel, { qwen_base_url: filled });
}

export function chooseQwenRegion(panel: Panel, region: QwenRegion): void {
  patch(panel, { qwen_base_url: QWEN_ENDPOINTS[region] });
}

function modelField(provider: ModelProvider): keyof SettingsPayload {
  return provider === 'ollama' ? 'ollama_model' : MODEL_CHOICES[provider].field;
}

// A listed model is chosen as it is; the custom entry empties the model for typing.
export function chooseModel(panel: Panel, provider: ModelProvider, value: string): void {
  const custom = value === CUSTOM_ENTRY;
  setCustomFlag(panel, provider, custom);
  patch(panel, { [modelField(provider)]: custom ? '' : value });
}

export async function loadOllamaModels(panel: Panel): Promise<void> {
  const tab = panel.providerTab;
  const load = ++tab.ollamaLoads;
  tab.ollamaStatus.value = 'loading';
  const baseUrl = ollamaBaseUrl(panel.state.settings.value.ollama_base_url);
  let models: string[];
  try {
    const reply = await panel.backend.invoke<unknown>('list_ollama_models', { baseUrl });
    models = Array.isArray(reply) ? reply.filter((name): name is string => typeof name === 'string') : [];
  } catch {
    if (load !== tab.ollamaLoads) return;
    tab.ollamaModels.value = [];
    tab.ollamaStatus.value = 'unreachable';
    setCustomFlag(panel, 'ollama', true);
    return;
  }
  if (load !== tab.ollamaLoads) return;
  tab.ollamaModels.value = models;
  tab.ollamaStatus.value = models.length > 0 ? '' : 'empty';
  setCustomFlag(panel, 'ollama', !models.includes(panel.state.settings.value.ollama_model));
}

// The provider select. The hosted relay without a known balance signs in anonymously first, so
// that the tiers can show what the coins afford.
export async function chooseProvider(panel: Panel, provider: string): Promise<void> {
  patch(panel, { api_provider: provider });
  fillQwenBase(panel);
  if (provider === 'ollama' && panel.providerTab.ollamaModels.value.length === 0) {
    await loadOllamaModels(panel);
  } else if (provider === 'managed' && panel.balance.coinBalanceMicro.value === null) {
    await panel.backend.invoke('sign_in_anon').catch(() => {});
    await panel.balance.refresh(panel.backend);
  }
}

export function setKeyShown(panel: Panel, provider: KeyProvider, shown: boolean): void {
  const tab = panel.providerTab;
  tab.keyShown.value = { ...tab.keyShown.value, [provider]: shown };
}
