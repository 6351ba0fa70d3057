const PART_NAMES: Record<string, string> = {
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  Backslash: '\\',
  Slash: '/',
  Comma: ',',
  Period: '.',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Space: 'Space',
  Escape: 'Esc',
  Delete: 'Del',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};

// How a configured combination ("Ctrl+Backquote", "Ctrl+KeyD") is shown to the user ("Ctrl+`").
export function comboDisplayName(combo: string): string {
  if (combo === '') return '';
  return combo
    .split('+')
    .map((part) => {
      if (Object.hasOwn(PART_NAMES, part)) return PART_NAMES[part];
      const key = /^Key([A-Z])$/.exec(part) ?? /^Digit([0-9])$/.exec(part);
      return key ? key[1] : part;
    })
    .join('+');
}

// ---- normalised combinations -------------------------------------------------------------------
// A normalised combination is lower case: the modifiers among ctrl, alt, shift, win in that order,
// then the key, joined by "+". Configured hotkeys and combinations named in an instruction meet in
// this form.

const MODIFIER_ALIASES: Record<string, string> = {
  ctrl: 'ctrl',
  control: 'ctrl',
  commandorcontrol: 'ctrl',
  cmdorctrl: 'ctrl',
  alt: 'alt',
  option: 'alt',
  shift: 'shift',
  win: 'win',
  windows: 'win',
  super: 'win',
  meta: 'win',
};
const MODIFIER_ORDER = ['ctrl', 'alt', 'shift', 'win'];

const KEY_ALIASES: Record<string, string> = {
  backquote: 'backquote',
  '`': 'backquote',
  '~': 'backquote',
  escape: 'esc',
  esc: 'esc',
  delete: 'delete',
  del: 'delete',
  enter: 'enter',
  return: 'enter',
  arrowup: 'up',
  up: 'up',
  arrowdown: 'down',
  down: 'down',
  arrowleft: 'left',
  left: 'left',
  arrowright: 'right',
  right: 'right',
  minus: '-',
  equal: '=',
  comma: ',',
  period: '.',
  slash: '/',
  semicolon: ';',
};

function normaliseKey(key: string): string {
  const lower = key.toLowerCase();
  return Object.hasOwn(KEY_ALIASES, lower) ? KEY_ALIASES[lower] : lower;
}

function joinNormalised(modifierWords: string[], key: string): string {
  const present = new Set<string>();
  for (const word of modifierWords) {
    const lower = word.toLowerCase();
    if (Object.hasOwn(MODIFIER_ALIASES, lower)) present.add(MODIFIER_ALIASES[lower]);
  }
  return [...MODIFIER_ORDER.filter((m) => present.has(m)), normaliseKey(key)].join('+');
}

// "Ctrl+Shift+KeyS" → "ctrl+shift+s"; "" for an empty combination.
export function normaliseConfigured(combo: string): string {
  const parts = combo
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  if (parts.length === 0) return '';
  let key = parts[parts.length - 1];
  const named = /^Key([A-Z])$/.exec(key) ?? /^Digit([0-9])$/.exec(key);
  if (named) key = named[1];
  return joinNormalised(parts.slice(0, -1), key);
}

const TEXT_COMBO = new RegExp(
  String.raw`(?<![A-Za-z0-9_])((?:(?:ctrl|control|alt|shift|windows|win)\s*\+\s*)+)` +
    String.raw`(F1[0-2]|F[1-9](?![0-9])|(?:escape|esc|delete|del|enter|return|space|tab|home|end|backspace|insert|pageup|pagedown|up|down|left|right)(?![A-Za-z0-9])|[A-Za-z0-9](?![A-Za-z0-9])|[\x60~\-=,./;])`,
  'gi',
);

// Every key combination an instruction names ("press Ctrl + S", "Alt+F4"), normalised, each once.
export function combosInText(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(TEXT_COMBO)) {
    const modifiers = match[1].split('+').map((word) => word.trim()).filter((word) => word !== '');
    const combo = joinNormalised(modifiers, match[2]);
    if (!found.includes(combo)) found.push(combo);
  }
  return found;
}

// How a normalised combination is shown: "ctrl+backquote" → "Ctrl+`", "alt+f4" → "Alt+F4".
export function normalisedDisplayName(combo: string): string {
  return combo
    .split('+')
    .map((part) => {
      if (part === 'backquote') return '`';
      if (/^f([1-9]|1[0-2])$/.test(part)) return part.toUpperCase();
      return part.charAt(0).toUpperCase() + part.slice(1);
    })
    .join('+');
}
