import { DOCK_CHECK_MS, DOCK_KEY, PANEL_SIZE_KEY, SMALLEST_RESIZE, STORE_DELAY_MS, type DockSide } from './chrome_state';
import { dockTo, refillPartner, storeDockRecord } from './dock_window';
import { collapse, expand } from './icon_mode';
import type { Panel } from './state';
import { readKey, writeKey } from './stored_keys';
import { openPicker } from './target';
import type { PhysicalSize, PhysicalPosition } from './backend';
import type { RunChoices } from './run_choices';
import { bottomRightCorner, clampFloating, parseDockRecord, parseStoredSize, type DockRecord } from './window_geometry';

export async function dock(panel: Panel, side: DockSide): Promise<void> {
  const c = panel.chrome;
  c.quickMenuOpen.value = false;
  if (c.iconMode.value) await expand(panel);
  if (!c.dockSide.value) c.floatingBeforeDock.value = { ...c.floatingSize.value };
  try {
    if (!(await dockTo(panel, side, c.dockedWidth.value))) return;
  } catch (error) {
    console.warn('dock:', error);
    return;
  }
  storeDockRecord(panel);
  await openPicker(panel, 'dock');
}

export async function undock(panel: Panel, restore = true): Promise<void> {
  const c = panel.chrome;
  c.quickMenuOpen.value = false;
  const size = c.floatingBeforeDock.value ?? c.floatingSize.value;
  c.dockSide.value = null;
  c.dockPartner.value = null;
  c.dockedWidth.value = null;
  c.floatingBeforeDock.value = null;
  storeDockRecord(panel);
  if (!restore) return;
  const available = panel.backend.availableScreen();
  const floating = clampFloating(size, available);
  c.floatingSize.value = floating;
  writeKey(panel, PANEL_SIZE_KEY, JSON.stringify(floating));
  const corner = bottomRightCorner(floating, available);
  try {
    await panel.backend.window.setSize(floating.width, floating.height);
    await panel.backend.window.setPosition(corner.x, corner.y);
  } catch (error) {
    console.warn('undock:', error);
  }
}

// A docked panel the user moved off its edge floats again where it was dropped.
export function scheduleDockCheck(panel: Panel): void {
  const c = panel.chrome;
  if (c.dockCheckTimer !== null) clearTimeout(c.dockCheckTimer);
  c.dockCheckTimer = setTimeout(async () => {
    c.dockCheckTimer = null;
    const side = c.dockSide.value;
    if (!side) return;
    try {
      const intact = await panel.backend.invoke<boolean>('dock_is_intact', { side });
      if (intact === false && c.dockSide.value === side) await undock(panel, false);
    } catch {
      // An unanswered check leaves the dock as it is.
    }
  }, DOCK_CHECK_MS);
}

export function onMoved(panel: Panel, _position: PhysicalPosition): void {
  const c = panel.chrome;
  if (c.iconMode.value || !c.dockSide.value) return;
  scheduleDockCheck(panel);
}

export async function onResized(panel: Panel, size: PhysicalSize): Promise<void> {
  const c = panel.chrome;
  if (c.iconMode.value) return;
  const scale = (await panel.backend.window.scaleFactor().catch(() => 1)) || 1;
  if (c.iconMode.value) return;
  const logical = { width: size.width / scale, height: size.height / scale };
  if (logical.width < SMALLEST_RESIZE || logical.height < SMALLEST_RESIZE) return;
  if (c.dockSide.value) {
    c.dockedWidth.value = Math.round(size.width);
    if (c.dockStoreTimer !== null) clearTimeout(c.dockStoreTimer);
    c.dockStoreTimer = setTimeout(() => {
      c.dockStoreTimer = null;
      storeDockRecord(panel);
    }, STORE_DELAY_MS);
    refillPartner(panel);
    scheduleDockCheck(panel);
    return;
  }
  c.floatingSize.value = { width: Math.round(logical.width), height: Math.round(logical.height) };
  if (c.sizeStoreTimer !== null) clearTimeout(c.sizeStoreTimer);
  c.sizeStoreTimer = setTimeout(() => {
    c.sizeStoreTimer = null;
    writeKey(panel, PANEL_SIZE_KEY, JSON.stringify(c.floatingSize.value));
  }, STORE_DELAY_MS);
}

// Start-up: the remembered floating size, the remembered dock, then the window is shown. A page that
// starts again during the run (`again` holds the choices its predecessor reported) finds the window
// where the user left it: it stays there, at its size, docked or collapsed to the icon as it was.
export async function restoreWindow(panel: Panel, again: RunChoices | null = null): Promise<void> {
  const c = panel.chrome;
  const available = panel.backend.availableScreen();
  const stored = parseStoredSize(readKey(panel, PANEL_SIZE_KEY));
  if (stored) c.floatingSize.value = clampFloating(stored, available);
  const record = parseDockRecord(readKey(panel, DOCK_KEY));
  const w = panel.backend.window;
  if (again) {
    await restoreAgain(panel, again, record);
  } else {
    if (record) {
      c.floatingBeforeDock.value = record.floating;
      await dockTo(panel, record.side, record.width).catch(() => false);
    }
    if (!c.dockSide.value) {
      const size = c.floatingSize.value;
      const corner = bottomRightCorner(size, available);
      await w.setSize(size.width, size.height).catch(() => {});
      await w.setPosition(corner.x, corner.y).catch(() => {});
    }
  }
  await w.show().catch(() => {});
  w.onMoved((position) => onMoved(panel, position));
  w.onResized((size) => void onResized(panel, size));
}

async function restoreAgain(panel: Panel, again: RunChoices, record: DockRecord | null): Promise<void> {
  const c = panel.chrome;
  const w = panel.backend.window;
  if (record) {
    c.floatingBeforeDock.value = record.floating;
    if (again.icon_mode) {
      // A docked panel collapsed to its icon stays docked; expanding docks it again.
      c.dockSide.value = record.side;
      c.dockedWidth.value = record.width;
    } else {
      await dockTo(panel, record.side, record.width).catch(() => false);
    }
  }
  if (again.icon_mode) {
    // A pop-out open when the page ended had grown the window: the icon goes back to its place.
    await collapse(panel);
    const place = again.icon_place;
    if (place) await w.setPosition(place.x, place.y).catch(() => {});
    return;
  }
  if (c.dockSide.value) return;
  // The floating window stays as the user left it; its size is the floating size from now on.
  try {
    const scale = (await w.scaleFactor().catch(() => 1)) || 1;
    const size = await w.outerSize();
    const logical = { width: Math.round(size.width / scale), height: Math.round(size.height / scale) };
    if (logical.width >= SMALLEST_RESIZE && logical.height >= SMALLEST_RESIZE) c.floatingSize.value = logical;
  } catch {
    // The stored floating size stands.
  }
}
