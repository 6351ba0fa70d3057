import { signal } from '@preact/signals';
import type { TextKey } from '../i18n';
import type { SettingsPayload } from '../settings';

export type SettingsTab = 'provider' | 'account' | 'screen-guide' | 'hotkeys' | 'audio' | 'developer';

// An installed voice as the speech thread lists it.
export interface TtsVoice {
  id: string;
  name: string;
  lang?: string;
  locale?: string;
  gender?: string;
  natural?: boolean;
}

export interface LearnedGuideSummary {
  app: string;
  exe: string;
  notes: number;
  withheld: number;
}

// The Settings dialog. It edits the page's working settings in place; closing without Apply puts them
// back to the settings as stored (stored_settings.ts).
export function createSettingsDialogState() {
  return {
    open: signal(false),
    tab: signal<SettingsTab>('provider'),
    // The dialog's own read has not answered yet: no tab shows and nothing can be applied.
    reading: signal(false),
    saving: signal(false),
    errorLine: signal<string | null>(null),
    saved: signal(false),
    resetArmed: signal(false),
    voices: signal<TtsVoice[]>([]),
    learnedGuides: signal<LearnedGuideSummary[]>([]),
    learnedError: signal<TextKey | null>(null),
    // Not drawn: the working copy as it stood at Open (put back on close by a page that has read no
    // settings), the count of openings (a read that answers after another opening is dropped, and a
    // save's answer after one goes to the conversation) and the two timers.
    unreadCopy: null as SettingsPayload | null,
    openings: 0,
    resetTimer: null as ReturnType<typeof setTimeout> | null,
    savedTimer: null as ReturnType<typeof setTimeout> | null,
  };
}

export type SettingsDialogState = ReturnType<typeof createSettingsDialogState>;

export const RESET_ARM_MS = 4_000;
export const SAVED_NOTE_MS = 2_000;
