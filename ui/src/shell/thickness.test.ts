import { describe, expect, it } from 'vitest';
import { thickness_scale } from './thickness';

describe('thickness_scale', () => {
  it.each([
    [1, 0.6],
    [2, 0.6 + 0.4 / 3],
    [3, 0.6 + 0.8 / 3],
    [4, 1.0],
    [7, 1.5],
    [10, 2.0],
    [Number.NaN, 1.0],
    [Number.POSITIVE_INFINITY, 1.0],
    ['7', 1.0],
    [undefined, 1.0],
  ])('thickness %s gives %s', (thickness, factor) => {
    expect(thickness_scale(thickness)).toBeCloseTo(factor, 10);
  });
});
