import { intersectionArea } from './geometry';
import type { OverlayUpdate, Rect } from './types';

export type MeasureText = (text: string) => number;

export const CAPTION_FONT_FAMILY = "'Inter Variable', Inter, -apple-system, 'Segoe UI', sans-serif";

export function captionFont(k: number): string {
  return `600 ${Math.round(18 * k)}px ${CAPTION_FONT_FAMILY}`;
}

// The white space a caption is folded and trimmed at: the script's own (\s) and the next-line
// character U+0085, which it does not count but Unicode does. The backend judges whether a caption
// is empty by the same set (caption_is_blank in tracking/overlay_reach.cpp): a caption it finds
// empty gets no room, so the page must draw none.
const CAPTION_SPACE = /[\s\u0085]+/g;

// Strips the Markdown a model tends to put into an instruction and folds it onto one line.
export function cleanCaptionText(text: string): string {
  return text
    .replace(/^#{1,6}[ \t]*/gm, '')
    .replace(/\*\*([\s\S]*?)\*\*/g, '$1')
    .replace(/__([\s\S]*?)__/g, '$1')
    .replace(/`([\s\S]*?)`/g, '$1')
    .replace(/^[ \t]*[*\-•][ \t]+/gm, '')
    .replace(CAPTION_SPACE, ' ')
    .trim();
}

const CJK = /[\u3000-\u303F\u3040-\u30FF\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF\uFF00-\uFFEF]/;

export interface WordSegmenter {
  segment(text: string): Iterable<{ segment: string }>;
}

export function defaultSegmenter(): WordSegmenter | null {
  const intl = Intl as unknown as { Segmenter?: new (locale?: string, options?: object) => WordSegmenter };
  return intl.Segmenter ? new intl.Segmenter(undefined, { granularity: 'word' }) : null;
}

// Words, blanks and punctuation as separate tokens; without a segmenter, CJK runs break between
// characters. A token wider than the limit is broken into characters.
export function splitCaptionTokens(
  text: string,
  maxWidth: number,
  measure: MeasureText,
  segmenter: WordSegmenter | null,
): string[] {
  let tokens: string[];
  if (segmenter) {
    tokens = Array.from(segmenter.segment(text), (s) => s.segment);
  } else {
    tokens = [];
    for (const run of text.match(/\s+|\S+/g) ?? []) {
      if (CJK.test(run)) tokens.push(...Array.from(run));
      else tokens.push(run);
    }
  }
  return tokens.flatMap((token) => (measure(token) > maxWidth ? Array.from(token) : [token]));
}

const CLOSING_MARKS = new Set([
  '、', '。', '，', '．', '！', '？', '：', '；', '」', '』', '）', '】', '〉', '》', '”', '’',
  '.', ',', '!', '?', ':', ';', ')', ']', '}', '…',
]);

export const MAX_CAPTION_LINES = 3;

// Greedy line breaking within maxWidth, closing punctuation kept on the line it closes, and at most
// three lines, the third ending in "…" when text was cut.
export function layoutCaptionLines(tokens: string[], maxWidth: number, measure: MeasureText): string[] {
  let lines: string[] = [];
  let current = '';
  for (const token of tokens) {
    const candidate = current + token;
    if (measure(candidate) <= maxWidth || current === '') {
      current = candidate;
      continue;
    }
    lines.push(current.trimEnd());
    current = /^\s+$/.test(token) ? '' : token;
  }
  if (current.trim() !== '') lines.push(current.trim());

  for (let i = 1; i < lines.length; i++) {
    let line = lines[i];
    while (line.length > 0) {
      const first = Array.from(line)[0];
      if (!CLOSING_MARKS.has(first)) break;
      lines[i - 1] += first;
      line = line.slice(first.length);
    }
    lines[i] = line;
  }
  lines = lines.filter((line, index) => index === 0 || line.length > 0);

  if (lines.length > MAX_CAPTION_LINES) {
    let third = lines[MAX_CAPTION_LINES - 1];
    while (Array.from(third).length > 1 && measure(third + '…') > maxWidth) {
      third = Array.from(third).slice(0, -1).join('').trimEnd();
    }
    lines = [...lines.slice(0, MAX_CAPTION_LINES - 1), third + '…'];
  }
  return lines;
}

export interface CaptionLayout {
  lines: string[];
  box: Rect;
  centreX: number;
  maxWidth: number;
  k: number;
}

export interface CaptionArea {
  // The monitor the caption belongs to, relative to the canvas; null for the whole canvas.
  screen: Rect | null;
  workArea: Rect | null;
  canvasWidth: number;
  canvasHeight: number;
}

// Lays the caption out and picks the bottom or the top of the work area, whichever covers the
// areas to avoid less (the bottom when both are clear or equal).
export function layoutCaption(
  text: string,
  area: CaptionArea,
  avoid: Rect[],
  k: number,
  measure: MeasureText,
  segmenter: WordSegmenter | null,
): CaptionLayout | null {
  const cleaned = cleanCaptionText(text);
  if (cleaned === '') return null;
  const screen = area.screen ?? { x: 0, y: 0, width: area.canvasWidth, height: area.canvasHeight };
  const bottomLimit = area.workArea ? area.workArea.y + area.workArea.height : screen.y + screen.height;
  const topLimit = area.workArea ? area.workArea.y : screen.y;
  const centreX = screen.x + screen.width / 2;
  const maxWidth = Math.min(0.78 * screen.width, 1000 * k);

  const tokens = splitCaptionTokens(cleaned, maxWidth, measure, segmenter);
  const lines = layoutCaptionLines(tokens, maxWidth, measure);
  if (lines.length === 0) return null;

  const widest = Math.max(...lines.map((line) => measure(line)));
  const width = Math.min(widest + 44 * k, maxWidth + 44 * k);
  const height = lines.length * 22 * k + 24 * k;
  const x = centreX - width / 2;
  const bottom: Rect = { x, y: bottomLimit - 12 * k - height, width, height };
  const top: Rect = { x, y: topLimit + 12 * k, width, height };
  const overlap = (box: Rect) => avoid.reduce((sum, a) => sum + intersectionArea(box, a), 0);
  const bottomOverlap = overlap(bottom);
  const box = bottomOverlap > 0 && overlap(top) < bottomOverlap ? top : bottom;
  return { lines, box, centreX, maxWidth, k };
}

// The areas the caption should keep clear of: the pointer's target or the candidate boxes, grown by
// the pointer's reach, relative to the canvas.
export function captionAvoidBoxes(update: OverlayUpdate, k: number): Rect[] {
  let boxes: Rect[] = [];
  if (update.kind === 'candidates') boxes = update.candidates ?? [];
  else if ((update.kind === 'box' || update.kind === 'hint') && update.bbox) boxes = [update.bbox];
  const [ox, oy] = update.virtual_origin;
  return boxes.map((b) => {
    const grow = 24 * k + 0.7 * Math.min(b.width, b.height);
    return { x: b.x - ox - grow, y: b.y - oy - grow, width: b.width + 2 * grow, height: b.height + 2 * grow };
  });
}
