// Page benchmark: how soon the panel paints its frame after navigation starts, in Chromium with the
// scripted bridge (the real program's figure comes from bench_shell_startup). Reports the median of
// five loads of the "mount" boot-timing nowMs and of first-contentful-paint. Goal: 300 ms.
// Run after `npm run build`: node bench/first_paint.mjs
import { ORIGIN, launchChromium, serve, stubBridge } from '../tests/harness.mjs';

const GOAL_MS = 300;
const RUNS = 5;

const browser = await launchChromium();
const mounts = [];
const paints = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await browser.newPage({ viewport: { width: 420, height: 600 } });
    await page.addInitScript(stubBridge, {});
    await page.route(`${ORIGIN}/**`, serve);
    await page.goto(`${ORIGIN}/`);
    await page.getByText(/Korivane ready/).waitFor();
    const { mount, paint } = await page.evaluate(() => ({
      mount: window.__invocations.find((c) => c.cmd === 'report_boot_timing' && c.args.phase === 'mount')?.args.nowMs,
      paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
    }));
    mounts.push(mount);
    paints.push(paint);
    await page.close();
  }
} finally {
  await browser.close();
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (name, values) => `${name} median=${median(values).toFixed(1)} runs=[${values.map((v) => v.toFixed(1)).join(', ')}]`;
console.log(line('panel_mount_now_ms', mounts));
console.log(line('first_contentful_paint_ms', paints));
console.log(`goal<=${GOAL_MS}`);
process.exit(median(mounts) <= GOAL_MS ? 0 : 1);
