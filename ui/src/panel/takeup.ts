import { showLateFailure, showReplyStep } from './conversation';
import { addChat, fireAndForget, invokeWhenReady, isCurrent, nextGeneration, startTimer, stopTimer } from './frame';
import { lookupText } from './i18n';
import { addSessionChat, adoptSession } from './sessions/rebuild';
import type { Session } from './sessions/sessions_state';
import type { Panel } from './state';
import type { StepResponse } from './types';

// A step command the backend is still at work on ("guide", "next", "correction" or "retry").
export interface StepWork {
  kind: string;
  task?: string | null;
  is_reply?: boolean;
  advance?: string | null;
  reason?: string | null;
  step_index?: number | null;
}

// What `current_guidance` answers: what the backend holds while the program runs on.
export interface CurrentGuidance {
  session: Session | null;
  // The reply that put the step on show, while that step still is.
  step: StepResponse | null;
  // The pointer was taken away since that step was shown.
  pointer_hidden: boolean;
  // The overlay shows a drawing now.
  drawing: boolean;
  // The step command still at work, when one is.
  at_work?: StepWork | null;
  // The last step command's failure, until another one starts or the user cancels.
  failure?: { work: StepWork; error: string; no_target: boolean } | null;
}

// A panel page that starts while the program runs on (the web process it shares with the overlay
// ended, or the page was loaded again) takes up what the backend still holds: the session's
// conversation, and the plan and the step on show, so that Next, Wrong and the hotkeys go on from
// there. A request still at work shows as one ("thinking", with Cancel) until it answers, and its
// answer or its failure is then taken up as the page would have shown it. With no step to take up,
// a drawing still on the overlay is cleared: no pointer stays on the screen that the panel knows
// nothing of. On a first start the backend holds nothing, and nothing happens.
//
// `generation` is the request generation when the page started: whatever the user did since (New
// task, a task sent, Cancel) moved it on and is newer than anything the backend holds, which is then
// left alone. What the take-up adds to the conversation waits for `settingsRead`, so that it is
// written in the user's language.
export async function takeUpGuidance(panel: Panel, generation: number, settingsRead: Promise<unknown> = Promise.resolve()): Promise<void> {
  const s = panel.state;
  let found = await askBackend(panel, false);
  if (s.generation !== generation) return;
  if (found !== 'failed' && found?.at_work) {
    // The panel waits for the answer as it does for its own requests: "thinking", Cancel offered.
    s.stepKept.value = false;
    s.instruction.value = '';
    s.stepsSeen.value = 0;
    s.conversationState.value = 'thinking';
    startTimer(panel);
    const waiting = nextGeneration(panel);
    found = await askBackend(panel, true);
    if (!isCurrent(panel, waiting)) return;
    stopTimer(panel);
    s.instruction.value = '';
    s.stepsSeen.value = 0;
    s.conversationState.value = 'idle';
    generation = waiting;
  }
  await settingsRead.catch(() => {});
  if (s.generation !== generation) return;
  if (found === 'failed') {
    clearDrawing(panel);
    return;
  }
  apply(panel, found);
}

async function askBackend(panel: Panel, waitForWork: boolean): Promise<CurrentGuidance | null | 'failed'> {
  try {
    return await invokeWhenReady<CurrentGuidance | null>(panel, 'current_guidance', { waitForWork });
  } catch (error) {
    console.warn(`[startup] could not take up the guidance: ${String(error)}`);
    return 'failed';
  }
}

function apply(panel: Panel, found: CurrentGuidance | null): void {
  const s = panel.state;
  const step = found?.step?.ok ? found.step : null;
  const session = found?.session ?? null;
  // A session that never got an answer (a new task whose request failed) is no conversation yet:
  // the panel stays as it was before that task, as it does when the failure is heard at once.
  const conversation = session?.conversation;
  const turns = Array.isArray(conversation) ? conversation.length : 0;
  if (session && (turns > 0 || step)) {
    const earlier = s.chat.value;
    s.chat.value = [];
    addSessionChat(panel, session, String(session.id ?? ''), null, step);
    s.chat.value = [...s.chat.value, ...earlier];
    adoptSession(panel, session);
    s.lastTaskText.value = String(session.task_description ?? '');
  }
  if (step) {
    showReplyStep(panel, step, Number(step.step_index) || 0);
    s.pointerHidden.value = found?.pointer_hidden === true;
    addChat(panel, 'system', lookupText('msg.tookUp'));
  } else if (found?.drawing) {
    clearDrawing(panel);
  }
  const failure = found?.failure;
  // A request that failed over the step on show took its drawing away to capture the screen; the
  // step comes back on the screen as it does when the failure is heard at once.
  if (failure && step && !s.pointerHidden.value && !found?.drawing) fireAndForget(panel, 'restore_overlay');
  if (failure) {
    showLateFailure(panel, {
      kind: failure.work.kind,
      error: String(failure.error ?? ''),
      noTarget: failure.no_target === true,
      task: failure.work.kind === 'guide' ? (failure.work.task ?? null) : null,
      note: failure.work.kind === 'correction' ? (failure.work.task ?? null) : null,
      reason: failure.work.reason ?? null,
    });
  }
}

function clearDrawing(panel: Panel): void {
  fireAndForget(panel, 'clear_overlay');
  addChat(panel, 'system', lookupText('msg.restartCleared'));
}
