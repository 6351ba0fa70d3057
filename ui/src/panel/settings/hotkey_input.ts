import { isTabKey } from '../tab_key';

// What the hotkey capture control reads of a key press.
export interface KeyPress {
  key: string;
  code: string;
  keyCode?: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  getModifierState?(name: string): boolean;
}

// The modifier keys themselves, as the web views name them.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

// WebKitGTK names the Super key "Super" with the code "OSLeft" or "OSRight", and then sets no
// modifier flag at all on the keys pressed while it is held (its meta flag follows Meta, which X
// puts on the Alt modifier). So the capture control watches the Super key go down and up itself.
const SUPER_KEYS = new Set(['Super', 'Meta', 'OS', 'Hyper']);
const SUPER_CODES = new Set(['OSLeft', 'OSRight', 'MetaLeft', 'MetaRight']);

export function isSuperKey(press: Pick<KeyPress, 'key' | 'code'>): boolean {
  return SUPER_KEYS.has(press.key) || SUPER_CODES.has(press.code);
}

function superHeld(press: KeyPress, superDown: boolean): boolean {
  if (superDown || press.metaKey) return true;
  const state = press.getModifierState;
  if (!state) return false;
  return ['Meta', 'OS', 'Super'].some((name) => {
    try {
      return state.call(press, name) === true;
    } catch {
      return false;
    }
  });
}

// The accelerator a press records, such as "Ctrl+KeyD" or "Ctrl+Shift+Super+F5"; null when the
// press records nothing (a modifier key alone, or a key without any modifier). `superDown` says
// that the Super key went down before this press and has not come up.
export function comboFromKeyPress(press: KeyPress, superDown = false): string | null {
  if (MODIFIER_KEYS.has(press.key) || press.code === '') return null;
  const modifiers: string[] = [];
  if (press.ctrlKey) modifiers.push('Ctrl');
  if (press.shiftKey) modifiers.push('Shift');
  if (press.altKey) modifiers.push('Alt');
  if (superHeld(press, superDown)) modifiers.push('Super');
  if (modifiers.length === 0) return null;
  return [...modifiers, press.code].join('+');
}

// Tab and Shift+Tab are how a keyboard user leaves the control, so they are never recorded (WebKitGTK
// names Shift+Tab "Unidentified": tab_key.ts); with Ctrl, Alt or Super held, Tab is an ordinary
// combination.
export function movesFocus(press: KeyPress, superDown = false): boolean {
  return isTabKey(press) && !press.ctrlKey && !press.altKey && !superHeld(press, superDown);
}

export const NO_HOTKEY = '—';
