import type { Backend } from '../backend';
import { createPanelState, type Panel } from '../state';

type Answer = (args: Record<string, unknown>) => unknown;

interface Held {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A backend for the panel's operations in tests: answers commands from a script, can hold a reply
// back until the test releases it, records every call and lets the test emit events.
export class ScriptedBackend implements Backend {
  calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  emitted: Array<{ target: string; event: string; payload: unknown }> = [];
  listeners = new Map<string, Array<(payload: unknown) => void>>();
  language = 'en-US';
  monitorPosition: { x: number; y: number } | null = null;
  private answers = new Map<string, Answer>();
  private holding = new Set<string>();
  private held = new Map<string, Held[]>();

  // The command answers with the value (or the function's result); a thrown error rejects.
  on(command: string, answer: Answer | unknown): this {
    this.answers.set(command, typeof answer === 'function' ? (answer as Answer) : () => answer);
    this.holding.delete(command);
    return this;
  }

  fail(command: string, error: string): this {
    return this.on(command, () => {
      throw error;
    });
  }

  // Replies to the command wait until reply() or refuse() releases the oldest one.
  hold(command: string): this {
    this.holding.add(command);
    return this;
  }

  reply(command: string, value: unknown): void {
    this.takeHeld(command).resolve(value);
  }

  refuse(command: string, error: string): void {
    this.takeHeld(command).reject(error);
  }

  private takeHeld(command: string): Held {
    const queue = this.held.get(command);
    const next = queue?.shift();
    if (!next) throw new Error(`no held call of ${command}`);
    return next;
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    if (this.holding.has(command)) {
      return new Promise<T>((resolve, reject) => {
        const queue = this.held.get(command) ?? [];
        queue.push({ resolve: resolve as (value: unknown) => void, reject });
        this.held.set(command, queue);
      });
    }
    const answer = this.answers.get(command);
    if (!answer) return Promise.resolve(null as T);
    try {
      return Promise.resolve(answer(args) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, handler: (payload: unknown) => void): void {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), handler]);
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  emitTo(target: string, event: string, payload: unknown): Promise<void> {
    this.emitted.push({ target, event, payload });
    return Promise.resolve();
  }

  appVersion(): Promise<string> {
    return Promise.resolve('1.2.3');
  }

  panelMonitorPosition(): Promise<{ x: number; y: number } | null> {
    return Promise.resolve(this.monitorPosition);
  }

  startDragging(): Promise<void> {
    return Promise.resolve();
  }

  closeWindow(): Promise<void> {
    return Promise.resolve();
  }

  browserLanguage(): string {
    return this.language;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  argsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }
}

export function scriptedPanel(): { panel: Panel; backend: ScriptedBackend } {
  const backend = new ScriptedBackend();
  return { panel: { state: createPanelState(), backend }, backend };
}

// Lets every settled promise's continuations run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
