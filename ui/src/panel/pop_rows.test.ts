import { describe, expect, it } from 'vitest';
import { rowMove, rowTarget, type RowMove } from './pop_rows';

const press = (key: string, mods: Partial<Record<'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) => ({
  key,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('the keys a pop-over row answers', () => {
  it.each<[string, ReturnType<typeof press>, RowMove | null]>([
    ['↓', press('ArrowDown'), 'next'],
    ['↑', press('ArrowUp'), 'previous'],
    ['Home', press('Home'), 'first'],
    ['End', press('End'), 'last'],
    // With a modifier the key is someone else's (Shift+↓ selects, Alt+↓ opens).
    ['Shift+↓', press('ArrowDown', { shiftKey: true }), null],
    ['Alt+↑', press('ArrowUp', { altKey: true }), null],
    ['Ctrl+End', press('End', { ctrlKey: true }), null],
    ['→', press('ArrowRight'), null],
    ['Tab', press('Tab'), null],
  ])('%s', (_name, key, move) => {
    expect(rowMove(key)).toBe(move);
  });
});

describe('the row the focus goes to, of four', () => {
  it.each<[string, RowMove, number, number, number]>([
    ['↓ from the first', 'next', 0, 1, 1],
    ['↑ from the third', 'previous', 2, 3, 1],
    // The ends hold, both ways.
    ['↓ from the last', 'next', 3, 4, 3],
    ['↑ from the first', 'previous', 0, 1, 0],
    ['Home from the third', 'first', 2, 3, 0],
    ['End from the first', 'last', 0, 1, 3],
    // From a control that is no row: the row after it, or the one before it.
    ['↓ from a button above the rows', 'next', -1, 0, 0],
    ['↑ from a button above the rows', 'previous', -1, 0, 0],
    ['↓ from the check box of the third row', 'next', -1, 2, 2],
    ['↑ from the check box of the third row', 'previous', -1, 2, 1],
    ['↓ from a control below every row', 'next', -1, 4, 3],
    ['↑ from a control below every row', 'previous', -1, 4, 3],
  ])('%s', (_name, move, at, following, expected) => {
    expect(rowTarget(move, 4, at, following)).toBe(expected);
  });
});
