import { DOCK_KEY, type DockSide } from './chrome_state';
import type { Panel } from './state';
import { removeKey, writeKey } from './stored_keys';

// The window-level side of docking: placing the panel on a side, refilling the partner window and
// remembering the dock. Icon mode and the target picker build on these; the user's dock and undock
// (docking.ts) build on all three.

interface DockReply {
  panel?: { width?: number };
}

// Docks to a side; true when the backend placed the panel, false when it found no monitor.
// A rejection restores the side and is passed on.
export async function dockTo(panel: Panel, side: DockSide, width: number | null): Promise<boolean> {
  const c = panel.chrome;
  const previous = c.dockSide.value;
  c.dockSide.value = side;
  let reply: DockReply | null;
  try {
    reply = await panel.backend.invoke<DockReply | null>('dock_panel', { side, width });
  } catch (error) {
    c.dockSide.value = previous;
    throw error;
  }
  if (!reply) {
    c.dockSide.value = previous;
    return false;
  }
  if (typeof reply.panel?.width === 'number') c.dockedWidth.value = reply.panel.width;
  return true;
}

export function storeDockRecord(panel: Panel): void {
  const c = panel.chrome;
  if (c.dockSide.value) {
    writeKey(panel, DOCK_KEY, JSON.stringify({ side: c.dockSide.value, width: c.dockedWidth.value, floating: c.floatingBeforeDock.value }));
  } else {
    removeKey(panel, DOCK_KEY);
  }
}

// The partner window is placed again once per animation frame, however many resizes arrive.
export function refillPartner(panel: Panel): void {
  const c = panel.chrome;
  if (!c.dockSide.value || c.dockPartner.value === null || c.refillPending) return;
  c.refillPending = true;
  const frame = globalThis.requestAnimationFrame ?? ((fn: () => void) => setTimeout(fn, 16));
  frame(() => {
    c.refillPending = false;
    if (!c.dockSide.value || c.dockPartner.value === null) return;
    panel.backend.invoke('dock_fill', { hwnd: c.dockPartner.value, side: c.dockSide.value }).catch(() => {});
  });
}
