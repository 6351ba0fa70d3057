import { describe, expect, it } from 'vitest';
import { revealFor, revealOffset } from './reveal_focus';

describe('revealOffset', () => {
  // A scroller showing 0–100 at offset 200; the target is the control and its label together, and
  // 4 px are kept free at the edge.
  it.each([
    ['whole in sight: no scrolling', { top: 10, bottom: 50 }, 200],
    ['cut at the top (Shift+Tab onto it): its top and 4 px come into sight', { top: -20, bottom: 10 }, 176],
    ['cut at the bottom (Tab onto it): its bottom and 4 px come into sight', { top: 90, bottom: 130 }, 234],
    ['wholly above', { top: -80, bottom: -40 }, 116],
    ['taller than the view: its top shows', { top: -50, bottom: 150 }, 146],
    ['touching both edges with the room kept: no scrolling', { top: 4, bottom: 96 }, 200],
  ])('%s', (_name, target, offset) => {
    expect(revealOffset({ top: 0, bottom: 100 }, target, 200)).toBe(offset);
  });
});

describe('revealFor', () => {
  it.each([
    ['a key moved the focus: at once', { putBack: false, pressing: false }, 'now'],
    ['a press gave it: once the press is over', { putBack: false, pressing: true }, 'after-press'],
    // The part the user scrolled stays where it is.
    ['the keyboard put back after a press on text', { putBack: true, pressing: false }, 'never'],
    ['the keyboard put back by a key while the press lasts', { putBack: true, pressing: true }, 'never'],
  ])('%s', (_name, focus, reveal) => {
    expect(revealFor(focus)).toBe(reveal);
  });
});
