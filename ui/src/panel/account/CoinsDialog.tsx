import { usePanel } from '../context';
import { fireAndForget } from '../frame';
import { lookupText } from '../i18n';
import { Modal, ModalHeader } from '../Modal';
import { buyCoins, refreshBalance } from './billing';
import { LegalLine } from './BillingPanel';
import { PromoBanner } from './PromoBanner';
import { DEFAULT_AMOUNT_USD } from './coins';

// The not-enough-coins dialog, opened by the backend's coin events.
export function CoinsDialog() {
  const panel = usePanel();
  const s = panel.state;
  const b = panel.balance;
  if (!s.coinsDialogOpen.value) return null;
  const close = () => (s.coinsDialogOpen.value = false);
  const closeButton = () => {
    close();
    if (b.oauthPending.value) fireAndForget(panel, 'cancel_google_oauth');
    b.oauthPending.value = false;
    b.checkoutPending.value = false;
  };
  let body;
  if (b.oauthPending.value) body = <p>{lookupText('coins.signingInGoogle')}</p>;
  else if (b.buyPending.value) body = <p>{lookupText('coins.openingCheckout')}</p>;
  else if (b.checkoutPending.value) {
    body = (
      <>
        <p>{lookupText('coins.checkoutOpened')}</p>
        <button type="button" class="primary wide" onClick={() => void refreshBalance(panel)}>
          {lookupText('bill.refreshBalance')}
        </button>
      </>
    );
  } else {
    body = (
      <>
        <PromoBanner />
        <p>{lookupText('coins.topUpBlurb')}</p>
        <button type="button" class="primary wide" onClick={() => void buyCoins(panel, DEFAULT_AMOUNT_USD)}>
          {lookupText('bill.buyCoins', { amount: DEFAULT_AMOUNT_USD })}
        </button>
        <LegalLine />
        <p class="hint-text">{lookupText('coins.ownKey')}</p>
      </>
    );
  }
  return (
    <Modal label={lookupText('coins.title')} onClose={close} maxWidth={320} class="coins-dialog">
      <ModalHeader title={lookupText('coins.title')} onClose={close} closeLabel={lookupText('common.close')} />
      <p class="coin-mark" aria-hidden="true">
        🪙
      </p>
      <p>
        <strong>{lookupText('coins.body')}</strong>
      </p>
      {body}
      <button type="button" class="secondary wide" onClick={closeButton}>
        {lookupText('common.close')}
      </button>
    </Modal>
  );
}

// The title bar's coin button: shown with the hosted provider once a balance is known.
export function BalanceChip() {
  const panel = usePanel();
  if (panel.state.settings.value.api_provider !== 'managed' || panel.balance.coinBalanceMicro.value === null) return null;
  const label = lookupText('balance.viewBilling');
  return (
    <button type="button" class="icon-button balance-chip" title={label} aria-label={label} onClick={() => panel.hooks?.openSettings?.('account')}>
      🪙
    </button>
  );
}
