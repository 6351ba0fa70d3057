import { describe, expect, it } from 'vitest';
import { boundaryFlashOpacity, layoutScale, intersectionArea, pointerPadding, themeRgb } from './geometry';

describe('themeRgb', () => {
  it.each([
    ['#FF6B35', [255, 107, 53]],
    ['#00ff7f', [0, 255, 127]],
    ['12AB9c', [18, 171, 156]],
    ['#FFF', [255, 107, 53]],
    ['red', [255, 107, 53]],
    ['#GG0000', [255, 107, 53]],
    ['', [255, 107, 53]],
    [42, [255, 107, 53]],
  ])('%s gives %s', (color, rgb) => {
    expect(themeRgb(color)).toEqual(rgb);
  });
});

describe('pointerPadding', () => {
  it.each([
    // a tiny target still gets a 36 × 36 frame centred on it
    [{ x: 100, y: 100, w: 4, h: 4 }, { x: 84, y: 84, width: 36, height: 36 }],
    // margin 0.45 × 40 = 18
    [{ x: 0, y: 0, w: 40, h: 40 }, { x: -18, y: -18, width: 76, height: 76 }],
    // margin capped at 20
    [{ x: 10, y: 20, w: 300, h: 100 }, { x: -10, y: 0, width: 340, height: 140 }],
    // margin at least 12
    [{ x: 0, y: 0, w: 200, h: 20 }, { x: -12, y: -12, width: 224, height: 44 }],
    // a flat target is still framed 36 high
    [{ x: 0, y: 0, w: 100, h: 2 }, { x: -12, y: -17, width: 124, height: 36 }],
  ])('%o is padded to %o', (box, padded) => {
    const p = pointerPadding(box.x, box.y, box.w, box.h);
    expect(p.x).toBeCloseTo(padded.x);
    expect(p.y).toBeCloseTo(padded.y);
    expect(p.width).toBeCloseTo(padded.width);
    expect(p.height).toBeCloseTo(padded.height);
  });
});

describe('layoutScale', () => {
  it.each([
    [1, 1],
    [2, 2],
    [1.5, 1.5],
    [undefined, 1],
    [0, 1],
    [Number.NaN, 1],
  ])('device pixel ratio %s gives %s', (dpr, k) => {
    expect(layoutScale(dpr)).toBe(k);
  });
});

describe('boundaryFlashOpacity', () => {
  it.each([
    [0, 0.85],
    [100, 0.725],
    [200, 0.6],
    [1499, 0.6],
    [1500, 0.6],
    [1850, 0.6 * 0.125],
    [2200, 0],
  ])('at %s ms is %s', (t, u) => {
    expect(boundaryFlashOpacity(t)).toBeCloseTo(u, 10);
  });
});

describe('intersectionArea', () => {
  it('adds nothing for boxes that only touch', () => {
    expect(intersectionArea({ x: 0, y: 0, width: 10, height: 10 }, { x: 10, y: 0, width: 5, height: 5 })).toBe(0);
    expect(intersectionArea({ x: 0, y: 0, width: 10, height: 10 }, { x: 5, y: 5, width: 10, height: 10 })).toBe(25);
  });
});
