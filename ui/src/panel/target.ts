import type { PickerMode, WindowInfo } from './chrome_state';
import { storeDockRecord } from './dock_window';
import { addChat, fireAndForget, friendlyAppName } from './frame';
import { hideChipHint } from './hints';
import { lookupText } from './i18n';
import { closePopOut, expand, openPopOut } from './icon_mode';
import type { Panel } from './state';
import type { DisplayInfo } from './types';
import { cutTitle } from './window_geometry';

export const PIN_MARK = '📌';

export interface ChipView {
  label: string;
  tooltip: string;
  highlighted: boolean;
}

export function chipView(panel: Panel): ChipView {
  const c = panel.chrome;
  const target = panel.state.targetInfo.value;
  const pinned = c.pinnedWindow.value !== null;
  let label: string;
  if (c.sharedScreen.value) {
    const index = c.sharedScreenIndex.value;
    label = `🖥️ ${index === null ? lookupText('target.entireDesktop') : lookupText('target.screenN', { n: index + 1 })}`;
  } else if (target) {
    const name = friendlyAppName(String(target.exe_name ?? '')) || String(target.app_name ?? '');
    label = pinned ? `${name} ${PIN_MARK}` : name;
  } else if (pinned) {
    label = `${lookupText('target.pinnedGone')} ${PIN_MARK}`;
  } else {
    label = lookupText('target.autoDetect');
  }
  const tooltip = lookupText(
    c.sharedScreen.value ? 'target.chipFullScreen' : pinned ? 'target.chipPinned' : 'target.chipDefault',
  );
  return { label, tooltip, highlighted: pinned || c.sharedScreen.value };
}

export async function openPicker(panel: Panel, mode: PickerMode = 'target'): Promise<void> {
  const c = panel.chrome;
  c.pickerMode.value = mode;
  c.flashOnHover.value = true;
  hideChipHint(panel);
  let windows: unknown;
  let monitors: unknown;
  try {
    [windows, monitors] = await Promise.all([
      panel.backend.invoke('list_target_windows'),
      panel.backend.invoke('list_monitors'),
    ]);
  } catch (error) {
    console.warn('the target picker could not list windows:', error);
    return;
  }
  c.windowList.value = Array.isArray(windows) ? (windows as WindowInfo[]) : [];
  c.monitorList.value = Array.isArray(monitors) ? (monitors as DisplayInfo[]) : [];
  if (c.iconMode.value && mode === 'target') {
    await openPopOut(panel, 'targets');
    return;
  }
  if (c.iconMode.value) await expand(panel);
  c.pickerOpen.value = true;
}

export function closePicker(panel: Panel): void {
  panel.chrome.pickerOpen.value = false;
  panel.chrome.pickerMode.value = 'target';
}

async function leavePicker(panel: Panel): Promise<void> {
  const c = panel.chrome;
  c.flashOnHover.value = false;
  closePicker(panel);
  if (c.iconSurface.value === 'targets') await closePopOut(panel);
}

export async function pickWindow(panel: Panel, hwnd: number | null): Promise<void> {
  const c = panel.chrome;
  await leavePicker(panel);
  c.sharedScreen.value = false;
  if (hwnd === null) {
    fireAndForget(panel, 'unpin_target_window');
    c.pinnedWindow.value = null;
    panel.state.pinned.value = false;
    return;
  }
  c.pinnedWindow.value = hwnd;
  panel.state.pinned.value = true;
  panel.backend
    .invoke<boolean>('pin_target_window', { hwnd })
    .then((restored) => {
      if (restored === false) addChat(panel, 'system', lookupText('msg.minimizedNoRestore'));
    })
    .catch((error) => console.warn('pin_target_window:', error));
  if (c.dockSide.value) {
    c.dockPartner.value = hwnd;
    storeDockRecord(panel);
    if (!c.iconMode.value) {
      panel.backend
        .invoke('dock_fill', { hwnd, side: c.dockSide.value })
        .catch((error) => console.warn('dock_fill:', error));
    }
  }
}

// Resolves once the backend has taken the pin (or refused it), so that a request repeated right
// after it looks at the pinned screen.
export async function pinScreen(panel: Panel, monitorIndex: number | null): Promise<void> {
  const c = panel.chrome;
  await leavePicker(panel);
  c.pinnedWindow.value = null;
  panel.state.pinned.value = false;
  c.sharedScreen.value = true;
  c.sharedScreenIndex.value = monitorIndex;
  await panel.backend.invoke('pin_full_screen_target', { monitorIndex }).catch(() => {});
}

// A pick in dock mode: the window fills the rest of the screen and becomes the target.
export async function fillWith(panel: Panel, hwnd: number): Promise<void> {
  const c = panel.chrome;
  closePicker(panel);
  const side = c.dockSide.value;
  if (!side) return;
  c.dockPartner.value = hwnd;
  storeDockRecord(panel);
  panel.backend.invoke('dock_fill', { hwnd, side }).catch((error) => console.warn('dock_fill:', error));
  await pickWindow(panel, hwnd);
}

export function flashMonitor(panel: Panel, monitorIndex: number | null): void {
  if (monitorIndex !== null && !panel.chrome.flashOnHover.value) return;
  fireAndForget(panel, 'flash_monitor', { monitorIndex });
}

export interface PickerRow {
  key: string;
  name: string;
  lines: string[];
  checked: boolean;
  choose(): void;
  hoverMonitor?: number;
}

export function windowRowName(info: WindowInfo): string {
  return cutTitle(String(info.title || info.display_name || ''));
}

// The picker's rows top to bottom (the heading stands apart).
export function pickerRows(panel: Panel, iconTargets = false): PickerRow[] {
  const c = panel.chrome;
  const dockMode = c.pickerMode.value === 'dock';
  const rows: PickerRow[] = [];
  if (!dockMode) {
    rows.push({
      key: 'auto',
      name: lookupText('target.autoDetect'),
      lines: [lookupText('target.autoDetectSub')],
      checked: c.pinnedWindow.value === null && !c.sharedScreen.value,
      choose: () => void pickWindow(panel, null),
    });
  }
  for (const info of c.windowList.value) {
    const name = windowRowName(info);
    const lines: string[] = [];
    if (info.display_name && info.display_name !== name) lines.push(info.display_name);
    if (info.minimized) lines.push(lookupText('target.minimized'));
    rows.push({
      key: `w${info.hwnd}`,
      name,
      lines,
      checked: info.hwnd === (dockMode ? c.dockPartner.value : c.pinnedWindow.value),
      choose: () => void (dockMode ? fillWith(panel, info.hwnd) : pickWindow(panel, info.hwnd)),
    });
  }
  if (dockMode || iconTargets) return rows;
  const monitors = c.monitorList.value;
  if (monitors.length > 1) {
    for (const m of [...monitors].sort((a, b) => a.display_number - b.display_number)) {
      let name = `🖥️ ${lookupText('target.screenN', { n: m.display_number })}`;
      if (m.name) name += ` · ${m.name}`;
      if (m.primary) name += ` ${lookupText('target.primary')}`;
      rows.push({
        key: `m${m.index}`,
        name,
        lines: [`${m.width}×${m.height} ${lookupText('target.thisScreenOnly')}`],
        checked: c.sharedScreen.value && c.sharedScreenIndex.value === m.index,
        choose: () => void pinScreen(panel, m.index),
        hoverMonitor: m.index,
      });
    }
  } else {
    rows.push({
      key: 'desktop',
      name: `🖥️ ${lookupText('target.entireDesktop')}`,
      lines: [lookupText('target.entireDesktopSub')],
      checked: c.sharedScreen.value,
      choose: () => void pinScreen(panel, null),
    });
  }
  return rows;
}
