import { thickness_scale } from '../shell/thickness';
import { captionAvoidBoxes, captionFont, defaultSegmenter, layoutCaption, type WordSegmenter } from './caption';
import {
  drawAiBox,
  drawBoundaryFlash,
  drawCandidateBoxes,
  drawCaption,
  drawHintPointer,
  drawPointer,
  type Paint,
} from './draw';
import { canvasScale, relativeTo, themeRgb } from './geometry';
import { DEFAULT_THEME, type OverlayUpdate, type Rect, type Theme } from './types';

// What the renderer needs from the page: the canvas, animation frames and a monotonic clock. Tests
// drive frames and time by hand.
export interface FrameHost {
  canvas: HTMLCanvasElement;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  now(): number;
  devicePixelRatio(): number | undefined;
}

// The overlay's drawing state: the last pointer/caption update, the last application boundary, and
// the one pending animation frame.
export class OverlayRenderer {
  private current: OverlayUpdate | null = null;
  private currentSince = 0;
  private boundary: OverlayUpdate | null = null;
  private boundarySince = 0;
  private frameHandle: number | null = null;
  private theme: Theme = DEFAULT_THEME;
  private readonly ctx: CanvasRenderingContext2D;
  private readonly segmenter: WordSegmenter | null;

  constructor(private readonly host: FrameHost) {
    const ctx = host.canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D canvas');
    this.ctx = ctx;
    this.segmenter = defaultSegmenter();
  }

  setTheme(theme: Theme): void {
    this.theme = theme;
  }

  framePending(): boolean {
    return this.frameHandle !== null;
  }

  // Routes an "overlay:update": a boundary flash runs beside the pointer; anything else replaces it.
  onUpdate(update: OverlayUpdate): void {
    if (update.kind === 'app_boundary') {
      this.boundary = update;
      this.boundarySince = this.host.now();
      if (this.frameHandle === null) this.requestFrame();
      return;
    }
    this.applyOverlayUpdate(update);
  }

  applyOverlayUpdate(update: OverlayUpdate): void {
    this.cancelFrame();
    this.current = update;
    const diagnostics = this.theme.show_ai_bbox && update.ai_bbox;
    const caption = this.theme.subtitle_enabled && update.text;
    if (update.kind === 'none' && !diagnostics && !caption) {
      this.ctx.clearRect(0, 0, this.host.canvas.width, this.host.canvas.height);
      return;
    }
    this.currentSince = this.host.now();
    this.requestFrame();
  }

  renderOverlayFrame(now: number): void {
    this.frameHandle = null;
    const source = this.current ?? this.boundary;
    if (!source) return;
    const canvas = this.host.canvas;
    const origin = source.virtual_origin;
    const [width, height] = source.virtual_size;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const ctx = this.ctx;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const paint = this.paint();

    let flashRunning = false;
    if (this.boundary) {
      const bbox = this.boundary.bbox;
      if (bbox) {
        ctx.save();
        if (this.boundary.active_screen) {
          const clip = relativeTo(this.boundary.active_screen, origin);
          ctx.beginPath();
          ctx.rect(clip.x, clip.y, clip.width, clip.height);
          ctx.clip();
        }
        flashRunning = drawBoundaryFlash(ctx, relativeTo(bbox, origin), now - this.boundarySince, paint);
        ctx.restore();
      }
      if (!flashRunning) this.boundary = null;
    }

    const current = this.current;
    if (!current) {
      if (flashRunning) this.requestFrame();
      return;
    }
    const elapsed = now - this.currentSince;
    const diagnostics = this.theme.show_ai_bbox && current.ai_bbox ? current.ai_bbox : null;
    const captionOn = this.theme.subtitle_enabled && current.text;

    if (current.kind === 'none' || current.kind === 'subtitle') {
      if (captionOn) this.drawCaptionFor(current, current.kind === 'none' ? [] : captionAvoidBoxes(current, paint.k), paint);
      if (diagnostics) {
        drawAiBox(ctx, relativeTo(diagnostics, origin), elapsed);
        this.requestFrame();
      } else if (flashRunning) {
        this.requestFrame();
      }
      return;
    }

    if (captionOn) this.drawCaptionFor(current, captionAvoidBoxes(current, paint.k), paint);
    if (current.kind === 'candidates' && current.candidates.length >= 2) {
      drawCandidateBoxes(
        ctx,
        current.candidates.map((c) => relativeTo(c, origin)),
        elapsed,
        paint,
      );
    } else if (current.bbox) {
      if (current.kind === 'hint') drawHintPointer(ctx, relativeTo(current.bbox, origin), elapsed, paint);
      else if (current.kind !== 'app_boundary') drawPointer(ctx, relativeTo(current.bbox, origin), elapsed, paint);
    }
    if (diagnostics) drawAiBox(ctx, relativeTo(diagnostics, origin), elapsed);
    if (current.bbox || diagnostics || flashRunning) this.requestFrame();
  }

  private drawCaptionFor(update: OverlayUpdate, avoid: Rect[], paint: Paint): void {
    const ctx = this.ctx;
    const origin = update.virtual_origin;
    ctx.save();
    ctx.font = captionFont(paint.k);
    const layout = layoutCaption(
      update.text ?? '',
      {
        screen: update.active_screen ? relativeTo(update.active_screen, origin) : null,
        workArea: update.work_area ? relativeTo(update.work_area, origin) : null,
        canvasWidth: this.host.canvas.width,
        canvasHeight: this.host.canvas.height,
      },
      avoid,
      paint.k,
      (text) => ctx.measureText(text).width,
      this.segmenter,
    );
    ctx.restore();
    if (layout) drawCaption(ctx, layout);
  }

  private paint(): Paint {
    const canvas = this.host.canvas;
    return {
      color: this.theme.color,
      rgb: themeRgb(this.theme.color),
      s: thickness_scale(this.theme.thickness),
      k: canvasScale(canvas.width, canvas.clientWidth, this.host.devicePixelRatio()),
    };
  }

  private requestFrame(): void {
    this.frameHandle = this.host.requestFrame(() => this.renderOverlayFrame(this.host.now()));
  }

  private cancelFrame(): void {
    if (this.frameHandle !== null) this.host.cancelFrame(this.frameHandle);
    this.frameHandle = null;
  }
}
