import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, type SettingsPayload } from '../settings';
import { scriptedPanel } from '../testing/scripted_backend';
import { applySettings, openSettings } from './dialog';
import { customModelFlags, effortShown, ollamaBaseUrl, QWEN_ENDPOINTS, qwenRegionOf, tierAffordable, TIERS } from './provider';
import { chooseModel, chooseProvider, chooseQwenRegion, CUSTOM_ENTRY, loadOllamaModels } from './provider_actions';

const WORKSPACE = 'https://my-team.cn-beijing.maas.aliyuncs.com/compatible-mode/v1';

function opened(stored: Partial<SettingsPayload>) {
  const { panel, backend } = scriptedPanel();
  backend.on('get_settings', { ...DEFAULT_SETTINGS, ...stored });
  return { panel, backend, open: () => openSettings(panel) };
}

describe('custom-model flags', () => {
  it.each<[string, Partial<SettingsPayload>, string[], string[]]>([
    ['the built-in defaults: Gemini and DeepSeek are listed, Ollama has no list yet', {}, [], ['anthropic', 'openai', 'qwen', 'ollama']],
    [
      'listed models everywhere, and an Ollama model the server has',
      { anthropic_model: 'claude-opus-5', gemini_model: 'gemini-2.5-flash', openai_model: 'gpt-6-astra', qwen_model: 'qwen4-max', ollama_model: 'llava' },
      ['llava', 'gemma4:e4b'],
      [],
    ],
    ['an empty model counts as typed', { deepseek_model: '' }, [], ['anthropic', 'openai', 'deepseek', 'qwen', 'ollama']],
    ['a label is not a value', { anthropic_model: 'claude-haiku-4-5' }, [], ['anthropic', 'openai', 'qwen', 'ollama']],
  ])('%s', (_name, patch, ollamaModels, typed) => {
    const flags = customModelFlags({ ...DEFAULT_SETTINGS, ...patch }, ollamaModels);
    expect(Object.entries(flags).filter(([, on]) => on).map(([p]) => p)).toEqual(typed);
  });

  it('opens a stored "claude-sonnet-4-6" on the custom entry, and choosing it again empties the model for Apply', async () => {
    const { panel, backend, open } = opened({ api_provider: 'anthropic', anthropic_model: 'claude-sonnet-4-6' });
    await open();
    expect(panel.providerTab.customModel.value.anthropic).toBe(true);
    expect(panel.state.settings.value.anthropic_model).toBe('claude-sonnet-4-6');
    chooseModel(panel, 'anthropic', 'claude-opus-5');
    expect([panel.providerTab.customModel.value.anthropic, panel.state.settings.value.anthropic_model]).toEqual([false, 'claude-opus-5']);
    chooseModel(panel, 'anthropic', CUSTOM_ENTRY);
    expect([panel.providerTab.customModel.value.anthropic, panel.state.settings.value.anthropic_model]).toEqual([true, '']);
    await applySettings(panel);
    expect((backend.argsOf('save_settings')[0].payload as SettingsPayload).anthropic_model).toBe('');
  });
});

describe('quality tiers', () => {
  it.each<[number | null, string[]]>([
    [null, []],
    [0, []],
    [29_999, []],
    [30_000, ['speed']],
    [60_000, ['speed', 'regular']],
    [89_999, ['speed', 'regular']],
    [90_000, ['speed', 'regular', 'smart']],
  ])('a balance of %s micro-dollars affords %j', (balance, affordable) => {
    expect(TIERS.filter((tier) => tierAffordable(tier, balance))).toEqual(affordable);
  });

  it('signs in anonymously and reads the balance when the hosted relay is chosen without one', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('get_balance', { tier: 'paid', coin_balance_microdollars: 60_000, promo_coins_granted: 0, promo_offer: null });
    await chooseProvider(panel, 'managed');
    expect(backend.commands()).toEqual(['sign_in_anon', 'get_balance']);
    expect(panel.balance.coinBalanceMicro.value).toBe(60_000);
    // Known now: choosing it again asks nothing.
    await chooseProvider(panel, 'gemini');
    await chooseProvider(panel, 'managed');
    expect(backend.commands()).toEqual(['sign_in_anon', 'get_balance']);
  });

  it('ignores a failed anonymous sign-in; the balance stays unknown when it cannot be read', async () => {
    const { panel, backend } = scriptedPanel();
    backend.fail('sign_in_anon', 'Anonymous sign-up failed (503 Service Unavailable)');
    backend.fail('get_balance', 'not signed in');
    await chooseProvider(panel, 'managed');
    expect(panel.state.settings.value.api_provider).toBe('managed');
    expect(panel.balance.coinBalanceMicro.value).toBeNull();
  });

  it('reads the balance even when the anonymous sign-in is refused', async () => {
    const { panel, backend } = scriptedPanel();
    backend.fail('sign_in_anon', 'offline');
    backend.on('get_balance', { tier: 'paid', coin_balance_microdollars: 5_000 });
    await chooseProvider(panel, 'managed');
    expect(backend.commands()).toEqual(['sign_in_anon', 'get_balance']);
    expect(panel.balance.coinBalanceMicro.value).toBe(5_000);
    await chooseProvider(panel, 'managed');
    expect(backend.commands()).toHaveLength(2);
  });
});

describe('Ollama models', () => {
  it.each([
    ['', 'http://localhost:11434'],
    ['   ', 'http://localhost:11434'],
    [' http://gpu-box:11434/ ', 'http://gpu-box:11434/'],
  ])('the base URL %j loads from %s', async (setting, url) => {
    expect(ollamaBaseUrl(setting)).toBe(url);
    const { panel, backend } = scriptedPanel();
    panel.state.settings.value = { ...DEFAULT_SETTINGS, ollama_base_url: setting };
    await loadOllamaModels(panel);
    expect(backend.argsOf('list_ollama_models')).toEqual([{ baseUrl: url }]);
  });

  it.each<[string, unknown, string[], string, boolean]>([
    ['a list holding the model', ['llava', 'llama3.2-vision'], ['llava', 'llama3.2-vision'], '', false],
    ['a list without the model', ['llava'], ['llava'], '', true],
    ['an empty list', [], [], 'empty', true],
  ])('%s', async (_name, reply, models, status, typed) => {
    const { panel, backend } = scriptedPanel();
    backend.on('list_ollama_models', reply);
    await loadOllamaModels(panel);
    expect(panel.providerTab.ollamaModels.value).toEqual(models);
    expect(panel.providerTab.ollamaStatus.value).toBe(status);
    expect(panel.providerTab.customModel.value.ollama).toBe(typed);
  });

  it('falls back on typing the name when the server cannot be reached', async () => {
    const { panel, backend } = scriptedPanel();
    backend.on('list_ollama_models', ['llama3.2-vision']);
    await loadOllamaModels(panel);
    backend.fail('list_ollama_models', 'error sending request for url (http://localhost:11434/api/tags)');
    await loadOllamaModels(panel);
    expect(panel.providerTab.ollamaModels.value).toEqual([]);
    expect(panel.providerTab.ollamaStatus.value).toBe('unreachable');
    expect(panel.providerTab.customModel.value.ollama).toBe(true);
  });

  it('loads once when the dialog opens on Ollama and again only when switched to with an empty list', async () => {
    const { panel, backend, open } = opened({ api_provider: 'ollama' });
    backend.on('list_ollama_models', ['llama3.2-vision']);
    await open();
    await chooseProvider(panel, 'gemini');
    await chooseProvider(panel, 'ollama');
    expect(backend.commands().filter((c) => c === 'list_ollama_models')).toHaveLength(1);
    expect(panel.providerTab.customModel.value.ollama).toBe(false);
  });

  it('keeps only the answer of the latest load', async () => {
    const { panel, backend } = scriptedPanel();
    backend.hold('list_ollama_models');
    const first = loadOllamaModels(panel);
    const second = loadOllamaModels(panel);
    backend.reply('list_ollama_models', ['new']);
    backend.reply('list_ollama_models', ['old']);
    await Promise.all([first, second]);
    expect(panel.providerTab.ollamaModels.value).toEqual(['old']);
  });
});

describe('Qwen region', () => {
  it.each([
    ['', 'beijing'],
    [QWEN_ENDPOINTS.beijing, 'beijing'],
    [QWEN_ENDPOINTS.intl, 'intl'],
    [WORKSPACE, 'other'],
  ])('%j shows the region %s', (url, region) => {
    expect(qwenRegionOf(url)).toBe(region);
  });

  it('fills an empty address with the Beijing endpoint when Qwen is chosen', async () => {
    const { panel } = scriptedPanel();
    panel.state.settings.value = { ...DEFAULT_SETTINGS, qwen_base_url: '' };
    await chooseProvider(panel, 'qwen');
    expect(panel.state.settings.value.qwen_base_url).toBe(QWEN_ENDPOINTS.beijing);
  });

  it('keeps a workspace address through Open and Apply; choosing a region replaces it', async () => {
    const { panel, backend, open } = opened({ api_provider: 'qwen', qwen_base_url: WORKSPACE });
    await open();
    expect(panel.state.settings.value.qwen_base_url).toBe(WORKSPACE);
    await applySettings(panel);
    expect((backend.argsOf('save_settings')[0].payload as SettingsPayload).qwen_base_url).toBe(WORKSPACE);
    chooseQwenRegion(panel, 'intl');
    expect(panel.state.settings.value.qwen_base_url).toBe(QWEN_ENDPOINTS.intl);
  });

  it('leaves an empty address alone while another provider is chosen', async () => {
    const { panel, open } = opened({ api_provider: 'gemini', qwen_base_url: '' });
    await open();
    expect(panel.state.settings.value.qwen_base_url).toBe('');
  });
});

describe('thinking effort', () => {
  it.each([
    ['openai', true],
    ['gemini', true],
    ['anthropic', false],
    ['managed', false],
    ['deepseek', false],
    ['qwen', false],
    ['ollama', false],
    ['custom', false],
  ])('%s shows the row: %s', (provider, shown) => {
    expect(effortShown(provider)).toBe(shown);
  });
});

