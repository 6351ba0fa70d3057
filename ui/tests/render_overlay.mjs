// Renders the built overlay page (dist/overlay.html) in headless Chromium with a stand-in for the
// window shell's bridge, sends it a sequence of "overlay:update" and "overlay:theme" events, and
// checks the canvas pixels after each. The page clock is faked, so animation time is exact.
import assert from 'node:assert/strict';
import { ORIGIN, launchChromium, runChecks, serve, stubBridge } from './harness.mjs';

const WIDTH = 1600;
const HEIGHT = 900;

// Counts the animation frames the page asks for, so a test can tell a still canvas from a running one.
function countFrames() {
  window.__frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => {
    window.__frames += 1;
    return raf(cb);
  };
}

const update = (patch) => ({
  kind: 'box',
  bbox: null,
  text: null,
  virtual_origin: [0, 0],
  virtual_size: [WIDTH, HEIGHT],
  active_screen: null,
  work_area: null,
  ai_bbox: null,
  candidates: [],
  ...patch,
});

// The look the backend answers the page's sign of life with: the user's saved look, drawn when the
// panel sends none in time.
const SAVED_LOOK = { color: '#3366FF', thickness: 4, subtitle_enabled: true, show_ai_bbox: false };
// How long the page waits for the panel's look before it draws in the saved one (OverlayPage.tsx).
const LOOK_WAIT_MS = 1500;

// The overlay page on a clock that moves only when a check runs it: animations march with time (the
// diagnostics box's dashes, the ripples), so every check sees them at exactly the time it names,
// however long the machine takes between two steps of the check. The page's sign of life is held
// until the check answers it.
async function openOverlay(browser, errors) {
  const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.clock.install({ time: 0 });
  await page.addInitScript(stubBridge, { overlay_script_alive: { hold: true } });
  await page.addInitScript(countFrames);
  await page.route(`${ORIGIN}/**`, serve);
  await page.goto(`${ORIGIN}/overlay.html`);
  await page.waitForFunction(() => window.__invocations.length >= 4);
  // A little ahead of the page's time, which goes on flowing until it is paused.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10_000);
  return page;
}

const browser = await launchChromium();
let failures = 0;
const errors = [];
try {
  const page = await openOverlay(browser, errors);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
  const run = (ms) => page.clock.runFor(ms);
  // The page as the compositor shows it: its canvases, each at its place, over one another in order.
  const pixels = (x, y, w, h) =>
    page.evaluate(([px, py, pw, ph]) => {
      const whole = document.createElement('canvas');
      whole.width = pw;
      whole.height = ph;
      const ctx = whole.getContext('2d');
      for (const canvas of document.querySelectorAll('canvas:not(.overlay-tag)')) {
        if (canvas.style.display === 'none' || canvas.width === 0) continue;
        ctx.drawImage(canvas, parseFloat(canvas.style.left) - px, parseFloat(canvas.style.top) - py);
      }
      return Array.from(ctx.getImageData(0, 0, pw, ph).data);
    }, [x, y, w, h]);
  const pixel = (x, y) => pixels(x, y, 1, 1);
  const alphaSum = async (x, y, w, h) => {
    const data = await pixels(x, y, w, h);
    let sum = 0;
    for (let i = 3; i < data.length; i += 4) sum += data[i];
    return sum;
  };
  // The canvases that show something, as [left, top, width, height] in page pixels.
  const shown = () =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll('canvas:not(.overlay-tag)'))
        .filter((c) => c.style.display !== 'none' && c.width > 0)
        .map((c) => [parseFloat(c.style.left), parseFloat(c.style.top), c.width, c.height]));
  // The alpha on the outermost pixels of every shown canvas: anything there would be a drawing cut
  // off at the canvas's edge.
  const edgeAlpha = () =>
    page.evaluate(() => {
      let sum = 0;
      for (const canvas of document.querySelectorAll('canvas:not(.overlay-tag)')) {
        if (canvas.style.display === 'none' || canvas.width === 0) continue;
        const ctx = canvas.getContext('2d');
        const { width, height } = canvas;
        for (const [x, y, w, h] of [[0, 0, width, 1], [0, height - 1, width, 1], [0, 0, 1, height], [width - 1, 0, 1, height]]) {
          const data = ctx.getImageData(x, y, w, h).data;
          for (let i = 3; i < data.length; i += 4) sum += data[i];
        }
      }
      return sum;
    });
  // Runs a whole period of the pointer's ripples and glow in steps, checking that nothing is cut off.
  const nothingCutOff = async (what) => {
    for (let step = 0; step < 12; step += 1) {
      await run(370);
      assert.equal(await edgeAlpha(), 0, `${what} reaches a canvas edge at step ${step}`);
    }
  };
  const near = (actual, [r, g, b], tolerance = 40) =>
    Math.abs(actual[0] - r) <= tolerance && Math.abs(actual[1] - g) <= tolerance && Math.abs(actual[2] - b) <= tolerance && actual[3] > 200;
  const frames = () => page.evaluate(() => window.__frames);

  const checks = [
    ['asks to be shown, listens to updates and to the theme, then asks the panel for its theme', async () => {
      const calls = await page.evaluate(() => window.__invocations.map((c) => `${c.cmd} ${c.args?.target ?? ''} ${c.args?.event ?? ''}`.replace(/ +/g, ' ').trim()));
      assert.deepEqual(calls, ['overlay_script_alive', 'plugin:event|listen overlay:update', 'plugin:event|listen overlay:theme',
        'plugin:event|emit_to panel overlay:theme_wanted']);
    }],
    ['until it has a look it draws nothing; without one from the panel it draws in the saved look', async () => {
      await emit('overlay:update', update({ bbox: { x: 400, y: 300, width: 100, height: 40 } }));
      await run(LOOK_WAIT_MS + 100);
      assert.equal(await alphaSum(0, 0, WIDTH, HEIGHT), 0, 'drawn before the page had a look');
      assert.deepEqual(await shown(), []);
      // The saved look comes with the answer to the page's sign of life.
      await page.evaluate((look) => window.__release('overlay_script_alive', look), SAVED_LOOK);
      await run(50);
      assert.ok(near(await pixel(382, 282), [0x33, 0x66, 0xff]), `corner dot ${await pixel(382, 282)}`);
    }],
    ['a box update draws the pointer on a canvas around it', async () => {
      const canvases = await shown();
      assert.equal(canvases.length, 1);
      const [left, top, width, height] = canvases[0];
      assert.ok(left < 382 && top < 282 && left + width > 518 && top + height > 358, `pointer canvas ${canvases[0]}`);
      assert.ok(width * height < (WIDTH * HEIGHT) / 8, `pointer canvas ${canvases[0]}`);
      // The ripples grow out to about 1.5 times the frame: the outermost one and its glow stay inside.
      await nothingCutOff('the pointer');
    }],
    ['a running pointer asks for eight frames a second, keeping its period', async () => {
      const before = await frames();
      await run(1000);
      const asked = (await frames()) - before;
      assert.ok(asked >= 7 && asked <= 9, `${asked} frames in a second`);
    }],
    ['a theme event recolours the next frames', async () => {
      // The theme holds from the next frame, at most an eighth of a second later.
      await emit('overlay:theme', { color: '#00FF00', thickness: 10, subtitle_enabled: true });
      await run(150);
      const dot = await pixel(382, 282);
      assert.ok(near(dot, [0, 255, 0]), `corner dot ${dot}`);
      // Thickness 10 doubles the dot's radius to 7: a point 5.7 px out from the corner, away from the
      // bracket's arms, is inside it.
      const rim = await pixel(382 - 4, 282 - 4);
      assert.ok(near(rim, [0, 255, 0], 30) && rim[3] > 240, `dot rim ${rim}`);
      await nothingCutOff('the thick pointer');
    }],
    ['a hint draws the dashed pointer, also within its canvas', async () => {
      await emit('overlay:update', update({ kind: 'hint', bbox: { x: 400, y: 300, width: 100, height: 40 } }));
      await run(50);
      const [left, top, width, height] = (await shown())[0];
      assert.ok((await alphaSum(left, top, width, height)) > 0, 'the hint is drawn');
      await nothingCutOff('the hint');
    }],
    ['a "none" update with nothing to show clears the canvas and stops animating', async () => {
      await emit('overlay:update', update({ kind: 'none' }));
      await run(50);
      assert.equal(await alphaSum(0, 0, WIDTH, HEIGHT), 0);
      const before = await frames();
      await run(500);
      assert.equal(await frames(), before);
    }],
    ['a caption alone is drawn once at the bottom of the work area', async () => {
      await emit('overlay:update', update({
        kind: 'none',
        text: '## Click **Save**',
        active_screen: { x: 0, y: 0, width: WIDTH, height: HEIGHT },
        work_area: { x: 0, y: 0, width: WIDTH, height: 860 },
      }));
      await run(50);
      // Box bottom 12 above the work area's bottom (860), 46 high: the dark plate at y = 805.
      const plate = await pixel(WIDTH / 2, 805);
      assert.ok(plate[3] > 110 && plate[3] < 160 && plate[0] < 20, `caption plate ${plate}`);
      assert.equal((await pixel(WIDTH / 2, 795))[3], 0);
      // White text on the plate.
      const data = await pixels(WIDTH / 2 - 60, 820, 120, 20);
      let white = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] > 200 && data[i + 2] > 200) white += 1;
      assert.ok(white > 20, `caption text pixels ${white}`);
      assert.equal(await edgeAlpha(), 0, 'the caption stays inside its canvas');
      const before = await frames();
      await run(500);
      assert.equal(await frames(), before);
    }],
    ['captions turned off take a caption alone away at once, and turned on bring it back', async () => {
      await emit('overlay:theme', { color: '#00FF00', thickness: 10, subtitle_enabled: false });
      assert.equal(await alphaSum(0, 780, WIDTH, 80), 0, 'the caption stays');
      await emit('overlay:theme', { color: '#00FF00', thickness: 10, subtitle_enabled: true });
      await run(20);
      const plate = await pixel(WIDTH / 2, 805);
      assert.ok(plate[3] > 110 && plate[3] < 160, `caption plate ${plate}`);
    }],
    ['the caption moves to the top when the bottom would cover the pointer', async () => {
      await emit('overlay:update', update({
        kind: 'box',
        text: 'Click Save',
        bbox: { x: 780, y: 800, width: 40, height: 30 },
        active_screen: { x: 0, y: 0, width: WIDTH, height: HEIGHT },
        work_area: { x: 0, y: 0, width: WIDTH, height: 860 },
      }));
      await run(50);
      const top = await pixel(WIDTH / 2, 15);
      assert.ok(top[3] > 110 && top[3] < 160, `caption plate at the top ${top}`);
    }],
    ['two candidates draw numbered boxes, the first solid', async () => {
      await emit('overlay:update', update({
        kind: 'candidates',
        candidates: [
          { x: 100, y: 100, width: 200, height: 80 },
          { x: 500, y: 100, width: 200, height: 80 },
        ],
      }));
      await run(50);
      // The first box is grown by 8: its top edge runs along y = 92.
      const edge = await pixel(200, 92);
      assert.ok(near(edge, [0, 255, 0], 80), `first box edge ${edge}`);
      // Both badges sit at the grown boxes' corners.
      assert.ok(near(await pixel(94 - 7, 94), [0, 255, 0], 60));
      // The second, dimmer badge is filled at opacity 0.6.
      const secondBadge = await pixel(494 - 7, 94);
      assert.ok(secondBadge[1] > 180 && secondBadge[0] < 60 && secondBadge[3] > 130 && secondBadge[3] < 230, `second badge ${secondBadge}`);
      assert.equal(await edgeAlpha(), 0, 'the boxes and badges stay inside their canvas');
      // Without a bbox nothing animates.
      const before = await frames();
      await run(300);
      assert.equal(await frames(), before);
    }],
    ['an application boundary flashes beside the pointer for 2200 ms, then goes', async () => {
      await emit('overlay:update', update({ kind: 'box', bbox: { x: 100, y: 600, width: 60, height: 30 } }));
      await emit('overlay:update', update({ kind: 'app_boundary', bbox: { x: 1000, y: 100, width: 400, height: 300 }, text: 'Screen' }));
      await run(400);
      // Thickness 10: line 8 wide, centred 4 inside the box's edge.
      const stroke = await pixel(1004, 250);
      assert.ok(stroke[1] > 150 && stroke[3] > 100, `boundary ${stroke}`);
      assert.ok(near(await pixel(82, 582), [0, 255, 0]), 'the pointer is still drawn');
      assert.equal(await edgeAlpha(), 0, 'the flash and its glow stay inside their canvas');
      await run(2000);
      assert.equal(await alphaSum(1000, 100, 400, 300), 0);
      assert.ok(near(await pixel(82, 582), [0, 255, 0]), 'the pointer outlives the flash');
    }],
    ['the diagnostics box is drawn only while the theme asks for it', async () => {
      await emit('overlay:theme', { color: '#00FF00', thickness: 4, subtitle_enabled: true, show_ai_bbox: true });
      await emit('overlay:update', update({ kind: 'box', bbox: { x: 100, y: 600, width: 60, height: 30 }, ai_bbox: { x: 700, y: 500, width: 200, height: 100 } }));
      await run(50);
      const cyan = await pixel(700, 550);
      assert.ok(cyan[2] > 150 && cyan[3] > 150, `AI box ${cyan}`);
      // Its label plate stands above the box's top-left corner.
      const plate = await pixel(703, 485);
      assert.ok(plate[3] > 150, `AI label plate ${plate}`);
      assert.equal(await edgeAlpha(), 0, 'the box, its glow and its label stay inside their canvas');
      await emit('overlay:theme', { color: '#00FF00', thickness: 4, subtitle_enabled: true });
      await run(150);
      assert.equal(await alphaSum(690, 470, 230, 140), 0);
    }],
    ['an update or theme that is not one is ignored and the drawing goes on', async () => {
      await emit('overlay:update', { kind: 'box', bbox: { x: 0, y: 0, width: 10, height: 10 } });
      await emit('overlay:update', null);
      await emit('overlay:theme', 'red');
      const before = await frames();
      await run(150);
      assert.ok((await frames()) > before, 'the pointer keeps animating');
      assert.ok(near(await pixel(87, 587), [0, 255, 0]), 'the pointer is still drawn in the theme colour');
    }],
    ['a thickness far out of range does not stop the animation', async () => {
      await emit('overlay:theme', { color: '#00FF00', thickness: -20, subtitle_enabled: true });
      await run(150);
      const before = await frames();
      await run(150);
      assert.ok((await frames()) > before, 'the pointer keeps animating');
      await emit('overlay:theme', { color: '#00FF00', thickness: 4, subtitle_enabled: true });
    }],
  ];

  failures += await runChecks(checks);

  // A page that starts again over a caption the user turned off: the caption never shows, neither
  // before the look comes nor after, whichever look comes first.
  const restarted = await openOverlay(browser, errors);
  const captionAlone = update({
    kind: 'none',
    text: 'Click Save',
    active_screen: { x: 0, y: 0, width: WIDTH, height: HEIGHT },
    work_area: { x: 0, y: 0, width: WIDTH, height: 860 },
  });
  const captionOff = { ...SAVED_LOOK, subtitle_enabled: false };
  const captionShown = async () => {
    const data = await restarted.evaluate(() => Array.from(document.querySelectorAll('canvas:not(.overlay-tag)')).filter((c) => c.style.display !== 'none' && c.width > 0).length);
    return data > 0;
  };
  failures += await runChecks([
    ['a page that starts again never draws a caption that the saved look turns off', async () => {
      await restarted.evaluate((u) => window.__emit('overlay:update', u), captionAlone);
      await restarted.clock.runFor(100);
      assert.equal(await captionShown(), false, 'drawn before the page had a look');
      await restarted.evaluate((look) => window.__release('overlay_script_alive', look), captionOff);
      for (let waited = 0; waited < LOOK_WAIT_MS + 500; waited += 100) {
        await restarted.clock.runFor(100);
        assert.equal(await captionShown(), false, `drawn ${waited} ms on`);
      }
      // The panel's look, the same, changes nothing.
      await restarted.evaluate((look) => window.__emit('overlay:theme', look), captionOff);
      await restarted.clock.runFor(200);
      assert.equal(await captionShown(), false, 'drawn after the panel sent its look');
    }],
  ]);
  if (errors.length) {
    failures += 1;
    console.log(`not ok - the page raised errors: ${errors.join('; ')}`);
  }
} finally {
  await browser.close();
}
process.exit(failures ? 1 : 0);
