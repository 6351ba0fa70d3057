import { signal } from '@preact/signals';
import type { DisplayInfo } from './types';

// The target chip, docking, icon mode, menus and hints: what the page mirrors of the window and the
// target for display. The backend keeps the real target.

export type PickerMode = 'target' | 'dock';
export type DockSide = 'left' | 'right';
export type IconSurface = 'menu' | 'targets' | 'hint' | 'chat';

export interface Size {
  width: number;
  height: number;
}

export interface WindowInfo {
  hwnd: number;
  title: string;
  exe_stem: string;
  display_name: string;
  minimized: boolean;
}

export function createChromeState() {
  return {
    sharedScreen: signal(false),
    sharedScreenIndex: signal<number | null>(null),
    pinnedWindow: signal<number | null>(null),
    pickerOpen: signal(false),
    pickerMode: signal<PickerMode>('target'),
    flashOnHover: signal(false),
    windowList: signal<WindowInfo[]>([]),
    monitorList: signal<DisplayInfo[]>([]),
    dockSide: signal<DockSide | null>(null),
    dockPartner: signal<number | null>(null),
    dockedWidth: signal<number | null>(null),
    floatingBeforeDock: signal<Size | null>(null),
    floatingSize: signal<Size>({ width: 420, height: 600 }),
    iconMode: signal(false),
    iconSurface: signal<IconSurface | null>(null),
    flipAcross: signal(false),
    flipUp: signal(false),
    iconAnchor: null as { x: number; y: number } | null,
    iconChatText: signal(''),
    menuPosition: signal<{ x: number; y: number } | null>(null),
    quickMenuOpen: signal(false),
    chipHintShown: signal(false),
    collapseHintShown: signal(false),
    // The panel is too crowded to show the hints whole, so they wait (fit.ts); their time does not
    // run meanwhile.
    hintsWaiting: signal(false),
    // The notices stand folded to one line each, or all in one line (fit.ts): a notice's text then
    // opens them all, whole, over the panel.
    noticesFolded: signal(false),
    noticesOverPanel: signal(false),
    // Timers and coalescing, not drawn.
    dockCheckTimer: null as ReturnType<typeof setTimeout> | null,
    sizeStoreTimer: null as ReturnType<typeof setTimeout> | null,
    dockStoreTimer: null as ReturnType<typeof setTimeout> | null,
    refillPending: false,
    // The window calls of collapse, expand and the pop-outs, one run after another (icon_mode.ts).
    windowSizing: Promise.resolve() as Promise<void>,
    iconHintTimer: null as ReturnType<typeof setTimeout> | null,
  };
}

export type ChromeState = ReturnType<typeof createChromeState>;

// The quick menu's toggle: the keyboard comes back to it when the menu closes under the focus, and
// when the export dialog, opened from the menu, closes.
export const MORE_BUTTON_ID = 'more-actions';
export const moreButton = () => document.getElementById(MORE_BUTTON_ID);

export const PANEL_SIZE_KEY = 'korivane-panel-size-v1';
export const DOCK_KEY = 'korivane-dock-v1';
export const CHIP_HINT_KEY = 'korivane-target-chip-hint-v1';
export const COLLAPSE_HINT_KEY = 'korivane-collapse-hint-v1';
export const ICON_HOTKEY_HINT_KEY = 'korivane-icon-hotkey-hint-v3';

export const DEFAULT_FLOATING: Size = { width: 420, height: 600 };
export const MIN_FLOATING: Size = { width: 360, height: 380 };
export const SCREEN_MARGIN = 24;
export const ICON_SIZE = 56;
export const POP_OUT_SIZES: Record<IconSurface, Size> = {
  menu: { width: 190, height: 440 },
  targets: { width: 300, height: 440 },
  hint: { width: 268, height: 168 },
  chat: { width: 340, height: 152 },
};
export const LONG_PRESS_MS = 450;
export const DRAG_THRESHOLD_PX = 4;
export const DOCK_CHECK_MS = 350;
export const STORE_DELAY_MS = 400;
export const SMALLEST_RESIZE = 100;
export const HINT_VISIBLE_MS = 12_000;
export const ICON_HINT_MS = 7_000;
export const MENU_WIDTH = 208;
export const MENU_INSET = 8;
