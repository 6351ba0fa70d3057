// The bridge that the native window shell injects into every one of its pages before any page
// script runs. Everything else in src/shell is typed sugar over it.
export interface ShellBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  addEventHandler(event: string, fn: (message: EventMessage) => void): number;
  removeEventHandler(event: string, id: number): void;
}

export interface EventMessage {
  event: string;
  payload: unknown;
}

declare global {
  interface Window {
    __KORIVANE_IPC__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const found = window.__KORIVANE_IPC__;
  if (!found) throw 'the window shell bridge is missing: this page runs outside Korivane';
  return found;
}

// Invokes a backend command (or a granted shell operation, "plugin:group|operation") with camelCase
// JSON arguments. Resolves with the JSON answer; rejects with the plain error text.
//
// On the wire every answer, a success too, comes back as a rejection of WebKit's postMessage
// promise whose message is the envelope {"ok":true,"value":…} or {"ok":false,"error":…}; the bridge
// script that the shell injects turns it into this promise's outcome. The shell answers that way
// because a JavaScript value it made for a command that answered after more than 10 s of quiet
// belonged to a context WebKit had dropped meanwhile, and crashed the program; an error reply is
// plain text. Why, and what would let it go, is written beside reply_envelope in
// src/shell/page_message.h.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// A page-side function that the shell can call back any number of times (shortcut presses, for
// example); pass the id in the arguments of the operation that will call it.
export function transformCallback<T>(fn: (payload: T) => void, once = false): number {
  return bridge().transformCallback(fn as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  bridge().unregisterCallback(id);
}

export function localEventHandler(event: string, fn: (message: EventMessage) => void): () => void {
  const b = bridge();
  const id = b.addEventHandler(event, fn);
  return () => b.removeEventHandler(event, id);
}
