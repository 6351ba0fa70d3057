import type { Rect } from './types';

// One canvas of the page, sized and placed to cover only what it draws. A canvas as large as the
// virtual desktop costs the web view a full-screen clear, upload and composite on every frame, even
// when only a pointer moves; a canvas around the pointer costs what the pointer covers.
export class Layer {
  readonly ctx: CanvasRenderingContext2D;
  // Where the canvas stands, in physical pixels relative to the virtual origin, and the layout scale
  // it was placed with; null while it is hidden.
  private area: Rect | null = null;
  private k = 1;

  constructor(readonly canvas: HTMLCanvasElement) {
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D canvas');
    this.ctx = ctx;
    this.hide();
  }

  placed(): Rect | null {
    return this.area;
  }

  // Puts the canvas over `area` (whole physical pixels) and clears it, ready to draw in coordinates
  // relative to the virtual origin; a null area hides the canvas and gives back its pixels.
  cover(area: Rect | null, k: number): void {
    if (!area) {
      if (this.area) this.hide();
      return;
    }
    const ctx = this.ctx;
    const moved =
      !this.area ||
      this.k !== k ||
      this.area.x !== area.x ||
      this.area.y !== area.y ||
      this.area.width !== area.width ||
      this.area.height !== area.height;
    if (moved) {
      // A new size clears the canvas and resets its state.
      this.canvas.width = area.width;
      this.canvas.height = area.height;
      const style = this.canvas.style;
      style.left = `${area.x / k}px`;
      style.top = `${area.y / k}px`;
      style.width = `${area.width / k}px`;
      style.height = `${area.height / k}px`;
      style.display = 'block';
      this.area = area;
      this.k = k;
    } else {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, area.width, area.height);
    }
    ctx.setTransform(1, 0, 0, 1, -area.x, -area.y);
  }

  private hide(): void {
    this.canvas.width = 0;
    this.canvas.height = 0;
    this.canvas.style.display = 'none';
    this.area = null;
  }
}
