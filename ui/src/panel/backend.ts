import { appInfo, emitTo, globalShortcut, invoke, listen, openUrl, revealItemInDir, shellWindow, updater } from '../shell';
import type { DownloadEvent, UpdateOffer } from '../shell/updater';
import type { Monitor, PhysicalPosition, PhysicalSize } from '../shell/window';
import type { RecogniserClass } from './voice_state';

export type { DownloadEvent, Monitor, PhysicalPosition, PhysicalSize, UpdateOffer };

// The shell's system-wide shortcuts: the handler hears every press and every release.
export interface Shortcuts {
  register(combo: string, handler: (state: 'Pressed' | 'Released') => void): Promise<void>;
  unregister(combo: string): Promise<void>;
  unregisterAll(): Promise<void>;
}

// The panel's own window. Sizes and positions given to it are logical pixels; what it reports is
// physical.
export interface PanelWindow {
  setSize(width: number, height: number): Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  setResizable(resizable: boolean): Promise<void>;
  show(): Promise<void>;
  onMoved(handler: (position: PhysicalPosition) => void): void;
  onResized(handler: (size: PhysicalSize) => void): void;
  onFocusChanged(handler: (focused: boolean) => void): void;
  // The window manager's "above" state.
  setAlwaysOnTop(above: boolean): Promise<void>;
  outerSize(): Promise<PhysicalSize>;
  setPhysicalSize(width: number, height: number): Promise<void>;
  setPhysicalPosition(x: number, y: number): Promise<void>;
}

// The shell's self-updater (signature checks are its own).
export interface Updater {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(offer: UpdateOffer, onEvent: (event: DownloadEvent) => void): Promise<void>;
}

// The page's small preferences (localStorage); any call may throw when storage is unavailable.
export interface KeyStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// Everything the panel's operations need from outside the page. The page uses the window shell
// through shellBackend; tests hand the operations a scripted stand-in.
export interface Backend {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // Handlers stay for the life of the page; registration is not awaited.
  listen(event: string, handler: (payload: unknown) => void): void;
  emitTo(target: string, event: string, payload: unknown): Promise<void>;
  appVersion(): Promise<string>;
  // The position of the monitor the panel window stands on, in physical pixels, or null.
  panelMonitorPosition(): Promise<{ x: number; y: number } | null>;
  startDragging(): Promise<void>;
  closeWindow(): Promise<void>;
  // The web view's language tag ("" when it names none).
  browserLanguage(): string;
  // Opens a web page or a mailto address with the system's handler.
  openUrl(url: string): Promise<void>;
  // Shows a file selected in the file manager.
  revealItemInDir(path: string): Promise<void>;
  // The page's device pixel ratio (1 when unknown).
  devicePixelRatio(): number;
  updater: Updater;
  shortcuts: Shortcuts;
  window: PanelWindow;
  storage(): KeyStore;
  // The screen's area available to windows, in logical pixels.
  availableScreen(): { width: number; height: number };
  // The web view's speech-recognition class, the standard one first; null when it has none.
  speechRecognition(): RecogniserClass | null;
}

function quietListen<T>(event: string, handler: (payload: T) => void): void {
  listen<T>(event, (e) => handler(e.payload)).catch((error) => console.warn(`listening to ${event} failed:`, error));
}

export const shellBackend: Backend = {
  invoke: (command, args) => invoke(command, args ?? {}),
  listen: (event, handler) => quietListen(event, handler),
  emitTo: (target, event, payload) => emitTo(target, event, payload),
  appVersion: () => appInfo.getVersion(),
  async panelMonitorPosition() {
    const monitor = await shellWindow.currentMonitor();
    return monitor ? monitor.position : null;
  },
  startDragging: () => shellWindow.startDragging(),
  closeWindow: () => shellWindow.close(),
  browserLanguage: () => navigator.language ?? '',
  shortcuts: {
    register: (combo, handler) => globalShortcut.register(combo, (event) => handler(event.state)),
    unregister: (combo) => globalShortcut.unregister(combo),
    unregisterAll: () => globalShortcut.unregisterAll(),
  },
  window: {
    setSize: (width, height) => shellWindow.setSize(width, height, 'logical'),
    setPosition: (x, y) => shellWindow.setPosition(x, y, 'logical'),
    outerPosition: () => shellWindow.outerPosition(),
    scaleFactor: () => shellWindow.scaleFactor(),
    currentMonitor: () => shellWindow.currentMonitor(),
    setResizable: (resizable) => shellWindow.setResizable(resizable),
    show: () => shellWindow.show(),
    onMoved: (handler) => quietListen('window://moved', handler),
    onResized: (handler) => quietListen('window://resized', handler),
    onFocusChanged: (handler) => quietListen('window://focus', handler),
    setAlwaysOnTop: (above) => shellWindow.setAlwaysOnTop(above),
    outerSize: () => shellWindow.outerSize(),
    setPhysicalSize: (width, height) => shellWindow.setSize(width, height, 'physical'),
    setPhysicalPosition: (x, y) => shellWindow.setPosition(x, y, 'physical'),
  },
  openUrl: (url) => openUrl(url),
  revealItemInDir: (path) => revealItemInDir(path),
  devicePixelRatio: () => window.devicePixelRatio || 1,
  updater: { check: () => updater.check(), downloadAndInstall: (offer, onEvent) => updater.downloadAndInstall(offer, onEvent) },
  storage: () => window.localStorage,
  availableScreen: () => ({ width: window.screen.availWidth, height: window.screen.availHeight }),
  speechRecognition() {
    const scope = window as unknown as Record<string, RecogniserClass | undefined>;
    return scope.SpeechRecognition ?? scope.webkitSpeechRecognition ?? null;
  },
};
