import { friendlyAppName } from '../frame';
import { lookupText } from '../i18n';
import type { Panel } from '../state';

interface BlenderAddonStatus {
  available?: boolean;
  needs_action?: boolean;
  target_version?: string | null;
  target_installed_version?: string | null;
}

interface BlenderAddonInstallResult {
  installed?: unknown[];
  errors?: unknown[];
  needs_enable?: boolean;
}

const targetHwnd = (panel: Panel) => panel.state.targetInfo.value?.hwnd ?? 0;

function targetIsBlender(panel: Panel): boolean {
  const target = panel.state.targetInfo.value;
  return !!target && friendlyAppName(String(target.exe_name ?? '')).toLowerCase() === 'blender';
}

// Whether the Blender window that is the target should be offered the bridge add-on. A banner that
// is installing, or shows the result of an install, is left alone until it is dismissed.
export async function checkBlenderAddon(panel: Panel): Promise<void> {
  const a = panel.addon;
  const busy = () => a.state.value === 'installing' || a.state.value === 'done';
  if (busy()) return;
  if (!targetIsBlender(panel)) {
    if (a.state.value === 'offer') a.state.value = 'hidden';
    return;
  }
  let status: BlenderAddonStatus | null;
  try {
    status = await panel.backend.invoke<BlenderAddonStatus | null>('blender_addon_status', { hwnd: targetHwnd(panel) });
  } catch {
    if (!busy()) a.state.value = 'hidden';
    return;
  }
  if (busy()) return;
  const version = typeof status?.target_version === 'string' ? status.target_version : null;
  if (!status?.available || !status.needs_action || (version !== null && a.dismissed.has(version))) {
    a.state.value = 'hidden';
    return;
  }
  const installed = status.target_installed_version !== null && status.target_installed_version !== undefined;
  a.wording.value = () => {
    const ver = version !== null ? lookupText('addon.verSuffix', { version }) : '';
    return lookupText(installed ? 'addon.update' : 'addon.install', { ver });
  };
  a.offeredVersion = version;
  a.state.value = 'offer';
}

export function dismissBlenderAddon(panel: Panel): void {
  const a = panel.addon;
  if (a.state.value === 'offer' && a.offeredVersion !== null) a.dismissed.add(a.offeredVersion);
  a.state.value = 'hidden';
}

export async function installBlenderAddon(panel: Panel): Promise<void> {
  const a = panel.addon;
  a.state.value = 'installing';
  try {
    const result = await panel.backend.invoke<BlenderAddonInstallResult | null>('install_blender_addon', {
      hwnd: targetHwnd(panel),
    });
    const installed = Array.isArray(result?.installed) ? result.installed : [];
    if (installed.length === 0) {
      const first = Array.isArray(result?.errors) ? result.errors[0] : undefined;
      a.wording.value = () => lookupText('addon.failed', { reason: first === undefined ? lookupText('addon.noBlender') : String(first) });
    } else {
      const key = result?.needs_enable ? 'addon.needsEnable' : 'addon.updated';
      a.wording.value = () => lookupText(key);
    }
  } catch (error) {
    a.wording.value = () => lookupText('addon.failed', { reason: String(error) });
  }
  a.state.value = 'done';
}
