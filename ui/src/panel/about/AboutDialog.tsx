import { useMemo } from 'preact/hooks';
import { usePanel } from '../context';
import { tierName } from '../frame';
import { formatNumber, lookupText } from '../i18n';
import { Modal, ModalHeader } from '../Modal';
import { openLink } from '../account/BillingPanel';
import { coinCost, providerDisplayName } from '../account/coins';
import { SITE_HOST } from '../account/site';
import { checkForUpdate, installUpdate, resetUsage, selectUsageTab } from './updates';
import { costText, feedbackMailto, shortTokens, usageLines, usageTotal } from './usage';
import './about.css';

function UpdateMessageLine() {
  const a = usePanel().about;
  const state = usePanel().state;
  if (a.isPackaged.value || a.updateStatus.value !== 'idle' || a.updateMessage.value === '') return null;
  if (a.updateMessage.value === 'latest') return <p class="update-message">{lookupText('about.upToDate', { version: state.version.value })}</p>;
  const key = a.updateMessage.value === 'checkFailed' ? 'about.checkFailed' : 'about.installFailed';
  return (
    <p class="update-message line-error" role="alert">
      {lookupText(key, { host: SITE_HOST })}
    </p>
  );
}

function UpdateStatusElement() {
  const panel = usePanel();
  const a = panel.about;
  if (a.isPackaged.value) return <p class="hint-text">{lookupText('about.storeUpdates')}</p>;
  if (a.isDevBuild.value) return <p class="hint-text">{lookupText('about.devUpdates')}</p>;
  const status = a.updateStatus.value;
  if (status === 'downloading') {
    const pct = a.downloadPercent.value;
    return (
      <div>
        <p>{lookupText('about.downloading', { pct })}</p>
        <div class="update-bar" role="progressbar" aria-label={lookupText('about.downloading', { pct })} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
          <span style={{ width: `${pct}%` }} />
        </div>
      </div>
    );
  }
  if (status === 'done') return <p class="update-done">{lookupText('about.installed')}</p>;
  const offer = a.availableUpdate.value;
  if (offer) {
    return (
      <div class="update-offer">
        <span>{lookupText('about.available', { version: offer.version })}</span>
        <button type="button" class="primary small" onClick={() => void installUpdate(panel)}>
          {lookupText('about.installRestart')}
        </button>
      </div>
    );
  }
  if (status === 'checking') return <p class="hint-text">{lookupText('about.checking')}</p>;
  return (
    <button type="button" class="secondary" onClick={() => void checkForUpdate(panel, true)}>
      {lookupText('about.checkUpdates')}
    </button>
  );
}

function AboutTab() {
  const panel = usePanel();
  const version = panel.state.version.value;
  return (
    <div class="about-tab">
      <div class="about-name">
        <img class="mark" src="/goldfish.svg" alt="" />
        <strong>Korivane</strong>
        <span class="about-version">v{version}</span>
      </div>
      <p>{lookupText('about.tagline')}</p>
      <p class="hint-text">{lookupText('about.disclaimer')}</p>
      <button type="button" class="inline-link" onClick={() => openLink(panel, feedbackMailto(version, panel.state.settings.value))}>
        {lookupText('about.sendFeedback')}
      </button>
      <div class="update-area">
        <UpdateMessageLine />
        <UpdateStatusElement />
      </div>
      <p class="hint-text">{lookupText('about.blenderNotice')}</p>
    </div>
  );
}

function OwnKeysUsage() {
  const panel = usePanel();
  const a = panel.about;
  const period = a.period.value;
  const lines = useMemo(() => usageLines(a.usageRows.value, period), [a.usageRows.value, period]);
  const total = usageTotal(lines);
  return (
    <div>
      <p class="field">{lookupText('usage.ownKeys')}</p>
      <div class="tabs">
        <button type="button" class={`secondary${period === 'today' ? ' active' : ''}`} aria-pressed={period === 'today'} onClick={() => (a.period.value = 'today')}>
          {lookupText('usage.today')}
        </button>
        <button type="button" class={`secondary${period === 'month' ? ' active' : ''}`} aria-pressed={period === 'month'} onClick={() => (a.period.value = 'month')}>
          {lookupText('usage.thisMonth')}
        </button>
      </div>
      {!a.usageLoaded.value ? (
        <p class="hint-text">{lookupText('usage.loading')}</p>
      ) : lines.length === 0 ? (
        <p class="hint-text">{lookupText('usage.noneYet')}</p>
      ) : (
        <ul class="usage-lines">
          {lines.map((line, i) => {
            const name = line.model || providerDisplayName(line.provider);
            return (
              <li key={i}>
                <span class="usage-model" title={name}>
                  {name}
                </span>
                <span>{shortTokens(line.tokens)} tok</span>
                <span class={line.free ? 'usage-free' : ''}>{costText(line)}</span>
              </li>
            );
          })}
        </ul>
      )}
      {a.usageLoaded.value && total !== null && (
        <>
          <p class="usage-total">
            <strong>
              {lookupText('usage.estimatedTotal')} ~${total.toFixed(2)}
            </strong>
          </p>
          <p class="hint-text">{lookupText('usage.estimateNote')}</p>
        </>
      )}
      <button type="button" class="secondary" onClick={() => void resetUsage(panel)}>
        {lookupText('usage.reset')}
      </button>
    </div>
  );
}

function UsageTab() {
  const panel = usePanel();
  const settings = panel.state.settings.value;
  const coins = panel.balance.coins.value;
  const tier = settings.managed_tier || 'regular';
  const provider = settings.api_provider;
  let own = null;
  if (settings.developer_mode) own = <OwnKeysUsage />;
  else if (provider !== 'managed' && provider !== 'ollama') {
    own = (
      <>
        <p class="field">{lookupText('usage.ownKey')}</p>
        <p class="hint-text">{lookupText('usage.ownKeyNote', { provider: providerDisplayName(provider) })}</p>
      </>
    );
  } else if (provider === 'ollama') {
    own = (
      <>
        <p class="field">{lookupText('usage.localModel')}</p>
        <p class="hint-text">{lookupText('usage.localNote')}</p>
      </>
    );
  }
  return (
    <div class="usage-tab">
      <p class="field">{lookupText('usage.korivaneAccount')}</p>
      {coins !== null && (
        <p>{lookupText('usage.coinsLine', { coins: formatNumber(coins), tier: tierName(tier), perReq: coinCost(tier) })}</p>
      )}
      {own}
    </div>
  );
}

export function AboutDialog() {
  const panel = usePanel();
  const a = panel.about;
  if (!a.dialogOpen.value) return null;
  const close = () => (a.dialogOpen.value = false);
  const tab = a.tab.value;
  return (
    <Modal label={lookupText('panel.about')} onClose={close} maxWidth={380} class="about-dialog">
      <ModalHeader title="Korivane" onClose={close} closeLabel={lookupText('common.close')} />
      <div class="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'about'} class={`secondary${tab === 'about' ? ' active' : ''}`} onClick={() => (a.tab.value = 'about')}>
          {lookupText('about.tabAbout')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'usage'} class={`secondary${tab === 'usage' ? ' active' : ''}`} onClick={() => selectUsageTab(panel)}>
          {lookupText('about.tabUsage')}
        </button>
      </div>
      {tab === 'about' ? <AboutTab /> : <UsageTab />}
    </Modal>
  );
}
