import {
  DRAG_THRESHOLD_PX,
  ICON_SIZE,
  MENU_INSET,
  MENU_WIDTH,
  MIN_FLOATING,
  SCREEN_MARGIN,
  type DockSide,
  type Size,
} from './chrome_state';

// The arithmetic of the panel's window: sizes, corners and where a pop-out opens.

// A floating size kept inside the screen's available area; the upper bound wins when they cross.
export function clampFloating(size: Size, available: Size): Size {
  return {
    width: Math.min(Math.max(MIN_FLOATING.width, size.width), available.width - 2 * SCREEN_MARGIN),
    height: Math.min(Math.max(MIN_FLOATING.height, size.height), available.height - 2 * SCREEN_MARGIN),
  };
}

export function bottomRightCorner(size: Size, available: Size): { x: number; y: number } {
  return { x: available.width - size.width - SCREEN_MARGIN, y: available.height - size.height - SCREEN_MARGIN };
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function parseStoredSize(text: string | null): Size | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown> | null;
    return value && isNumber(value.width) && isNumber(value.height) ? { width: value.width, height: value.height } : null;
  } catch {
    return null;
  }
}

export interface DockRecord {
  side: DockSide;
  width: number | null;
  floating: Size | null;
}

// Only a left or right dock is taken; anything else stored there is ignored.
export function parseDockRecord(text: string | null): DockRecord | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown> | null;
    if (!value || (value.side !== 'left' && value.side !== 'right')) return null;
    const floating = value.floating as Record<string, unknown> | null | undefined;
    return {
      side: value.side,
      width: isNumber(value.width) ? value.width : null,
      floating: floating && isNumber(floating.width) && isNumber(floating.height)
        ? { width: floating.width, height: floating.height }
        : null,
    };
  } catch {
    return null;
  }
}

export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PopOutPlacement {
  x: number;
  y: number;
  flipAcross: boolean;
  flipUp: boolean;
}

// Grows the icon window to w × h so that the icon stays where it is and the pop-out opens towards
// the inside of the monitor.
export function placePopOut(icon: { x: number; y: number }, size: Size, monitor: Area): PopOutPlacement {
  const flipAcross = icon.x + size.width > monitor.x + monitor.width;
  const flipUp = icon.y + size.height > monitor.y + monitor.height;
  return {
    x: flipAcross ? icon.x - (size.width - ICON_SIZE) : icon.x,
    y: flipUp ? icon.y - (size.height - ICON_SIZE) : icon.y,
    flipAcross,
    flipUp,
  };
}

export function movedBeyondDragThreshold(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) > DRAG_THRESHOLD_PX;
}

export function menuX(clickX: number, pageWidth: number): number {
  return Math.min(clickX, Math.max(MENU_INSET, pageWidth - MENU_WIDTH - MENU_INSET));
}

// The menu opens at the click unless that would run it past the bottom; then it rises just enough,
// but never above the page's top inset.
export function menuY(clickY: number, menuHeight: number, pageHeight: number): number {
  return Math.max(MENU_INSET, Math.min(clickY, pageHeight - menuHeight - MENU_INSET));
}

const TITLE_LIMIT = 46;
const TITLE_KEPT = 44;

export function cutTitle(title: string): string {
  const chars = [...title];
  return chars.length > TITLE_LIMIT ? `${chars.slice(0, TITLE_KEPT).join('')}…` : title;
}

// How far the plan has come, 0 to 1, or null when nothing says.
export function planProgress(plan: { outline: number; completed: number; steps: number; stepIndex: number }): number | null {
  if (plan.outline > 1) return Math.min(1, plan.completed / plan.outline);
  if (plan.steps > 1) return Math.min(1, plan.stepIndex / plan.steps);
  return null;
}

export const RING_RADIUS = 25.5;
export const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

export function ringDashOffset(progress: number): number {
  return RING_LENGTH * (1 - progress);
}
