import { describe, expect, it } from 'vitest';
import { followWindowActivity, IDLE_CLASS, type ActivitySource } from './motion';

function fakeRoot() {
  const classes = new Set<string>();
  return {
    classes,
    classList: {
      toggle: (name: string, on: boolean) => {
        if (on) classes.add(name);
        else classes.delete(name);
        return on;
      },
    } as unknown as DOMTokenList,
  };
}

describe('followWindowActivity', () => {
  it('stills the idle animations while the window is inactive or hidden, and only then', () => {
    const state = { focus: true, hidden: false };
    let listener = () => {};
    const source: ActivitySource = {
      hasFocus: () => state.focus,
      hidden: () => state.hidden,
      onChange: (l) => {
        listener = l;
        return () => (listener = () => {});
      },
    };
    const root = fakeRoot();
    const stop = followWindowActivity(root, source);
    expect(root.classes.has(IDLE_CLASS)).toBe(false);
    state.focus = false;
    listener();
    expect(root.classes.has(IDLE_CLASS)).toBe(true);
    state.focus = true;
    state.hidden = true;
    listener();
    expect(root.classes.has(IDLE_CLASS)).toBe(true);
    state.hidden = false;
    listener();
    expect(root.classes.has(IDLE_CLASS)).toBe(false);
    stop();
    state.focus = false;
    listener();
    expect(root.classes.has(IDLE_CLASS)).toBe(false);
  });
});
