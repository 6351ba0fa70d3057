// Every frame the page draws names, in the top row of its view, the update it was drawn for: the
// update's serial, which the backend counts up with each update it sends. The view moves over the
// desktop as what it shows moves, and the web view hands frames to the shell some time after the page
// drew them: the shell paints a frame only when it names the newest update it has painted or a newer
// one, where that update's view lay, and otherwise keeps what it painted last. So a frame drawn for
// the view's earlier place is never shown at its new one.
//
// The name is the serial's 24 bits, two bits a pixel in the opacity of twelve black pixels (1 to 4
// of 255: too faint to see); the shell reads it back the same way (shell/frame_tag.cpp). The row is
// the tag's alone: nothing else is drawn in it.

export const FRAME_TAG_PIXELS = 12;
// The height of the row, in layout pixels.
export const FRAME_TAG_ROWS = 1;
const BITS_PER_PIXEL = 2;
// Serials are counted modulo 2^24.
export const SERIAL_MASK = 0xffffff;

// The opacity (of 255) of each of the tag's pixels, left to right, most significant bits first.
export function frameTagAlphas(tag: number): number[] {
  const alphas: number[] = [];
  for (let i = 0; i < FRAME_TAG_PIXELS; i++) {
    const shift = BITS_PER_PIXEL * (FRAME_TAG_PIXELS - 1 - i);
    alphas.push(1 + ((tag >>> shift) & ((1 << BITS_PER_PIXEL) - 1)));
  }
  return alphas;
}

// The tag's canvas at the top left of the view. Each tag pixel covers one layout pixel, k × k
// physical ones, drawn at that size so that no scaling blends them.
export class FrameTagCanvas {
  private written: { tag: number; k: number } | null = null;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  write(serial: number, k: number): void {
    const tag = serial & SERIAL_MASK;
    if (this.written && this.written.tag === tag && this.written.k === k) return;
    const block = Math.max(1, Math.round(k));
    const { canvas } = this;
    canvas.width = FRAME_TAG_PIXELS * block;
    canvas.height = FRAME_TAG_ROWS * block;
    canvas.style.left = '0px';
    canvas.style.top = '0px';
    canvas.style.width = `${(FRAME_TAG_PIXELS * block) / k}px`;
    canvas.style.height = `${(FRAME_TAG_ROWS * block) / k}px`;
    canvas.style.display = 'block';
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const image = ctx.createImageData(canvas.width, canvas.height);
    frameTagAlphas(tag).forEach((alpha, i) => {
      for (let y = 0; y < canvas.height; y++)
        for (let x = i * block; x < (i + 1) * block; x++) image.data[(y * canvas.width + x) * 4 + 3] = alpha;
    });
    ctx.putImageData(image, 0, 0);
    this.written = { tag, k };
  }
}
