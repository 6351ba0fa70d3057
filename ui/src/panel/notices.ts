import { visibleHeldKeyBanner } from './hotkeys';
import type { Panel } from './state';

// The notices the panel shows beside the step: the step box's (the screen changed, the target is
// hidden, a key held by another program, the pointer unavailable), the message of a request that
// just failed, and the offers below the conversation (no window to guide, the pinned window gone, the
// Blender add-on). Each component asks here whether it shows, and the crowded panel folds them all
// into one line that counts them (fit.ts), so the count and what shows never disagree.

export type NoticeKind = 'stale' | 'heldKey' | 'occluded' | 'miss' | 'failure' | 'noTarget' | 'pinGone' | 'addon';

export type MissNoteKey = 'status.behindPanel' | 'status.targetGone' | 'status.noPointer';

// The step box shows while there is an instruction in a state that has a step (or one streaming in).
export function stepBoxShown(panel: Panel): boolean {
  const s = panel.state;
  const conversation = s.conversationState.value;
  return s.instruction.value !== '' && (conversation === 'guiding' || conversation === 'needs_input' || conversation === 'thinking');
}

// Why the pointer is missing from a step that names a target, when it is.
export function missNoteKey(panel: Panel): MissNoteKey | null {
  const s = panel.state;
  if (s.conversationState.value !== 'guiding') return null;
  const step = s.steps.value[s.stepIndex.value];
  if (!step?.target_text || s.located.value || s.occluded.value || s.candidateCount.value >= 2) return null;
  if (s.behindPanel.value) return 'status.behindPanel';
  if (s.locateTrace.value?.final_decision?.kind === 'gone') return 'status.targetGone';
  return 'status.noPointer';
}

// The conversation's last line when it tells of the request that just failed (-1 when none): it stays
// in sight while the rest of the conversation gives way.
export function failureLineId(panel: Panel): number {
  const s = panel.state;
  if (!s.failed.value || s.conversationState.value === 'thinking') return -1;
  const chat = s.chat.value;
  const last = chat[chat.length - 1];
  return last && (last.role === 'error' || (last.role === 'system' && last.text.startsWith('⚠️'))) ? last.id : -1;
}

export function noticeShown(panel: Panel, kind: NoticeKind): boolean {
  const s = panel.state;
  const conversation = s.conversationState.value;
  switch (kind) {
    case 'stale':
      return stepBoxShown(panel) && s.stale.value && conversation !== 'thinking';
    case 'heldKey':
      return stepBoxShown(panel) && visibleHeldKeyBanner(panel) !== null;
    case 'occluded':
      return stepBoxShown(panel) && s.occluded.value && conversation === 'guiding';
    case 'miss':
      return stepBoxShown(panel) && missNoteKey(panel) !== null;
    case 'failure':
      return failureLineId(panel) !== -1;
    case 'noTarget':
      return s.noTargetRetry.value !== null;
    case 'pinGone':
      return panel.chrome.pinnedWindow.value !== null && !s.targetInfo.value;
    case 'addon':
      return panel.addon.state.value !== 'hidden';
  }
}

// In the order the panel shows them, top to bottom.
export const NOTICE_ORDER: readonly NoticeKind[] = ['stale', 'heldKey', 'occluded', 'miss', 'failure', 'noTarget', 'pinGone', 'addon'];

export function noticesOnShow(panel: Panel): NoticeKind[] {
  return NOTICE_ORDER.filter((kind) => noticeShown(panel, kind));
}
