import { clearTaskAndSteps } from '../conversation';
import { addChat, cancel, updateChat } from '../frame';
import { lookupText } from '../i18n';
import type { ChatRole, Panel } from '../state';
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

// A chat line for each of the session's turns.
export function addSessionChat(panel: Panel, session: Session, storedId: string | null, pictures: Map<number, string> | null): void {
  const turns = Array.isArray(session.conversation) ? session.conversation : [];
  turns.forEach((turn, index) => {
    const line = chatLineOf(turn);
    const id = addChat(panel, line.role, line.text);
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
