import { describe, expect, it } from 'vitest';
import { FRAME_TAG_PIXELS, frameTagAlphas } from './frame_tag';

// The shell reads these names back two bits a pixel: tests/shell/frame_tag_test.cpp holds the same
// opacities.
describe('frameTagAlphas', () => {
  it('spends two bits a pixel, most significant first, in opacities 1 to 4', () => {
    expect(frameTagAlphas(0x38021f)).toEqual([1, 4, 3, 1, 1, 1, 1, 3, 1, 2, 4, 4]);
    expect(frameTagAlphas(0)).toEqual(Array(FRAME_TAG_PIXELS).fill(1));
    expect(frameTagAlphas(0xffffff)).toEqual(Array(FRAME_TAG_PIXELS).fill(4));
  });
});
