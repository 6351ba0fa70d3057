import type { Panel } from '../state';

export const PRIVACY_KEY = 'korivane-privacy-disclosed-v1';
// The mark of the notice as it reads now; any other stored mark means the notice changed since.
export const PRIVACY_MARK = '2';

// Storage that cannot be read may hold no acknowledgement at all, so the notice is shown then too:
// the user reads it once more rather than the screen going to a provider unannounced.
export function checkPrivacyNotice(panel: Panel): void {
  const a = panel.about;
  let stored: string | null;
  try {
    stored = panel.backend.storage().getItem(PRIVACY_KEY);
  } catch {
    stored = null;
  }
  if (stored !== PRIVACY_MARK) {
    a.privacyChanged.value = stored !== null;
    a.privacyShown.value = true;
  }
  a.privacyChecked.value = true;
}

export function acceptPrivacyNotice(panel: Panel): void {
  try {
    panel.backend.storage().setItem(PRIVACY_KEY, PRIVACY_MARK);
  } catch {
    // The notice shows again next time; nothing else depends on the mark.
  }
  panel.about.privacyShown.value = false;
  panel.about.privacyChecked.value = true;
}

// Nothing may send the screen to a provider before the notice check has run (the start-up reaches it
// only after the build kind is known) or while the notice waits to be acknowledged.
export function awaitingConsent(panel: Panel): boolean {
  return !panel.about.privacyChecked.value || panel.about.privacyShown.value;
}
