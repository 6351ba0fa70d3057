import { modelName } from '../frame';
import type { SettingsPayload } from '../settings';
import { FEEDBACK_ADDRESS } from '../account/site';
import { lookupText } from '../i18n';
import type { UsagePeriod, UsageRow } from './about_state';

export interface UsageLine {
  provider: string;
  model: string;
  free: boolean;
  tokens: number;
  cost: number | null;
}

// The own-key rows of the chosen period: the hosted provider and idle models are left out.
export function usageLines(rows: UsageRow[], period: UsagePeriod): UsageLine[] {
  const lines: UsageLine[] = [];
  for (const row of rows) {
    if (row.provider === 'managed') continue;
    const tokens = period === 'today' ? row.daily_in + row.daily_out : row.monthly_in + row.monthly_out;
    if (!(tokens > 0)) continue;
    const cost = (period === 'today' ? row.daily_cost : row.monthly_cost) ?? null;
    lines.push({ provider: row.provider, model: row.model, free: !!row.free, tokens, cost });
  }
  return lines;
}

// The estimated total, or null when no line has a price to show.
export function usageTotal(lines: UsageLine[]): number | null {
  if (!lines.some((line) => line.cost !== null && !line.free)) return null;
  return lines.reduce((sum, line) => sum + (line.cost ?? 0), 0);
}

export function shortTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

export function costText(line: Pick<UsageLine, 'free' | 'cost'>): string {
  if (line.free) return 'free';
  if (line.cost === null) return '—';
  return `~$${line.cost.toFixed(line.cost < 1 ? 3 : 2)}`;
}

// A new e-mail to the feedback address with the version, provider and model filled in below the
// user's part.
export function feedbackMailto(version: string, settings: SettingsPayload): string {
  const subject = `Korivane feedback (v${version})`;
  const body = [
    lookupText('msg.wrongPrompt'),
    '',
    '',
    '—',
    `App version: v${version}`,
    `Provider: ${settings.api_provider}`,
    `Model: ${modelName(settings)}`,
  ].join('\n');
  return `mailto:${FEEDBACK_ADDRESS}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
