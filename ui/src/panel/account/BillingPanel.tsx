import { useState } from 'preact/hooks';
import { usePanel } from '../context';
import { formatNumber, lookupText } from '../i18n';
import type { Panel } from '../state';
import { AMOUNT_CHOICES_USD, DEFAULT_AMOUNT_USD, coinsForDollars, parseAmount, providerDisplayName, validAmount } from './coins';
import { PromoBanner } from './PromoBanner';
import { siteLink } from './site';

export interface BillingProps {
  provider: string;
  onBuy: (amountUsd: number) => void;
  onRefreshBalance: () => void;
}

export function openLink(panel: Panel, url: string): void {
  panel.backend.openUrl(url).catch(() => {});
}

// "By buying coins you agree to our Terms and Privacy Policy."
export function LegalLine() {
  const panel = usePanel();
  return (
    <p class="hint-text">
      {lookupText('bill.agreePrefix')}{' '}
      <button type="button" class="inline-link" onClick={() => openLink(panel, siteLink('terms.html'))}>
        {lookupText('bill.terms')}
      </button>{' '}
      {lookupText('bill.and')}{' '}
      <button type="button" class="inline-link" onClick={() => openLink(panel, siteLink('privacy.html'))}>
        {lookupText('bill.privacy')}
      </button>
      .
    </p>
  );
}

const CUSTOM = 'custom';

export function BillingPanel({ provider, onBuy, onRefreshBalance }: BillingProps) {
  const panel = usePanel();
  const b = panel.balance;
  const [choice, setChoice] = useState(String(DEFAULT_AMOUNT_USD));
  const [customText, setCustomText] = useState(String(DEFAULT_AMOUNT_USD));
  const amount = choice === CUSTOM ? parseAmount(customText) : Number(choice);
  const valid = validAmount(amount);
  const coins = b.coins.value;
  const label = b.checkoutPending.value
    ? lookupText('bill.checkoutOpen')
    : b.buyPending.value
      ? lookupText('bill.openingCheckout')
      : lookupText('bill.buyCoins', { amount: valid ? amount : choice === CUSTOM ? customText : choice });
  return (
    <div class="billing">
      <PromoBanner />
      {provider !== 'managed' && (
        <p class="warn-text">{lookupText('bill.wrongProvider', { provider: providerDisplayName(provider) })}</p>
      )}
      <dl class="facts">
        {coins !== null && coins > 0 && (
          <>
            <dt>{lookupText('bill.coinBalance')}</dt>
            <dd>{lookupText('bill.coins', { n: coins })}</dd>
          </>
        )}
      </dl>
      <p class="hint-text">{lookupText('bill.tierHint')}</p>
      <label class="field" for="amount-select">
        {lookupText('bill.topUpAmount')}
      </label>
      <select id="amount-select" value={choice} onChange={(e) => setChoice(e.currentTarget.value)}>
        {AMOUNT_CHOICES_USD.map((usd) => (
          <option key={usd} value={String(usd)}>
            {lookupText('bill.coinsOption', { usd, coins: formatNumber(coinsForDollars(usd)) })}
          </option>
        ))}
        <option value={CUSTOM}>{lookupText('bill.custom')}</option>
      </select>
      {choice === CUSTOM && (
        <>
          <input
            type="number"
            class="custom-amount"
            aria-label={lookupText('bill.customPlaceholder')}
            min={5}
            max={500}
            step={1}
            placeholder={lookupText('bill.customPlaceholder')}
            value={customText}
            onInput={(e) => setCustomText(e.currentTarget.value)}
          />
          <p class={valid ? 'hint-text' : 'line-error'}>
            {valid ? lookupText('bill.coins', { n: formatNumber(coinsForDollars(amount)) }) : lookupText('bill.amountRange')}
          </p>
        </>
      )}
      <button
        type="button"
        class="primary wide"
        disabled={b.buyPending.value || b.oauthPending.value || b.checkoutPending.value || !valid}
        onClick={() => valid && onBuy(amount)}
      >
        {label}
      </button>
      {b.checkoutPending.value && (
        <button type="button" class="secondary wide" onClick={onRefreshBalance}>
          {lookupText('bill.refreshBalance')}
        </button>
      )}
      <LegalLine />
      <p class="hint-text">{lookupText('bill.checkoutHint')}</p>
    </div>
  );
}
