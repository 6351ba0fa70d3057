// Opens a session page written by the backend's HTML export in headless Chromium: the page must
// run no script of the session's text, show the task as text, decode every picture, and carry the
// session JSON intact. A second session of the same day and task, exported afterwards into the same
// folder, gets a page of its own, and each page opens to its own session. The pages are written by
// the program named in KORIVANE_HTML_PAGE_WRITER.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium, runChecks } from './harness.mjs';

const TASK = 'Close </script><script>window.__injected=1</script> tags';
const FIRST_ID = '0f3e2b6c-1d2e-4a5b-8c7d-9e0f1a2b3c4d';
const LATER_ID = '7a1c9e40-5b2d-4c3e-9f10-2b3c4d5e6f70';

const folder = mkdtempSync(join(tmpdir(), 'korivane-html-'));
execFileSync(process.env.KORIVANE_HTML_PAGE_WRITER, [folder]);
const pages = readdirSync(join(folder, 'pages')).filter((name) => name !== 'index.html').sort();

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
    ['a page for each session and the index were written', async () => {
      assert.equal(pages.length, 2);
      assert.equal(pages[0], pages[1].replace(/\.html$/, '-2.html'));
    }],
    ['the later session\'s page opens to that session, and the first page to the first', async () => {
      const opened = [];
      for (const name of pages) {
        await page.goto(pathToFileURL(join(folder, 'pages', name)).href);
        opened.push(await page.evaluate(() => [
          JSON.parse(document.getElementById('korivane-session').textContent).id,
          document.querySelector('meta[name="korivane-session-id"]').content,
        ]));
      }
      assert.deepEqual(opened, [[LATER_ID, LATER_ID], [FIRST_ID, FIRST_ID]]);
    }],
    ['the page opens without a script error and runs nothing of the task', async () => {
      await page.goto(pathToFileURL(join(folder, 'pages', pages[1])).href);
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
    ['the index links the page of its export', async () => {
      await page.goto(pathToFileURL(join(folder, 'pages', 'index.html')).href);
      assert.equal(await page.locator('li a').getAttribute('href'), pages[0]);
    }],
  ]);
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
