import { invoke, transformCallback, unregisterCallback } from './ipc';

// The shell's self-updater. It reads the update manifests and checks the package's signature itself;
// the page only asks whether an update is offered and starts its download and install.

export interface UpdateOffer {
  // The shell's handle of this offer; the install names it.
  rid?: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number | null } }
  | { event: 'Finished'; data?: unknown };

// Null when no newer version is offered; rejects with the error text when no manifest could be read.
export async function check(): Promise<UpdateOffer | null> {
  const reply = await invoke<UpdateOffer | null>('plugin:updater|check');
  return reply && typeof reply.version === 'string' ? reply : null;
}

// Downloads, verifies and installs an offered update. Progress arrives through the callback; the
// promise settles once the package is in place (or with the reason it is not).
export async function downloadAndInstall(offer: UpdateOffer, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const callback = transformCallback<DownloadEvent>(onEvent);
  try {
    await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent: callback });
  } finally {
    unregisterCallback(callback);
  }
}
