import type { Rect } from './types';

export type Rgb = [number, number, number];

const FALLBACK_RGB: Rgb = [255, 107, 53];

// The theme colour as numbers for the translucent parts; anything but an optional "#" and three
// hexadecimal pairs gives the default orange.
export function themeRgb(color: unknown): Rgb {
  if (typeof color !== 'string') return FALLBACK_RGB;
  const match = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(color);
  if (!match) return FALLBACK_RGB;
  return [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)];
}

export function rgba([r, g, b]: Rgb, alpha: number): string {
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

// Physical pixels per layout pixel: the web view's device scale. It is never taken from the window's
// size, which changes as the view moves over what is drawn and may not yet be the size of the update
// being drawn.
export function layoutScale(devicePixelRatio: number | undefined): number {
  return devicePixelRatio && Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

// The pointer's frame around a target: a margin that grows with the target, and never smaller than
// 36 × 36, centred on the target.
export function pointerPadding(x: number, y: number, w: number, h: number): Rect {
  const r = Math.min(20, Math.max(12, 0.45 * Math.min(w, h)));
  const width = Math.max(36, w + 2 * r);
  const height = Math.max(36, h + 2 * r);
  return { x: x + w / 2 - width / 2, y: y + h / 2 - height / 2, width, height };
}

export interface PathSink {
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arcTo(x1: number, y1: number, x2: number, y2: number, radius: number): void;
  closePath(): void;
}

export function roundRectPath(ctx: PathSink, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.max(0, Math.min(radius, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arcTo(x + w, y, x + w, y + r, r);
  ctx.lineTo(x + w, y + h - r);
  ctx.arcTo(x + w, y + h, x + w - r, y + h, r);
  ctx.lineTo(x + r, y + h);
  ctx.arcTo(x, y + h, x, y + h - r, r);
  ctx.lineTo(x, y + r);
  ctx.arcTo(x, y, x + r, y, r);
  ctx.closePath();
}

export function intersectionArea(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The smallest rectangle holding both; an empty one (no width or height) adds nothing.
export function unionRect(a: Rect | null, b: Rect | null): Rect | null {
  if (!a || a.width <= 0 || a.height <= 0) return b && b.width > 0 && b.height > 0 ? b : null;
  if (!b || b.width <= 0 || b.height <= 0) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

export function intersectRect(a: Rect, b: Rect): Rect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const width = Math.min(a.x + a.width, b.x + b.width) - x;
  const height = Math.min(a.y + a.height, b.y + b.height) - y;
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

export function inflateRect(r: Rect, by: number): Rect {
  return { x: r.x - by, y: r.y - by, width: r.width + 2 * by, height: r.height + 2 * by };
}

// The whole pixels that a rectangle touches.
export function roundOut(r: Rect): Rect {
  const x = Math.floor(r.x);
  const y = Math.floor(r.y);
  return { x, y, width: Math.ceil(r.x + r.width) - x, height: Math.ceil(r.y + r.height) - y };
}

export function relativeTo(rect: Rect, origin: [number, number]): Rect {
  return { x: rect.x - origin[0], y: rect.y - origin[1], width: rect.width, height: rect.height };
}

// The boundary flash's opacity over its 2200 ms.
export function boundaryFlashOpacity(t: number): number {
  if (t < 200) return 0.85 - (t / 200) * 0.25;
  if (t < 1500) return 0.6;
  return 0.6 * Math.pow(1 - (t - 1500) / 700, 3);
}

export const BOUNDARY_FLASH_MS = 2200;
