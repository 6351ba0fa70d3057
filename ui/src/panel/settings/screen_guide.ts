import { DEFAULT_THICKNESS, thickness_scale } from '../../shell/thickness';
import { lookupText, type TextKey } from '../i18n';

// The sensitivity slider runs the other way round from the setting: more sensitive means fewer cells.
export const SENSITIVITY_MIN = 6;
export const SENSITIVITY_MAX = 40;
export const SENSITIVITY_STEP = 2;
const SENSITIVITY_MIRROR = SENSITIVITY_MIN + SENSITIVITY_MAX;

export function sensitivityFromMinCells(minCells: number): number {
  return SENSITIVITY_MIRROR - minCells;
}

export function minCellsFromSensitivity(slider: number): number {
  return SENSITIVITY_MIRROR - slider;
}

export const DEFAULT_POINTER_COLOR = '#FF6B35';

// The pointer colours offered by name, the default first. A colour set some other way (by hand in
// .env, or by an older version's free picker) stays as it is and reads as a custom colour.
export const POINTER_COLORS: ReadonlyArray<{ value: string; name: TextKey }> = [
  { value: DEFAULT_POINTER_COLOR, name: 'sg.colorOrange' },
  { value: '#E53935', name: 'sg.colorRed' },
  { value: '#D81B60', name: 'sg.colorPink' },
  { value: '#8E24AA', name: 'sg.colorPurple' },
  { value: '#1E88E5', name: 'sg.colorBlue' },
  { value: '#00ACC1', name: 'sg.colorCyan' },
  { value: '#43A047', name: 'sg.colorGreen' },
  { value: '#FDD835', name: 'sg.colorYellow' },
  { value: '#FFFFFF', name: 'sg.colorWhite' },
  { value: '#212121', name: 'sg.colorBlack' },
];

export function samePointerColor(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function pointerColorName(value: string): string {
  const named = POINTER_COLORS.find((color) => samePointerColor(color.value, value));
  return lookupText(named ? named.name : 'sg.colorCustom');
}

export function thicknessLabel(thickness: number): string {
  return lookupText('sg.pointerThickness', {
    scale: thickness_scale(thickness).toFixed(2),
    suffix: thickness === DEFAULT_THICKNESS ? lookupText('sg.default') : '',
  });
}

export function learnedNotesLine(notes: number, withheld: number): string {
  const count = lookupText('sg.learnedNotesCount', { n: notes });
  return withheld > 0 ? `${count} · ${lookupText('sg.learnedNotesPaused', { n: withheld })}` : count;
}
