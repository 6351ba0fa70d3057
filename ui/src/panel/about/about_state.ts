import { signal } from '@preact/signals';
import type { UpdateOffer } from '../backend';

export type UpdateStatus = 'idle' | 'checking' | 'downloading' | 'done';
export type UpdateMessage = '' | 'latest' | 'checkFailed' | 'installFailed';
export type AboutTab = 'about' | 'usage';
export type UsagePeriod = 'today' | 'month';

// One model of the token ledger, as `get_usage` answers it.
export interface UsageRow {
  provider: string;
  model: string;
  daily_in: number;
  daily_out: number;
  monthly_in: number;
  monthly_out: number;
  daily_cost: number | null;
  monthly_cost: number | null;
  free: boolean;
}

// The About dialog, the update flow and the privacy notice. Only the notice's mark outlives the page.
export function createAboutState() {
  return {
    isPackaged: signal(false),
    isDevBuild: signal(false),
    updateStatus: signal<UpdateStatus>('idle'),
    availableUpdate: signal<UpdateOffer | null>(null),
    updateMessage: signal<UpdateMessage>(''),
    downloadPercent: signal(0),
    dialogOpen: signal(false),
    tab: signal<AboutTab>('about'),
    usageRows: signal<UsageRow[]>([]),
    usageLoaded: signal(false),
    period: signal<UsagePeriod>('today'),
    privacyShown: signal(false),
    privacyChanged: signal(false),
    // The stored acknowledgement has been read, or found unreadable; until then nothing is sent.
    privacyChecked: signal(false),
    // Not drawn: the scheduled background check.
    checkTimer: null as ReturnType<typeof setTimeout> | null,
  };
}

export type AboutState = ReturnType<typeof createAboutState>;
