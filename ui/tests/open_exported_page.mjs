// Opens a session page written by the backend's HTML export in headless Chromium: the page must
// run no script of the session's text, show the task as text, decode every picture, and carry the
// session JSON intact. The page is written by the program named in KORIVANE_HTML_PAGE_WRITER.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium, runChecks } from './harness.mjs';

const TASK = 'Close </script><script>window.__injected=1</script> tags';

const folder = mkdtempSync(join(tmpdir(), 'korivane-html-'));
execFileSync(process.env.KORIVANE_HTML_PAGE_WRITER, [folder]);
const pages = readdirSync(join(folder, 'pages')).filter((name) => name !== 'index.html');

const browser = await launchChromium();
let failures = 0;
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });

  failures = await runChecks([
    ['one page and the index were written', async () => {
      assert.equal(pages.length, 1);
    }],
    ['the page opens without a script error and runs nothing of the task', async () => {
      await page.goto(pathToFileURL(join(folder, 'pages', pages[0])).href);
      assert.deepEqual(errors, []);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
    }],
    ['the title and heading show the task as text', async () => {
      assert.equal(await page.title(), TASK);
      assert.equal(await page.locator('h1').textContent(), TASK);
    }],
    ['every figure picture decodes', async () => {
      const sizes = await page.evaluate(() => Promise.all([...document.querySelectorAll('figure img')].map(
        (img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]))));
      assert.deepEqual(sizes, [[120, 80], [120, 80]]);
    }],
    ['the embedded session reads back with the task unchanged', async () => {
      const session = await page.evaluate(() => JSON.parse(document.getElementById('korivane-session').textContent));
      assert.equal(session.task_description, TASK);
      assert.equal(session.conversation[1].content, 'Click </script> here');
    }],
    ['the index links the page', async () => {
      await page.goto(pathToFileURL(join(folder, 'pages', 'index.html')).href);
      assert.equal(await page.locator('li a').getAttribute('href'), pages[0]);
    }],
  ]);
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
