import { invoke, localEventHandler } from './ipc';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

// Listens to a named event from any sender (the backend or another page). The handler is active at
// once; the shell learns of it right after, and holds back events meant for this page until then.
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  let listenerId = 0;
  const removeLocal = localEventHandler(event, (message) =>
    handler({ event: message.event, id: listenerId, payload: message.payload as T }),
  );
  try {
    listenerId = await invoke<number>('plugin:event|listen', { event });
  } catch (error) {
    removeLocal();
    throw error;
  }
  return () => {
    removeLocal();
    invoke('plugin:event|unlisten', { event, eventId: listenerId }).catch(() => {});
  };
}

export async function once<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  return unlisten;
}

// Sends an event to every window.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

// Sends an event to one window, named by its label ("panel", "overlay").
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
