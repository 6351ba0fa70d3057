import { usePanel } from '../context';
import { lookupText } from '../i18n';
import type { SettingsPayload } from '../settings';
import type { Panel } from '../state';
import { CustomModelInput, TextField } from './Controls';
import { MarkupText } from './Markup';
import {
  CUSTOM_MODEL_EXAMPLE,
  EFFORT_OPTIONS,
  effortShown,
  KEY_FIELDS,
  KEY_PLACEHOLDERS,
  MODEL_CHOICES,
  OLLAMA_EXAMPLE,
  ollamaCountText,
  PROVIDER_HINTS,
  QWEN_ENDPOINTS,
  qwenRegionOf,
  TIER_LABELS,
  tierAffordable,
  tierHint,
  TIERS,
  type ListedProvider,
  type QwenRegion,
} from './provider';
import { chooseModel, chooseProvider, chooseQwenRegion, CUSTOM_ENTRY, loadOllamaModels, setKeyShown } from './provider_actions';
import type { KeyProvider, OllamaStatus } from './provider_state';
import { patchSettings } from './settings_edit';

const BYOK: ReadonlyArray<[ListedProvider, string]> = [
  ['anthropic', 'Anthropic'],
  ['gemini', 'Google Gemini'],
  ['openai', 'OpenAI'],
  ['deepseek', 'DeepSeek'],
  ['qwen', 'Qwen (DashScope)'],
];

function KeyInput({ panel, provider, placeholder, labelledBy }: { panel: Panel; provider: KeyProvider; placeholder: string; labelledBy: string }) {
  const field = KEY_FIELDS[provider];
  const shown = panel.providerTab.keyShown.value[provider];
  const id = `pv-key-${provider}`;
  const common = {
    id,
    class: 'set-grow',
    spellcheck: false,
    autoComplete: 'off',
    'aria-labelledby': labelledBy,
    placeholder,
    value: String(panel.state.settings.value[field]),
    onInput: (e: { currentTarget: HTMLInputElement }) => patchSettings(panel, { [field]: e.currentTarget.value }),
  };
  return (
    <div class="set-row">
      {shown ? <input type="text" {...common} /> : <input type="password" {...common} />}
      <button type="button" class="secondary small" aria-controls={id} onClick={() => setKeyShown(panel, provider, !shown)}>
        {shown ? 'Hide' : 'Show'}
      </button>
    </div>
  );
}

function ModelSelect({ panel, provider }: { panel: Panel; provider: ListedProvider }) {
  const choice = MODEL_CHOICES[provider];
  const model = String(panel.state.settings.value[choice.field]);
  const custom = panel.providerTab.customModel.value[provider];
  const id = `pv-model-${provider}`;
  return (
    <>
      <label class="set-field" for={id}>
        {lookupText('pv.model')}
      </label>
      <select id={id} value={custom ? CUSTOM_ENTRY : model} onChange={(e) => chooseModel(panel, provider, e.currentTarget.value)}>
        {choice.models.map((listed) => (
          <option key={listed.value} value={listed.value}>
            {`${listed.label ?? listed.value}${listed.mark ? ` ${lookupText(listed.mark)}` : ''}`}
          </option>
        ))}
        <option value={CUSTOM_ENTRY}>{lookupText('pv.customModel')}</option>
      </select>
      {custom && (
        <CustomModelInput
          label={lookupText('pv.model')}
          placeholder={lookupText('pv.example', { model: choice.example })}
          value={model}
          onInput={(text) => patchSettings(panel, { [choice.field]: text })}
        />
      )}
    </>
  );
}

function QwenRegionRow({ panel }: { panel: Panel }) {
  const baseUrl = panel.state.settings.value.qwen_base_url;
  const region = qwenRegionOf(baseUrl);
  return (
    <>
      <label class="set-field" for="pv-region">
        {lookupText('pv.region')}
      </label>
      <select
        id="pv-region"
        value={region}
        onChange={(e) => {
          const chosen = e.currentTarget.value;
          if (chosen in QWEN_ENDPOINTS) chooseQwenRegion(panel, chosen as QwenRegion);
        }}
      >
        <option value="intl">{lookupText('pv.regionSingapore')}</option>
        <option value="beijing">{lookupText('pv.regionBeijing')}</option>
        {region === 'other' && <option value="other">{baseUrl}</option>}
      </select>
      <MarkupText class="set-hint" textKey="pv.hintQwenBase" params={{ custom: lookupText('pv.optCustom') }} />
    </>
  );
}

function ByokFields({ panel, provider }: { panel: Panel; provider: ListedProvider }) {
  const labelId = `pv-key-label-${provider}`;
  return (
    <>
      <span class="set-field" id={labelId}>
        {lookupText('pv.apiKey')}
      </span>
      <KeyInput panel={panel} provider={provider} placeholder={KEY_PLACEHOLDERS[provider]} labelledBy={labelId} />
      <ModelSelect panel={panel} provider={provider} />
      {provider === 'qwen' && <QwenRegionRow panel={panel} />}
    </>
  );
}

function ollamaStatusText(status: OllamaStatus, count: number): string {
  switch (status) {
    case 'loading':
      return lookupText('pv.ollamaLoading');
    case 'empty':
      return lookupText('msg.noOllamaModels');
    case 'unreachable':
      return lookupText('pv.ollamaUnreachable');
    default:
      return ollamaCountText(count);
  }
}

function OllamaFields({ panel }: { panel: Panel }) {
  const settings = panel.state.settings.value;
  const tab = panel.providerTab;
  const models = tab.ollamaModels.value;
  const custom = tab.customModel.value.ollama;
  return (
    <>
      <TextField
        id="pv-ollama-url"
        label={lookupText('pv.baseUrl')}
        placeholder="http://localhost:11434"
        value={settings.ollama_base_url}
        onInput={(text) => patchSettings(panel, { ollama_base_url: text })}
      />
      <label class="set-field" for="pv-model-ollama">
        {lookupText('pv.model')}
      </label>
      <select id="pv-model-ollama" value={custom ? CUSTOM_ENTRY : settings.ollama_model} onChange={(e) => chooseModel(panel, 'ollama', e.currentTarget.value)}>
        {models.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
        <option value={CUSTOM_ENTRY}>{lookupText('pv.customNotListed')}</option>
      </select>
      {custom && (
        <CustomModelInput
          label={lookupText('pv.model')}
          placeholder={lookupText('pv.example', { model: OLLAMA_EXAMPLE })}
          value={settings.ollama_model}
          onInput={(text) => patchSettings(panel, { ollama_model: text })}
        />
      )}
      <div class="set-row">
        <button type="button" class="secondary small" onClick={() => void loadOllamaModels(panel)}>
          {lookupText('pv.refresh')}
        </button>
        <span class="set-hint" role="status">
          {ollamaStatusText(tab.ollamaStatus.value, models.length)}
        </span>
      </div>
    </>
  );
}

function CustomFields({ panel }: { panel: Panel }) {
  const settings = panel.state.settings.value;
  return (
    <>
      <TextField
        id="pv-custom-url"
        label={lookupText('pv.baseUrl')}
        placeholder="http://localhost:1234/v1"
        value={settings.custom_base_url}
        onInput={(text) => patchSettings(panel, { custom_base_url: text })}
      />
      <MarkupText class="set-hint" textKey="pv.hintCustomBase" />
      <TextField
        id="pv-custom-model"
        label={lookupText('pv.model')}
        placeholder={lookupText('pv.example', { model: CUSTOM_MODEL_EXAMPLE })}
        value={settings.custom_model}
        onInput={(text) => patchSettings(panel, { custom_model: text })}
      />
      <MarkupText class="set-hint" textKey="pv.hintCustomModel" />
      <span class="set-field" id="pv-key-label-custom">
        {lookupText('pv.apiKey')} <span class="set-faint">{lookupText('pv.keyOptional')}</span>
      </span>
      <KeyInput panel={panel} provider="custom" placeholder={lookupText('pv.keyPlaceholderOptional')} labelledBy="pv-key-label-custom" />
    </>
  );
}

function TierRow({ panel }: { panel: Panel }) {
  const tier = panel.state.settings.value.managed_tier;
  const balance = panel.balance.coinBalanceMicro.value;
  return (
    <>
      <label class="set-field" for="pv-tier">
        {lookupText('pv.tier')}
      </label>
      <select id="pv-tier" value={tier} onChange={(e) => patchSettings(panel, { managed_tier: e.currentTarget.value })}>
        {TIERS.map((value) => {
          const affordable = tierAffordable(value, balance);
          return (
            <option key={value} value={value} disabled={!affordable}>
              {`${lookupText(TIER_LABELS[value])}${affordable ? '' : lookupText('pv.tierNoCoins')}`}
            </option>
          );
        })}
      </select>
      <p class="set-hint">{lookupText(tierHint(tier))}</p>
      <p class="set-hint">{lookupText('pv.tierModelNote')}</p>
    </>
  );
}

function EffortRow({ panel, provider }: { panel: Panel; provider: string }) {
  const settings: SettingsPayload = panel.state.settings.value;
  return (
    <>
      <label class="set-field" for="pv-effort">
        {lookupText('pv.thinkingEffort')}
      </label>
      <select id="pv-effort" value={settings.reasoning_effort} onChange={(e) => patchSettings(panel, { reasoning_effort: e.currentTarget.value })}>
        {EFFORT_OPTIONS.map(([value, label]) => (
          <option key={value} value={value}>
            {lookupText(label)}
          </option>
        ))}
      </select>
      <p class="set-hint">
        {lookupText('pv.effortHint')}
        {provider === 'gemini' ? lookupText('pv.effortHintGemini') : ''}
      </p>
    </>
  );
}

export function ProviderTab() {
  const panel = usePanel();
  const provider = panel.state.settings.value.api_provider;
  const hint = Object.hasOwn(PROVIDER_HINTS, provider) ? PROVIDER_HINTS[provider] : null;
  const byok = BYOK.find(([value]) => value === provider);
  return (
    <div class="set-section">
      <label class="set-field" for="pv-provider">
        {lookupText('pv.provider')}
      </label>
      <select id="pv-provider" value={provider} onChange={(e) => void chooseProvider(panel, e.currentTarget.value)}>
        <optgroup label={lookupText('pv.grpHosted')}>
          <option value="managed">{lookupText('pv.optManaged')}</option>
        </optgroup>
        <optgroup label={lookupText('pv.grpByok')}>
          {BYOK.map(([value, name]) => (
            <option key={value} value={value}>
              {name}
            </option>
          ))}
        </optgroup>
        <optgroup label={lookupText('pv.grpLocal')}>
          <option value="ollama">Ollama</option>
          <option value="custom">{lookupText('pv.optCustom')}</option>
        </optgroup>
      </select>
      {hint && <MarkupText class="set-hint" textKey={hint} />}
      {provider === 'managed' && <TierRow panel={panel} />}
      {byok && <ByokFields panel={panel} provider={byok[0]} />}
      {provider === 'ollama' && <OllamaFields panel={panel} />}
      {provider === 'custom' && <CustomFields panel={panel} />}
      {effortShown(provider) && <EffortRow panel={panel} provider={provider} />}
    </div>
  );
}
