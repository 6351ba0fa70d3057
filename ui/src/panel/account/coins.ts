import { formatDate, formatNumber, lookupText } from '../i18n';
import { COINS_PER_DOLLAR } from './balance';

// What one request costs in coins on each quality tier.
export const COIN_COST: Record<string, number> = { speed: 6, regular: 12, smart: 18 };
export const MIN_AMOUNT_USD = 5;
export const MAX_AMOUNT_USD = 500;
export const AMOUNT_CHOICES_USD = [5, 10, 20, 50] as const;
export const DEFAULT_AMOUNT_USD = 20;

export function coinCost(tier: string): number {
  return Object.hasOwn(COIN_COST, tier) ? COIN_COST[tier] : COIN_COST.regular;
}

export function coinsForDollars(usd: number): number {
  return usd * COINS_PER_DOLLAR;
}

// How many requests n coins pay for on each tier, as formatted counts.
export function requestsEstimate(coins: number): { speed: string; regular: string; smart: string } {
  return {
    speed: formatNumber(Math.floor(coins / COIN_COST.speed)),
    regular: formatNumber(Math.floor(coins / COIN_COST.regular)),
    smart: formatNumber(Math.floor(coins / COIN_COST.smart)),
  };
}

// A top-up amount is whole dollars from 5 to 500; an empty custom field is no amount.
export function validAmount(amount: number | null): amount is number {
  return amount !== null && Number.isFinite(amount) && amount >= MIN_AMOUNT_USD && amount <= MAX_AMOUNT_USD;
}

export function parseAmount(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

const PROVIDER_NAMES: Record<string, string> = {
  managed: 'Korivane',
  anthropic: 'Anthropic',
  gemini: 'Google Gemini',
  openai: 'OpenAI',
  deepseek: 'DeepSeek',
  qwen: 'Qwen',
  ollama: 'Ollama',
};

export function providerDisplayName(provider: string): string {
  if (provider === 'custom') return lookupText('pv.optCustom');
  return Object.hasOwn(PROVIDER_NAMES, provider) ? PROVIDER_NAMES[provider] : provider;
}

// The promotion's last day as day and month in the interface language, or null when the time does
// not parse.
export function promoEndDate(endsAt: string | null | undefined): string | null {
  if (!endsAt) return null;
  const time = Date.parse(endsAt);
  if (Number.isNaN(time)) return null;
  return formatDate(new Date(time), { day: 'numeric', month: 'long' });
}

export function promoSubline(coins: number, endsAt: string | null | undefined): string {
  const ends = promoEndDate(endsAt);
  return `${lookupText('promo.sub', requestsEstimate(coins))}${ends ? lookupText('promo.ends', { date: ends }) : ''}.`;
}
