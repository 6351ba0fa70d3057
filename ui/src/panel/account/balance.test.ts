import { describe, expect, it } from 'vitest';
import { ScriptedBackend } from '../testing/scripted_backend';
import { BalanceState } from './balance';

describe('BalanceState', () => {
  it.each([
    [null, null],
    [0, 0],
    [4_999, 0],
    [5_000, 1],
    [9_999, 1],
    [1_000_000, 200],
  ])('a balance of %s micro-dollars counts as %s coins', (micros, coins) => {
    const balance = new BalanceState();
    if (micros !== null) balance.applyCoinBalance(micros);
    expect(balance.coins.value).toBe(coins);
  });

  it('takes the balance and the offer from a reply, and keeps untold granted coins until cleared', () => {
    const balance = new BalanceState();
    const offer = { coins: 500, ends_at: '2027-01-31T00:00:00Z' };
    balance.applyBalance({ tier: 'paid', coin_balance_microdollars: 2_500_000, promo_coins_granted: 500, promo_offer: offer });
    expect([balance.coinBalanceMicro.value, balance.promoOffer.value, balance.promoJustGranted.value]).toEqual([2_500_000, offer, 500]);
    // A later reply without a grant or an offer clears the offer but not the coins still to announce.
    balance.applyBalance({ tier: 'paid', coin_balance_microdollars: 2_000_000 });
    expect([balance.promoOffer.value, balance.promoJustGranted.value]).toEqual([null, 500]);
    balance.clearPromoGranted();
    expect(balance.promoJustGranted.value).toBe(0);
  });

  it('refreshes from get_balance, and a failed or unusable reply changes nothing', async () => {
    const backend = new ScriptedBackend();
    const balance = new BalanceState();
    backend.on('get_balance', { tier: 'paid', coin_balance_microdollars: 10_000, promo_coins_granted: 0, promo_offer: null });
    expect(await balance.refresh(backend)).toBe(true);
    expect(balance.coins.value).toBe(2);

    backend.fail('get_balance', 'Failed to fetch balance (401 Unauthorized)');
    expect(await balance.refresh(backend)).toBe(false);
    backend.on('get_balance', null);
    expect(await balance.refresh(backend)).toBe(false);
    expect(balance.coinBalanceMicro.value).toBe(10_000);
  });
});
