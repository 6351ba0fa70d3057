import { appInfo, emitTo, invoke, listen, shellWindow } from '../shell';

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
}

export const shellBackend: Backend = {
  invoke: (command, args) => invoke(command, args ?? {}),
  listen(event, handler) {
    listen<unknown>(event, (e) => handler(e.payload)).catch((error) =>
      console.warn(`listening to ${event} failed:`, error),
    );
  },
  emitTo: (target, event, payload) => emitTo(target, event, payload),
  appVersion: () => appInfo.getVersion(),
  async panelMonitorPosition() {
    const monitor = await shellWindow.currentMonitor();
    return monitor ? monitor.position : null;
  },
  startDragging: () => shellWindow.startDragging(),
  closeWindow: () => shellWindow.close(),
  browserLanguage: () => navigator.language ?? '',
};
