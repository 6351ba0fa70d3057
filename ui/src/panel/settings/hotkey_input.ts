// What the hotkey capture control reads of a key press.
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  getModifierState?(name: string): boolean;
}

// The modifier keys themselves, as the web view names them. WebKitGTK reports the Super key as
// "Meta"; other engines say "OS" or "Super".
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

function superHeld(press: KeyPress): boolean {
  if (press.metaKey) return true;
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
// press records nothing (a modifier key alone, or a key without any modifier).
export function comboFromKeyPress(press: KeyPress): string | null {
  if (MODIFIER_KEYS.has(press.key) || press.code === '') return null;
  const modifiers: string[] = [];
  if (press.ctrlKey) modifiers.push('Ctrl');
  if (press.shiftKey) modifiers.push('Shift');
  if (press.altKey) modifiers.push('Alt');
  if (superHeld(press)) modifiers.push('Super');
  if (modifiers.length === 0) return null;
  return [...modifiers, press.code].join('+');
}

export const NO_HOTKEY = '—';
