import { showReplyStep } from './conversation';
import { addChat, fireAndForget, invokeWhenReady } from './frame';
import { lookupText } from './i18n';
import { addSessionChat, adoptSession } from './sessions/rebuild';
import type { Session } from './sessions/sessions_state';
import type { Panel } from './state';
import type { StepResponse } from './types';

// What `current_guidance` answers: what the backend holds while the program runs on.
export interface CurrentGuidance {
  session: Session | null;
  // The reply that put the step on show, while that step still is.
  step: StepResponse | null;
  // The pointer was taken away since that step was shown.
  pointer_hidden: boolean;
  // The overlay shows a drawing now.
  drawing: boolean;
}

// A panel page that starts while the program runs on (the web process it shares with the overlay
// ended, or the page was loaded again) takes up what the backend still holds: the session's
// conversation, and the plan and the step on show, so that Next, Wrong and the hotkeys go on from
// there. With no step to take up, a drawing still on the overlay is cleared: no pointer stays on
// the screen that the panel knows nothing of. On a first start the backend holds nothing, and
// nothing happens.
export async function takeUpGuidance(panel: Panel): Promise<void> {
  const s = panel.state;
  const generation = s.generation;
  let found: CurrentGuidance | null = null;
  let failure: string | null = null;
  try {
    found = await invokeWhenReady<CurrentGuidance | null>(panel, 'current_guidance');
  } catch (error) {
    failure = String(error);
  }
  // The backend answers once the steps at work are on show; a request the user started meanwhile
  // is newer than what it answers.
  if (s.generation !== generation) return;
  if (failure !== null) {
    console.warn(`[startup] could not take up the guidance: ${failure}`);
    clearDrawing(panel);
    return;
  }
  if (found?.session) {
    const earlier = s.chat.value;
    s.chat.value = [];
    addSessionChat(panel, found.session, String(found.session.id ?? ''), null, found.step?.ok ? found.step : null);
    s.chat.value = [...s.chat.value, ...earlier];
    adoptSession(panel, found.session);
    s.lastTaskText.value = String(found.session.task_description ?? '');
  }
  const step = found?.step;
  if (step?.ok) {
    showReplyStep(panel, step, Number(step.step_index) || 0);
    s.pointerHidden.value = found?.pointer_hidden === true;
    addChat(panel, 'system', lookupText('msg.tookUp'));
  } else if (found?.drawing) {
    clearDrawing(panel);
  }
}

function clearDrawing(panel: Panel): void {
  fireAndForget(panel, 'clear_overlay');
  addChat(panel, 'system', lookupText('msg.restartCleared'));
}
