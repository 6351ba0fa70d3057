import { addChat, cancel } from '../frame';
import { lookupText } from '../i18n';
import type { Panel } from '../state';
import { rebuildChat } from './rebuild';
import type { Session, SessionListEntry } from './sessions_state';

export async function openSessionPicker(panel: Panel): Promise<void> {
  const p = panel.sessions;
  panel.hooks?.closeQuickMenu?.();
  p.pickerOpen.value = true;
  p.loading.value = true;
  try {
    const rows = await panel.backend.invoke<SessionListEntry[] | null>('list_sessions');
    const keep = await panel.backend.invoke<number | null>('session_keep_count');
    p.sessionRows.value = Array.isArray(rows) ? rows : [];
    if (typeof keep === 'number') p.keepCount.value = keep;
  } catch {
    p.sessionRows.value = [];
  } finally {
    p.loading.value = false;
  }
}

export function toggleSessionPicker(panel: Panel): void {
  if (panel.sessions.pickerOpen.value) panel.sessions.pickerOpen.value = false;
  else void openSessionPicker(panel);
}

export function toggleSelected(panel: Panel, id: string): void {
  const ids = panel.sessions.selectedIds.value;
  panel.sessions.selectedIds.value = ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

export async function exportSessionsHtml(panel: Panel): Promise<void> {
  const p = panel.sessions;
  if (p.exportingHtml.value) return;
  p.exportingHtml.value = true;
  try {
    const reply = await panel.backend.invoke<{ folder: string; count: number }>('export_sessions_html', { ids: p.selectedIds.value });
    p.pickerOpen.value = false;
    p.selectedIds.value = [];
    addChat(panel, 'system', lookupText('msg.exported', { n: reply?.count ?? 0, folder: reply?.folder ?? '' }));
  } catch (error) {
    addChat(panel, 'error', lookupText('msg.exportFailed', { error: String(error) }));
  } finally {
    p.exportingHtml.value = false;
  }
}

interface OpenedFile {
  session: Session;
  pictures: Array<{ turn: number; jpeg_base64: string }>;
}

export async function openSessionFile(panel: Panel): Promise<void> {
  const p = panel.sessions;
  if (p.openingFile.value) return;
  p.openingFile.value = true;
  try {
    const reply = await panel.backend.invoke<OpenedFile | null>('open_session_file');
    if (!reply) return;
    p.pickerOpen.value = false;
    const pictures = new Map<number, string>();
    for (const picture of Array.isArray(reply.pictures) ? reply.pictures : []) {
      if (typeof picture?.jpeg_base64 === 'string') pictures.set(Number(picture.turn), picture.jpeg_base64);
    }
    rebuildChat(panel, reply.session, null, pictures);
    addChat(panel, 'system', lookupText(pictures.size > 0 ? 'msg.openedWithPics' : 'msg.openedNoPics'));
  } catch (error) {
    addChat(panel, 'error', String(error));
  } finally {
    p.openingFile.value = false;
  }
}

// How long a reopening waits for the backend before the chat says what it waits for.
export const REOPEN_WAIT_NOTE_MS = 800;

export async function reopenSession(panel: Panel, sessionId: string): Promise<void> {
  panel.sessions.pickerOpen.value = false;
  // The request at work holds the sessions for its model exchange, so the session it leaves is
  // cancelled first: otherwise the reopened one would come only after that request's answer.
  const running = panel.state.conversationState.value === 'thinking';
  if (running) cancel(panel);
  const note = running ? setTimeout(() => addChat(panel, 'system', lookupText('msg.reopenWaiting')), REOPEN_WAIT_NOTE_MS) : undefined;
  let session: Session | null;
  try {
    session = await panel.backend.invoke<Session | null>('load_session', { sessionId });
  } catch (error) {
    addChat(panel, 'error', lookupText('msg.reopenFailed', { error: String(error) }));
    return;
  } finally {
    clearTimeout(note);
  }
  if (!session) {
    addChat(panel, 'error', lookupText('msg.sessionGone'));
    return;
  }
  rebuildChat(panel, session, String(session.id), null);
  const withPictures = (session.conversation ?? []).some((turn) => !!turn.frame);
  addChat(panel, 'system', lookupText(withPictures ? 'msg.reopenedWithPics' : 'msg.reopenedNoPics'));
}
