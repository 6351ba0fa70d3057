import type { Signal } from '@preact/signals';
import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { moreButton } from '../chrome_state';
import { Modal, ModalHeader } from '../Modal';
import {
  browseExportFolder,
  closeExportDialog,
  copySavedPath,
  exportMessage,
  exportSummary,
  openSavedFolder,
  saveExport,
  stepTag,
  toggleRedacted,
} from './export';
import type { ExportStatus } from './sessions_state';
import './sessions.css';

function SavedBody() {
  const panel = usePanel();
  const e = panel.sessions;
  return (
    <div>
      {/* Where the keyboard goes once saved: on the news, where Enter closes nothing. */}
      <p tabIndex={-1} data-modal-start>
        {lookupText('exp.savedTo')}
        <br />
        <button type="button" class="inline-link saved-path" onClick={() => void openSavedFolder(panel)}>
          {e.savedFolder.value}
        </button>
      </p>
      <div class="links">
        <button type="button" class="secondary" title={lookupText('exp.openFolderTitle')} onClick={() => void openSavedFolder(panel)}>
          {lookupText('exp.openFolder')}
        </button>
        <button type="button" class="secondary" onClick={() => void copySavedPath(panel)}>
          {lookupText(e.pathCopied.value ? 'exp.copied' : 'exp.copyPath')}
        </button>
      </div>
      {/* A catalogue text written with code marks; it holds nothing from outside the page. */}
      <p class="hint-text" dangerouslySetInnerHTML={{ __html: lookupText('exp.folderLayout') }} />
      <p class="hint-text">{lookupText('exp.reviewBeforeSharing')}</p>
    </div>
  );
}

function Option({ flag, label, hint }: { flag: Signal<boolean>; label: string; hint: string }) {
  return (
    <label class="export-option">
      <input type="checkbox" checked={flag.value} onChange={(ev) => (flag.value = ev.currentTarget.checked)} />
      {label} <span class="dim">{hint}</span>
    </label>
  );
}

function ExportForm({ status }: { status: ExportStatus }) {
  const panel = usePanel();
  const e = panel.sessions;
  const redacted = e.redactedSteps.value;
  return (
    <form onSubmit={(ev) => (ev.preventDefault(), void saveExport(panel))}>
      <p>{exportSummary(status)}</p>
      {status.thin_warning && <p class="warn-text">{exportMessage(status.thin_warning)}</p>}
      <label class="field" for="export-title">
        {lookupText('exp.fieldTitle')}
      </label>
      {/* The keyboard starts here, where Enter saves, rather than on ✕. */}
      <input id="export-title" type="text" data-modal-start placeholder={lookupText('exp.titlePlaceholder')} value={e.exportTitle.value} onInput={(ev) => (e.exportTitle.value = ev.currentTarget.value)} />
      <label class="field" for="export-folder">
        {lookupText('exp.fieldFolder')}
      </label>
      <div class="folder-row">
        <input id="export-folder" type="text" spellcheck={false} value={e.exportFolder.value} onInput={(ev) => (e.exportFolder.value = ev.currentTarget.value)} />
        <button type="button" class="secondary" title={lookupText('exp.browseTitle')} onClick={() => void browseExportFolder(panel)}>
          {lookupText('exp.browse')}
        </button>
      </div>
      <div class="export-options">
        <Option flag={e.saveClean} label={lookupText('exp.optClean')} hint="— steps/" />
        <Option flag={e.drawPointer} label={lookupText('exp.optPointer')} hint="— steps-annotated/" />
        <Option flag={e.drawCaption} label={lookupText('exp.optCaption')} hint="— steps-annotated/" />
        <Option flag={e.cropToApp} label={lookupText('exp.optCrop')} hint={lookupText('exp.hintCropped')} />
      </div>
      {!e.saveClean.value && <p class="warn-text">{lookupText('exp.noCleanWarning')}</p>}
      <ol class="export-steps">
        {(status.detail ?? []).map((row) => {
          const dropped = redacted.includes(row.index);
          return (
            <li key={row.index} class={dropped ? 'dropped' : ''}>
              <span class="step-no">{row.index + 1}</span>
              <span class="step-text" title={row.instruction}>
                {row.instruction}
              </span>
              <span class={`tag${row.pointer === 'miss' ? ' tag-miss' : ''}`}>{stepTag(row.pointer)}</span>
              {!row.user_typed && <span class="tag">{stepTag(row.user_kind)}</span>}
              <button
                type="button"
                class="link-button"
                title={lookupText(dropped ? 'exp.restoreTitle' : 'exp.dropTitle')}
                onClick={() => toggleRedacted(panel, row.index)}
              >
                {lookupText(dropped ? 'exp.restore' : 'exp.drop')}
              </button>
            </li>
          );
        })}
      </ol>
      {/* While it saves, Save only says it is unavailable: a disabled button would drop the keyboard
          out of it, to ✕, where the next Enter closes the dialog. A second submit is ignored. */}
      <button type="submit" class="primary wide" aria-disabled={e.exporting.value ? 'true' : undefined}>
        {lookupText(e.exporting.value ? 'exp.saving' : 'exp.save')}
      </button>
    </form>
  );
}

// The dialog's entry closes with the quick menu as the dialog opens; its toggle takes the focus back.
export function ExportDialog() {
  const panel = usePanel();
  const e = panel.sessions;
  if (!e.exportOpen.value) return null;
  const close = () => closeExportDialog(panel);
  const status = e.exportStatus.value;
  let body = null;
  if (e.savedFolder.value !== '') body = <SavedBody />;
  else if (status?.empty) body = <p>{lookupText('exp.nothingYet')}</p>;
  else if (status) body = <ExportForm status={status} />;
  return (
    <Modal label={lookupText('exp.aria')} onClose={close} maxWidth={400} class="export-dialog" returnFocus={moreButton}>
      <ModalHeader title={lookupText('exp.title')} onClose={close} closeLabel={lookupText('common.close')} />
      {e.exportError.value !== '' && (
        <p class="line-error" role="alert" tabIndex={-1} data-modal-start>
          {exportMessage(e.exportError.value)}
        </p>
      )}
      {body}
    </Modal>
  );
}
