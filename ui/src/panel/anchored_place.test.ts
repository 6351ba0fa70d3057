import { describe, expect, it } from 'vitest';
import { EDGE_PX, GAP_PX, placeByAnchor } from './anchored_place';

type Box = { top: number; bottom: number; left: number };
type Size = { width: number; height: number };

describe('a list opened over a dialog from its control', () => {
  const list = { width: 200, height: 340 };
  it.each<[string, Box, Size, { top: number; left: number; shown: number }]>([
    ['fits under the control', { top: 20, bottom: 44, left: 30 }, { width: 420, height: 600 }, { top: 44 + GAP_PX, left: 30, shown: 340 }],
    ['rises over the control near the bottom', { top: 500, bottom: 524, left: 30 }, { width: 420, height: 600 }, { top: 500 - GAP_PX - 340, left: 30, shown: 340 }],
    ['keeps inside the right edge', { top: 20, bottom: 44, left: 300 }, { width: 360, height: 600 }, { top: 44 + GAP_PX, left: 360 - EDGE_PX - 200, shown: 340 }],
    // Whole on neither side: beside the control on the roomier side, scrolling for the rest.
    ['the pointer colour in the middle of a 420x600 panel: under it, as much room as over it', { top: 287, bottom: 313, left: 30 }, { width: 420, height: 600 }, { top: 313 + GAP_PX, left: 30, shown: 600 - EDGE_PX - 317 }],
    ['a small window with more room over the control', { top: 200, bottom: 224, left: 30 }, { width: 360, height: 380 }, { top: EDGE_PX, left: 30, shown: 200 - GAP_PX - EDGE_PX }],
    ['a small window with more room under the control', { top: 84, bottom: 110, left: 30 }, { width: 360, height: 380 }, { top: 110 + GAP_PX, left: 30, shown: 380 - EDGE_PX - 114 }],
    // Too little room on both sides: over the control, whole inside the window with its own scroll.
    ['a window too low for a list beside the control', { top: 90, bottom: 114, left: 10 }, { width: 360, height: 200 }, { top: EDGE_PX, left: 10, shown: 200 - 2 * EDGE_PX }],
  ])('%s', (_name, anchor, view, expected) => {
    const place = placeByAnchor(anchor, list, view);
    const shown = Math.min(list.height, place.maxHeight);
    expect({ top: place.top, left: place.left, shown }).toEqual(expected);
    const bottom = place.top + shown;
    expect(place.top).toBeGreaterThanOrEqual(EDGE_PX);
    expect(bottom).toBeLessThanOrEqual(view.height - EDGE_PX);
  });

  it.each<[string, Box, Size]>([
    ['a 420x600 panel, the control high', { top: 120, bottom: 146, left: 30 }, { width: 420, height: 600 }],
    ['a 420x600 panel, the control in the middle', { top: 287, bottom: 313, left: 30 }, { width: 420, height: 600 }],
    ['a 420x600 panel, the control low', { top: 540, bottom: 566, left: 30 }, { width: 420, height: 600 }],
    ['a 360x380 panel, the control at the top of the body', { top: 84, bottom: 110, left: 30 }, { width: 360, height: 380 }],
    ['a 360x380 panel, the control in the middle', { top: 197, bottom: 223, left: 30 }, { width: 360, height: 380 }],
    ['a 360x380 panel, the control low', { top: 330, bottom: 356, left: 30 }, { width: 360, height: 380 }],
  ])('never covers its control in %s', (_name, anchor, view) => {
    const place = placeByAnchor(anchor, list, view);
    const bottom = place.top + Math.min(list.height, place.maxHeight);
    expect(bottom <= anchor.top - GAP_PX || place.top >= anchor.bottom + GAP_PX).toBe(true);
    expect(place.top).toBeGreaterThanOrEqual(EDGE_PX);
    expect(bottom).toBeLessThanOrEqual(view.height - EDGE_PX);
  });
});
