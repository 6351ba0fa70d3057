import { computed, signal } from '@preact/signals';

export type AddonOfferState = 'hidden' | 'offer' | 'installing' | 'done';

// The Blender add-on banner. Dismissed versions live in page memory only: a dismissal lasts until the
// page restarts.
export function createAddonState() {
  // The banner's text is kept as how to word it, not as words, so that it follows a change of the
  // interface language while it stands.
  const wording = signal<(() => string) | null>(null);
  return {
    state: signal<AddonOfferState>('hidden'),
    wording,
    text: computed(() => wording.value?.() ?? ''),
    offeredVersion: null as string | null,
    dismissed: new Set<string>(),
  };
}

export type AddonState = ReturnType<typeof createAddonState>;
