import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { exportSessionsHtml, openSessionFile, openSessionPicker, reopenSession, toggleSelected } from './picker';
import { PopOver } from '../PopOver';
import { sessionCheckName, sessionTitle, sessionWhen } from './row_text';
import './sessions.css';

// The recent-tasks list box above the action row. Opened from 🕘, it starts on its first row once
// the list is read, and hands the focus back to 🕘 when it closes.
export function SessionPicker() {
  const panel = usePanel();
  const p = panel.sessions;
  if (!p.pickerOpen.value) return null;
  const rows = p.sessionRows.value;
  const selected = p.selectedIds.value;
  const current = panel.state.sessionId.value;
  const loading = p.loading.value;
  const exportLabel = p.exportingHtml.value
    ? lookupText('exp.exporting')
    : selected.length > 0
      ? lookupText('exp.exportSelected', { n: selected.length })
      : lookupText('exp.exportAll', { n: rows.length });
  return (
    <PopOver
      class="session-picker"
      role="group"
      label={lookupText('sess.recent')}
      busy={loading}
      onClose={() => (p.pickerOpen.value = false)}
      returnFocus={() => document.querySelector<HTMLElement>('.history-button')}
    >
      <h2 class="picker-head">{lookupText('sess.recent')}</h2>
      <p class="hint-text">{lookupText('sess.keepNote', { n: p.keepCount.value })}</p>
      <div class="links">
        <button type="button" class="secondary" title={lookupText('exp.saveTitle')} disabled={p.exportingHtml.value || rows.length === 0} onClick={() => void exportSessionsHtml(panel)}>
          {exportLabel}
        </button>
        <button type="button" class="secondary" title={lookupText('exp.openTitle')} disabled={p.openingFile.value} onClick={() => void openSessionFile(panel)}>
          {p.openingFile.value ? lookupText('exp.opening') : lookupText('exp.openFile')}
        </button>
      </div>
      {loading ? (
        <p class="hint-text">{lookupText('sess.loading')}</p>
      ) : rows.length === 0 ? (
        <p class="hint-text">{lookupText('sess.empty')}</p>
      ) : (
        <ul class="session-rows">
          {rows.map((row, i) => {
            const isCurrent = row.id === current;
            return (
              <li key={row.id} class={isCurrent ? 'current' : ''}>
                <input
                  type="checkbox"
                  aria-label={sessionCheckName(row.task_description)}
                  checked={selected.includes(row.id)}
                  onChange={() => toggleSelected(panel, row.id)}
                />
                <button
                  type="button"
                  class="session-row"
                  data-pop-row=""
                  data-modal-start={i === 0 ? '' : undefined}
                  onClick={() => void reopenSession(panel, row.id)}
                >
                  <span class="session-title">{sessionTitle(row.task_description)}</span>
                  <span class="session-when">
                    {sessionWhen(row.last_active_at, row.turns)}
                    {isCurrent && <span class="tag tag-current">{lookupText('sess.open')}</span>}
                  </span>
                  {row.summary_text ? <span class="session-summary">{row.summary_text}</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </PopOver>
  );
}

export function HistoryButton() {
  const panel = usePanel();
  const open = panel.sessions.pickerOpen.value;
  const label = lookupText('panel.historyTitle');
  return (
    <button
      type="button"
      class={`secondary history-button${open ? ' active' : ''}`}
      title={label}
      aria-label={label}
      aria-expanded={open}
      onClick={() => {
        if (open) panel.sessions.pickerOpen.value = false;
        else void openSessionPicker(panel);
      }}
    >
      🕘
    </button>
  );
}
