import { describe, expect, it } from 'vitest';
import { EDGE_PX, GAP_PX, placeByAnchor } from './anchored_place';

describe('a list opened over a dialog from its control', () => {
  const list = { width: 200, height: 340 };
  it.each<[string, { top: number; bottom: number; left: number }, { width: number; height: number }, { top: number; left: number }]>([
    ['fits under the control', { top: 20, bottom: 44, left: 30 }, { width: 420, height: 600 }, { top: 44 + GAP_PX, left: 30 }],
    ['rises over the control near the bottom', { top: 500, bottom: 524, left: 30 }, { width: 420, height: 600 }, { top: 500 - GAP_PX - 340, left: 30 }],
    // Neither under nor over: as low as it can stand whole, over the control.
    ['stands inside a small window', { top: 200, bottom: 224, left: 30 }, { width: 360, height: 380 }, { top: 380 - EDGE_PX - 340, left: 30 }],
    ['keeps inside the right edge', { top: 20, bottom: 44, left: 300 }, { width: 360, height: 600 }, { top: 44 + GAP_PX, left: 360 - EDGE_PX - 200 }],
  ])('%s', (_name, anchor, view, expected) => {
    const place = placeByAnchor(anchor, list, view);
    expect({ top: place.top, left: place.left }).toEqual(expected);
    expect(place.top).toBeGreaterThanOrEqual(EDGE_PX);
    expect(place.top + Math.min(list.height, place.maxHeight)).toBeLessThanOrEqual(view.height - EDGE_PX);
  });

  it('scrolls by itself in a window lower than the list, from the window top', () => {
    const place = placeByAnchor({ top: 150, bottom: 174, left: 10 }, { width: 200, height: 400 }, { width: 360, height: 300 });
    expect(place).toEqual({ top: EDGE_PX, left: EDGE_PX + 4, maxHeight: 300 - 2 * EDGE_PX });
  });
});
