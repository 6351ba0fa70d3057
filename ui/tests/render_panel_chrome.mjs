// Drives the panel's target chip, picker, menus, icon mode, hints, hotkey banner, goal card and
// developer view in headless Chromium with the shell's bridge replaced by a scripted stand-in.
// Screenshots go to test-results/panel-chrome/ for review, in English and Simplified Chinese.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, axeFindings, dist, launchChromium, openStubbedPage, runChecks, pageErrorFailures } from './harness.mjs';

const SHOTS = join(dist, '..', 'test-results', 'panel-chrome');
const SIZE = { width: 420, height: 600 };

const monitor = (index, patch = {}) => ({
  index, primary: index === 0, x: index * 1920, y: 0, width: 1920, height: 1080, display_number: index + 1, name: '', ...patch,
});
const shellMonitor = { name: 'LEFT', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } }, scaleFactor: 1 };
const writer = { hwnd: 11, rect: { x: 0, y: 0, width: 800, height: 600 }, app_name: 'LibreOffice Writer', exe_name: 'soffice.bin' };

const TRACE = {
  target_text: 'Save', target_role: 'push button', nearby_text: 'File', ai_bbox: { x: 120, y: 40, width: 60, height: 24 },
  ambiguity_set: null,
  selection: { id: 4, snapshot_len: 241, snapshot_name: 'Save', verified: true, detail: 'name matches' },
  a11y: {
    candidates: [{ name: 'Save', role: 'push button', selected: true, reject_reason: null }, { name: 'Save As…', role: 'menu item', selected: false, reject_reason: 'not exact' }],
    framework: 'GTK', cached: true, element_count: 241, timed_out: false, retried: false, regex_used: '(?i)^save$', elapsed_ms: 148,
    bbox_probe: { resolved_role: 'push button', resolved_name: 'Save', accepted: true, detail: 'inside the model box' },
  },
  ocr: { ran: true, line_count: 14, word_count: 52, sample_texts: ['File', 'Edit', 'View'], strategy_used: 'exact', elapsed_ms: 310,
    candidates: [{ text: 'Save', strategy: 'exact', score: 0.97, selected: false, reject_reason: 'a11y won' }],
    corroboration: { uia_control_type: 'push button', uia_interactive: true, isolation: 0.82, isolation_line_len: 1, isolation_ok: true, near_anchor: true, near_ai_bbox: true, accepted: true } },
  template: null,
  final_decision: { kind: 'hit_a11y' },
  elapsed_ms: 512,
};

const stepReply = (patch = {}) => ({
  ok: true, session_id: 'a1b2c3d4e5f6', request_id: 'req-1',
  steps: [{ instruction: 'Open the File menu.', target_text: 'File' }, { instruction: 'Press Ctrl+S to save.', target_text: null }, { instruction: 'Close it.', target_text: null }],
  instruction: 'Open the File menu.',
  located: { bbox: { x: 10, y: 40, width: 60, height: 24 }, name: 'File', role: 'menu item', confidence: 0.91 },
  locate_trace: TRACE, needs_input: false, model: 'model-a',
  goal: 'Save the quarterly report as ODT', plan_outline: ['Open the File menu', 'Choose Save As', 'Pick the folder', 'Confirm'], plan_completed_count: 1,
  suggested_tasks: [],
  ...patch,
});

const baseScript = (patch = {}) => ({
  get_settings: { value: { api_provider: 'ollama', ollama_model: 'llava', ui_language: 'system' } },
  'plugin:app|version': { value: '0.7.47' },
  'plugin:window|current_monitor': { value: shellMonitor },
  'plugin:window|outer_position': { value: { x: 1476, y: 416 } },
  'plugin:window|scale_factor': { value: 1 },
  list_target_windows: { value: [
    { hwnd: 11, title: 'quarterly-report-for-the-board-final-version-3.odt - LibreOffice Writer', exe_stem: 'soffice', display_name: 'LibreOffice Writer', minimized: false },
    { hwnd: 12, title: 'Untitled - gedit', exe_stem: 'gedit', display_name: 'gedit', minimized: false },
    { hwnd: 13, title: '', exe_stem: 'gimp', display_name: 'GIMP', minimized: true },
  ] },
  list_monitors: { value: [monitor(0)] },
  pin_target_window: { value: true },
  dock_panel: { value: { panel: { x: 1440, y: 0, width: 480, height: 1040 }, partner: { x: 0, y: 0, width: 1440, height: 1040 } } },
  dock_is_intact: { value: true },
  combos_held_elsewhere: { value: [] },
  get_pack_starters: { error: 'unknown command get_pack_starters' },
  ...patch,
});

async function openPanel(browser, { locale = 'en-GB', script = baseScript(), storage = {}, init = [] } = {}) {
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale, script, storage: { ...PRIVACY_ACCEPTED, ...storage }, init });
  await opened.page.locator('.history .chat-text').first().waitFor();
  return opened;
}

// The icon's hotkey hint closes itself after 7 s; a drive on a busy machine can take longer to press
// its button.
function keepIconHintUp() {
  const realSetTimeout = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => (ms === 7_000 ? 0 : realSetTimeout(fn, ms, ...rest));
}

const argsOf = (page, cmd) => page.evaluate((name) => window.__invocations.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
const chip = (page) => page.locator('.target-chip');

const shots = [];
async function shoot(page, name, { axe = true } = {}) {
  const path = join(SHOTS, `${name}.png`);
  await page.screenshot({ path });
  shots.push(path);
  if (axe) assert.deepEqual(await axeFindings(page), [], `accessibility findings in "${name}"`);
}

async function guide(page, reply = stepReply()) {
  await setRule(page, 'guide', { value: reply });
  await page.getByRole('textbox').fill('Save my report');
  await page.keyboard.press('Enter');
  await page.locator('.dot-guiding, .dot-needs_input').waitFor();
}

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium();
let failures = 0;
const pageErrors = [];
try {
  for (const [locale, tag] of [['en-GB', 'en'], ['zh-CN', 'zh']]) {
    const english = tag === 'en';
    failures += await runChecks([
      [`${tag}: the chip's four states and the hints`, async () => {
        const { page, context, errors } = await openPanel(browser, { locale });
        await shoot(page, `${tag}-01-chip-auto-detect`);
        await emit(page, 'app_changed', writer);
        await page.locator('.hint-chip').waitFor();
        if (english) assert.equal(await chip(page).innerText(), 'soffice.bin\n▾'.replace('soffice.bin', 'soffice.bin'));
        await shoot(page, `${tag}-02-chip-app-and-hint`);
        await chip(page).click();
        await page.getByRole('listbox').waitFor();
        assert.equal(await page.locator('.hint-chip').count(), 0, 'opening the picker hides the chip hint');
        await shoot(page, `${tag}-03-picker-one-monitor`);
        await page.getByRole('option').nth(2).click();
        assert.deepEqual(await argsOf(page, 'pin_target_window'), [{ hwnd: 12 }]);
        await shoot(page, `${tag}-04-chip-pinned`);
        await emit(page, 'app_changed', null);
        await page.locator('.banner-offer').waitFor();
        await shoot(page, `${tag}-05-chip-pinned-gone`);
        await setRule(page, 'list_monitors', { value: [monitor(0, { name: 'DELL U2720Q' }), monitor(1, { primary: false, width: 1280, height: 1024 })] });
        await chip(page).click();
        await page.getByRole('option').last().hover();
        assert.deepEqual((await argsOf(page, 'flash_monitor')).at(-1), { monitorIndex: 1 });
        await shoot(page, `${tag}-06-picker-two-monitors`);
        await page.getByRole('option').last().click();
        assert.deepEqual(await argsOf(page, 'pin_full_screen_target'), [{ monitorIndex: 1 }]);
        await shoot(page, `${tag}-07-chip-screen`);
        pageErrors.push(...errors);
        await context.close();
      }],
      [`${tag}: the quick menu docks and the picker asks for the partner`, async () => {
        const { page, context, errors } = await openPanel(browser, { locale });
        await page.getByRole('button', { name: english ? 'More actions' : /更多/ }).click();
        await page.locator('.quick-menu').waitFor();
        await shoot(page, `${tag}-08-quick-menu`);
        // Its entries are read by their words, as the menus' are: "Mute", not "🔇 Mute".
        const names = [...(await page.locator('.quick-menu').ariaSnapshot()).matchAll(/button "([^"]*)"/g)].map((m) => m[1]);
        assert.equal(names.length, 5, names.join(' | '));
        for (const name of names) assert.match(name, /^[\p{L}\p{N}]/u, `an entry is read as "${name}"`);
        // Mute is a switch named by what it switches, as Caption is: pressed once muted, never read
        // "Unmute, pressed".
        const mute = () => page.locator('.quick-menu').getByRole('button', { name: english ? /^Mute$/ : /^(静音|靜音)$/ });
        assert.equal(await mute().getAttribute('aria-pressed'), 'false');
        await mute().click();
        await page.getByRole('button', { name: english ? 'More actions' : /更多/ }).click();
        assert.equal(await mute().getAttribute('aria-pressed'), 'true');
        await page.locator('.quick-menu .chip').nth(2).click();
        await page.getByRole('listbox').waitFor();
        assert.deepEqual(await argsOf(page, 'dock_panel'), [{ side: 'right', width: null }]);
        assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('korivane-dock-v1'))).side, 'right');
        await shoot(page, `${tag}-09-picker-dock-mode`);
        await page.getByRole('option').first().click();
        assert.deepEqual(await argsOf(page, 'dock_fill'), [{ hwnd: 11, side: 'right' }, { hwnd: 11, side: 'right' }]);
        pageErrors.push(...errors);
        await context.close();
      }],
      [`${tag}: guiding shows the goal card, the route, the held-key banner and the developer view`, async () => {
        const script = baseScript({
          get_settings: { value: { api_provider: 'ollama', ollama_model: 'llava', debug_diagnostics_enabled: true } },
          combos_held_elsewhere: { value: ['alt+f4'] },
          next_step: { value: stepReply({ instruction: 'Press Alt+F4 to close the dialog.' }) },
        });
        const { page, context, errors } = await openPanel(browser, { locale, script });
        await guide(page, stepReply({ steps: [{ instruction: 'Press Alt+F4 to close the dialog.', target_text: null }, { instruction: 'Press Ctrl+S to save.' }], instruction: 'Press Alt+F4 to close the dialog.' }));
        await page.locator('.banner-held').waitFor();
        assert.deepEqual(await argsOf(page, 'combos_held_elsewhere'), [{ combos: ['alt+f4'] }]);
        await shoot(page, `${tag}-10-held-key-banner-and-goal`);
        await page.locator('.goal-card').click();
        // A crowded panel folds the route to a one-line summary, which opens it over the panel.
        await page.locator('.route:visible, .route-summary:visible').first().waitFor();
        if (await page.locator('.route-summary').isVisible()) await page.locator('.route-summary').click();
        await page.locator('.route:visible').waitFor();
        await shoot(page, `${tag}-11-route`);
        await page.locator('.route:visible .icon-button').click();
        await page.locator('.locate-toggle').click();
        await shoot(page, `${tag}-12-developer-view`);
        pageErrors.push(...errors);
        await context.close();
      }],
      [`${tag}: the right-click menu and the collapse hint`, async () => {
        const { page, context, errors } = await openPanel(browser, { locale, script: baseScript() });
        await guide(page);
        await page.locator('.hint-collapse').waitFor();
        await shoot(page, `${tag}-13-collapse-hint`);
        await page.locator('.history').click({ button: 'right', position: { x: 380, y: 40 } });
        await page.getByRole('menu').waitFor();
        const box = await page.locator('.context-menu').boundingBox();
        assert.equal(box.x, 420 - 208 - 8, 'the menu stays 8 px inside the page');
        await shoot(page, `${tag}-14-context-menu`);
        await page.keyboard.press('Escape');
        assert.equal(await page.getByRole('menu').count(), 0);
        await page.getByRole('textbox').click({ button: 'right' });
        assert.equal(await page.getByRole('menu').count(), 0, 'a right-click in the task box is the web view\'s');
        pageErrors.push(...errors);
        await context.close();
      }],
    ]);
  }

  failures += await runChecks([
    ['icon mode: ring states, badges, pop-outs flipped and not', async () => {
      const { page, context, errors } = await openPanel(browser, {
        script: baseScript({ 'plugin:window|outer_position': { value: { x: 100, y: 100 } } }),
        init: [keepIconHintUp],
      });
      await guide(page);
      await page.getByRole('button', { name: 'Collapse to floating icon' }).click();
      const sizes = await argsOf(page, 'plugin:window|set_size');
      assert.deepEqual(sizes[sizes.length - 2], { width: 56, height: 56, unit: 'logical' });
      assert.deepEqual(sizes.at(-1), { width: 268, height: 168, unit: 'logical' }, 'guiding in icon mode shows the hotkey hint once');
      assert.deepEqual(await argsOf(page, 'set_panel_border'), [{ enabled: false }]);
      await page.setViewportSize({ width: 268, height: 168 });
      await page.locator('.icon-hint').waitFor();
      await shoot(page, 'icon-01-hotkey-hint');
      await page.getByRole('button', { name: 'Got it' }).click();
      await page.setViewportSize({ width: 56, height: 56 });
      assert.match(await page.locator('.icon-button-main').getAttribute('title'), /^Step 1 of 3 — Ctrl\+` for next/);
      await shoot(page, 'icon-02-progress-ring');
      await page.locator('.icon-button-main').click({ button: 'right' });
      await page.setViewportSize({ width: 190, height: 440 });
      await page.getByRole('menu').waitFor();
      await shoot(page, 'icon-03-menu-not-flipped');
      await page.keyboard.press('Escape');
      await setRule(page, 'plugin:window|outer_position', { value: { x: 1850, y: 1000 } });
      await page.setViewportSize({ width: 56, height: 56 });
      await page.locator('.icon-button-main').click({ button: 'right' });
      await page.setViewportSize({ width: 190, height: 440 });
      await page.locator('.flip-across.flip-up').waitFor();
      assert.deepEqual((await argsOf(page, 'plugin:window|set_position')).at(-1), { x: 1716, y: 616, unit: 'logical' });
      await shoot(page, 'icon-04-menu-flipped');
      await page.getByRole('menuitem', { name: 'Chat', exact: true }).click();
      await page.setViewportSize({ width: 340, height: 152 });
      await page.locator('.icon-chat input').waitFor();
      await shoot(page, 'icon-05-chat-flipped');
      await page.keyboard.press('Escape');
      await page.setViewportSize({ width: 56, height: 56 });
      await chipless(page);
      await setRule(page, 'guide', { value: { ok: false, error: 'stream_stalled' } });
      await page.getByRole('textbox').fill('and then?');
      await page.keyboard.press('Enter');
      await page.locator('.history .chat-text').getByText(/⚠️/).waitFor();
      // A minimise from the window manager collapses the panel.
      await emit(page, 'panel:collapse_requested', null);
      await page.setViewportSize({ width: 56, height: 56 });
      await page.locator('.badge-failed').waitFor();
      await shoot(page, 'icon-06-failed-badge');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['icon mode: the question badge and the targets pop-out', async () => {
      const { page, context, errors } = await openPanel(browser);
      await guide(page, stepReply({ steps: [], instruction: 'Which folder should it go in?', needs_input: true, plan_outline: [], goal: '' }));
      await page.getByRole('button', { name: 'Collapse to floating icon' }).click();
      await page.setViewportSize({ width: 56, height: 56 });
      await page.locator('.badge-question').waitFor();
      await shoot(page, 'icon-07-question-badge');
      await page.evaluate(() => window.__emit('app_changed', null));
      await page.locator('.icon-button-main').click({ button: 'right' });
      await page.setViewportSize({ width: 190, height: 440 });
      await page.getByRole('menuitem', { name: 'Switch app', exact: true }).click();
      await page.setViewportSize({ width: 300, height: 440 });
      await page.getByRole('listbox').waitFor();
      await shoot(page, 'icon-08-targets-pop-out');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['a remembered floating size is restored and shown at the bottom-right corner', async () => {
      const { page, context } = await openPanel(browser, { storage: { 'korivane-panel-size-v1': JSON.stringify({ width: 200, height: 200 }) } });
      const [size] = await argsOf(page, 'plugin:window|set_size');
      assert.deepEqual(size, { width: 360, height: 380, unit: 'logical' });
      assert.ok((await page.evaluate(() => window.__invocations.map((c) => c.cmd))).includes('plugin:window|show'));
      await context.close();
    }],
    ['the page keeps texts from outside as text', async () => {
      const { page, context } = await openPanel(browser);
      await emit(page, 'app_changed', { ...writer, exe_name: '<img src=x onerror="window.__pwned=1">' });
      await guide(page, stepReply({ goal: '<b>bold goal</b>', plan_outline: ['<i>one</i>', 'two'] }));
      await page.locator('.goal-card').click();
      assert.equal(await page.evaluate(() => document.querySelectorAll('.panel-card b, .panel-card i:not(.dots i), .target-chip img').length), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await context.close();
    }],
  ]);
  failures += pageErrorFailures(pageErrors);
} finally {
  await browser.close();
}

// The icon follows the panel back and forth; nothing to check on the way.
async function chipless(page) {
  await page.locator('.icon-button-main').click();
  await page.setViewportSize(SIZE);
  await page.locator('.panel-card').waitFor();
}

console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
