import { clearTaskAndSteps } from '../conversation';
import { addChat, cancel, updateChat } from '../frame';
import { lookupText } from '../i18n';
import type { ChatRole, Panel } from '../state';
import type { StepResponse } from '../types';
import type { Session, Turn } from './sessions_state';

const COMPLETED_PREFIX = '[User completed: "';
const SKIPPED_PREFIX = '[The user did not answer your question:';
const NOTE_MARK = 'User note: ';

function completionText(turn: Turn): string {
  if (turn.clicked) return lookupText('done.clicked', { what: turn.clicked });
  switch (turn.advanced_by) {
    case 'autopilot':
      return lookupText('done.autopilot');
    case 'already_done':
      return lookupText('done.alreadyDone');
    case 'next':
      return lookupText('done.pressedNext');
    default:
      return lookupText('done.completed');
  }
}

// The user's note of a correction, up to the first line break that starts a bracketed block.
export function correctionNote(content: string): string {
  const at = content.indexOf(NOTE_MARK);
  if (at < 0) return '';
  const note = content.slice(at + NOTE_MARK.length);
  const cut = note.search(/\r?\n\[/);
  return (cut < 0 ? note : note.slice(0, cut)).trim();
}

// The chat line a stored turn becomes.
export function chatLineOf(turn: Turn): { role: ChatRole; text: string } {
  const content = String(turn.content ?? '');
  if (content.startsWith(COMPLETED_PREFIX) && content.endsWith('"]')) return { role: 'completed', text: completionText(turn) };
  if (turn.role === 'user' && content.startsWith(SKIPPED_PREFIX)) return { role: 'system', text: lookupText('msg.skippedQuestion') };
  switch (turn.role) {
    case 'assistant':
      return { role: 'ai', text: content };
    case 'user':
      return { role: 'user', text: content };
    case 'correction': {
      const note = correctionNote(content);
      return { role: 'correction', text: `${lookupText('wrong.generic')} — ${note || lookupText('msg.reanalysing')}` };
    }
    default:
      return { role: 'system', text: content };
  }
}

// The instructions of a stored answer: the backend keeps a plan's steps one a line, and the panel
// shows each step on a line of its own, as it did while guiding.
export function answerSteps(content: string): string[] {
  const steps = content.split('\n').filter((line) => line.trim() !== '');
  return steps.length > 0 ? steps : [content];
}

// The chat lines a stored turn becomes: one per step for an answer, else the one line.
export function chatLinesOf(turn: Turn): Array<{ role: ChatRole; text: string }> {
  const line = chatLineOf(turn);
  if (line.role !== 'ai') return [line];
  return answerSteps(line.text).map((text) => ({ role: 'ai', text }));
}

// The turn holding the plan of the step on show: the last answer, when it holds that plan. The
// panel had shown that plan's steps up to the one on show, each when it came; the steps after it
// come with Next.
function turnOfShownPlan(turns: Turn[], shown: StepResponse | null): number {
  if (!shown || !Array.isArray(shown.steps) || shown.steps.length === 0) return -1;
  let last = -1;
  turns.forEach((turn, index) => {
    if (turn.role === 'assistant') last = index;
  });
  if (last < 0) return -1;
  const plan = shown.steps.map((step) => step.instruction ?? '').join('\n');
  return String(turns[last].content ?? '') === plan ? last : -1;
}

// The session's id, goal and route become the panel's.
export function adoptSession(panel: Panel, session: Session): void {
  const s = panel.state;
  s.sessionId.value = String(session.id ?? '');
  s.goal.value = String(session.task_description ?? '');
  s.planOutline.value = Array.isArray(session.plan_outline) ? session.plan_outline : [];
  s.planCompletedCount.value = Number(session.plan_completed_count) || 0;
}

// Makes a stored or opened session the current conversation. Pictures from a file come along in
// `pictures`; those of a stored session are fetched in the background and fill in as they come.
export function rebuildChat(panel: Panel, session: Session, storedId: string | null, pictures: Map<number, string> | null): void {
  const s = panel.state;
  cancel(panel);
  panel.hooks?.closeRouteView?.();
  s.pointerHidden.value = false;
  clearTaskAndSteps(panel);
  panel.hooks?.closeSuggestions?.();
  adoptSession(panel, session);
  s.chat.value = [];
  addSessionChat(panel, session, storedId, pictures);
}

// The chat lines of the session's turns; a turn's picture goes with its first line. `shown` is the
// reply of a step still on show (a panel page that starts again takes it up): its plan's steps stand
// up to that step.
export function addSessionChat(
  panel: Panel,
  session: Session,
  storedId: string | null,
  pictures: Map<number, string> | null,
  shown: StepResponse | null = null,
): void {
  const turns = Array.isArray(session.conversation) ? session.conversation : [];
  const shownPlan = turnOfShownPlan(turns, shown);
  turns.forEach((turn, index) => {
    let lines = chatLinesOf(turn);
    if (index === shownPlan) lines = lines.slice(0, (Number(shown?.step_index) || 0) + 1);
    const ids = lines.map((line) => addChat(panel, line.role, line.text));
    const id = ids[0];
    const picture = pictures?.get(index);
    if (picture) {
      updateChat(panel, id, { thumb: { jpegBase64: picture, requestId: null }, inlineFrame: picture });
    } else if (turn.frame && storedId) {
      const frame = turn.frame;
      panel.backend
        .invoke<string | null>('session_frame', { sessionId: storedId, frame, thumb: true })
        .then((thumb) => {
          if (thumb) updateChat(panel, id, { thumb: { jpegBase64: thumb, requestId: null }, storedFrame: { sessionId: storedId, frame } });
        })
        .catch(() => {});
    }
  });
}
