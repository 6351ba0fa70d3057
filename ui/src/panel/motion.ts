// The panel's endless animations (the target chip's pulsing dot) redraw the window on every display
// frame; without a GPU each frame is a composite on the CPU, which for a 6-pixel dot costs a large
// part of a core. They run while the user is at the panel, and stop while its window is not the
// active one (the user works in the target application) or is hidden. Animations of work in
// progress (thinking dots, the status dot, the icon's ring) run while the work runs, as before.

export const IDLE_CLASS = 'window-idle';

export interface ActivitySource {
  hasFocus(): boolean;
  hidden(): boolean;
  onChange(listener: () => void): () => void;
}

// Keeps the idle class on `root` in step with the window's activity; answers the unsubscribe.
export function followWindowActivity(root: { classList: DOMTokenList }, source: ActivitySource): () => void {
  const apply = () => root.classList.toggle(IDLE_CLASS, !source.hasFocus() || source.hidden());
  const stop = source.onChange(apply);
  apply();
  return stop;
}

export function documentActivity(doc: Document, win: Window): ActivitySource {
  return {
    hasFocus: () => doc.hasFocus(),
    hidden: () => doc.visibilityState === 'hidden',
    onChange(listener) {
      win.addEventListener('focus', listener);
      win.addEventListener('blur', listener);
      doc.addEventListener('visibilitychange', listener);
      return () => {
        win.removeEventListener('focus', listener);
        win.removeEventListener('blur', listener);
        doc.removeEventListener('visibilitychange', listener);
      };
    },
  };
}
