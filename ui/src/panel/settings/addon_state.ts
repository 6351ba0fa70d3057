import { signal } from '@preact/signals';

export type AddonOfferState = 'hidden' | 'offer' | 'installing' | 'done';

// The Blender add-on banner. Dismissed versions live in page memory only: a dismissal lasts until the
// page restarts.
export function createAddonState() {
  return {
    state: signal<AddonOfferState>('hidden'),
    text: signal(''),
    offeredVersion: null as string | null,
    dismissed: new Set<string>(),
  };
}

export type AddonState = ReturnType<typeof createAddonState>;
