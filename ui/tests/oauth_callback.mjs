// The sign-in listener's pages in a real browser: the fragment bounce re-requests with the code,
// the listener hands it to the waiting sign-in, and a reload is told the sign-in is already done.
// KORIVANE_OAUTH_CALLBACK_SERVER names the program that runs the listener.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { launchChromium } from './harness.mjs';

const program = spawn(process.env.KORIVANE_OAUTH_CALLBACK_SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: program.stdout })[Symbol.asyncIterator]();
const nextLine = async () => (await lines.next()).value;

const browser = await launchChromium();
try {
  const [word, port, nonce] = (await nextLine()).split(' ');
  assert.equal(word, 'listening');
  const page = await browser.newPage();
  await page.goto(`http://localhost:${port}/callback?st=${nonce}#code=abc`);
  await page.waitForURL((url) => url.search.includes('code=abc'));
  assert.equal(await nextLine(), 'code abc');
  assert.equal(await page.textContent('h1'), 'You can close this tab');
  await page.reload();
  assert.equal(await page.textContent('h1'), 'Already done');
  console.log('oauth callback pages: ok');
} finally {
  await browser.close();
  program.stdin.end();
}
