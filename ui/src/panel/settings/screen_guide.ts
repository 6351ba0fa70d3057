import { DEFAULT_THICKNESS, thickness_scale } from '../../shell/thickness';
import { lookupText } from '../i18n';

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
