import { describe, expect, it } from 'vitest';
import { comboFromKeyPress, isSuperKey, movesFocus, NO_HOTKEY, type KeyPress } from './hotkey_input';
import { comboDisplayName } from '../hotkey_names';
import { learnedNotesLine, minCellsFromSensitivity, sensitivityFromMinCells, thicknessLabel } from './screen_guide';

describe('autopilot sensitivity slider', () => {
  it.each([
    // slider, stored minimum cells
    [6, 40],
    [40, 6],
    [30, 16],
    [20, 26],
  ])('the slider at %i stores %i cells, and those cells show it there again', (slider, cells) => {
    expect(minCellsFromSensitivity(slider)).toBe(cells);
    expect(sensitivityFromMinCells(cells)).toBe(slider);
  });
});

describe('pointer thickness label', () => {
  it.each([
    [1, 'Pointer thickness — 0.60×'],
    [4, 'Pointer thickness — 1.00× (default)'],
    [7, 'Pointer thickness — 1.50×'],
    [10, 'Pointer thickness — 2.00×'],
  ])('thickness %i reads %s', (thickness, label) => {
    expect(thicknessLabel(thickness)).toBe(label);
  });
});

describe('learned notes row', () => {
  it.each([
    [3, 1, 'Notes: 3 · Paused: 1'],
    [3, 0, 'Notes: 3'],
    [0, 0, 'Notes: 0'],
  ])('%i notes with %i withheld read %s', (notes, withheld, line) => {
    expect(learnedNotesLine(notes, withheld)).toBe(line);
  });
});

const press = (patch: Partial<KeyPress>): KeyPress => ({
  key: '',
  code: '',
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...patch,
});

describe('hotkey capture', () => {
  it.each<[string, Partial<KeyPress>, string | null]>([
    ['D alone', { key: 'd', code: 'KeyD' }, null],
    ['Shift alone', { key: 'Shift', code: 'ShiftLeft', shiftKey: true }, null],
    ['Ctrl alone', { key: 'Control', code: 'ControlRight', ctrlKey: true }, null],
    ['Super alone, as WebKitGTK reports it', { key: 'Super', code: 'OSLeft' }, null],
    ['Meta alone', { key: 'Meta', code: 'MetaLeft', metaKey: true }, null],
    ['Super alone, as "OS"', { key: 'OS', code: 'OSLeft' }, null],
    ['Ctrl+D', { key: 'd', code: 'KeyD', ctrlKey: true }, 'Ctrl+KeyD'],
    ['Super+Shift+Ctrl+F5', { key: 'F5', code: 'F5', metaKey: true, shiftKey: true, ctrlKey: true }, 'Ctrl+Shift+Super+F5'],
    ['Alt+Shift+1 (the shifted character does not matter)', { key: '!', code: 'Digit1', altKey: true, shiftKey: true }, 'Shift+Alt+Digit1'],
    ['Ctrl+`', { key: '`', code: 'Backquote', ctrlKey: true }, 'Ctrl+Backquote'],
    ['Super+D seen only through the modifier state', { key: 'd', code: 'KeyD', getModifierState: (name) => name === 'Super' }, 'Super+KeyD'],
    ['a key without a physical code', { key: 'Unidentified', code: '', ctrlKey: true }, null],
  ])('%s records %s', (_name, patch, combo) => {
    expect(comboFromKeyPress(press(patch))).toBe(combo);
  });

  // Tab and Shift+Tab leave the control; with another modifier Tab is a combination like any other.
  it.each<[string, Partial<KeyPress>, boolean, boolean]>([
    ['Tab', { key: 'Tab', code: 'Tab' }, false, true],
    ['Shift+Tab', { key: 'Tab', code: 'Tab', shiftKey: true }, false, true],
    ['Shift+Tab as WebKitGTK reports it', { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true }, false, true],
    ['Ctrl+Shift+Tab as WebKitGTK reports it', { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true, ctrlKey: true }, false, false],
    ['Ctrl+Tab', { key: 'Tab', code: 'Tab', ctrlKey: true }, false, false],
    ['Alt+Tab', { key: 'Tab', code: 'Tab', altKey: true }, false, false],
    ['Tab with Super held', { key: 'Tab', code: 'Tab' }, true, false],
    ['Ctrl+T', { key: 't', code: 'KeyT', ctrlKey: true }, false, false],
  ])('%s moves the focus: %s', (_name, patch, superDown, moves) => {
    expect(movesFocus(press(patch), superDown)).toBe(moves);
  });

  // WebKitGTK sets no flag on a key pressed while Super is down; the control saw Super go down.
  it.each<[string, Partial<KeyPress>, string | null]>([
    ['D', { key: 'd', code: 'KeyD' }, 'Super+KeyD'],
    ['Ctrl+Shift+F5', { key: 'F5', code: 'F5', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+Super+F5'],
    ['Super again (a repeat)', { key: 'Super', code: 'OSLeft' }, null],
  ])('with Super held, %s records %s', (_name, patch, combo) => {
    expect(comboFromKeyPress(press(patch), true)).toBe(combo);
  });

  it.each([
    [{ key: 'Super', code: 'OSLeft' }, true],
    [{ key: 'Meta', code: 'MetaRight' }, true],
    [{ key: 'Unidentified', code: 'OSRight' }, true],
    [{ key: 'Alt', code: 'AltLeft' }, false],
    [{ key: 'd', code: 'KeyD' }, false],
  ])('%j is the Super key: %s', (key, expected) => {
    expect(isSuperKey(key)).toBe(expected);
  });

  it('shows an emptied value as a dash', () => {
    expect(comboDisplayName('') || NO_HOTKEY).toBe('—');
    expect(comboDisplayName('Ctrl+Shift+Super+F5') || NO_HOTKEY).toBe('Ctrl+Shift+Super+F5');
  });
});
