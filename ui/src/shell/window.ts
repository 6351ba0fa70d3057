import { listen, type UnlistenFn } from './event';
import { invoke } from './ipc';

// Operations on the calling page's own window. Sizes and positions travel in physical pixels unless a
// call says "logical"; the scale factor converts between them.
export type PixelUnit = 'logical' | 'physical';

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

export type Theme = 'light' | 'dark';

const op = <T = void>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${name}`, args);

export const show = () => op('show');
export const close = () => op('close');
export const setSize = (width: number, height: number, unit: PixelUnit = 'logical') =>
  op('set_size', { width, height, unit });
export const setPosition = (x: number, y: number, unit: PixelUnit = 'logical') => op('set_position', { x, y, unit });
export const outerSize = () => op<PhysicalSize>('outer_size');
export const innerSize = () => op<PhysicalSize>('inner_size');
export const outerPosition = () => op<PhysicalPosition>('outer_position');
export const innerPosition = () => op<PhysicalPosition>('inner_position');
export const scaleFactor = () => op<number>('scale_factor');
export const currentMonitor = () => op<Monitor | null>('current_monitor');
export const primaryMonitor = () => op<Monitor | null>('primary_monitor');
export const availableMonitors = () => op<Monitor[]>('available_monitors');
export const monitorFromPoint = (x: number, y: number) => op<Monitor | null>('monitor_from_point', { x, y });
export const cursorPosition = () => op<PhysicalPosition>('cursor_position');
export const setAlwaysOnTop = (alwaysOnTop: boolean) => op('set_always_on_top', { value: alwaysOnTop });
export const isAlwaysOnTop = () => op<boolean>('is_always_on_top');
export const setResizable = (resizable: boolean) => op('set_resizable', { value: resizable });
export const isResizable = () => op<boolean>('is_resizable');
export const startDragging = () => op('start_dragging');
export const toggleMaximize = () => op('internal_toggle_maximize');
export const isVisible = () => op<boolean>('is_visible');
export const isFocused = () => op<boolean>('is_focused');
export const isMaximized = () => op<boolean>('is_maximized');
export const isMinimized = () => op<boolean>('is_minimized');
export const isFullscreen = () => op<boolean>('is_fullscreen');
export const isDecorated = () => op<boolean>('is_decorated');
export const isClosable = () => op<boolean>('is_closable');
export const isMaximizable = () => op<boolean>('is_maximizable');
export const isMinimizable = () => op<boolean>('is_minimizable');
export const isEnabled = () => op<boolean>('is_enabled');
export const title = () => op<string>('title');
export const theme = () => op<Theme | null>('theme');
export const allWindowLabels = () => op<string[]>('get_all_windows');

// Notifications about this window, sent by the shell to this window only.
export const onMoved = (handler: (position: PhysicalPosition) => void): Promise<UnlistenFn> =>
  listen<PhysicalPosition>('window://moved', (e) => handler(e.payload));
export const onResized = (handler: (size: PhysicalSize) => void): Promise<UnlistenFn> =>
  listen<PhysicalSize>('window://resized', (e) => handler(e.payload));
export const onFocusChanged = (handler: (focused: boolean) => void): Promise<UnlistenFn> =>
  listen<boolean>('window://focus', (e) => handler(e.payload));
