import { useLayoutEffect, useRef } from 'preact/hooks';
import { usePanel } from './context';
import { lookupText } from './i18n';
import { failureLineId } from './notices';
import type { ChatEntry } from './state';
import { jpegSource } from './picture';
import { openLightbox } from './sessions/lightbox';

// Each thumbnail is named after the line it belongs to, so that a list of them (a screen reader's,
// the Tab order) tells which task, step or correction each one shows.
const THUMB_NAME_CHARS = 60;
function thumbName(lineText: string): string {
  const what = lineText.trim().replace(/\s+/g, ' ');
  if (!what) return lookupText('panel.thumbAlt');
  const short = [...what].length > THUMB_NAME_CHARS ? `${[...what].slice(0, THUMB_NAME_CHARS - 1).join('')}…` : what;
  return lookupText('panel.thumbAltOf', { what: short });
}

function ChatLine({ entry, showMeta, failure }: { entry: ChatEntry; showMeta: boolean; failure: boolean }) {
  const panel = usePanel();
  const thumb = jpegSource(entry.thumb?.jpegBase64);
  return (
    <div class={`chat-line chat-${entry.role}${failure ? ' chat-failure' : ''}`} data-role={entry.role}>
      {entry.role === 'ai' && <span class="role-mark" aria-hidden="true" />}
      <div class="chat-body">
        <p class="chat-text">{entry.text}</p>
        {entry.role === 'ai' && showMeta && entry.meta ? <p class="chat-meta">{entry.meta}</p> : null}
        {thumb ? (
          <button type="button" class="chat-thumb-button" title={lookupText('panel.clickFullShot')} onClick={() => void openLightbox(panel, entry)}>
            <img class="chat-thumb" src={thumb} alt={thumbName(entry.text)} />
          </button>
        ) : null}
      </div>
    </div>
  );
}

// The conversation so far; a streamed chunk never re-renders it (the step box holds the stream).
export function History() {
  const panel = usePanel();
  const { state } = panel;
  const listRef = useRef<HTMLDivElement>(null);
  const chat = state.chat.value;
  const thinking = state.conversationState.value === 'thinking';
  const showMeta = state.diagnosticsShown.value;
  // The message of the request that just failed stays in sight when the rest of the conversation
  // gives way for room (fit.ts).
  const failureId = failureLineId(panel);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [chat, thinking]);

  // The area shrinks when the step box or a menu grows above it; the newest line stays in sight.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => (list.scrollTop = list.scrollHeight));
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  // Focusable so that keyboard users can scroll a long conversation.
  return (
    <div class="history" role="log" aria-live="polite" tabIndex={0} ref={listRef}>
      {chat.map((entry) => (
        <ChatLine key={entry.id} entry={entry} showMeta={showMeta} failure={entry.id === failureId} />
      ))}
      {thinking && (
        <div class="chat-line chat-thinking">
          <span class="thinking-text">{lookupText('panel.thinking')}</span>
          <span class="dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
        </div>
      )}
    </div>
  );
}
