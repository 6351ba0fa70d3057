import type { Panel } from '../state';

export const PRIVACY_KEY = 'korivane-privacy-disclosed-v1';
// The mark of the notice as it reads now; any other stored mark means the notice changed since.
export const PRIVACY_MARK = '2';

export function checkPrivacyNotice(panel: Panel): void {
  let stored: string | null;
  try {
    stored = panel.backend.storage().getItem(PRIVACY_KEY);
  } catch {
    return;
  }
  if (stored === PRIVACY_MARK) return;
  panel.about.privacyChanged.value = stored !== null;
  panel.about.privacyShown.value = true;
}

export function acceptPrivacyNotice(panel: Panel): void {
  try {
    panel.backend.storage().setItem(PRIVACY_KEY, PRIVACY_MARK);
  } catch {
    // The notice shows again next time; nothing else depends on the mark.
  }
  panel.about.privacyShown.value = false;
}
