import { signal } from '@preact/signals';
import type { TextKey } from './i18n';

// The hotkeys' page state and the records it holds, read by the panel's shared state; the
// operations on them are in hotkeys.ts.

export type HotkeyRole = 'next' | 'wrong' | 'pause' | 'icon' | 'talk';
export type ShortcutState = 'Pressed' | 'Released';

export interface Hotkey {
  role: HotkeyRole;
  combo: string;
  guidance: boolean;
  label: TextKey;
  handler(state: ShortcutState): void;
}

export interface HotkeyFailure {
  combo: string;
  error: string;
}

export interface HeldKeyBanner {
  stepIndex: number;
  instruction: string;
  names: string[];
}

// The hotkeys' page state. The sets and signatures are bookkeeping, not drawn.
export function createHotkeyState() {
  return {
    table: signal<Hotkey[]>([]),
    heldKeyBanner: signal<HeldKeyBanner | null>(null),
    registered: new Set<string>(),
    failed: new Set<string>(),
    queue: Promise.resolve() as Promise<unknown>,
    lastYield: '',
    lastProbe: '',
  };
}

export type HotkeyState = ReturnType<typeof createHotkeyState>;
