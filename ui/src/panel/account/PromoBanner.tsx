import { usePanel } from '../context';
import { formatNumber, lookupText } from '../i18n';
import { promoSubline } from './coins';
import './account.css';

// The sign-up promotion, for users who are not signed in.
export function PromoBanner() {
  const panel = usePanel();
  const offer = panel.balance.promoOffer.value;
  if (!offer || panel.account.signedIn.value) return null;
  const coins = Number(offer.coins) || 0;
  return (
    <div class="promo-banner">
      <span class="promo-gift" aria-hidden="true">
        🎁
      </span>
      <div>
        <p class="promo-headline">{lookupText('promo.headline', { coins: formatNumber(coins) })}</p>
        <p class="promo-sub">{promoSubline(coins, offer.ends_at)}</p>
      </div>
    </div>
  );
}
