import { invoke, transformCallback } from './ipc';

export type ShortcutState = 'Pressed' | 'Released';

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: ShortcutState;
}

// Registers system-wide key combinations such as "Ctrl+Shift+Backquote". The handler is called for
// every press and every release. A combination that another program holds is refused with an error
// text containing "already registered".
export function register(shortcuts: string | string[], handler: (event: ShortcutEvent) => void): Promise<void> {
  const handlerId = transformCallback<ShortcutEvent>(handler);
  return invoke('plugin:global-shortcut|register', {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
    handler: handlerId,
  });
}

export function unregister(shortcuts: string | string[]): Promise<void> {
  return invoke('plugin:global-shortcut|unregister', {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
  });
}

export function unregisterAll(): Promise<void> {
  return invoke('plugin:global-shortcut|unregister_all');
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut });
}
