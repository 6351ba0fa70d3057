import { describe, expect, it } from 'vitest';
import {
  captionAvoidBoxes,
  cleanCaptionText,
  layoutCaption,
  layoutCaptionLines,
  splitCaptionTokens,
  type WordSegmenter,
} from './caption';
import type { OverlayUpdate } from './types';

// Every character is 10 wide: layout arithmetic stays readable.
const measure = (text: string) => Array.from(text).length * 10;

const noSegmenter = null;
const wordSegmenter: WordSegmenter = {
  // splits like the web view's word segmenter: words, blanks and punctuation apart
  segment: (text: string) => (text.match(/[\p{L}\p{N}]+|\s+|[^\p{L}\p{N}\s]/gu) ?? []).map((segment) => ({ segment })),
};

describe('cleanCaptionText', () => {
  it.each([
    ['## Click **Save**', 'Click Save'],
    ['Press `Ctrl+S` now', 'Press Ctrl+S now'],
    ['- first\n* second\n• third', 'first second third'],
    ['__Open__ the   menu\n\n', 'Open the menu'],
    ['####### seven marks stay', '# seven marks stay'],
    ['-5 degrees', '-5 degrees'],
    ['   ', ''],
    // Next-line and the byte-order mark are white space here as in the backend's judgement of an
    // empty caption.
    ['\u0085', ''],
    ['Click\u0085\u0085Save', 'Click Save'],
    ['\ufeff\u2029', ''],
  ])('%j becomes %j', (text, cleaned) => {
    expect(cleanCaptionText(text)).toBe(cleaned);
  });
});

describe('splitCaptionTokens', () => {
  it('splits CJK runs into characters without a segmenter', () => {
    expect(splitCaptionTokens('点击 保存按钮 now', 1000, measure, noSegmenter)).toEqual([
      '点', '击', ' ', '保', '存', '按', '钮', ' ', 'now',
    ]);
  });

  it('uses the segmenter when there is one', () => {
    expect(splitCaptionTokens('Open it, now', 1000, measure, wordSegmenter)).toEqual(['Open', ' ', 'it', ',', ' ', 'now']);
  });

  it('breaks a token wider than the limit into characters', () => {
    expect(splitCaptionTokens('ab abcdef', 50, measure, noSegmenter)).toEqual(['ab', ' ', 'a', 'b', 'c', 'd', 'e', 'f']);
  });
});

describe('layoutCaptionLines', () => {
  const lay = (text: string, width: number, segmenter: WordSegmenter | null = noSegmenter) =>
    layoutCaptionLines(splitCaptionTokens(text, width, measure, segmenter), width, measure);

  it.each([
    ['fits on one line', 200, ['fits on one line']],
    ['one two three four', 90, ['one two', 'three', 'four']],
    ['aaaa bbbb', 40, ['aaaa', 'bbbb']],
  ])('%j within %s', (text, width, lines) => {
    expect(lay(text, width)).toEqual(lines);
  });

  it('never starts a later line with closing punctuation', () => {
    // "。" would open line 2; it moves to the end of line 1
    expect(lay('点击保存。然后', 40)).toEqual(['点击保存。', '然后']);
    expect(lay('一二三四，。五', 40)).toEqual(['一二三四，。', '五']);
  });

  it('keeps at most three lines, the third cut to fit with an ellipsis', () => {
    const lines = lay('aaa bbb ccc ddd eee', 40);
    expect(lines).toEqual(['aaa', 'bbb', 'ccc…']);
    for (const line of lines) expect(measure(line)).toBeLessThanOrEqual(40);
    const tight = lay('aaaa bbbb cccc dddd', 40);
    expect(tight).toEqual(['aaaa', 'bbbb', 'ccc…']);
  });

  it('breaks Chinese between word segments', () => {
    const chinese: WordSegmenter = { segment: () => ['打开', '文件', '菜单', '，', '选择', '保存'].map((segment) => ({ segment })) };
    expect(layoutCaptionLines(splitCaptionTokens('打开文件菜单，选择保存', 60, measure, chinese), 60, measure)).toEqual([
      '打开文件菜单，',
      '选择保存',
    ]);
  });
});

describe('layoutCaption', () => {
  const area = {
    screen: { x: 0, y: 0, width: 1000, height: 800 },
    workArea: { x: 0, y: 0, width: 1000, height: 760 },
    canvasWidth: 1000,
    canvasHeight: 800,
  };

  it('sits 12 px above the work area bottom, centred on the screen', () => {
    const layout = layoutCaption('Click Save', area, [], 1, measure, noSegmenter)!;
    expect(layout.lines).toEqual(['Click Save']);
    expect(layout.box).toEqual({ x: 500 - 72, y: 760 - 12 - 46, width: 144, height: 46 });
    expect(layout.maxWidth).toBe(780);
  });

  it('moves to the top when the bottom covers the pointer area more', () => {
    const avoid = [{ x: 400, y: 700, width: 200, height: 60 }];
    const layout = layoutCaption('Click Save', area, avoid, 1, measure, noSegmenter)!;
    expect(layout.box.y).toBe(12);
  });

  it('stays at the bottom when the top would cover as much', () => {
    const avoid = [
      { x: 400, y: 700, width: 200, height: 60 },
      { x: 400, y: 0, width: 200, height: 60 },
    ];
    expect(layoutCaption('Click Save', area, avoid, 1, measure, noSegmenter)!.box.y).toBe(702);
  });

  it('scales every size with k and caps the width at 1000 k', () => {
    const wide = { ...area, screen: { x: 0, y: 0, width: 4000, height: 2000 }, workArea: null, canvasWidth: 4000 };
    const layout = layoutCaption('x'.repeat(300), wide, [], 2, measure, noSegmenter)!;
    expect(layout.maxWidth).toBe(2000);
    expect(layout.box.width).toBe(2000 + 88);
    expect(layout.box.height).toBe(2 * 22 * 2 + 48);
    expect(layout.box.y).toBe(2000 - 24 - layout.box.height);
  });

  it('draws nothing for a caption that is empty once cleaned', () => {
    expect(layoutCaption('**  **', area, [], 1, measure, noSegmenter)).toBeNull();
  });
});

describe('captionAvoidBoxes', () => {
  const base: OverlayUpdate = {
    kind: 'box',
    bbox: { x: 110, y: 220, width: 40, height: 20 },
    text: 'x',
    virtual_origin: [10, 20],
    virtual_size: [1000, 800],
    active_screen: null,
    work_area: null,
    ai_bbox: null,
    candidates: [],
    serial: 0,
  };

  it.each([
    ['box', 1, [{ x: 100 - 38, y: 200 - 38, width: 40 + 76, height: 20 + 76 }]],
    ['hint', 2, [{ x: 100 - 62, y: 200 - 62, width: 40 + 124, height: 20 + 124 }]],
    ['subtitle', 1, []],
  ] as const)('kind %s with k %s', (kind, k, boxes) => {
    expect(captionAvoidBoxes({ ...base, kind }, k)).toEqual(boxes);
  });

  it('takes every candidate for kind candidates', () => {
    const candidates = [
      { x: 10, y: 20, width: 10, height: 10 },
      { x: 60, y: 20, width: 10, height: 30 },
    ];
    expect(captionAvoidBoxes({ ...base, kind: 'candidates', candidates }, 1)).toEqual([
      { x: -31, y: -31, width: 72, height: 72 },
      { x: 19, y: -31, width: 72, height: 92 },
    ]);
  });
});
