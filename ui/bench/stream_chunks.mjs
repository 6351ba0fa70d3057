// Page benchmark: with 300 lines in the conversation, how long the panel takes to apply 2,000
// "stream_chunk" events and paint the result. Goal: 250 ms. Prints the median of five runs.
// Run after `npm run build`: node bench/stream_chunks.mjs
import { ORIGIN, launchChromium, serve, stubBridge } from '../tests/harness.mjs';

const GOAL_MS = 250;
const RUNS = 5;
const CHUNKS = 2000;
const LINES = 300;

const reply = {
  ok: true,
  session_id: 'bench-session',
  request_id: 'r',
  steps: [{ instruction: 'Click the button', target_text: 'button' }],
  instruction: 'Click the button',
  located: null,
  needs_input: false,
};

const browser = await launchChromium();
const timings = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await browser.newPage({ viewport: { width: 420, height: 600 } });
    await page.addInitScript(stubBridge, { guide: { value: reply } });
    await page.route(`${ORIGIN}/**`, serve);
    await page.goto(`${ORIGIN}/`);
    await page.getByText(/Korivane ready/).waitFor();

    // Each task adds a user line and an AI line.
    await page.evaluate(async (tasks) => {
      const box = document.querySelector('textarea');
      for (let i = 0; i < tasks; i++) {
        box.value = `task ${i}`;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }, (LINES - 1) / 2);
    await page.waitForFunction((n) => document.querySelectorAll('.history .chat-line').length >= n, LINES);

    await page.evaluate(() => (window.__script.guide = { hold: true }));
    await page.locator('textarea').fill('stream it');
    await page.keyboard.press('Enter');
    await page.getByText('thinking', { exact: true }).waitFor();

    const ms = await page.evaluate(async (chunks) => {
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      await painted();
      const start = performance.now();
      for (let i = 0; i < chunks; i++) window.__emit('stream_chunk', { delta: `word${i} `, steps_seen: 1 });
      await painted();
      return performance.now() - start;
    }, CHUNKS);
    const shown = await page.locator('.instruction').innerText();
    if (!shown.trim().endsWith(`word${CHUNKS - 1}`)) throw new Error(`the step box does not show the last chunk: ...${shown.slice(-40)}`);
    timings.push(ms);
    await page.close();
  }
} finally {
  await browser.close();
}
timings.sort((a, b) => a - b);
const median = timings[Math.floor(RUNS / 2)];
console.log(`stream_chunks_${CHUNKS}_with_${LINES}_lines_ms median=${median.toFixed(1)} runs=[${timings.map((t) => t.toFixed(1)).join(', ')}] goal<=${GOAL_MS}`);
process.exit(median <= GOAL_MS ? 0 : 1);
