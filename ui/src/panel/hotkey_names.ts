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
