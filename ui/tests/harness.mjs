// What the page tests share: serving the built pages the way the shell does, a stand-in for the
// shell's bridge that answers from a script, and a headless Debian Chromium.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
export const ORIGIN = 'http://korivane.test';

// The privacy notice stands over the panel until it is acknowledged; tests of other views start past it.
export const PRIVACY_ACCEPTED = { 'korivane-privacy-disclosed-v1': '2' };

export function storeItems(items) {
  for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.png': 'image/png' };

// The same lookup the shell makes: unknown paths answer the panel page.
export async function serve(route) {
  const path = new URL(route.request().url()).pathname;
  const file = normalize(join(dist, path === '/' ? 'index.html' : path));
  let body;
  let type;
  try {
    if (!file.startsWith(dist)) throw new Error('outside');
    body = await readFile(file);
    type = TYPES[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream';
  } catch {
    body = await readFile(join(dist, 'index.html'));
    type = 'text/html';
  }
  await route.fulfill({ status: 200, body, contentType: type });
}

// Runs inside the page before its scripts. Records invocations; answers each command by its rule in
// window.__script ({value}, {error}, {refuse: n, refuseWith} before the value, or {hold: true} until
// window.__release); unknown commands answer null. window.__emit dispatches an event to the page.
// A refusal written as {code, text} is rejected as the shell's bridge rejects a refusal with a code:
// an object that reads as its text and carries the code.
export function stubBridge(script) {
  const handlers = new Map();
  let nextId = 1;
  const refusal = (error) =>
    error !== null && typeof error === 'object' && typeof error.code === 'string'
      ? { code: error.code, message: error.text, toString: () => error.text }
      : error;
  window.__invocations = [];
  window.__script = script ?? {};
  window.__held = {};
  // Page functions handed to the shell by id (shortcut handlers, download progress); tests call them.
  window.__callbacks = {};
  window.__KORIVANE_IPC__ = {
    invoke(cmd, args) {
      window.__invocations.push({ cmd, args });
      if (cmd === 'plugin:event|listen') return Promise.resolve(nextId++);
      const rule = window.__script[cmd];
      if (!rule) return Promise.resolve(null);
      if (rule.hold) return new Promise((resolve, reject) => (window.__held[cmd] ??= []).push({ resolve, reject }));
      if (rule.refuse > 0) {
        rule.refuse -= 1;
        return Promise.reject(refusal(rule.refuseWith));
      }
      if ('error' in rule) return Promise.reject(refusal(rule.error));
      return Promise.resolve(structuredClone(rule.value ?? null));
    },
    transformCallback(fn) {
      const id = nextId++;
      window.__callbacks[id] = fn;
      return id;
    },
    unregisterCallback() {},
    addEventHandler(event, fn) {
      const id = nextId++;
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, fn);
      return id;
    },
    removeEventHandler(event, id) { handlers.get(event)?.delete(id); },
  };
  window.__emit = (event, payload) => {
    for (const fn of handlers.get(event)?.values() ?? []) fn({ event, payload });
  };
  window.__release = (cmd, value, error) => {
    const held = window.__held[cmd]?.shift();
    if (!held) throw new Error(`nothing held for ${cmd}`);
    if (error !== undefined) held.reject(error);
    else held.resolve(value);
  };
}

// With `classicScrollbars`, an area that scrolls gives its scroll bar room inside its width (about
// 15 px), as in the program, whose web views use classic scroll bars; headless Chromium otherwise
// hides them.
export function launchChromium({ classicScrollbars = false } = {}) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    ignoreDefaultArgs: classicScrollbars ? ['--hide-scrollbars'] : [],
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// Runs named checks in order, printing TAP-like lines; returns the number of failures. With ONLY set
// in the environment, only the checks whose name holds that text run (for working on one of them).
export async function runChecks(checks) {
  let failures = 0;
  const only = process.env.ONLY;
  for (const [name, check] of checks) {
    if (only && !name.includes(only)) continue;
    try {
      await check();
      console.log(`ok - ${name}`);
    } catch (error) {
      failures += 1;
      console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
    }
  }
  return failures;
}

// One failure when the drive's pages raised errors along the way, which it names; none otherwise.
export function pageErrorFailures(pageErrors) {
  if (!pageErrors.length) return 0;
  console.log(`not ok - the page raised errors: ${pageErrors.join('; ')}`);
  return 1;
}

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// The serious and critical accessibility findings of axe-core on the page as it stands.
export async function axeFindings(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Screenshots of the page's states for review, each state also checked for accessibility findings.
export function screenshots(folder) {
  const paths = [];
  return {
    paths,
    async shoot(page, name) {
      const path = join(folder, `${name}.png`);
      await page.screenshot({ path });
      paths.push(path);
      assert.deepEqual(await axeFindings(page), [], `accessibility findings in "${name}"`);
    },
  };
}

// A new page on the built panel with the scripted bridge and the given page storage; the caller
// waits for what it needs to see. `init` names further functions run in the page before its
// scripts. Page errors are collected in `errors`.
export async function openStubbedPage(browser, { viewport, locale = 'en-GB', colorScheme, script, storage = {}, init = [] }) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, locale, colorScheme, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript(stubBridge, script);
  await page.addInitScript(storeItems, storage);
  for (const fn of init) await page.addInitScript(fn);
  await page.route(`${ORIGIN}/**`, serve);
  await page.goto(`${ORIGIN}/`);
  return { context, page, errors };
}
