import { addChat, sendOverlayTheme } from './frame';
import { refusalSentence, type RefusalSentences } from './refusals';
import type { SettingsPayload } from './settings';
import type { Panel } from './state';
import { confirmSaved, holdStored, quickFieldsAsStored, quickSavePayload, takeSaveTicket } from './stored_settings';

const QUICK_SAVE_REFUSED: RefusalSentences = {
  starting: 'msg.quickSaveFailedStarting',
  withReason: 'msg.quickSaveFailed',
  plain: 'msg.quickSaveFailedPlain',
};

// Saves a quick toggle's change without waiting: the settings as stored with the toggles' own fields
// (stored_settings.ts). The backend's own theme event after a save carries no diagnostics box, so the
// panel's full theme follows once the save has answered. A page that has read no settings keeps the
// change to itself: saving its copy would put the defaults in place of every one of the user's.
//
// The user may press the next toggle before a save has answered, and each save carries every quick
// field as the page had them then. So a refusal says nothing by itself: once every quick save sent
// has answered, the newest one decides. Accepted, it carried any earlier refused change too, and the
// toggles already show what the backend holds. Refused, the toggles go back to what the backend
// last confirmed, and the conversation says so once, unless a later save of the whole working copy
// (Settings' Apply) was accepted meanwhile and carried the change.
export function saveQuickToggle(panel: Panel): void {
  const payload = quickSavePayload(panel);
  if (!payload) {
    sendOverlayTheme(panel);
    return;
  }
  const saves = panel.state.saves;
  const ticket = takeSaveTicket(panel);
  holdStored(panel, payload);
  saves.quickOut += 1;
  saves.newestQuick = ticket;
  saves.newestQuickRefusal = null;
  let saving: Promise<unknown>;
  try {
    saving = panel.backend.invoke('save_settings', { payload });
  } catch (error) {
    saving = Promise.reject(error);
  }
  saving.then(
    () => quickSaveAnswered(panel, ticket, { accepted: payload }),
    (error: unknown) => quickSaveAnswered(panel, ticket, { refused: error }),
  );
}

type QuickSaveAnswer = { accepted: SettingsPayload } | { refused: unknown };

function quickSaveAnswered(panel: Panel, ticket: number, answer: QuickSaveAnswer): void {
  const saves = panel.state.saves;
  if ('accepted' in answer) confirmSaved(panel, answer.accepted, ticket);
  else if (ticket === saves.newestQuick) saves.newestQuickRefusal = { error: answer.refused };
  saves.quickOut -= 1;
  if (saves.quickOut === 0 && saves.newestQuickRefusal) {
    const { error } = saves.newestQuickRefusal;
    saves.newestQuickRefusal = null;
    // A later save of the whole working copy (Settings' Apply), already accepted, carried the change.
    if (saves.confirmedTicket < saves.newestQuick) backToConfirmed(panel, error);
  }
  sendOverlayTheme(panel);
}

// The toggles, the caption sent with them and the copy the next quick save builds on, as the backend
// last confirmed them.
function backToConfirmed(panel: Panel, error: unknown): void {
  const s = panel.state;
  const confirmed = s.saves.confirmed;
  if (!confirmed) return;
  holdStored(panel, confirmed);
  s.settings.value = quickFieldsAsStored(panel, confirmed);
  s.muted.value = !confirmed.tts_enabled;
  panel.hooks?.quickSaveRefused?.();
  addChat(panel, 'error', refusalSentence(error, QUICK_SAVE_REFUSED));
}
