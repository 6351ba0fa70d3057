import type { DownloadEvent } from '../backend';
import { fireAndForget } from '../frame';
import type { Panel } from '../state';

export const BACKGROUND_CHECK_DELAY_MS = 5000;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Asks the shell's updater for a newer version. A background check stays silent; a manual one says
// what it found.
export async function checkForUpdate(panel: Panel, manual: boolean): Promise<void> {
  const a = panel.about;
  if (a.isPackaged.value || a.isDevBuild.value) return;
  if (a.updateStatus.value === 'checking' || a.updateStatus.value === 'downloading') return;
  a.updateStatus.value = 'checking';
  if (manual) a.updateMessage.value = '';
  try {
    const offer = await panel.backend.updater.check();
    if (offer) {
      a.availableUpdate.value = offer;
      a.updateMessage.value = '';
    } else if (manual) {
      a.availableUpdate.value = null;
      a.updateMessage.value = 'latest';
    }
  } catch (error) {
    if (manual) a.updateMessage.value = 'checkFailed';
    fireAndForget(panel, 'log_update', { line: `${manual ? 'manual' : 'background'} check failed: ${errorText(error)}` });
  } finally {
    if (a.updateStatus.value === 'checking') a.updateStatus.value = 'idle';
  }
}

export function scheduleBackgroundCheck(panel: Panel): void {
  const a = panel.about;
  if (a.isPackaged.value || a.isDevBuild.value || a.checkTimer !== null) return;
  a.checkTimer = setTimeout(() => void checkForUpdate(panel, false), BACKGROUND_CHECK_DELAY_MS);
}

// "Install & restart": downloads and installs through the shell, then lets the backend end the
// process so that the new program can start in its place.
export async function installUpdate(panel: Panel): Promise<void> {
  const a = panel.about;
  const offer = a.availableUpdate.value;
  if (!offer || a.updateStatus.value === 'downloading') return;
  a.updateStatus.value = 'downloading';
  a.downloadPercent.value = 0;
  let total = 0;
  let received = 0;
  const onEvent = (event: DownloadEvent) => {
    if (event.event === 'Started') {
      total = Number(event.data?.contentLength) || 0;
    } else if (event.event === 'Progress') {
      received += Number(event.data?.chunkLength) || 0;
      if (total > 0) a.downloadPercent.value = Math.round((received / total) * 100);
    } else if (event.event === 'Finished') {
      a.updateStatus.value = 'done';
    }
  };
  try {
    await panel.backend.updater.downloadAndInstall(offer, onEvent);
  } catch (error) {
    a.updateStatus.value = 'idle';
    a.updateMessage.value = 'installFailed';
    fireAndForget(panel, 'log_update', { line: `install of v${offer.version || '?'} failed: ${errorText(error)}` });
    return;
  }
  fireAndForget(panel, 'exit_for_update');
}

export function openAbout(panel: Panel, tab: 'about' | 'usage' = 'about'): void {
  const a = panel.about;
  a.tab.value = tab;
  if (tab === 'usage') void loadUsage(panel);
  if (!a.dialogOpen.value) a.updateMessage.value = '';
  a.dialogOpen.value = true;
}

export function selectUsageTab(panel: Panel): void {
  panel.about.tab.value = 'usage';
  void loadUsage(panel);
}

export async function loadUsage(panel: Panel): Promise<void> {
  const a = panel.about;
  try {
    const report = await panel.backend.invoke<{ rows?: unknown } | null>('get_usage');
    a.usageRows.value = Array.isArray(report?.rows) ? (report.rows as typeof a.usageRows.value) : [];
  } catch {
    a.usageRows.value = [];
  }
  a.usageLoaded.value = true;
}

export async function resetUsage(panel: Panel): Promise<void> {
  await panel.backend.invoke('reset_usage').catch(() => {});
  await loadUsage(panel);
}
