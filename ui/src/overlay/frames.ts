// Animation frames that may wait first: a timer, then the next animation frame. One handle cancels
// either stage.
export class DelayedFrames {
  private next = 1;
  private readonly pending = new Map<number, { timer?: ReturnType<typeof setTimeout>; frame?: number }>();

  request(callback: () => void, delayMs?: number): number {
    const handle = this.next++;
    const entry: { timer?: ReturnType<typeof setTimeout>; frame?: number } = {};
    this.pending.set(handle, entry);
    const frame = () => {
      entry.timer = undefined;
      entry.frame = requestAnimationFrame(() => {
        this.pending.delete(handle);
        callback();
      });
    };
    if (delayMs !== undefined && delayMs > 0) entry.timer = setTimeout(frame, delayMs);
    else frame();
    return handle;
  }

  cancel(handle: number): void {
    const entry = this.pending.get(handle);
    if (!entry) return;
    if (entry.timer !== undefined) clearTimeout(entry.timer);
    if (entry.frame !== undefined) cancelAnimationFrame(entry.frame);
    this.pending.delete(handle);
  }
}
