import { beforeEach, describe, expect, it } from 'vitest';
import {
  ANIMATION_FRAME_MS,
  OverlayRenderer,
  VIEWPORT_WAIT_MS,
  type FrameHost,
  type OverlayCanvases,
} from './renderer';
import { DEFAULT_THEME, type OverlayUpdate, type Theme } from './types';

// A 2D context that records the calls the renderer makes, so that the frame logic can be checked
// without a browser; the last image put into it is kept.
function recordingContext(calls: string[], images: Uint8ClampedArray[], radii: number[][]) {
  const gradient = { addColorStop: () => {} };
  return new Proxy(
    {},
    {
      get(_target, name) {
        if (name === 'measureText') return (text: string) => ({ width: text.length * 10 });
        if (name === 'createLinearGradient') return () => gradient;
        if (name === 'createImageData')
          return (width: number, height: number) => ({
            width,
            height,
            data: new Uint8ClampedArray(width * height * 4),
          });
        if (name === 'putImageData')
          return (image: { data: Uint8ClampedArray }) => {
            calls.push('putImageData');
            images.push(image.data);
          };
        return (...args: unknown[]) => {
          if (name === 'ellipse') radii.push([args[2] as number, args[3] as number]);
          calls.push(`${String(name)}${name === 'clearRect' ? `(${args.join(',')})` : ''}`);
        };
      },
      set() {
        return true;
      },
    },
  );
}

function fakeCanvas(calls: string[], images: Uint8ClampedArray[] = [], radii: number[][] = []) {
  const context = recordingContext(calls, images, radii);
  return {
    width: 300,
    height: 150,
    style: {} as Record<string, string>,
    getContext: () => context,
  };
}

class FakeHost implements FrameHost {
  readonly calls: string[] = [];
  frames = new Map<number, () => void>();
  nextHandle = 1;
  time = 1000;
  readonly tagImages: Uint8ClampedArray[] = [];
  // The radii of the ellipses drawn in the last frames run: the pointer's ripples, which grow with
  // the animation's time.
  readonly radii: number[][] = [];
  readonly fakes = {
    flash: fakeCanvas(this.calls),
    caption: fakeCanvas(this.calls),
    marks: fakeCanvas(this.calls, [], this.radii),
    tag: fakeCanvas(this.calls, this.tagImages),
  };
  canvases = this.fakes as unknown as OverlayCanvases;
  dpr = 1;
  // The view's size in layout pixels; by default larger than any update.
  viewport: [number, number] = [10000, 10000];
  viewportSize(): [number, number] {
    return this.viewport;
  }
  requestFrame(callback: () => void): number {
    const handle = this.nextHandle++;
    this.frames.set(handle, callback);
    return handle;
  }
  cancelFrame(handle: number): void {
    this.frames.delete(handle);
  }
  now(): number {
    return this.time;
  }
  devicePixelRatio(): number {
    return this.dpr;
  }
  // The tag the page last wrote, read back as the shell reads it: two bits from each pixel's opacity.
  lastTag(): number | null {
    const image = this.tagImages.at(-1);
    if (!image) return null;
    const width = this.fakes.tag.width;
    const block = width / 12;
    let tag = 0;
    for (let i = 0; i < 12; i++) tag = tag * 4 + (image[i * block * 4 + 3] - 1);
    return tag;
  }
  // Runs the pending frames at a later time; answers how many ran.
  runFrames(advanceMs: number): number {
    this.time += advanceMs;
    const pending = [...this.frames.values()];
    this.frames.clear();
    this.calls.length = 0;
    this.radii.length = 0;
    pending.forEach((frame) => frame());
    return pending.length;
  }
  drew(name: string): boolean {
    return this.calls.includes(name);
  }
}

const update = (patch: Partial<OverlayUpdate>): OverlayUpdate => ({
  kind: 'box',
  bbox: { x: 500, y: 300, width: 80, height: 30 },
  text: null,
  virtual_origin: [0, 0],
  virtual_size: [1600, 900],
  active_screen: null,
  work_area: null,
  ai_bbox: null,
  candidates: [],
  serial: 1,
  ...patch,
});

describe('OverlayRenderer', () => {
  let host: FakeHost;
  let renderer: OverlayRenderer;

  beforeEach(() => {
    host = new FakeHost();
    renderer = new OverlayRenderer(host);
    renderer.setTheme(DEFAULT_THEME);
  });

  const look = (patch: Partial<Theme>): Theme => ({ ...DEFAULT_THEME, ...patch });

  it('draws nothing before it has a look, then what came meanwhile at once, in that look', () => {
    const restarted = new OverlayRenderer(host);
    restarted.onUpdate(update({ text: 'Click Save', serial: 3 }));
    restarted.onUpdate(update({ kind: 'app_boundary', bbox: { x: 0, y: 0, width: 800, height: 600 }, serial: 4 }));
    expect(host.frames.size).toBe(0);
    expect(host.lastTag()).toBeNull();
    host.time += 400;
    restarted.setTheme(look({ color: '#00FF00', subtitle_enabled: false }));
    expect(host.runFrames(16)).toBe(1);
    expect(host.drew('ellipse')).toBe(true);
    expect(host.drew('strokeRect')).toBe(true);
    expect(host.drew('fillText')).toBe(false);
    expect(host.fakes.caption.style.display).toBe('none');
    expect(host.lastTag()).toBe(4);
  });

  it('clears at once before it has a look, and waits for one with a caption or the model box alone', () => {
    const restarted = new OverlayRenderer(host);
    restarted.onUpdate(update({ kind: 'none', bbox: null, serial: 5 }));
    expect(host.lastTag()).toBe(5);
    restarted.onUpdate(update({ kind: 'none', bbox: null, text: 'Click Save', serial: 6 }));
    restarted.onUpdate(update({ kind: 'none', bbox: null, ai_bbox: { x: 1, y: 1, width: 9, height: 9 }, serial: 7 }));
    expect(host.frames.size).toBe(0);
    expect(host.lastTag()).toBe(5);
    // With captions and the model's box off, the caption alone is a clear.
    restarted.onUpdate(update({ kind: 'none', bbox: null, text: 'Click Save', serial: 8 }));
    restarted.setTheme(look({ subtitle_enabled: false }));
    expect(host.frames.size).toBe(0);
    expect(host.lastTag()).toBe(8);
    expect(host.fakes.caption.style.display).toBe('none');
  });

  it('draws what is on show again at once in a new look: a caption alone goes and comes back', () => {
    renderer.onUpdate(update({ kind: 'none', bbox: null, text: 'Click Save' }));
    host.runFrames(16);
    expect(host.fakes.caption.style.display).toBe('block');
    expect(renderer.framePending()).toBe(false);
    renderer.setTheme(look({ subtitle_enabled: false }));
    expect(host.fakes.caption.style.display).toBe('none');
    expect(renderer.framePending()).toBe(false);
    renderer.setTheme(look({ subtitle_enabled: true }));
    expect(host.runFrames(1)).toBe(1);
    expect(host.drew('fillText')).toBe(true);
    expect(host.fakes.caption.style.display).toBe('block');
  });

  it('recolours a running pointer at once, its animation going on where it was', () => {
    renderer.onUpdate(update({}));
    host.runFrames(16);
    const atStart = [...host.radii];
    host.runFrames(600);
    // A frame is pending for the animation; the new look does not wait for it.
    renderer.setTheme(look({ color: '#00FF00' }));
    expect(host.runFrames(1)).toBe(1);
    expect(host.drew('ellipse')).toBe(true);
    expect(host.radii).not.toEqual(atStart);
    expect(host.frames.size).toBe(1);
  });

  it('animates a box on a canvas that covers the pointer and not the desktop', () => {
    renderer.onUpdate(update({}));
    expect(host.runFrames(16)).toBe(1);
    expect(host.drew('ellipse')).toBe(true);
    expect(renderer.framePending()).toBe(true);
    const marks = host.fakes.marks;
    const left = parseFloat(marks.style.left);
    const top = parseFloat(marks.style.top);
    // The target 500,300 80×30 with its padding, ripples and glow, well inside 1600×900.
    expect(left).toBeLessThan(500 - 18);
    expect(top).toBeLessThan(300 - 18);
    expect(left + marks.width).toBeGreaterThan(580 + 18);
    expect(top + marks.height).toBeGreaterThan(330 + 18);
    expect(marks.width * marks.height).toBeLessThan((1600 * 900) / 10);
    expect(host.fakes.flash.style.display).toBe('none');
    expect(host.fakes.caption.style.display).toBe('none');
  });

  it('lays out and draws a caption once while the pointer beside it animates', () => {
    renderer.onUpdate(update({ text: 'Click Save' }));
    host.runFrames(16);
    expect(host.drew('fillText')).toBe(true);
    expect(host.fakes.caption.style.display).toBe('block');
    for (let i = 0; i < 3; i++) {
      host.runFrames(ANIMATION_FRAME_MS);
      expect(host.drew('ellipse')).toBe(true);
      expect(host.drew('fillText')).toBe(false);
    }
    // A web font that arrives later draws the caption again, once.
    renderer.fontsChanged();
    host.runFrames(1);
    expect(host.drew('fillText')).toBe(true);
    host.runFrames(ANIMATION_FRAME_MS);
    expect(host.drew('fillText')).toBe(false);
  });

  it('takes its layout scale from the device, whatever the size of the window', () => {
    const box = { x: 500, y: 300, width: 80, height: 30 };
    const placed = (dpr: number, width: number) => {
      host.dpr = dpr;
      renderer.onUpdate(update({ bbox: box, virtual_size: [width, 900] }));
      host.runFrames(16);
      const marks = host.fakes.marks;
      // Layout pixels of this device, scaled back to physical ones.
      return [parseFloat(marks.style.left) * dpr, parseFloat(marks.style.width) * dpr, marks.width];
    };
    for (const dpr of [1, 2]) {
      const [left, shownWidth, pixels] = placed(dpr, 1600);
      expect(left).toBeLessThan(box.x - 18);
      expect(shownWidth).toBe(pixels);
      // The same marks in a window of another size: same place, same size.
      expect(placed(dpr, dpr === 1 ? 3200 : 800)).toEqual([left, shownWidth, pixels]);
    }
    // Twice the device scale draws the pointer's strokes and ripples twice as far out.
    expect(placed(2, 1600)[2]).toBeGreaterThan(placed(1, 1600)[2]);
  });

  it('names in each frame the latest update, also a clear, and draws nothing in the row of the name', () => {
    // A target at the top edge of the view: its ripples would reach into the top row.
    const origin: [number, number] = [40, 20];
    const size: [number, number] = [900, 600];
    const bbox = { x: 60, y: 20, width: 80, height: 30 };
    renderer.onUpdate(update({ bbox, virtual_origin: origin, virtual_size: size, serial: 7 }));
    expect(host.lastTag()).toBeNull();
    host.runFrames(16);
    expect(host.lastTag()).toBe(7);
    expect(parseFloat(host.fakes.marks.style.top)).toBeGreaterThanOrEqual(1);
    // The next update is named in the frame that draws it, not before; a flash beside the pointer
    // is drawn on the flash's geometry and names the flash's update.
    renderer.onUpdate(update({ bbox, virtual_origin: [10, 20], virtual_size: size, serial: 8 }));
    expect(host.lastTag()).toBe(7);
    host.runFrames(16);
    expect(host.lastTag()).toBe(8);
    renderer.onUpdate(update({ kind: 'app_boundary', bbox, virtual_origin: [0, 0], virtual_size: [1600, 900], serial: 9 }));
    host.runFrames(16);
    expect(host.lastTag()).toBe(9);
    // A clear draws no frame of its own but names itself at once, past the end of 24 bits too.
    renderer.onUpdate(update({ kind: 'none', bbox: null, serial: 0xffffff }));
    expect(host.lastTag()).toBe(0xffffff);
    // At a device scale of 2 every name pixel covers 2 × 2 physical ones.
    host.dpr = 2;
    renderer.onUpdate(update({ virtual_origin: origin, virtual_size: size, serial: 0 }));
    host.runFrames(16);
    expect(host.fakes.tag.width).toBe(24);
    expect(host.fakes.tag.height).toBe(2);
    expect(host.lastTag()).toBe(0);
    expect(parseFloat(host.fakes.marks.style.top) * 2).toBeGreaterThanOrEqual(2);
  });

  it('goes on with the same drawing sent again for another place of the view', () => {
    const drawing = { bbox: { x: 500, y: 300, width: 80, height: 30 }, text: 'Click Save' };
    renderer.onUpdate(update(drawing));
    host.runFrames(16);
    const atStart = [...host.radii];
    host.runFrames(600);
    // Sent again over a wider view: the ripples go on growing from where they were.
    renderer.onUpdate(update({ ...drawing, virtual_origin: [-100, 0], virtual_size: [1700, 900] }));
    host.runFrames(16);
    expect(host.radii).toHaveLength(atStart.length);
    expect(host.radii).not.toEqual(atStart);
    // Anything else that changes starts the animation again.
    renderer.onUpdate(update({ ...drawing, text: 'Click Open' }));
    host.runFrames(16);
    expect(host.radii).toEqual(atStart);
  });

  it('waits for the view to grow to the update before drawing it', () => {
    host.viewport = [800, 900];
    const wide = update({ virtual_size: [1600, 900] });
    renderer.onUpdate(wide);
    host.runFrames(16);
    expect(host.drew('ellipse')).toBe(false);
    expect(renderer.framePending()).toBe(true);
    // The view has its new size: the frame comes at once.
    host.viewport = [1600, 900];
    renderer.viewportChanged();
    expect(host.runFrames(1)).toBe(1);
    expect(host.drew('ellipse')).toBe(true);

    // A view that never grows is drawn in anyway, a quarter of a second on.
    host.viewport = [800, 900];
    renderer.onUpdate(update({ virtual_size: [1600, 900], bbox: { x: 10, y: 10, width: 10, height: 10 } }));
    host.runFrames(16);
    expect(host.drew('ellipse')).toBe(false);
    host.runFrames(VIEWPORT_WAIT_MS);
    expect(host.drew('ellipse')).toBe(true);
  });

  it('clears at once and requests nothing for an empty "none" update', () => {
    renderer.onUpdate(update({}));
    renderer.onUpdate(update({ kind: 'none', bbox: null }));
    expect(host.frames.size).toBe(0);
    expect(renderer.framePending()).toBe(false);
  });

  it('draws a caption alone once, without animation', () => {
    renderer.onUpdate(update({ kind: 'none', bbox: null, text: 'Click Save' }));
    expect(host.runFrames(16)).toBe(1);
    expect(host.drew('fillText')).toBe(true);
    expect(renderer.framePending()).toBe(false);
  });

  it('hides the caption when the theme turns it off', () => {
    renderer.setTheme({ color: '#00FF00', thickness: 4, subtitle_enabled: false, show_ai_bbox: false });
    renderer.onUpdate(update({ kind: 'none', bbox: null, text: 'Click Save' }));
    expect(host.frames.size).toBe(0);
  });

  it('draws numbered boxes once for two candidates without a bbox', () => {
    const candidates = [
      { x: 10, y: 10, width: 50, height: 20 },
      { x: 100, y: 10, width: 50, height: 20 },
    ];
    renderer.onUpdate(update({ kind: 'candidates', bbox: null, candidates }));
    host.runFrames(16);
    expect(host.calls.filter((c) => c === 'fillText')).toHaveLength(2);
    expect(renderer.framePending()).toBe(false);
  });

  it('runs a boundary flash beside the pointer for 2200 ms and then forgets it', () => {
    renderer.onUpdate(update({}));
    renderer.onUpdate(update({ kind: 'app_boundary', bbox: { x: 0, y: 0, width: 800, height: 600 } }));
    expect(host.frames.size).toBe(1);
    host.runFrames(100);
    expect(host.drew('strokeRect')).toBe(true);
    expect(host.drew('ellipse')).toBe(true);
    host.runFrames(2200);
    expect(host.drew('strokeRect')).toBe(false);
    expect(host.drew('ellipse')).toBe(true);
  });

  it('stops the flash loop once the flash is over when nothing else animates', () => {
    renderer.onUpdate(update({ kind: 'app_boundary', bbox: { x: 0, y: 0, width: 800, height: 600 } }));
    host.runFrames(16);
    expect(renderer.framePending()).toBe(true);
    host.runFrames(2300);
    expect(renderer.framePending()).toBe(false);
  });

  it('ends a running flash when a boundary without a bbox arrives', () => {
    renderer.onUpdate(update({ kind: 'app_boundary', bbox: { x: 0, y: 0, width: 800, height: 600 } }));
    host.runFrames(16);
    renderer.onUpdate(update({ kind: 'app_boundary', bbox: null }));
    host.runFrames(16);
    expect(host.drew('strokeRect')).toBe(false);
    expect(renderer.framePending()).toBe(false);
  });

  it('keeps the diagnostics box animating only while the theme asks for it', () => {
    const aiBox = { x: 40, y: 40, width: 100, height: 50 };
    renderer.setTheme({ color: '#FF6B35', thickness: 4, subtitle_enabled: true, show_ai_bbox: true });
    renderer.onUpdate(update({ kind: 'none', bbox: null, ai_bbox: aiBox }));
    host.runFrames(16);
    expect(host.drew('strokeRect')).toBe(true);
    expect(renderer.framePending()).toBe(true);
    renderer.setTheme({ color: '#FF6B35', thickness: 4, subtitle_enabled: true, show_ai_bbox: false });
    host.runFrames(16);
    expect(host.drew('strokeRect')).toBe(false);
    expect(renderer.framePending()).toBe(false);
  });

  it('stops requesting frames when nothing it draws can move on screen', () => {
    // A target whose window went off the desktop: the pointer and its ripples lie wholly outside.
    renderer.onUpdate(update({ bbox: { x: 4000, y: 2000, width: 80, height: 30 } }));
    host.runFrames(16);
    expect(renderer.framePending()).toBe(false);
    // A caption with numbered boxes is still: drawn once, then no frame until the next update.
    const candidates = [
      { x: 10, y: 10, width: 50, height: 20 },
      { x: 100, y: 10, width: 50, height: 20 },
    ];
    renderer.onUpdate(update({ kind: 'candidates', bbox: null, candidates, text: 'Which one?' }));
    expect(host.runFrames(16)).toBe(1);
    expect(host.runFrames(16)).toBe(0);
  });

  it('draws a running animation eight times a second, and anything new at once', () => {
    renderer.onUpdate(update({}));
    const drawn = [];
    for (let i = 0; i < 17; i++) {
      host.runFrames(1000 / 60);
      drawn.push(host.drew('ellipse'));
    }
    // Frames at 0, 133 and 267 ms: the first display frame at least 125 ms after the one before.
    expect(drawn.flatMap((d, i) => (d ? [i] : []))).toEqual([0, 8, 16]);
    expect(renderer.framePending()).toBe(true);
    renderer.onUpdate(update({ bbox: { x: 10, y: 10, width: 10, height: 10 } }));
    host.runFrames(1);
    expect(host.drew('ellipse')).toBe(true);
  });

  it('draws what is shown again relative to the window that a later update moved', () => {
    const monitor = { x: 0, y: 0, width: 1600, height: 900 };
    renderer.onUpdate(update({ text: 'Click Save', active_screen: monitor }));
    host.runFrames(16);
    const marksLeft = parseFloat(host.fakes.marks.style.left);
    const captionLeft = parseFloat(host.fakes.caption.style.left);
    // A flash on the monitor to the left: the view now starts 100 pixels further left and is wider.
    renderer.onUpdate(
      update({
        kind: 'app_boundary',
        bbox: { x: -100, y: 0, width: 400, height: 300 },
        virtual_origin: [-100, 0],
        virtual_size: [1700, 900],
        active_screen: { x: -100, y: 0, width: 100, height: 900 },
      }),
    );
    host.runFrames(16);
    expect(parseFloat(host.fakes.marks.style.left)).toBe(marksLeft + 100);
    expect(parseFloat(host.fakes.caption.style.left)).toBe(captionLeft + 100);
    expect(host.fakes.flash.style.display).toBe('block');
  });

  it('replaces a pending frame instead of stacking frames', () => {
    renderer.onUpdate(update({}));
    renderer.onUpdate(update({ bbox: { x: 10, y: 10, width: 10, height: 10 } }));
    expect(host.frames.size).toBe(1);
  });
});
