import { captionFont, type CaptionLayout } from './caption';
import {
  BOUNDARY_FLASH_MS,
  boundaryFlashOpacity,
  inflateRect,
  pointerPadding,
  rgba,
  roundRectPath,
  type Rgb,
} from './geometry';
import type { Rect } from './types';

// How the current theme paints: the colour text for solid strokes, fills and shadows, its numbers for
// translucent parts, the thickness factor s and the canvas scale k (physical per layout pixel).
export interface Paint {
  color: string;
  rgb: Rgb;
  s: number;
  k: number;
}

function noShadow(ctx: CanvasRenderingContext2D): void {
  ctx.shadowBlur = 0;
  ctx.shadowColor = 'rgba(0, 0, 0, 0)';
}

function ripples(
  ctx: CanvasRenderingContext2D,
  p: Rect,
  t: number,
  paint: Paint,
  opacity: (d: number) => number,
  width: (d: number) => number,
): void {
  const cx = p.x + p.width / 2;
  const cy = p.y + p.height / 2;
  const a = p.width / 2 + 8;
  const b = p.height / 2 + 8;
  const gx = 0.7 * Math.min(p.width, p.height);
  const gy = p.width > 2 * p.height ? Math.min(gx, 0.4 * p.height) : gx;
  ctx.shadowColor = paint.color;
  ctx.shadowBlur = 6;
  for (let i = 0; i < 3; i++) {
    const d = (t / 1500 + i / 3) % 1;
    ctx.beginPath();
    ctx.ellipse(cx, cy, Math.max(a + d * gx, 0.1), Math.max(b + d * gy, 0.1), 0, 0, Math.PI * 2);
    ctx.strokeStyle = rgba(paint.rgb, opacity(d));
    ctx.lineWidth = width(d) * paint.s;
    ctx.stroke();
  }
  noShadow(ctx);
}

function bracketCorners(p: Rect): Array<[number, number, number, number]> {
  // corner x, corner y, and the inward direction along each axis
  return [
    [p.x, p.y, 1, 1],
    [p.x + p.width, p.y, -1, 1],
    [p.x, p.y + p.height, 1, -1],
    [p.x + p.width, p.y + p.height, -1, -1],
  ];
}

function bracketPath(ctx: CanvasRenderingContext2D, x: number, y: number, dx: number, dy: number, arm: number): void {
  ctx.beginPath();
  ctx.moveTo(x + dx * arm, y);
  ctx.lineTo(x, y);
  ctx.lineTo(x, y + dy * arm);
}

function bracketArm(p: Rect): number {
  return Math.min(26, Math.max(14, Math.min(0.38 * p.width, 0.5 * p.height)));
}

function toLayout(box: Rect, k: number): Rect {
  return { x: box.x / k, y: box.y / k, width: box.width / k, height: box.height / k };
}

function toPhysical(box: Rect, k: number): Rect {
  return { x: box.x * k, y: box.y * k, width: box.width * k, height: box.height * k };
}

// How far a glow reaches beyond the shape that casts it: the canvas blurs with a Gaussian of sigma
// blur / 2, which fades out within three sigmas; twice the blur leaves a margin.
const glowReach = (blur: number) => 2 * blur;

// The line widths scale with the thickness factor; a factor below the slider's range is not drawn
// wider than the default.
const strokeScale = (s: number) => Math.max(1, Math.abs(s));

// Everything drawPointer or drawHintPointer can touch over a whole period, in physical pixels: the
// outermost ripple with its glow, which holds the brackets, the scan line and the crosshair.
export function pointerReach(box: Rect, paint: Paint): Rect {
  const target = toLayout(box, paint.k);
  const p = pointerPadding(target.x, target.y, target.width, target.height);
  const gx = 0.7 * Math.min(p.width, p.height);
  const gy = p.width > 2 * p.height ? Math.min(gx, 0.4 * p.height) : gx;
  const rx = p.width / 2 + 8 + gx;
  const ry = p.height / 2 + 8 + gy;
  const cx = p.x + p.width / 2;
  const cy = p.y + p.height / 2;
  const margin = glowReach(8 + 16) + 6 * strokeScale(paint.s);
  return toPhysical(inflateRect({ x: cx - rx, y: cy - ry, width: 2 * rx, height: 2 * ry }, margin), paint.k);
}
// The animated pointer around a located target. `box` is relative to the canvas, in physical pixels.
export function drawPointer(ctx: CanvasRenderingContext2D, box: Rect, t: number, paint: Paint): void {
  const { s, k } = paint;
  ctx.save();
  ctx.scale(k, k);
  const target = toLayout(box, k);
  const u = (Math.sin(t / 700) + 1) / 2;
  const cx = target.x + target.width / 2;
  const cy = target.y + target.height / 2;
  const p = pointerPadding(target.x, target.y, target.width, target.height);

  ripples(ctx, p, t, paint, (d) => (1 - d) * 0.55, (d) => 2.5 - 1.8 * d);

  const arm = bracketArm(p);
  ctx.lineCap = 'square';
  ctx.lineJoin = 'miter';
  for (const [x, y, dx, dy] of bracketCorners(p)) {
    bracketPath(ctx, x, y, dx, dy, arm);
    noShadow(ctx);
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.75)';
    ctx.lineWidth = 5.5 * s;
    ctx.stroke();
    ctx.strokeStyle = paint.color;
    ctx.lineWidth = 3 * s;
    ctx.shadowColor = paint.color;
    ctx.shadowBlur = 8 + 16 * u;
    ctx.stroke();
    ctx.beginPath();
    // A thickness far below the slider's range gives a negative factor, and a negative radius would
    // throw and stop the animation: such a dot is simply not drawn.
    ctx.arc(x, y, Math.max(0, 3.5 * s), 0, Math.PI * 2);
    ctx.fillStyle = paint.color;
    ctx.shadowBlur = 10 + 8 * u;
    ctx.fill();
  }
  noShadow(ctx);

  const c = (t / 1500) % 1;
  const y = p.y + c * p.height;
  const w = 0.7 * Math.sin(c * Math.PI);
  const gradient = ctx.createLinearGradient(p.x, 0, p.x + p.width, 0);
  gradient.addColorStop(0, rgba(paint.rgb, 0));
  gradient.addColorStop(0.15, rgba(paint.rgb, w));
  gradient.addColorStop(0.5, rgba([255, 210, 140], w));
  gradient.addColorStop(0.85, rgba(paint.rgb, w));
  gradient.addColorStop(1, rgba(paint.rgb, 0));
  ctx.fillStyle = gradient;
  ctx.fillRect(p.x, y - 1.5 * s, p.width, 3 * s);
  ctx.beginPath();
  ctx.moveTo(p.x, y);
  ctx.lineTo(p.x + p.width, y);
  ctx.strokeStyle = rgba([255, 230, 170], 0.9 * w);
  ctx.lineWidth = s;
  ctx.shadowColor = 'rgba(255, 180, 80, 0.9)';
  ctx.shadowBlur = 8;
  ctx.stroke();

  ctx.beginPath();
  ctx.moveTo(cx - 5, cy);
  ctx.lineTo(cx + 5, cy);
  ctx.moveTo(cx, cy - 5);
  ctx.lineTo(cx, cy + 5);
  ctx.lineCap = 'round';
  ctx.lineWidth = 1.5 * s;
  ctx.strokeStyle = rgba(paint.rgb, 0.35 + 0.25 * u);
  ctx.shadowColor = paint.color;
  ctx.shadowBlur = 5;
  ctx.stroke();
  ctx.restore();
}

// A lighter, dashed pointer for a mere hint.
export function drawHintPointer(ctx: CanvasRenderingContext2D, box: Rect, t: number, paint: Paint): void {
  const { s, k } = paint;
  ctx.save();
  ctx.scale(k, k);
  const target = toLayout(box, k);
  const u = (Math.sin(t / 700) + 1) / 2;
  const p = pointerPadding(target.x, target.y, target.width, target.height);

  ripples(ctx, p, t, paint, (d) => (1 - d) * 0.4, (d) => 2 - 1.4 * d);

  const arm = bracketArm(p);
  ctx.setLineDash([5, 4]);
  ctx.lineCap = 'butt';
  ctx.lineJoin = 'miter';
  for (const [x, y, dx, dy] of bracketCorners(p)) {
    bracketPath(ctx, x, y, dx, dy, arm);
    noShadow(ctx);
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.65)';
    ctx.lineWidth = 4.5 * s;
    ctx.stroke();
    ctx.strokeStyle = rgba(paint.rgb, 0.72 + 0.15 * u);
    ctx.lineWidth = 2.5 * s;
    ctx.shadowColor = paint.color;
    ctx.shadowBlur = 6 + 8 * u;
    ctx.stroke();
  }
  ctx.restore();
}

export const BADGE_FONT = "700 13px 'Inter Variable', Inter, 'Segoe UI', sans-serif";

// Numbered boxes for an ambiguous target; the first is solid and brightest.
export function drawCandidateBoxes(
  ctx: CanvasRenderingContext2D,
  boxes: Rect[],
  t: number,
  paint: Paint,
): void {
  const { s, k } = paint;
  const h = (Math.sin(t / 600) + 1) / 2;
  ctx.save();
  ctx.scale(k, k);
  boxes.forEach((physical, i) => {
    const grown = toLayout(
      { x: physical.x - 8, y: physical.y - 8, width: physical.width + 16, height: physical.height + 16 },
      k,
    );
    const o = i === 0 ? 0.85 + 0.15 * h : Math.max(0.35, 0.65 - 0.15 * i);
    ctx.setLineDash(i === 0 ? [] : [6, 5]);
    noShadow(ctx);
    roundRectPath(ctx, grown.x, grown.y, grown.width, grown.height, 6);
    ctx.strokeStyle = `rgba(0, 0, 0, ${0.6 * o})`;
    ctx.lineWidth = 4 * s;
    ctx.stroke();
    ctx.strokeStyle = rgba(paint.rgb, o);
    ctx.lineWidth = 2.2 * s;
    ctx.stroke();

    ctx.setLineDash([]);
    const bx = grown.x + 2;
    const by = grown.y + 2;
    ctx.beginPath();
    ctx.arc(bx, by, 11, 0, Math.PI * 2);
    ctx.fillStyle = rgba(paint.rgb, Math.min(1, o + 0.1));
    ctx.shadowColor = 'rgba(0, 0, 0, 0.5)';
    ctx.shadowBlur = 4;
    ctx.fill();
    noShadow(ctx);
    ctx.fillStyle = '#FFFFFF';
    ctx.font = BADGE_FONT;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(String(i + 1), bx, by + 0.5);
  });
  ctx.restore();
}

// What drawCandidateBoxes can touch: each grown box with its stroke and its numbered badge.
export function candidateReach(boxes: Rect[], paint: Paint): Rect[] {
  const margin = 11 - 2 + glowReach(4) + 2 * strokeScale(paint.s);
  return boxes.map((physical) => {
    const grown = toLayout(
      { x: physical.x - 8, y: physical.y - 8, width: physical.width + 16, height: physical.height + 16 },
      paint.k,
    );
    return toPhysical(inflateRect(grown, margin), paint.k);
  });
}

// What drawBoundaryFlash can touch: the box (its strokes lie inside) and the glow around it.
export function boundaryFlashReach(box: Rect): Rect {
  return inflateRect(box, glowReach(12));
}

// The short flash around a newly chosen window; answers whether it is still running.
export function drawBoundaryFlash(ctx: CanvasRenderingContext2D, box: Rect, t: number, paint: Paint): boolean {
  if (t >= BOUNDARY_FLASH_MS) return false;
  const u = boundaryFlashOpacity(t);
  const line = Math.max(2, 4 * paint.s);
  const dark = 1.9 * line;
  const inset = (w: number): [number, number, number, number] => [
    box.x + w / 2,
    box.y + w / 2,
    Math.max(0, box.width - w),
    Math.max(0, box.height - w),
  ];
  ctx.save();
  noShadow(ctx);
  if (t < 200) {
    ctx.fillStyle = rgba(paint.rgb, (1 - t / 200) * 0.05);
    ctx.fillRect(box.x, box.y, box.width, box.height);
  }
  ctx.lineJoin = 'round';
  ctx.strokeStyle = `rgba(0, 0, 0, ${0.4 * u})`;
  ctx.lineWidth = dark;
  ctx.strokeRect(...inset(dark));
  ctx.strokeStyle = rgba(paint.rgb, u);
  ctx.lineWidth = line;
  ctx.shadowColor = paint.color;
  ctx.shadowBlur = 6 * u + (t < 200 ? 6 : 0);
  ctx.strokeRect(...inset(line));
  ctx.restore();
  return true;
}

export const AI_BOX_COLOR = '#00D9FF';
export const AI_LABEL_FONT = "bold 11px 'JetBrains Mono', ui-monospace, monospace";

function aiLabelPlate(ctx: CanvasRenderingContext2D, box: Rect): Rect {
  ctx.save();
  ctx.font = AI_LABEL_FONT;
  const width = ctx.measureText('AI').width + 12;
  ctx.restore();
  const height = 18;
  return { x: box.x, y: box.y - 2 - height, width, height };
}

// What drawAiBox can touch: the outline with its glow and the label plate above it.
export function aiBoxReach(ctx: CanvasRenderingContext2D, box: Rect): Rect[] {
  return [inflateRect(box, 2 + glowReach(6)), inflateRect(aiLabelPlate(ctx, box), 1)];
}

// The model's own box, for diagnostics: marching dashes and an "AI" label.
export function drawAiBox(ctx: CanvasRenderingContext2D, box: Rect, t: number): void {
  ctx.save();
  noShadow(ctx);
  ctx.setLineDash([]);
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.75)';
  ctx.lineWidth = 4;
  ctx.strokeRect(box.x, box.y, box.width, box.height);
  ctx.setLineDash([10, 6]);
  ctx.lineDashOffset = -((t / 35) % 16);
  ctx.strokeStyle = AI_BOX_COLOR;
  ctx.lineWidth = 2;
  ctx.shadowColor = AI_BOX_COLOR;
  ctx.shadowBlur = 6;
  ctx.strokeRect(box.x, box.y, box.width, box.height);

  noShadow(ctx);
  ctx.setLineDash([]);
  const { x: px, y: py, width: plateWidth, height: plateHeight } = aiLabelPlate(ctx, box);
  ctx.font = AI_LABEL_FONT;
  ctx.fillStyle = 'rgba(0, 0, 0, 0.75)';
  ctx.fillRect(px, py, plateWidth, plateHeight);
  ctx.strokeStyle = AI_BOX_COLOR;
  ctx.lineWidth = 1;
  ctx.strokeRect(px + 0.5, py + 0.5, plateWidth - 1, plateHeight - 1);
  ctx.fillStyle = AI_BOX_COLOR;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText('AI', px + 6, py + plateHeight / 2);
  ctx.restore();
}

// What drawCaption touches: its box (the lines are laid out inside it).
export function captionReach(layout: CaptionLayout): Rect {
  return inflateRect(layout.box, 1);
}

// The caption's dark box and white lines, laid out by layoutCaption.
export function drawCaption(ctx: CanvasRenderingContext2D, layout: CaptionLayout): void {
  const { box, lines, k, centreX, maxWidth } = layout;
  const r = 10 * k;
  ctx.save();
  noShadow(ctx);
  ctx.beginPath();
  ctx.moveTo(box.x + r, box.y);
  ctx.lineTo(box.x + box.width - r, box.y);
  ctx.quadraticCurveTo(box.x + box.width, box.y, box.x + box.width, box.y + r);
  ctx.lineTo(box.x + box.width, box.y + box.height - r);
  ctx.quadraticCurveTo(box.x + box.width, box.y + box.height, box.x + box.width - r, box.y + box.height);
  ctx.lineTo(box.x + r, box.y + box.height);
  ctx.quadraticCurveTo(box.x, box.y + box.height, box.x, box.y + box.height - r);
  ctx.lineTo(box.x, box.y + r);
  ctx.quadraticCurveTo(box.x, box.y, box.x + r, box.y);
  ctx.closePath();
  ctx.fillStyle = 'rgba(0, 0, 0, 0.52)';
  ctx.fill();
  ctx.font = captionFont(k);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = '#FFFFFF';
  lines.forEach((line, i) => {
    ctx.fillText(line, centreX, box.y + 12 * k + 11 * k + i * 22 * k, maxWidth);
  });
  ctx.restore();
}
