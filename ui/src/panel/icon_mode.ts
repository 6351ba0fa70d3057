import { ICON_SIZE, LONG_PRESS_MS, POP_OUT_SIZES, type IconSurface } from './chrome_state';
import { dockTo, refillPartner } from './dock_window';
import { fireAndForget } from './frame';
import { reportRunChoices } from './run_choices';
import type { Panel } from './state';
import { placePopOut } from './window_geometry';
import { createWindowDrag } from './window_drag';

// The panel collapsed to a 56 × 56 floating icon; a pop-out grows the window next to the icon.
// The mode and the pop-out are set before any window call, so the resize notifications that
// follow are ignored in icon mode.

const SIDE_EFFECTS_IGNORED = () => {};

// The window calls of collapse, expand, and opening and closing a pop-out run one after another
// in the order the page asked for them. Left to interleave at their awaits (a second icon hotkey
// press on a busy machine, a pop-out closing as the panel expands), the last size set could belong
// to an earlier request, and the window would stay at a size no mode has, such as a strip.
function inWindowOrder(panel: Panel, calls: () => Promise<void>): Promise<void> {
  const c = panel.chrome;
  const run = c.windowSizing.then(calls, calls);
  c.windowSizing = run.catch(SIDE_EFFECTS_IGNORED);
  return run;
}

export async function collapse(panel: Panel): Promise<void> {
  const c = panel.chrome;
  const w = panel.backend.window;
  // The icon's size takes its place in the window order before icon mode is switched on: switching
  // it on can open the hotkey hint's pop-out at once, and the hint's size must come after the icon's.
  const sized = inWindowOrder(panel, async () => {
    await w.setResizable(false).catch(SIDE_EFFECTS_IGNORED);
    fireAndForget(panel, 'set_panel_border', { enabled: false });
    try {
      await w.setSize(ICON_SIZE, ICON_SIZE);
    } catch (error) {
      console.warn('collapseToIcon:', error);
    }
  });
  c.collapseHintShown.value = false;
  c.iconSurface.value = null;
  c.iconAnchor = null;
  c.flipAcross.value = false;
  c.flipUp.value = false;
  c.iconMode.value = true;
  c.quickMenuOpen.value = false;
  c.menuPosition.value = null;
  await sized;
}

export async function expand(panel: Panel): Promise<void> {
  const c = panel.chrome;
  c.iconSurface.value = null;
  c.iconAnchor = null;
  c.flipAcross.value = false;
  c.flipUp.value = false;
  c.iconMode.value = false;
  // The icon that had the keyboard goes with icon mode: the task box takes it.
  panel.state.focusTaskBox.value += 1;
  const w = panel.backend.window;
  await inWindowOrder(panel, async () => {
    try {
      await w.setResizable(true);
      fireAndForget(panel, 'set_panel_border', { enabled: true });
      const side = c.dockSide.value;
      if (side) {
        await dockTo(panel, side, c.dockedWidth.value);
        refillPartner(panel);
      } else {
        await w.setSize(c.floatingSize.value.width, c.floatingSize.value.height);
      }
    } catch (error) {
      console.warn('expandToPanel:', error);
    }
  });
}

export function toggleIconMode(panel: Panel): Promise<void> {
  return panel.chrome.iconMode.value ? expand(panel) : collapse(panel);
}

async function monitorArea(panel: Panel, scale: number) {
  const monitor = await panel.backend.window.currentMonitor().catch(() => null);
  if (!monitor) {
    const available = panel.backend.availableScreen();
    return { x: 0, y: 0, width: available.width, height: available.height };
  }
  return {
    x: monitor.position.x / scale,
    y: monitor.position.y / scale,
    width: monitor.size.width / scale,
    height: monitor.size.height / scale,
  };
}

// Opens a pop-out next to the icon, growing the window towards the inside of the screen.
export async function openPopOut(panel: Panel, surface: IconSurface): Promise<void> {
  const c = panel.chrome;
  if (c.iconSurface.value) await closePopOut(panel);
  const size = POP_OUT_SIZES[surface];
  c.iconSurface.value = surface;
  const w = panel.backend.window;
  await inWindowOrder(panel, async () => {
    try {
      const scale = (await w.scaleFactor().catch(() => 1)) || 1;
      const outer = await w.outerPosition();
      const icon = { x: outer.x / scale, y: outer.y / scale };
      const placement = placePopOut(icon, size, await monitorArea(panel, scale));
      c.iconAnchor = icon;
      c.flipAcross.value = placement.flipAcross;
      c.flipUp.value = placement.flipUp;
      // A page that starts again while the pop-out is open puts the icon back here.
      reportRunChoices(panel);
      await w.setSize(size.width, size.height);
      await w.setPosition(placement.x, placement.y);
    } catch (error) {
      console.warn('growIconWindow:', error);
    }
  });
}

export async function closePopOut(panel: Panel): Promise<void> {
  const c = panel.chrome;
  if (!c.iconSurface.value) return;
  c.iconSurface.value = null;
  c.iconChatText.value = '';
  const anchor = c.iconAnchor;
  c.iconAnchor = null;
  c.flipAcross.value = false;
  c.flipUp.value = false;
  const w = panel.backend.window;
  await inWindowOrder(panel, async () => {
    try {
      await w.setSize(ICON_SIZE, ICON_SIZE);
      if (anchor) await w.setPosition(anchor.x, anchor.y);
    } catch (error) {
      console.warn('closeIconSurface:', error);
    }
  });
}

export function toggleMenuPopOut(panel: Panel): Promise<void> {
  return panel.chrome.iconSurface.value === 'menu' ? closePopOut(panel) : openPopOut(panel, 'menu');
}

// The left button on the icon: a long press opens the menu, a drag moves the window, a plain click
// expands (or closes an open pop-out). Any drag or release cancels the long press.
export function createIconPress(panel: Panel) {
  let longPressed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const drag = createWindowDrag(() => {
    stopTimer();
    void closePopOut(panel).then(() => panel.backend.startDragging().catch(() => {}));
  });
  return {
    down(x: number, y: number) {
      drag.down(x, y);
      longPressed = false;
      stopTimer();
      if (panel.chrome.iconSurface.value) return;
      timer = setTimeout(() => {
        timer = null;
        if (drag.started) return;
        longPressed = true;
        void openPopOut(panel, 'menu');
      }, LONG_PRESS_MS);
    },
    move: drag.move,
    up() {
      drag.up();
      stopTimer();
    },
    click() {
      stopTimer();
      if (drag.started) return;
      if (longPressed) {
        longPressed = false;
        return;
      }
      if (panel.chrome.iconSurface.value) void closePopOut(panel);
      else void expand(panel);
    },
  };
}
