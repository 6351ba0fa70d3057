import { thickness_scale } from '../shell/thickness';
import { captionAvoidBoxes, captionFont, defaultSegmenter, layoutCaption, type WordSegmenter } from './caption';
import {
  aiBoxReach,
  boundaryFlashReach,
  candidateReach,
  captionReach,
  drawAiBox,
  drawBoundaryFlash,
  drawCandidateBoxes,
  drawCaption,
  drawHintPointer,
  drawPointer,
  pointerReach,
  type Paint,
} from './draw';
import { FRAME_TAG_ROWS, FrameTagCanvas } from './frame_tag';
import { BOUNDARY_FLASH_MS, intersectRect, layoutScale, relativeTo, roundOut, themeRgb, unionRect } from './geometry';
import { Layer } from './layer';
import type { OverlayUpdate, Rect, Theme } from './types';

// The animations are drawn eight times a second: their look and periods stay (the ripples and the
// scan line repeat every 1.5 s, the glow every 4.4 s), and each drawn frame costs a composite of the
// whole window, on the CPU where there is no GPU (about 45 ms of CPU time for a window over a
// 1920 × 1080 monitor).
export const ANIMATION_FRAME_MS = 125;
// How much earlier than that the wait ends, so that the frame after it is the right display frame.
const FRAME_SLACK_MS = 10;
// How long a frame waits for the view to grow to the size of the update it draws. The shell puts the
// view over an update's area before it sends the update, but the web view may take the new size only
// after the update has come, and what a frame drew beyond the old size would be cut off. A view that
// never grows is drawn in after this wait anyway.
export const VIEWPORT_WAIT_MS = 250;

// The page's canvases, bottom to top: the application-boundary flash, the caption, and the marks
// (pointer, candidate boxes, the diagnostics box). The order is the order of drawing on one canvas.
// Beside them, in the top row that nothing else covers, the frame's tag (frame_tag.ts).
export interface OverlayCanvases {
  flash: HTMLCanvasElement;
  caption: HTMLCanvasElement;
  marks: HTMLCanvasElement;
  tag: HTMLCanvasElement;
}

// What the renderer needs from the page: its canvases, its size in layout pixels, animation frames, a
// monotonic clock and the device scale. Tests drive frames and time by hand.
export interface FrameHost {
  canvases: OverlayCanvases;
  viewportSize(): [number, number];
  // An animation frame, after `delayMs` when given (the frame after that wait).
  requestFrame(callback: () => void, delayMs?: number): number;
  cancelFrame(handle: number): void;
  now(): number;
  devicePixelRatio(): number | undefined;
}

// The update as drawn in the view that another update's geometry names: the backend moves the view
// over each update's area before sending it, so a pointer or a flash still shown is drawn again
// relative to the view's new place.
function onGeometryOf(shown: OverlayUpdate, latest: OverlayUpdate): OverlayUpdate {
  const [x, y] = latest.virtual_origin;
  const [width, height] = latest.virtual_size;
  if (
    shown.virtual_origin[0] === x &&
    shown.virtual_origin[1] === y &&
    shown.virtual_size[0] === width &&
    shown.virtual_size[1] === height
  )
    return shown;
  return { ...shown, virtual_origin: [x, y], virtual_size: [width, height] };
}

function sameRect(a: Rect | null, b: Rect | null): boolean {
  if (!a || !b) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

// Whether two updates draw the same things at the same places on the desktop, wherever their views are.
function drawsTheSame(a: OverlayUpdate, b: OverlayUpdate): boolean {
  return (
    a.kind === b.kind &&
    a.text === b.text &&
    sameRect(a.bbox, b.bbox) &&
    sameRect(a.ai_bbox, b.ai_bbox) &&
    sameRect(a.active_screen, b.active_screen) &&
    sameRect(a.work_area, b.work_area) &&
    a.candidates.length === b.candidates.length &&
    a.candidates.every((candidate, i) => sameRect(candidate, b.candidates[i]))
  );
}

// Something drawn on the marks canvas: where it can reach and how to draw it.
interface Mark {
  reach: Rect[];
  animated: boolean;
  draw(ctx: CanvasRenderingContext2D): void;
}

// The overlay's drawing state: the last pointer/caption update, the last application boundary, and
// the one pending animation frame. Each frame redraws only what moves: the caption is laid out and
// drawn once per update on its own canvas, the marks and the flash on canvases that cover just them,
// and no frame is requested while nothing that is on the desktop moves.
export class OverlayRenderer {
  private current: OverlayUpdate | null = null;
  private currentSince = 0;
  private boundary: OverlayUpdate | null = null;
  private boundarySince = 0;
  private frameHandle: number | null = null;
  // The look to draw in; none until the page is told one, and until then nothing is drawn: a page
  // that starts again over a drawing still on the screen would otherwise show it in the default look
  // (another colour, a caption the user turned off) until the user's look came.
  private theme: Theme | null = null;
  private readonly flash: Layer;
  private readonly caption: Layer;
  private readonly marks: Layer;
  private readonly tag: FrameTagCanvas;
  private readonly segmenter: WordSegmenter | null;
  // What the caption canvas shows, so that it is drawn again only when that changes.
  private captionDrawn: { update: OverlayUpdate; k: number; width: number; height: number; fonts: number } | null =
    null;
  private fontsLoaded = 0;
  // Whether something new waits to be shown, and when the last frame was drawn: an animation that
  // only runs on is drawn at most every ANIMATION_FRAME_MS.
  private fresh = true;
  private drawnAt: number | null = null;
  // Since when a frame waits for the view to grow; null when none waits.
  private viewportWaitSince: number | null = null;
  // The serial of the latest update: every frame is drawn on its view's geometry and names it.
  private serial = 0;

  constructor(private readonly host: FrameHost) {
    this.flash = new Layer(host.canvases.flash);
    this.caption = new Layer(host.canvases.caption);
    this.marks = new Layer(host.canvases.marks);
    this.tag = new FrameTagCanvas(host.canvases.tag);
    this.segmenter = defaultSegmenter();
  }

  // A new look is drawn at once: what is on show is drawn again in it (a caption shown alone, which
  // no animation draws again, included), and a drawing that shows nothing in it is cleared.
  setTheme(theme: Theme): void {
    this.theme = theme;
    this.fresh = true;
    if (this.current) this.applyOverlayUpdate(this.current);
    if (this.boundary && this.frameHandle === null) this.requestFrame();
  }

  framePending(): boolean {
    return this.frameHandle !== null;
  }

  // The view was resized: a frame that waits for it to grow is drawn now.
  viewportChanged(): void {
    if (this.viewportWaitSince === null) return;
    this.cancelFrame();
    this.requestFrame();
  }

  // A web font finished loading: a caption measured and drawn with the fallback font is drawn again.
  fontsChanged(): void {
    this.fontsLoaded += 1;
    this.fresh = true;
    if (this.captionDrawn && this.frameHandle === null) this.requestFrame();
  }

  // Routes an "overlay:update": a boundary flash runs beside the pointer; anything else replaces it.
  onUpdate(update: OverlayUpdate): void {
    this.fresh = true;
    this.serial = update.serial;
    this.current = this.current && onGeometryOf(this.current, update);
    this.boundary = this.boundary && onGeometryOf(this.boundary, update);
    if (update.kind === 'app_boundary') {
      this.boundary = update;
      this.boundarySince = this.host.now();
      if (this.frameHandle === null && this.theme) this.requestFrame();
      return;
    }
    this.applyOverlayUpdate(update);
  }

  applyOverlayUpdate(update: OverlayUpdate): void {
    this.cancelFrame();
    // The same drawing sent again for another place of the view (after a display change, or when a
    // flash beside it ends) goes on where it was: its animation does not start over.
    const sameDrawing = this.current !== null && drawsTheSame(this.current, update);
    this.current = update;
    if (!sameDrawing) this.currentSince = this.host.now();
    // A clear is a clear in any look; anything else waits for a look, its animation running from
    // when it came.
    const theme = this.theme;
    const diagnostics = update.ai_bbox && (!theme || theme.show_ai_bbox);
    const caption = update.text && (!theme || theme.subtitle_enabled);
    if (update.kind === 'none' && !diagnostics && !caption) {
      this.clearAll();
      return;
    }
    if (theme) this.requestFrame();
  }

  renderOverlayFrame(now: number): void {
    this.frameHandle = null;
    const theme = this.theme;
    const source = this.current ?? this.boundary;
    if (!source || !theme) return;
    if (!this.viewportHolds(source)) {
      this.viewportWaitSince ??= now;
      const waited = now - this.viewportWaitSince;
      if (waited < VIEWPORT_WAIT_MS) {
        this.requestFrame(VIEWPORT_WAIT_MS - waited);
        return;
      }
    }
    this.viewportWaitSince = null;
    if (!this.fresh && this.drawnAt !== null && now - this.drawnAt < ANIMATION_FRAME_MS) {
      this.requestFrame(ANIMATION_FRAME_MS - (now - this.drawnAt));
      return;
    }
    this.fresh = false;
    this.drawnAt = now;
    const origin = source.virtual_origin;
    const [width, height] = source.virtual_size;
    const paint = this.paint(theme);
    // Everything is drawn below the tag's row, and the tag names the update this frame is drawn for.
    const tagRows = Math.min(height, FRAME_TAG_ROWS * paint.k);
    const desktop: Rect = { x: 0, y: tagRows, width, height: height - tagRows };
    this.tag.write(this.serial, paint.k);

    const flashRunning = this.renderFlash(now, origin, desktop, paint);

    const current = this.current;
    if (!current) {
      this.caption.cover(null, paint.k);
      this.marks.cover(null, paint.k);
      if (flashRunning) this.requestFrame(ANIMATION_FRAME_MS - FRAME_SLACK_MS);
      return;
    }
    const elapsed = now - this.currentSince;
    const still = current.kind === 'none' || current.kind === 'subtitle';

    if (theme.subtitle_enabled && current.text) {
      this.renderCaption(current, current.kind === 'none' ? [] : captionAvoidBoxes(current, paint.k), desktop, paint);
    } else {
      this.caption.cover(null, paint.k);
      this.captionDrawn = null;
    }

    const marks: Mark[] = [];
    if (!still) {
      if (current.kind === 'candidates' && current.candidates.length >= 2) {
        const boxes = current.candidates.map((c) => relativeTo(c, origin));
        marks.push({
          reach: candidateReach(boxes, paint),
          // The first box pulses only while there is a bbox; without one the boxes are drawn once.
          animated: current.bbox !== null,
          draw: (ctx) => drawCandidateBoxes(ctx, boxes, elapsed, paint),
        });
      } else if (current.bbox) {
        const box = relativeTo(current.bbox, origin);
        if (current.kind === 'hint') {
          marks.push({ reach: [pointerReach(box, paint)], animated: true, draw: (ctx) => drawHintPointer(ctx, box, elapsed, paint) });
        } else if (current.kind !== 'app_boundary') {
          marks.push({ reach: [pointerReach(box, paint)], animated: true, draw: (ctx) => drawPointer(ctx, box, elapsed, paint) });
        }
      }
    }
    if (theme.show_ai_bbox && current.ai_bbox) {
      const box = relativeTo(current.ai_bbox, origin);
      marks.push({ reach: aiBoxReach(this.marks.ctx, box), animated: true, draw: (ctx) => drawAiBox(ctx, box, elapsed) });
    }
    const moving = this.renderMarks(marks, desktop, paint);
    if (moving || flashRunning) this.requestFrame(ANIMATION_FRAME_MS - FRAME_SLACK_MS);
  }

  // Draws the boundary flash on its canvas; answers whether a frame is needed for it.
  private renderFlash(now: number, origin: [number, number], desktop: Rect, paint: Paint): boolean {
    const boundary = this.boundary;
    const elapsed = now - this.boundarySince;
    if (!boundary || !boundary.bbox || elapsed >= BOUNDARY_FLASH_MS) {
      this.boundary = null;
      this.flash.cover(null, paint.k);
      return false;
    }
    const box = relativeTo(boundary.bbox, origin);
    const clip = boundary.active_screen ? relativeTo(boundary.active_screen, origin) : null;
    let reach = intersectRect(boundaryFlashReach(box), desktop);
    if (reach && clip) reach = intersectRect(reach, clip);
    if (!reach) {
      // Nothing of it is on the desktop: it runs out without frames.
      this.flash.cover(null, paint.k);
      return false;
    }
    this.flash.cover(roundOut(reach), paint.k);
    const ctx = this.flash.ctx;
    ctx.save();
    if (clip) {
      ctx.beginPath();
      ctx.rect(clip.x, clip.y, clip.width, clip.height);
      ctx.clip();
    }
    drawBoundaryFlash(ctx, box, elapsed, paint);
    ctx.restore();
    return true;
  }

  // Draws the marks on a canvas around them; answers whether one that moves is on the desktop.
  private renderMarks(marks: Mark[], desktop: Rect, paint: Paint): boolean {
    let area: Rect | null = null;
    let moving = false;
    for (const mark of marks) {
      for (const reach of mark.reach) {
        const onDesktop = intersectRect(reach, desktop);
        area = unionRect(area, onDesktop);
        if (onDesktop && mark.animated) moving = true;
      }
    }
    this.marks.cover(area ? roundOut(area) : null, paint.k);
    if (area) for (const mark of marks) mark.draw(this.marks.ctx);
    return moving;
  }

  private renderCaption(update: OverlayUpdate, avoid: Rect[], desktop: Rect, paint: Paint): void {
    const drawn = this.captionDrawn;
    if (
      drawn &&
      drawn.update === update &&
      drawn.k === paint.k &&
      drawn.width === desktop.width &&
      drawn.height === desktop.height &&
      drawn.fonts === this.fontsLoaded
    )
      return;
    this.captionDrawn = { update, k: paint.k, width: desktop.width, height: desktop.height, fonts: this.fontsLoaded };
    const ctx = this.caption.ctx;
    const origin = update.virtual_origin;
    ctx.save();
    ctx.font = captionFont(paint.k);
    const layout = layoutCaption(
      update.text ?? '',
      {
        screen: update.active_screen ? relativeTo(update.active_screen, origin) : null,
        workArea: update.work_area ? relativeTo(update.work_area, origin) : null,
        canvasWidth: desktop.width,
        canvasHeight: desktop.height,
      },
      avoid,
      paint.k,
      (text) => ctx.measureText(text).width,
      this.segmenter,
    );
    ctx.restore();
    const reach = layout ? intersectRect(captionReach(layout), desktop) : null;
    this.caption.cover(reach ? roundOut(reach) : null, paint.k);
    if (layout && reach) drawCaption(this.caption.ctx, layout);
  }

  // Clears everything at once; the empty frame names the update that cleared it.
  private clearAll(): void {
    for (const layer of [this.flash, this.caption, this.marks]) layer.cover(null, 1);
    this.captionDrawn = null;
    this.tag.write(this.serial, layoutScale(this.host.devicePixelRatio()));
  }

  // Whether the view is at least as large as the update's area, in physical pixels.
  private viewportHolds(update: OverlayUpdate): boolean {
    const [width, height] = this.host.viewportSize();
    const k = layoutScale(this.host.devicePixelRatio());
    return Math.round(width * k) >= update.virtual_size[0] && Math.round(height * k) >= update.virtual_size[1];
  }

  private paint(theme: Theme): Paint {
    return {
      color: theme.color,
      rgb: themeRgb(theme.color),
      s: thickness_scale(theme.thickness),
      k: layoutScale(this.host.devicePixelRatio()),
    };
  }
  // Frames that only continue an animation wait first: asking for a frame on every display frame
  // makes the web view composite and hand over a whole window on every display frame, drawn or not.
  private requestFrame(delayMs?: number): void {
    this.frameHandle = this.host.requestFrame(() => this.renderOverlayFrame(this.host.now()), delayMs);
  }

  private cancelFrame(): void {
    if (this.frameHandle !== null) this.host.cancelFrame(this.frameHandle);
    this.frameHandle = null;
  }
}
