import type { Backend, DownloadEvent, KeyStore, Monitor, PanelWindow, PhysicalPosition, PhysicalSize, Shortcuts, UpdateOffer, Updater } from '../backend';
import { checkPrivacyNotice, PRIVACY_KEY, PRIVACY_MARK } from '../about/privacy';
import { createPanel } from '../features';
import type { Panel } from '../state';
import type { RecogniserClass } from '../voice_state';

type ShortcutHandler = (state: 'Pressed' | 'Released') => void;

// The shell's global shortcuts: a combination in `taken` is refused as another program's.
export class FakeShortcuts implements Shortcuts {
  handlers = new Map<string, ShortcutHandler>();
  taken = new Map<string, string>();
  log: string[] = [];
  failUnregister = new Set<string>();

  register(combo: string, handler: ShortcutHandler): Promise<void> {
    this.log.push(`+${combo}`);
    const refusal = this.taken.get(combo);
    if (refusal !== undefined) return Promise.reject(refusal);
    this.handlers.set(combo, handler);
    return Promise.resolve();
  }

  unregister(combo: string): Promise<void> {
    this.log.push(`-${combo}`);
    if (this.failUnregister.has(combo)) return Promise.reject(`${combo} is not yours`);
    this.handlers.delete(combo);
    return Promise.resolve();
  }

  unregisterAll(): Promise<void> {
    this.log.push('-all');
    this.handlers.clear();
    return Promise.resolve();
  }

  registered(): string[] {
    return [...this.handlers.keys()].sort();
  }

  press(combo: string, state: 'Pressed' | 'Released' = 'Pressed'): void {
    const handler = this.handlers.get(combo);
    if (!handler) throw new Error(`${combo} is not registered`);
    handler(state);
  }
}

// The panel's window: records every call; position and monitor are what the test sets.
export class FakeWindow implements PanelWindow {
  calls: string[] = [];
  position: PhysicalPosition = { x: 0, y: 0 };
  scale = 1;
  monitor: Monitor | null = null;
  size: PhysicalSize = { width: 420, height: 600 };
  moved: Array<(position: PhysicalPosition) => void> = [];
  resized: Array<(size: PhysicalSize) => void> = [];
  focus: Array<(focused: boolean) => void> = [];
  // Operations listed here are refused.
  refusing = new Set<string>();

  private record(call: string): Promise<void> {
    this.calls.push(call);
    return Promise.resolve();
  }

  setSize(width: number, height: number) {
    return this.record(`size ${width}x${height}`);
  }
  setPosition(x: number, y: number) {
    this.position = { x: x * this.scale, y: y * this.scale };
    return this.record(`position ${x},${y}`);
  }
  outerPosition() {
    return Promise.resolve({ ...this.position });
  }
  scaleFactor() {
    return Promise.resolve(this.scale);
  }
  currentMonitor() {
    return Promise.resolve(this.monitor);
  }
  setResizable(resizable: boolean) {
    return this.record(`resizable ${resizable}`);
  }
  show() {
    return this.record('show');
  }
  onMoved(handler: (position: PhysicalPosition) => void) {
    this.moved.push(handler);
  }
  onResized(handler: (size: PhysicalSize) => void) {
    this.resized.push(handler);
  }
  onFocusChanged(handler: (focused: boolean) => void) {
    this.focus.push(handler);
  }
  setAlwaysOnTop(above: boolean) {
    return this.record(`above ${above}`);
  }
  outerSize() {
    return Promise.resolve({ ...this.size });
  }
  setPhysicalSize(width: number, height: number) {
    if (this.refusing.has('size')) return Promise.reject('the window cannot be resized');
    this.size = { width, height };
    return this.record(`physical size ${width}x${height}`);
  }
  setPhysicalPosition(x: number, y: number) {
    this.position = { x, y };
    return this.record(`physical position ${x},${y}`);
  }
}

// The shell's updater: answers the check from `offer` (or fails with `checkError`); an install plays
// `events` and then succeeds, or fails with `installError`.
export class FakeUpdater implements Updater {
  offer: UpdateOffer | null = null;
  checkError: string | null = null;
  events: DownloadEvent[] = [];
  installError: string | null = null;
  checks = 0;
  installs = 0;
  installed: UpdateOffer[] = [];

  check(): Promise<UpdateOffer | null> {
    this.checks += 1;
    return this.checkError === null ? Promise.resolve(this.offer) : Promise.reject(this.checkError);
  }

  async downloadAndInstall(offer: UpdateOffer, onEvent: (event: DownloadEvent) => void): Promise<void> {
    this.installs += 1;
    this.installed.push(offer);
    for (const event of this.events) onEvent(event);
    if (this.installError !== null) throw this.installError;
  }
}

export class MemoryStore implements KeyStore {
  items = new Map<string, string>();
  broken = false;
  getItem(key: string) {
    if (this.broken) throw new Error('storage is unavailable');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.broken) throw new Error('storage is unavailable');
    this.items.set(key, value);
  }
  removeItem(key: string) {
    if (this.broken) throw new Error('storage is unavailable');
    this.items.delete(key);
  }
}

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

  fail(command: string, error: unknown): this {
    return this.on(command, () => {
      throw error;
    });
  }

  // Replies to the command wait until reply() or refuse() releases the oldest one.
  hold(command: string): this {
    this.holding.add(command);
    return this;
  }

  // `which`: the oldest held call (the default) or the newest.
  reply(command: string, value: unknown, which: 'oldest' | 'newest' = 'oldest'): void {
    this.takeHeld(command, which).resolve(value);
  }

  refuse(command: string, error: unknown, which: 'oldest' | 'newest' = 'oldest'): void {
    this.takeHeld(command, which).reject(error);
  }

  heldCount(command: string): number {
    return this.held.get(command)?.length ?? 0;
  }

  private takeHeld(command: string, which: 'oldest' | 'newest'): Held {
    const queue = this.held.get(command);
    const next = which === 'oldest' ? queue?.shift() : queue?.pop();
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

  opened: string[] = [];
  revealed: string[] = [];
  // Paths the file manager refuses to reveal, and whether opening URLs fails.
  revealRefused = new Set<string>();
  openRefused: string | null = null;
  pixelRatio = 1;
  updater = new FakeUpdater();

  openUrl(url: string): Promise<void> {
    if (this.openRefused !== null) return Promise.reject(this.openRefused);
    this.opened.push(url);
    return Promise.resolve();
  }

  revealItemInDir(path: string): Promise<void> {
    if (this.revealRefused.has(path)) return Promise.reject(`cannot show ${path}`);
    this.revealed.push(path);
    return Promise.resolve();
  }

  devicePixelRatio(): number {
    return this.pixelRatio;
  }

  shortcuts = new FakeShortcuts();
  window = new FakeWindow();
  store = new MemoryStore();
  screen = { width: 1920, height: 1040 };
  recognition: RecogniserClass | null = null;

  storage(): KeyStore {
    return this.store;
  }

  availableScreen() {
    return { ...this.screen };
  }

  speechRecognition(): RecogniserClass | null {
    return this.recognition;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  argsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }
}

// Most tests meet a user who acknowledged the privacy notice on an earlier start and whose page has
// read that; `privacy: 'unread'` is a first start whose notice check has not run yet.
export function scriptedPanel({ privacy = 'acknowledged' }: { privacy?: 'acknowledged' | 'unread' } = {}): {
  panel: Panel;
  backend: ScriptedBackend;
} {
  const backend = new ScriptedBackend();
  const panel = createPanel(backend);
  if (privacy === 'acknowledged') {
    backend.store.items.set(PRIVACY_KEY, PRIVACY_MARK);
    checkPrivacyNotice(panel);
  }
  return { panel, backend };
}

// A refusal as the bridge gives one that carries a code beside its text.
export function codedRefusal(code: string, text: string): { code: string; message: string; toString(): string } {
  return { code, message: text, toString: () => text };
}

// Lets every settled promise's continuations run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
