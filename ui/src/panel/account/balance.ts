import { computed, signal } from '@preact/signals';

// One coin is worth this many micro-dollars ($0.005); a dollar buys 200 coins.
export const MICROS_PER_COIN = 5000;
export const COINS_PER_DOLLAR = 200;

export interface PromoOffer {
  coins: number;
  // ISO 8601 time text, or null when the offer has no end.
  ends_at: string | null;
}

// The reply of `get_balance`.
export interface BalanceResponse {
  tier: string;
  coin_balance_microdollars: number;
  promo_coins_granted?: number;
  promo_offer?: PromoOffer | null;
}

// The command side the balance needs: anything with the backend's invoke.
export interface BalanceSource {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export function coinsOf(micros: number): number {
  return Math.floor(micros / MICROS_PER_COIN);
}

// The hosted account's coin balance and the checkout flags, one instance for the page. Never stored.
export class BalanceState {
  readonly coinBalanceMicro = signal<number | null>(null);
  readonly promoOffer = signal<PromoOffer | null>(null);
  // Coins granted by a promotion that the user has not been told about yet.
  readonly promoJustGranted = signal(0);
  readonly coins = computed(() => {
    const micros = this.coinBalanceMicro.value;
    return micros === null ? null : coinsOf(micros);
  });
  // A Google sign-in is waiting for the browser.
  readonly oauthPending = signal(false);
  // A checkout is being created.
  readonly buyPending = signal(false);
  // A checkout page is open in the browser.
  readonly checkoutPending = signal(false);

  applyBalance(reply: BalanceResponse): void {
    this.coinBalanceMicro.value = reply.coin_balance_microdollars;
    this.promoOffer.value = reply.promo_offer ?? null;
    const granted = reply.promo_coins_granted ?? 0;
    if (granted > 0) this.promoJustGranted.value = granted;
  }

  applyCoinBalance(micros: number): void {
    this.coinBalanceMicro.value = micros;
  }

  clearPromoGranted(): void {
    this.promoJustGranted.value = 0;
  }

  // Reads the balance again; a failure changes nothing. Reports whether it succeeded.
  async refresh(source: BalanceSource): Promise<boolean> {
    let reply: BalanceResponse | null;
    try {
      reply = await source.invoke<BalanceResponse | null>('get_balance');
    } catch {
      return false;
    }
    if (!reply || typeof reply.coin_balance_microdollars !== 'number') return false;
    this.applyBalance(reply);
    return true;
  }
}
