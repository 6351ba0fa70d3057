import { describe, expect, it } from 'vitest';
import { FRAME_TAG_PIXELS, frameTag, frameTagAlphas } from './frame_tag';

// The shell reads these names back and must compute the same ones: tests/shell/frame_tag_test.cpp
// holds the same table.
describe('frameTag', () => {
  it.each([
    [[0, 0], [1920, 1080], 0x38021f],
    [[-1920, 0], [3840, 1080], 0x0d2978],
    [[1920, 56], [1280, 1024], 0x5d9a1e],
    [[436, 9], [1048, 1071], 0x1248d4],
    [[0, 0], [0, 0], 0x69196c],
    [[-5, -7], [4294967295, 1], 0xf82cff],
  ])('the place at %j of size %j is named %i', (origin, size, tag) => {
    expect(frameTag(origin as [number, number], size as [number, number])).toBe(tag);
  });

  it('names places one pixel apart differently', () => {
    const names = new Set<number>();
    for (let x = 0; x < 64; x++) for (let w = 100; w < 164; w++) names.add(frameTag([x, 10], [w, 500]));
    expect(names.size).toBe(64 * 64);
  });
});

describe('frameTagAlphas', () => {
  it('spends two bits a pixel, most significant first, in opacities 1 to 4', () => {
    expect(frameTagAlphas(0x38021f)).toEqual([1, 4, 3, 1, 1, 1, 1, 3, 1, 2, 4, 4]);
    expect(frameTagAlphas(0)).toEqual(Array(FRAME_TAG_PIXELS).fill(1));
    expect(frameTagAlphas(0xffffff)).toEqual(Array(FRAME_TAG_PIXELS).fill(4));
  });
});
