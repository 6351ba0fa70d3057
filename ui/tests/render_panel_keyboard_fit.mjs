// Drives the built panel page in headless Chromium at 420×600, with classic scroll bars, for what a
// keyboard user and a small window meet: every dialog keeps the focus inside itself, keeps what
// mounts behind it inert and hands the focus back, the privacy notice cannot be skipped (not even
// before the page has read whether it was acknowledged), the panel fits the window in the longest
// states (in English and Simplified Chinese; panel_layout.mjs), a click into a prefilled task box
// lets typing replace it, the right-click menu stays inside the panel, and a few dialogs' finer
// points. Screenshots go to test-results/panel-fit/ for review; each is checked with axe-core.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, dist, launchChromium, openStubbedPage, runChecks, screenshots, pageErrorFailures } from './harness.mjs';
import { assertPanelFits } from './panel_layout.mjs';

const SHOTS = join(dist, '..', 'test-results', 'panel-fit');
const SIZE = { width: 420, height: 600 };
const SMALLEST = { width: 360, height: 380 };
const JPEG =
  '/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=';

const LONG_EN =
  'Open the Format menu in the menu bar at the top of the window, then choose Character… near the bottom of the list. ' +
  'In the dialog that opens, go to the Font tab, find the family list on the left, scroll until you see the font you want, ' +
  'click it once, check the preview at the bottom of the dialog, and when it looks right press OK to apply it to the selected text.';
const LONG_ZH =
  '打开窗口顶部菜单栏中的“格式”菜单，然后在列表底部附近选择“字符…”。在打开的对话框中切换到“字体”选项卡，在左侧的字体系列列表中滚动，' +
  '直到看到你想要的字体，单击一次，检查对话框底部的预览效果，确认无误后按“确定”将其应用到所选文本。如果列表很长，可以在搜索框中输入字体名称来缩小范围。';
const OUTLINE = ['Open the Format menu', 'Choose Character…', 'Go to the Font tab', 'Pick the family', 'Pick the size', 'Check the preview',
  'Press OK', 'Select the next paragraph', 'Repeat for the headings', 'Save the document'];

const factory = { hwnd: 31, rect: { x: 0, y: 0, width: 800, height: 600 }, app_name: 'GTK+ Widget Factory', exe_name: 'gtk3-widget-factory' };

const stepReply = (instruction, patch = {}) => ({
  ok: true, session_id: 'a1b2c3d4e5f6', request_id: 'req-1',
  steps: [{ instruction, target_text: 'Format', clipboard: null }, { instruction: 'Choose Character…', target_text: 'Character…', clipboard: null }],
  instruction,
  located: { bbox: { x: 10, y: 40, width: 60, height: 24 }, name: 'Format', role: 'menu item', confidence: 0.9 },
  locate_trace: { final_decision: { kind: 'hit_a11y' } },
  needs_input: false, model: 'model-a', chat_thumb_b64: JPEG,
  ...patch,
});

const baseScript = (patch = {}) => ({
  get_settings: { value: { api_provider: 'managed', managed_tier: 'regular', ui_language: 'system' } },
  get_balance: { value: { tier: 'paid', coin_balance_microdollars: 500000, promo_coins_granted: 0, promo_offer: null } },
  'plugin:app|version': { value: '0.7.47' },
  get_pack_starters: { error: 'unknown command get_pack_starters' },
  combos_held_elsewhere: { value: [] },
  list_target_windows: { value: [{ hwnd: 31, title: 'GTK+ Widget Factory', exe_stem: 'gtk3-widget-factory', display_name: 'GTK+ Widget Factory', minimized: false }] },
  list_monitors: { value: [{ index: 0, primary: true, x: 0, y: 0, width: 1920, height: 1080, display_number: 1, name: '' }] },
  get_chat_full_screenshot: { value: JPEG },
  list_sessions: { value: [{ id: 's1', task_description: 'Crop a photo', summary_text: null, turns: 4, last_active_at: new Date().toISOString() }] },
  session_keep_count: { value: 12 },
  export_status: { value: {
    turns: 1, steps: 1, frames: 1, empty: false, app: 'GIMP', suggested_title: 'Crop a photo', suggested_slug: 'crop-a-photo',
    thin_warning: null, destination: '/home/ana/exports',
    detail: [{ index: 0, turn: 0, instruction: 'Open the Image menu.', has_frame: true, pointer: 'hit', user_kind: 'task', user_typed: true }],
  } },
  export_session: { value: '/home/ana/exports/crop-a-photo' },
  ...patch,
});

async function openPanel(browser, { locale = 'en-GB', script = baseScript(), storage = PRIVACY_ACCEPTED } = {}) {
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale, script, storage });
  await opened.page.locator('.history .chat-text').first().waitFor();
  return opened;
}

const commands = (page) => page.evaluate(() => window.__invocations.map((c) => c.cmd));
const argsOf = (page, cmd) => page.evaluate((name) => window.__invocations.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
// Where the focus is: whether inside the element the selector names, and a short description.
const focusIn = (page, selector) => page.evaluate((sel) => !!document.activeElement?.closest(sel), selector);
const focusedName = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? `${el.tagName.toLowerCase()}#${el.id}.${el.className}:${(el.textContent ?? '').trim().slice(0, 30)}` : '';
});
// Focus follows a render, which can land a frame after what caused it.
async function focusSettles(page, selector) {
  await page.waitForFunction((sel) => !!document.activeElement?.closest(sel), selector, { timeout: 2000 }).catch(() => {});
  return focusIn(page, selector);
}

// Presses the key again and again: the focus must stay inside the dialog and never reach the task box.
async function focusStaysInside(page, selector, key, presses = 24) {
  const seen = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(key);
    seen.push(await focusedName(page));
    assert.ok(await focusIn(page, selector), `${key} left the dialog: ${seen.join(' → ')}`);
  }
  return new Set(seen).size;
}

async function guide(page, reply) {
  await setRule(page, 'guide', { value: reply });
  await page.locator('#task-box').fill('Change the font');
  await page.keyboard.press('Enter');
  await page.locator('.step-box').waitFor();
}

// Where the keyboard is must never be the page's body: a keyboard user would start again from the top.
const focusOnBody = (page) => page.evaluate(() => !document.activeElement || document.activeElement === document.body);
// The focus is on a control of the page the user can see: drawn, not inert, inside the window.
const focusOnControlInSight = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body || el.closest('[inert]') || el.getClientRects().length === 0) return false;
  const r = el.getBoundingClientRect();
  return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
});
const heldFor = (page, cmd) => page.waitForFunction((c) => window.__held[c]?.length > 0, cmd);
const release = (page, cmd, value) => page.evaluate(([c, v]) => window.__release(c, v), [cmd, value]);
const counter = (page) => page.locator('.step-box .step-counter').innerText();

// A plan of three steps, the given one on show.
const PLAN3 = ['Open the Format menu.', 'Choose Character…', 'Press OK.'];
const planReply = (index, patch = {}) => stepReply(PLAN3[index], {
  steps: PLAN3.map((instruction, i) => ({ instruction, target_text: `target ${i}`, clipboard: null })),
  ...patch,
});
const notLocated = { located: null, locate_trace: { final_decision: { kind: 'miss' } } };

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const rectOf = (page, selector) => page.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
});

const { shoot, paths: shots } = screenshots(SHOTS);

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium({ classicScrollbars: true });
let failures = 0;
const pageErrors = [];
try {
  failures += await runChecks([
    ['the privacy notice keeps the keyboard: Tab never reaches the task box and nothing is sent before it is acknowledged', async () => {
      const { page, context, errors } = await openPanel(browser, { script: baseScript({ get_shared_app_info: { value: factory } }), storage: {} });
      await page.locator('.privacy-notice').waitFor();
      assert.ok(await focusSettles(page, '.privacy-notice'), 'the notice takes the focus when it opens');
      assert.ok((await page.locator('#task-box').inputValue()) !== '', 'the starter task waits in the box behind the notice');
      assert.ok(await focusStaysInside(page, '.privacy-notice', 'Tab') >= 2, 'Tab moves between the notice\'s controls');
      await focusStaysInside(page, '.privacy-notice', 'Shift+Tab');
      // The page behind is inert: a click there does not give the task box the focus (it lands on the
      // notice's text, which leaves the keyboard on the notice's control that had it), and with the
      // notice itself holding the keyboard Enter and typing send nothing.
      const before = await focusedName(page);
      await page.locator('#task-box').click({ force: true });
      assert.equal(await focusIn(page, '#task-box'), false, 'the task box took the focus behind the notice');
      assert.equal(await focusedName(page), before, 'the click moved the keyboard');
      await page.locator('.privacy-notice').focus();
      await page.keyboard.press('Enter');
      await page.keyboard.type('Change the font');
      await page.keyboard.press('Enter');
      assert.ok(!(await commands(page)).includes('guide'), 'guide was invoked before the privacy notice was acknowledged');
      await shoot(page, '01-privacy-notice');
      await page.getByRole('button', { name: 'I understand — continue' }).focus();
      await page.keyboard.press('Enter');
      await page.locator('.privacy-notice').waitFor({ state: 'detached' });
      assert.equal(await page.locator('[inert]').count(), 0, 'the page is usable again');
      assert.ok(!(await commands(page)).includes('guide'));
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the notice opens with the focus on itself, not on the policy link, and hands the keyboard to the task box once acknowledged', async () => {
      const { page, context, errors } = await openPanel(browser, { script: baseScript({ get_shared_app_info: { value: factory } }), storage: {} });
      await page.locator('.privacy-notice').waitFor();
      assert.ok(await focusSettles(page, '.privacy-notice'), 'the notice takes the focus when it opens');
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('modal')), true, `the focus is on the notice itself, not on ${await focusedName(page)}`);
      await page.keyboard.press('Enter');
      assert.ok(!(await commands(page)).includes('plugin:opener|open_url'), 'an Enter at once opened the website');
      assert.ok(await page.locator('.privacy-notice').isVisible(), 'the notice is still there');
      await page.getByRole('button', { name: 'I understand — continue' }).click();
      await page.locator('.privacy-notice').waitFor({ state: 'detached' });
      assert.ok(await focusSettles(page, '#task-box'), `after the notice the focus is on ${await focusedName(page)}, not the task box`);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['after a Wrong reason the keyboard goes to what comes next: the answer box for a question, the step otherwise', async () => {
      const { page, context, errors } = await openPanel(browser);
      await guide(page, stepReply('Open the Format menu.'));
      await setRule(page, 'send_correction', { value: stepReply('Which document do you mean?', { needs_input: true, steps: [] }) });
      await page.locator('.wrong-button').click();
      await page.locator('.wrong-menu .chip').first().press('Enter');
      await page.locator('.step-box.state-needs_input').waitFor();
      assert.ok(await focusSettles(page, '#task-box'), `after a reason the model asked, and the focus is on ${await focusedName(page)}`);

      await guide(page, stepReply('Open the Format menu.'));
      await setRule(page, 'send_correction', { value: stepReply('Open the Edit menu instead.') });
      await page.locator('.wrong-button').click();
      await page.locator('.wrong-menu .chip').first().press('Enter');
      await page.locator('.step-box .instruction', { hasText: 'Open the Edit menu instead.' }).waitFor();
      assert.ok(await focusSettles(page, '.step-box .step-text'), `after a reason a new step came, and the focus is on ${await focusedName(page)}`);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the keyboard never falls to the page: Enter on Next while its step loads, Enter on Cancel, and each Wrong reason', async () => {
      const { page, context, errors } = await openPanel(browser);
      await guide(page, planReply(0));
      await setRule(page, 'next_step', { hold: true });
      await page.getByRole('button', { name: '→ Next' }).focus();
      await page.keyboard.press('Enter');
      await heldFor(page, 'next_step');
      assert.equal(await focusOnBody(page), false, 'Enter on Next dropped the focus to the page while the step loads');
      await page.keyboard.press('Enter');
      await release(page, 'next_step', planReply(1));
      await page.locator('.step-box .instruction', { hasText: PLAN3[1] }).waitFor();
      assert.ok(await focusSettles(page, '.step-box .step-text'), `the new step loaded and the focus is on ${await focusedName(page)}`);
      assert.equal((await argsOf(page, 'next_step')).length, 1, 'Enter on Next while it loaded asked again');

      await setRule(page, 'guide', { hold: true });
      await page.locator('#task-box').fill('And the size?');
      await page.keyboard.press('Enter');
      await heldFor(page, 'guide');
      await page.locator('.task-section .cancel').focus();
      await page.keyboard.press('Enter');
      assert.ok(await focusSettles(page, '#task-box'), `after Cancel the focus is on ${await focusedName(page)}, not the task box`);
      await release(page, 'guide', planReply(0));

      // Each reason while its request runs, and once it is answered: the step or the answer box.
      const reasons = [
        ['Wrong instruction', planReply(0), 'send_correction', planReply(1)],
        ['Wrong spot', planReply(0), 'retry_locate', planReply(0, { located: { bbox: { x: 90, y: 40, width: 60, height: 24 }, name: 'Format', role: 'menu item', confidence: 0.8 } })],
        ["Can't find it", planReply(0, notLocated), 'retry_locate', planReply(0)],
        ['Already did that', planReply(0), 'next_step', planReply(1)],
      ];
      for (const [reason, shown, cmd, answer] of reasons) {
        await guide(page, shown);
        await page.locator('.step-box .instruction', { hasText: PLAN3[0] }).waitFor();
        await setRule(page, cmd, { hold: true });
        await page.locator('.wrong-button').click();
        await page.getByRole('button', { name: reason, exact: true }).press('Enter');
        await heldFor(page, cmd);
        assert.equal(await focusOnBody(page), false, `"${reason}" dropped the focus to the page while ${cmd} runs`);
        await release(page, cmd, answer);
        await page.locator('.step-box.state-guiding').waitFor();
        assert.ok(await focusSettles(page, '.step-box .step-text'), `after "${reason}" the focus is on ${await focusedName(page)}`);
        await setRule(page, cmd, { value: null });
      }
      pageErrors.push(...errors);
      await context.close();
    }],
    ['a Wrong menu holding the focus, closed by the autopilot, hands the keyboard to the step', async () => {
      const { page, context, errors } = await openPanel(browser, { script: baseScript({ check_screen_changed: { value: { changed: true } }, next_step: { hold: true } }) });
      await guide(page, planReply(0));
      await page.locator('.wrong-button').click();
      assert.ok(await focusSettles(page, '.wrong-menu'));
      // Turned on without taking the focus, as the Settings dialog would.
      await page.locator('.autopilot').evaluate((button) => button.click());
      await heldFor(page, 'next_step');
      await page.locator('.wrong-menu').waitFor({ state: 'detached' });
      assert.ok(await focusSettles(page, '.step-box .step-text'), `the menu closed and the focus is on ${await focusedName(page)}`);
      await release(page, 'next_step', planReply(1));
      await page.locator('.step-box .instruction', { hasText: PLAN3[1] }).waitFor();
      assert.ok(await focusSettles(page, '.step-box .step-text'), `the step loaded and the focus is on ${await focusedName(page)}`);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the route over a crowded panel keeps Tab inside and Escape gives the focus back to its summary', async () => {
      const { page, context, errors } = await openPanel(browser);
      await guide(page, stepReply(LONG_EN, { goal: 'Change the font of the whole document to something easier to read', plan_outline: OUTLINE, plan_completed_count: 2 }));
      await page.locator('.goal-card').click();
      const summary = page.locator('.route-summary');
      await summary.waitFor();
      assert.ok(await summary.isVisible(), 'the crowded panel folds the route to its summary');
      await summary.focus();
      await page.keyboard.press('Enter');
      await page.locator('.route-pop').waitFor();
      assert.ok(await focusSettles(page, '.route-pop'), `the route opened with the focus on ${await focusedName(page)}`);
      await focusStaysInside(page, '.route-pop', 'Tab', 6);
      await focusStaysInside(page, '.route-pop', 'Shift+Tab', 4);
      await page.keyboard.press('Escape');
      await page.locator('.route-pop').waitFor({ state: 'detached' });
      assert.ok(await focusSettles(page, '.route-summary'), `Escape left the focus on ${await focusedName(page)}`);
      // Its ✕ closes the route, summary and all: the goal card, which opens it again, has the focus.
      await summary.click();
      await page.locator('.route-pop button').click();
      await page.locator('.route-pop').waitFor({ state: 'detached' });
      assert.ok(await focusSettles(page, '.goal-card'), `the ✕ left the focus on ${await focusedName(page)}`);
      pageErrors.push(...errors);
      await context.close();
    }],
    ...[['en-GB', 'en'], ['zh-CN', 'zh-Hans']].map(([locale, tag]) => [
      `${tag}: every banner's buttons say whose they are, and the Wrong notes have a name`, async () => {
        const blender = { hwnd: 41, rect: { x: 0, y: 0, width: 800, height: 600 }, app_name: 'Blender', exe_name: 'blender' };
        const script = baseScript({
          get_shared_app_info: { value: blender },
          blender_addon_status: { value: { available: true, needs_action: true, target_version: '4.2', target_installed_version: null } },
          combos_held_elsewhere: { value: ['alt+f4'] },
        });
        const { page, context, errors } = await openPanel(browser, { locale, script });
        await page.locator('.addon-banner').waitFor();
        await guide(page, stepReply('Press Alt+F4 to close the dialog.'));
        await page.locator('.banner-held').waitFor();
        await setRule(page, 'guide', { value: { ok: false, no_target: true, error: '' } });
        await page.locator('#task-box').fill('And then?');
        await page.keyboard.press('Enter');
        await page.locator('.banners .banner-offer:not(.addon-banner)').waitFor();
        await emit(page, 'ai_response_stale', null);
        await emit(page, 'pointer_occluded', null);
        await page.locator('.banner-occluded').waitFor();
        await page.locator('.banner-stale').waitFor();
        await page.locator('.wrong-button').click();
        const names = await page.locator('.banner button').evaluateAll((buttons) => buttons.map((b) => (b.getAttribute('aria-label') ?? b.textContent).trim()));
        const repeated = names.filter((name, i) => names.indexOf(name) !== i);
        assert.deepEqual(repeated, [], `buttons of different banners share a name: ${names.join(' | ')}`);
        if (tag !== 'en') assert.ok(names.every((name) => !/Dismiss|Re-analyse/.test(name)), `English names in a Chinese panel: ${names.join(' | ')}`);
        const notes = page.locator('.wrong-notes');
        assert.ok((await notes.getAttribute('aria-label'))?.trim(), 'the Wrong notes take the focus without a name');
        pageErrors.push(...errors);
        await context.close();
      },
    ]),
    ['cancelling the second look leaves the step on show, and its late answer draws nothing', async () => {
      const { page, context, errors } = await openPanel(browser);
      await guide(page, planReply(0));
      await setRule(page, 'retry_locate', { hold: true });
      await page.locator('.wrong-button').click();
      await page.getByRole('button', { name: 'Wrong spot', exact: true }).click();
      await heldFor(page, 'retry_locate');
      const before = (await commands(page)).length;
      await page.locator('.task-section .cancel').click();
      await release(page, 'retry_locate', planReply(0, { located: { bbox: { x: 300, y: 40, width: 60, height: 24 }, name: 'Format', role: 'menu item', confidence: 0.7 } }));
      await page.locator('.step-box').waitFor();
      assert.equal(await page.locator('.step-box .instruction').innerText(), PLAN3[0], 'the step being judged is still on show');
      assert.equal(await page.locator('.status-text').innerText(), 'step 1/3');
      const after = (await commands(page)).slice(before);
      assert.ok(after.includes('cancel_guidance'), 'Cancel cancelled the second look and cleared the pointer');
      assert.ok(!after.includes('restore_overlay') && !after.includes('send_correction'), `after Cancel the page asked for ${after.join(', ')}`);
      assert.equal(await page.locator('.step-box .link-button', { hasText: '👁 Show' }).count(), 1, 'the cleared pointer can be shown again');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['zh-Hans: while the second look or Next runs, the counter names the step on show, in Chinese', async () => {
      const { page, context, errors } = await openPanel(browser, { locale: 'zh-CN' });
      await guide(page, planReply(0));
      await setRule(page, 'next_step', { value: planReply(1) });
      await page.locator('.action-row .secondary').first().click();
      await page.locator('.step-box .instruction', { hasText: PLAN3[1] }).waitFor();
      assert.equal(await counter(page), '第 2 步，共 3 步');
      await setRule(page, 'retry_locate', { hold: true });
      await page.locator('.wrong-button').click();
      await page.locator('.wrong-menu .chip').nth(1).click();
      await heldFor(page, 'retry_locate');
      assert.equal(await counter(page), '第 2 步，共 3 步', 'during the second look');
      await release(page, 'retry_locate', planReply(1));
      await page.locator('.step-box.state-guiding').waitFor();
      await setRule(page, 'next_step', { hold: true });
      await page.locator('.action-row .secondary').first().click();
      await heldFor(page, 'next_step');
      assert.equal(await counter(page), '第 2 步，共 3 步', 'while Next loads the next step');
      await release(page, 'next_step', planReply(2));
      await page.locator('.step-box .instruction', { hasText: PLAN3[2] }).waitFor();
      assert.equal(await counter(page), '第 3 步，共 3 步');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the no-target offer never sends an earlier task again: not after a later request failed, nor after a slow pin', async () => {
      const { page, context, errors } = await openPanel(browser);
      const offer = page.getByRole('button', { name: 'Guide me on this screen' });
      await setRule(page, 'guide', { value: { ok: false, no_target: true, error: '' } });
      await page.locator('#task-box').fill('Change the font');
      await page.keyboard.press('Enter');
      await offer.waitFor();
      await setRule(page, 'guide', { value: { ok: false, error: 'The model is busy.' } });
      await page.locator('#task-box').fill('Make it bold');
      await page.keyboard.press('Enter');
      await page.locator('.history .chat-text', { hasText: 'The model is busy.' }).waitFor();
      assert.equal(await offer.count(), 0, 'the offer came back after a later request failed');

      await setRule(page, 'guide', { value: { ok: false, no_target: true, error: '' } });
      await page.locator('#task-box').fill('Change the font');
      await page.keyboard.press('Enter');
      await setRule(page, 'pin_full_screen_target', { hold: true });
      await offer.click();
      await heldFor(page, 'pin_full_screen_target');
      await setRule(page, 'guide', { value: planReply(0) });
      await page.locator('#task-box').fill('Make it bold');
      await page.keyboard.press('Enter');
      await page.locator('.step-box').waitFor();
      await release(page, 'pin_full_screen_target', null);
      await page.waitForFunction(() => !window.__held.pin_full_screen_target?.length);
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      const tasks = (await argsOf(page, 'guide')).map((a) => a.task);
      assert.deepEqual(tasks.slice(-2), ['Change the font', 'Make it bold'], `tasks sent: ${tasks.join(' | ')}`);
      assert.equal(await page.locator('.step-box .instruction').innerText(), PLAN3[0]);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['a double click on Next moves one step, also when the stored step answers at once', async () => {
      const { page, context, errors } = await openPanel(browser, { script: baseScript({ next_step: { value: planReply(1) } }) });
      await guide(page, planReply(0));
      await page.getByRole('button', { name: '→ Next' }).dblclick();
      await page.locator('.step-box .instruction', { hasText: PLAN3[1] }).waitFor();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.deepEqual(await argsOf(page, 'next_step'), [{ stepIndex: 1 }]);
      assert.equal(await counter(page), 'Step 2 of 3');
      pageErrors.push(...errors);
      await context.close();
    }],
    ...[['en-GB', 'en', SIZE], ['en-GB', 'en', SMALLEST], ['zh-CN', 'zh-Hans', SIZE], ['zh-CN', 'zh-Hans', SMALLEST]].map(([locale, tag, size]) => [
      `${tag}, ${size.width}×${size.height}: the quick menu follows its ··· button in the Tab order, its first entry takes the focus when it opens, and Tab after its last entry stays on a control in sight`, async () => {
      const { page, context, errors } = await openPanel(browser, { locale });
      await page.setViewportSize(size);
      await page.locator('.more').focus();
      await page.keyboard.press('Enter');
      await page.locator('.quick-menu').waitFor();
      assert.ok(await focusSettles(page, '.quick-menu'), `the quick menu opened with the focus on ${await focusedName(page)}`);
      const first = await focusedName(page);
      await page.keyboard.press('Shift+Tab');
      assert.ok(await focusIn(page, '.more'), `Shift+Tab from the first entry went to ${await focusedName(page)}, not ···`);
      await page.keyboard.press('Tab');
      assert.equal(await focusedName(page), first, 'Tab from ··· goes to the first entry');
      const entries = await page.locator('.quick-menu button').count();
      for (let i = 1; i < entries; i++) {
        await page.keyboard.press('Tab');
        assert.ok(await focusIn(page, '.quick-menu'), `Tab left the quick menu after ${i} of ${entries} entries`);
      }
      const last = await focusedName(page);
      await page.keyboard.press('Tab');
      assert.ok(await focusOnControlInSight(page), `Tab after the quick menu's last entry went to ${await focusedName(page)}`);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedName(page), last, 'Shift+Tab goes back to the last entry');
      // Nor does Shift+Tab from the page's first control leave the page.
      await page.locator('.target-chip').focus();
      await page.keyboard.press('Shift+Tab');
      assert.ok(await focusOnControlInSight(page), `Shift+Tab from the first control went to ${await focusedName(page)}`);
      pageErrors.push(...errors);
      await context.close();
    }]),
    ['a slow start sends nothing before the privacy notice: Tab and Enter in the task box while the build kind is unknown', async () => {
      const { page, context, errors } = await openStubbedPage(browser, { viewport: SIZE, script: baseScript({ is_packaged: { hold: true } }) });
      await page.locator('#task-box').waitFor();
      for (let i = 0; i < 12 && !(await focusIn(page, '#task-box')); i++) await page.keyboard.press('Tab');
      assert.ok(await focusIn(page, '#task-box'), 'Tab reaches the task box while the page starts');
      await page.keyboard.type('Change the font');
      await page.keyboard.press('Enter');
      assert.ok(!(await commands(page)).includes('guide'), 'guide was invoked before the privacy notice was checked');
      assert.equal(await page.locator('#task-box').inputValue(), 'Change the font', 'the typed task stays in the box');
      await page.evaluate(() => window.__release('is_packaged', false));
      await page.locator('.privacy-notice').waitFor();
      pageErrors.push(...errors);
      await context.close();
    }],
    ['what mounts behind an open dialog stays inert: the Blender add-on offer behind the notice, and Shift+F10 opens no menu', async () => {
      const blender = { hwnd: 41, rect: { x: 0, y: 0, width: 800, height: 600 }, app_name: 'Blender', exe_name: 'blender' };
      const script = baseScript({ get_shared_app_info: { value: blender }, blender_addon_status: { hold: true } });
      const { page, context, errors } = await openStubbedPage(browser, { viewport: SIZE, script });
      await page.locator('.privacy-notice').waitFor();
      await page.waitForFunction(() => window.__held.blender_addon_status?.length > 0);
      await page.evaluate(() => window.__release('blender_addon_status', { available: true, needs_action: true, target_version: '4.2', target_installed_version: null }));
      await page.locator('.addon-banner').waitFor();
      assert.ok(await page.locator('.addon-banner').evaluate((el) => !!el.closest('[inert]')), 'the banner mounted behind the notice is not inert');
      assert.ok(await focusSettles(page, '.privacy-notice'));
      await focusStaysInside(page, '.privacy-notice', 'Tab', 8);
      await page.locator('.addon-banner .primary').click({ force: true });
      await page.keyboard.press('Shift+F10');
      await page.locator('.privacy-notice button').last().click({ button: 'right' });
      assert.equal(await page.getByRole('menu').count(), 0, 'the panel\'s menu opened behind the notice');
      assert.ok(await focusIn(page, '.privacy-notice'), `the focus left the notice for ${await focusedName(page)}`);
      assert.ok(!(await commands(page)).includes('install_blender_addon'), 'a click reached the banner behind the notice');
      await page.getByRole('button', { name: 'I understand — continue' }).click();
      await page.locator('.privacy-notice').waitFor({ state: 'detached' });
      assert.equal(await page.locator('[inert]').count(), 0, 'the page is usable again');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['About, Settings and the coins dialog focus their first control, keep Tab inside and give the focus back', async () => {
      const { page, context, errors } = await openPanel(browser);
      for (const [button, selector, close] of [
        ['About Korivane', '.about-dialog', 'Escape'],
        ['Settings', '.settings-dialog', 'Escape'],
      ]) {
        await page.getByRole('button', { name: button, exact: true }).first().focus();
        await page.keyboard.press('Enter');
        assert.ok(await focusSettles(page, `${selector} button`), `${selector} focuses its first control`);
        assert.ok(await page.locator('.title-bar').evaluate((el) => !!el.closest('[inert]')), `the page behind ${selector} is inert`);
        await focusStaysInside(page, selector, 'Tab', 40);
        await focusStaysInside(page, selector, 'Shift+Tab', 8);
        await page.keyboard.press(close);
        await page.locator(selector).waitFor({ state: 'detached' });
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), button, `the focus goes back to ${button}`);
      }
      await page.locator('#task-box').focus();
      await emit(page, 'insufficient_coins', null);
      await page.locator('.coins-dialog').waitFor();
      assert.ok(await focusSettles(page, '.coins-dialog button'));
      await shoot(page, '02-coins-dialog');
      await focusStaysInside(page, '.coins-dialog', 'Tab', 12);
      await page.keyboard.press('Escape');
      await page.locator('.coins-dialog').waitFor({ state: 'detached' });
      assert.ok(await focusIn(page, '#task-box'), 'the task box has the focus back');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the export dialog keeps the focus after a save, Escape still closes it, and the focus goes back to ···', async () => {
      const exporting = { get_settings: { value: { api_provider: 'managed', ui_language: 'system', session_export_enabled: true } } };
      const { page, context, errors } = await openPanel(browser, { script: baseScript(exporting) });
      await page.locator('.more').focus();
      await page.keyboard.press('Enter');
      await page.locator('.quick-menu .chip').last().focus();
      await page.keyboard.press('Enter');
      await page.locator('.export-dialog form').waitFor();
      await page.locator('.export-dialog button[type=submit]').focus();
      await page.keyboard.press('Enter');
      await page.locator('.saved-path').waitFor();
      assert.ok(await focusSettles(page, '.export-dialog'), `the save left the focus on ${await focusedName(page)}`);
      await page.keyboard.press('Escape');
      await page.locator('.export-dialog').waitFor({ state: 'detached' });
      assert.ok(await focusSettles(page, '.more'), `the closed dialog left the focus on ${await focusedName(page)}`);
      pageErrors.push(...errors);
      await context.close();
    }],
    // A save refused while Korivane is busy answering: the keyboard stays on Save, Enter saves again
    // rather than closing the dialog, and the step left out stays out whatever closes the dialog
    // meanwhile, until a save goes through.
    ['the export dialog keeps the keyboard on Save through a busy answer and keeps the steps left out until a save goes through', async () => {
      const detail = ['Open the Image menu.', 'Type the password.', 'Choose Crop to Content.'].map((instruction, index) => ({
        index, turn: index + 1, instruction, has_frame: true, pointer: 'hit', user_kind: 'task', user_typed: true, step_id: `4.${index + 1}.0`,
      }));
      const { page, context, errors } = await openPanel(browser, { script: baseScript({
        get_settings: { value: { api_provider: 'managed', ui_language: 'system', session_export_enabled: true } },
        export_status: { value: { turns: 3, steps: 3, frames: 3, empty: false, app: 'GIMP', suggested_title: 'Crop a photo',
          suggested_slug: 'crop-a-photo', thin_warning: null, destination: '/home/ana/exports', detail } },
        export_session: { hold: true },
      }) });
      const save = '.export-dialog button[type=submit]';
      const openDialog = async () => {
        await page.locator('.more').focus();
        await page.keyboard.press('Enter');
        await page.locator('.quick-menu .chip').last().focus();
        await page.keyboard.press('Enter');
        await page.locator('.export-dialog form').waitFor();
      };
      const leftOut = () => page.locator('.export-steps li.dropped .step-text').allInnerTexts();
      // Focus follows renders and the dialog's own focus keeping, which runs a timer turn after them.
      const settled = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))));
      const focusOnSave = async (when) => {
        await settled();
        assert.ok(await focusIn(page, save), `${when} the focus went to ${await focusedName(page)}`);
      };
      await openDialog();
      await page.locator('.export-steps li').nth(1).getByRole('button').click();
      await page.locator(save).focus();
      for (const press of ['first', 'second']) {
        await page.keyboard.press('Enter');
        await heldFor(page, 'export_session');
        await focusOnSave(`while the ${press} save ran`);
        await page.evaluate(() => window.__release('export_session', undefined, 'export_busy'));
        await page.locator('.export-dialog .line-error').getByText('Korivane is busy answering').waitFor();
        await focusOnSave(`after the ${press} busy answer`);
        assert.equal(await page.locator('.export-dialog').count(), 1, 'the dialog closed');
        assert.deepEqual(await leftOut(), ['Type the password.'], `after the ${press} busy answer`);
      }
      await page.keyboard.press('Escape');
      await page.locator('.export-dialog').waitFor({ state: 'detached' });
      await openDialog();
      assert.deepEqual(await leftOut(), ['Type the password.'], 'opened again after the busy answer');
      // The keyboard starts in the title, where Enter saves, not on ✕.
      assert.ok(await focusSettles(page, '#export-title'), `the dialog opened with the focus on ${await focusedName(page)}`);
      await setRule(page, 'export_session', { value: '/home/ana/exports/crop-a-photo' });
      await page.keyboard.press('Enter');
      await page.locator('.saved-path').waitFor();
      const sent = await argsOf(page, 'export_session');
      assert.deepEqual(sent.map((a) => [a.redactedSteps, a.listedSteps]), Array(3).fill([[1], ['4.1.0', '4.2.0', '4.3.0']]));
      // Enter once more on the saved view does not close it either.
      await settled();
      assert.ok(await focusIn(page, '.export-dialog'), `the save left the focus on ${await focusedName(page)}`);
      await page.keyboard.press('Enter');
      await settled();
      assert.equal(await page.locator('.export-dialog .saved-path').count(), 1, 'Enter closed the saved view');
      // Saved: opened again, nothing is left out any more.
      await page.keyboard.press('Escape');
      await page.locator('.export-dialog').waitFor({ state: 'detached' });
      await openDialog();
      assert.deepEqual(await leftOut(), []);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the thumbnails of the conversation are named after their lines; the lightbox takes the focus and closes with Escape', async () => {
      const { page, context, errors } = await openPanel(browser);
      await guide(page, stepReply('Open the Format menu.'));
      await setRule(page, 'guide', { value: stepReply('Choose Character…') });
      await page.locator('#task-box').fill('And the size?');
      await page.keyboard.press('Enter');
      await page.locator('.chat-thumb').nth(1).waitFor();
      assert.deepEqual(await page.locator('.chat-thumb-button').evaluateAll((buttons) => buttons.map((b) => b.querySelector('img').alt)),
        ['Screenshot sent with “Change the font”', 'Screenshot sent with “And the size?”']);
      await page.locator('.chat-thumb').first().click();
      await page.locator('.lightbox').waitFor();
      assert.ok(await focusSettles(page, '.lightbox'), 'the lightbox has the focus');
      await shoot(page, '03-lightbox');
      await page.keyboard.press('Escape');
      await page.locator('.lightbox').waitFor({ state: 'detached' });
      pageErrors.push(...errors);
      await context.close();
    }],
    ...[['en-GB', LONG_EN, 'en'], ['zh-CN', LONG_ZH, 'zh-Hans']].map(([locale, long, tag]) => [
      `${tag}: the panel fits 420×600 in the longest states`, async () => {
        const { page, context, errors } = await openPanel(browser, { locale });
        await guide(page, stepReply(long, { goal: 'Change the font of the whole document to something easier to read', plan_outline: OUTLINE, plan_completed_count: 2 }));
        await page.locator('.wrong-button').click();
        await page.locator('.wrong-menu').waitFor();
        await assertPanelFits(page, `${tag} long instruction with the Wrong menu`);
        await shoot(page, `${tag}-04-long-step-wrong-menu`);
        await page.locator('.wrong-menu .link-button:not(.wrong-more)').click();
        await page.locator('.goal-card').click();
        await page.locator('.route:visible, .route-summary:visible').first().waitFor();
        await assertPanelFits(page, `${tag} route open`);
        await shoot(page, `${tag}-05-route-open`);
        await page.locator('.goal-card').click();
        await page.locator('.more').click();
        await page.locator('.quick-menu').waitFor();
        await assertPanelFits(page, `${tag} quick menu open`);
        await shoot(page, `${tag}-06-quick-menu`);
        await page.locator('.more').click();
        await guide(page, stepReply(`${long} ${long}`, { needs_input: true, steps: [], goal: '', plan_outline: [] }));
        await assertPanelFits(page, `${tag} needs input with a long question`);
        assert.equal(await page.locator('.step-counter').innerText(), '', 'a question without steps shows no step counter');
        await shoot(page, `${tag}-07-long-question`);
        pageErrors.push(...errors);
        await context.close();
      },
    ]),
    ['a click into the prefilled task box selects it, so typing replaces the suggestion', async () => {
      const { page, context, errors } = await openPanel(browser, { script: baseScript({ get_shared_app_info: { value: factory } }) });
      const box = page.locator('#task-box');
      await page.waitForFunction(() => document.querySelector('#task-box')?.value === 'Show me around gtk3-widget-factory');
      const r = await box.boundingBox();
      await page.mouse.click(r.x + r.width * 0.3, r.y + r.height / 2);
      await page.keyboard.type('Change the font');
      assert.equal(await box.inputValue(), 'Change the font');
      await setRule(page, 'guide', { value: stepReply('Open the Format menu.') });
      await page.keyboard.press('Enter');
      assert.deepEqual((await argsOf(page, 'guide')).map((a) => a.task), ['Change the font']);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['the right-click menu stays inside the panel and is swallowed while the session list or the target picker is open', async () => {
      const { page, context, errors } = await openPanel(browser);
      await page.locator('.history').click({ button: 'right', position: { x: 200, y: 20 } });
      await page.getByRole('menu').waitFor();
      await page.keyboard.press('Escape');
      await page.mouse.click(200, 565, { button: 'right' });
      await page.getByRole('menu').waitFor();
      const menu = await rectOf(page, '.context-menu');
      assert.ok(menu.bottom <= SIZE.height - 8 && menu.top >= 8, `the menu runs from ${menu.top} to ${menu.bottom}`);
      await page.keyboard.press('Escape');
      await page.locator('.history-button').click();
      await page.locator('.session-rows li').first().waitFor();
      await page.locator('.history').click({ button: 'right', position: { x: 200, y: 20 }, force: true });
      assert.equal(await page.getByRole('menu').count(), 0, 'a right-click opened the menu over the session list');
      await page.locator('.backdrop').click({ position: { x: 10, y: 300 } });
      await page.locator('.target-chip').click();
      await page.locator('.picker-pop').waitFor();
      await page.mouse.click(200, 565, { button: 'right' });
      assert.equal(await page.getByRole('menu').count(), 0, 'a right-click opened the menu over the target picker');
      pageErrors.push(...errors);
      await context.close();
    }],
    ['with nothing to guide, the offer picks an app or pins the screen through Pin a screen', async () => {
      const { page, context, errors } = await openPanel(browser);
      await setRule(page, 'guide', { value: { ok: false, no_target: true, error: '' } });
      await page.locator('#task-box').fill('Change the font');
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: 'Pick an app' }).click();
      await page.locator('.picker-pop').waitFor();
      assert.ok((await commands(page)).includes('list_target_windows'));
      await shoot(page, '08-picker-from-offer');
      await page.keyboard.press('Escape');
      await page.locator('#task-box').fill('Change the font');
      await page.keyboard.press('Enter');
      await setRule(page, 'guide', { value: stepReply('Open the Format menu.') });
      await page.getByRole('button', { name: 'Guide me on this screen' }).click();
      await page.locator('.step-box').waitFor();
      assert.deepEqual(await argsOf(page, 'pin_full_screen_target'), [{ monitorIndex: null }]);
      assert.match(await page.locator('.target-chip').innerText(), /Entire desktop/);
      pageErrors.push(...errors);
      await context.close();
    }],
    ['first-use hints overlap neither each other nor the goal card', async () => {
      const { page, context, errors } = await openPanel(browser, { script: baseScript({ get_shared_app_info: { value: factory } }) });
      await page.locator('.hint-chip').waitFor();
      await guide(page, stepReply('Open the Format menu.', { goal: 'Change the font', plan_outline: OUTLINE }));
      await page.locator('.hint-collapse').waitFor();
      const [chipHint, collapseHint, goal] = [await rectOf(page, '.hint-chip'), await rectOf(page, '.hint-collapse'), await rectOf(page, '.goal-card')];
      assert.ok(!overlaps(chipHint, collapseHint), 'the two hints overlap');
      assert.ok(!overlaps(chipHint, goal) && !overlaps(collapseHint, goal), 'a hint covers the goal card');
      await assertPanelFits(page, 'both hints shown');
      await shoot(page, '09-hints');
      pageErrors.push(...errors);
      await context.close();
    }],
    ...(() => {
      // One page for the three Settings checks; each opens the dialog where it needs it.
      let opened;
      const settingsOn = async (tab) => {
        opened ??= await openPanel(browser);
        const { page } = opened;
        if ((await page.locator('.settings-dialog').count()) === 0) await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
        await page.getByRole('tab', { name: tab }).click();
        return page;
      };
      return [
        ['Settings: the saved-sessions hint counts what the backend keeps', async () => {
          opened ??= await openPanel(browser);
          await opened.page.locator('.history-button').click();
          await opened.page.locator('.session-rows li').first().waitFor();
          await opened.page.locator('.backdrop').click({ position: { x: 10, y: 300 } });
          const page = await settingsOn('Screen Guide');
          await page.getByText('The most recent 12 sessions are kept', { exact: false }).waitFor({ timeout: 5000 });
        }],
        ['Settings: the Account tab wears the account views\' styles', async () => {
          const page = await settingsOn('Account');
          const label = page.locator('.account-panel label.field').first();
          await label.waitFor();
          assert.equal(await label.evaluate((el) => getComputedStyle(el).display), 'block', 'the account labels stand above their inputs');
          const input = page.locator('.account-panel input').first();
          assert.equal(await input.evaluate((el) => el.getBoundingClientRect().width > 200), true, 'the account inputs take the width');
          await shoot(page, '10-account-tab');
        }],
        ['Settings: Tab and Shift+Tab leave a recording hotkey box and are not recorded', async () => {
          const page = await settingsOn('Hotkeys');
          await page.getByRole('button', { name: 'Hotkey: Ctrl+`. Click to record.' }).click();
          await page.getByText('Press combo…').waitFor();
          await page.keyboard.press('Shift+Tab');
          assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('hotkey-box')), false, 'Shift+Tab stayed in the hotkey box');
          await page.keyboard.press('Tab');
          assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-describedby')), 'hk-label-next');
          await page.keyboard.press('Tab');
          assert.equal(await page.getByRole('button', { name: 'Hotkey: Ctrl+`. Click to record.' }).count(), 1, 'Tab was recorded as a hotkey');
          assert.equal(await page.getByText('Press combo…').count(), 0);
          pageErrors.push(...opened.errors);
          await opened.context.close();
        }],
      ];
    })(),
  ]);
  failures += pageErrorFailures(pageErrors);
} finally {
  await browser.close();
}
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
