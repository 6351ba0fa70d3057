import { effect, untracked } from '@preact/signals';
import { CHIP_HINT_KEY, COLLAPSE_HINT_KEY, HINT_VISIBLE_MS, ICON_HINT_MS, ICON_HOTKEY_HINT_KEY } from './chrome_state';
import { closePopOut, openPopOut } from './icon_mode';
import type { Panel } from './state';
import { readKey, writeKey } from './stored_keys';

// One-time hints: each shows at most once per browser storage. Once its key is written it never
// shows again, even if it was never seen.

function showOnce(panel: Panel, key: string, shown: { value: boolean }): void {
  if (shown.value || readKey(panel, key) !== null) return;
  writeKey(panel, key, '1');
  shown.value = true;
  hideWhenSeen(panel, shown);
}

// A hint that spent its time waiting for room in a crowded panel gets its time again once it can
// be seen, so that it is not gone before anyone saw it.
function hideWhenSeen(panel: Panel, shown: { value: boolean }): void {
  let waited = panel.chrome.hintsWaiting.value;
  const stopWatching = effect(() => {
    if (panel.chrome.hintsWaiting.value) waited = true;
  });
  setTimeout(() => {
    stopWatching();
    if (!shown.value) return;
    if (waited) hideWhenSeen(panel, shown);
    else shown.value = false;
  }, HINT_VISIBLE_MS);
}

export function maybeShowChipHint(panel: Panel): void {
  showOnce(panel, CHIP_HINT_KEY, panel.chrome.chipHintShown);
}

export function hideChipHint(panel: Panel): void {
  panel.chrome.chipHintShown.value = false;
}

export function maybeShowCollapseHint(panel: Panel): void {
  showOnce(panel, COLLAPSE_HINT_KEY, panel.chrome.collapseHintShown);
}

// In icon mode while guiding, the first time: a pop-out reminding the user of the Next hotkey.
export function maybeShowIconHotkeyHint(panel: Panel): void {
  const c = panel.chrome;
  if (!c.iconMode.value || panel.state.conversationState.value !== 'guiding') return;
  if (!panel.state.settings.value.hotkey_next) return;
  let absent: boolean;
  try {
    absent = panel.backend.storage().getItem(ICON_HOTKEY_HINT_KEY) === null;
    if (absent) panel.backend.storage().setItem(ICON_HOTKEY_HINT_KEY, '1');
  } catch {
    return;
  }
  if (!absent || c.iconSurface.value) return;
  void openPopOut(panel, 'hint');
  if (c.iconHintTimer !== null) clearTimeout(c.iconHintTimer);
  c.iconHintTimer = setTimeout(() => {
    c.iconHintTimer = null;
    if (c.iconSurface.value === 'hint') void closePopOut(panel);
  }, ICON_HINT_MS);
}

export function followIconHotkeyHint(panel: Panel): () => void {
  return effect(() => {
    void panel.chrome.iconMode.value;
    void panel.state.conversationState.value;
    void panel.state.settings.value.hotkey_next;
    untracked(() => maybeShowIconHotkeyHint(panel));
  });
}
