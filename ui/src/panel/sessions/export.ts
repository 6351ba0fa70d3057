import { errorText } from '../frame';
import { catalogues, formatNumber, lookupText, type TextKey } from '../i18n';
import type { Panel } from '../state';
import type { ExportStatus } from './sessions_state';

export const PATH_COPIED_MS = 1800;

// The identities of the listed steps at the given places, and the places of the given steps in a
// list: a choice made on one list is carried to another by the steps themselves.
function stepIdsAt(status: ExportStatus | null, indices: readonly number[]): string[] {
  return (status?.detail ?? []).filter((row) => indices.includes(row.index)).map((row) => row.step_id);
}

function placesOf(status: ExportStatus | null, stepIds: readonly string[]): number[] {
  return (status?.detail ?? []).filter((row) => stepIds.includes(row.step_id)).map((row) => row.index);
}

// A dialog opens with nothing left out, except after a Save that has not gone through: its steps
// left out are still left out, wherever they now stand. Steps of another session (the record's
// identities change with it) are never among them, and with none of them listed nothing is owed.
export async function openExportDialog(panel: Panel): Promise<void> {
  const e = panel.sessions;
  panel.hooks?.closeQuickMenu?.();
  e.exportError.value = '';
  e.savedFolder.value = '';
  e.redactedSteps.value = [];
  try {
    const status = await panel.backend.invoke<ExportStatus>('export_status');
    e.exportStatus.value = status;
    e.exportTitle.value = String(status?.suggested_title ?? '');
    e.exportFolder.value = String(status?.destination ?? '');
    e.redactedSteps.value = placesOf(status, e.unsavedLeftOut ?? []);
    if (e.redactedSteps.value.length === 0) e.unsavedLeftOut = null;
  } catch (error) {
    e.exportStatus.value = null;
    e.exportError.value = String(error);
  }
  e.exportOpen.value = true;
}

// Closing the dialog cancels the choice made in it, unless a Save was asked for and has not gone
// through (Korivane was busy answering, say): then the steps left out are kept for the next time.
export function closeExportDialog(panel: Panel): void {
  const e = panel.sessions;
  if (e.unsavedLeftOut !== null && e.exportStatus.value) e.unsavedLeftOut = stepIdsAt(e.exportStatus.value, e.redactedSteps.value);
  e.exportOpen.value = false;
}

export async function browseExportFolder(panel: Panel): Promise<void> {
  try {
    const path = await panel.backend.invoke<string | null>('pick_export_folder');
    if (typeof path === 'string' && path !== '') panel.sessions.exportFolder.value = path;
  } catch (error) {
    panel.sessions.exportError.value = String(error);
  }
}

export function toggleRedacted(panel: Panel, index: number): void {
  const steps = panel.sessions.redactedSteps.value;
  panel.sessions.redactedSteps.value = steps.includes(index) ? steps.filter((i) => i !== index) : [...steps, index];
}

// The backend's refusal when the recorded steps are no longer the ones listed.
export const STEPS_CHANGED = 'export_steps_changed';

// Lists the steps again after they changed under the dialog. The steps left out stay left out,
// found by their identity at their new places; steps no longer recorded drop out of the choice.
async function relistSteps(panel: Panel): Promise<void> {
  const e = panel.sessions;
  const leftOut = stepIdsAt(e.exportStatus.value, e.redactedSteps.value);
  try {
    const status = await panel.backend.invoke<ExportStatus>('export_status');
    e.exportStatus.value = status;
    e.redactedSteps.value = placesOf(status, leftOut);
  } catch (error) {
    e.exportStatus.value = null;
    e.exportError.value = String(error);
  }
}

export async function saveExport(panel: Panel): Promise<void> {
  const e = panel.sessions;
  if (e.exporting.value) return;
  e.exporting.value = true;
  e.exportError.value = '';
  e.savedFolder.value = '';
  e.unsavedLeftOut = stepIdsAt(e.exportStatus.value, e.redactedSteps.value);
  try {
    const folder = await panel.backend.invoke<string>('export_session', {
      destination: e.exportFolder.value === '' ? null : e.exportFolder.value,
      title: e.exportTitle.value,
      slug: null,
      cropToApp: e.cropToApp.value,
      saveClean: e.saveClean.value,
      drawPointer: e.drawPointer.value,
      drawCaption: e.drawCaption.value,
      redactedSteps: e.redactedSteps.value,
      // The steps the indices above count in: the backend refuses when they are no longer recorded
      // as listed, so that no other step is left out in place of the chosen one.
      listedSteps: (e.exportStatus.value?.detail ?? []).map((row) => row.step_id),
    });
    e.savedFolder.value = String(folder ?? '');
    e.unsavedLeftOut = null;
  } catch (error) {
    e.exportError.value = String(error);
    if (String(error) === STEPS_CHANGED) await relistSteps(panel);
  } finally {
    e.exporting.value = false;
  }
}

// Shows the readable summary selected in the written folder, or the folder itself when the file
// manager cannot select the file.
export async function openSavedFolder(panel: Panel): Promise<void> {
  const folder = panel.sessions.savedFolder.value;
  try {
    await panel.backend.revealItemInDir(`${folder}/session.md`);
  } catch {
    try {
      await panel.backend.revealItemInDir(folder);
    } catch (error) {
      panel.sessions.exportError.value = lookupText('exp.openFolderFailed', { error: String(error) });
    }
  }
}

export async function copySavedPath(panel: Panel): Promise<void> {
  const e = panel.sessions;
  try {
    await panel.backend.invoke('copy_text', { text: e.savedFolder.value });
  } catch (error) {
    e.exportError.value = lookupText('exp.copyPathFailed', { error: String(error) });
    return;
  }
  e.pathCopied.value = true;
  if (e.copiedTimer !== null) clearTimeout(e.copiedTimer);
  e.copiedTimer = setTimeout(() => {
    e.pathCopied.value = false;
    e.copiedTimer = null;
  }, PATH_COPIED_MS);
}

// "3 steps across 2 exchanges, 3 with a screenshot · Gimp"
export function exportSummary(status: ExportStatus): string {
  const count = (n: number, one: TextKey, many: TextKey) => lookupText(n === 1 ? one : many, { n: formatNumber(n) });
  const summary = lookupText('exp.summary', {
    steps: count(status.steps, 'exp.stepOne', 'exp.stepMany'),
    exchanges: count(status.turns, 'exp.exchangeOne', 'exp.exchangeMany'),
    frames: formatNumber(status.frames),
  });
  return status.app ? `${summary} · ${status.app}` : summary;
}

// The backend names where a step's pointer went and what started its turn by fixed words; the
// dialog shows them in the interface language (an unknown word as it came).
const STEP_TAG_KEYS: Record<string, TextKey> = {
  hit: 'exp.pointerHit',
  hint: 'exp.pointerHint',
  miss: 'exp.pointerMiss',
  'off-screen': 'exp.pointerOffScreen',
  corrected: 'exp.pointerCorrected',
  task: 'exp.kindTask',
  followup: 'exp.kindFollowup',
  reply: 'exp.kindReply',
  correction: 'exp.kindCorrection',
  next: 'exp.kindNext',
  autopilot: 'exp.kindAutopilot',
};

export function stepTag(word: string): string {
  return Object.hasOwn(STEP_TAG_KEYS, word) ? lookupText(STEP_TAG_KEYS[word]) : word;
}

// The fixed sentences of the export commands, whose English texts are the catalogue's, shown in
// the interface language; a code through the error texts, and anything else (a file-system error,
// say) as it came.
const EXPORT_SENTENCES: readonly TextKey[] = ['exp.thinWarning', 'exp.nothingSelected', 'exp.nothingToExport'];

export function exportMessage(text: string): string {
  const sentence = EXPORT_SENTENCES.find((key) => catalogues.en[key] === text);
  return sentence ? lookupText(sentence) : errorText(text, 'err.exportDisabled');
}
