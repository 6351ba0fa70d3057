// Drives the built panel page at 420×600 with classic scroll bars (as the program's web views have
// them) through the fullest states a user meets: the first-use hints, the Blender add-on offer and
// its result, the no-target offer, the pinned-window-gone offer, the quick menu, a long typed task,
// a long step with its goal, route, stale banner, suggested follow-ups and Wrong menu, and a long
// question, in English and Simplified Chinese. In each, the title bar, task box, action row and
// footer stay inside and unclipped (what does not fit whole waits for room), every other control
// stays in sight or in an area that scrolls,
// the goal card stays whole and the step's text in sight (panel_layout.mjs). Screenshots go to
// test-results/panel-banners/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, dist, launchChromium, openStubbedPage, runChecks, screenshots, pageErrorFailures } from './harness.mjs';
import { assertPanelFits } from './panel_layout.mjs';

const SHOTS = join(dist, '..', 'test-results', 'panel-banners');
const SIZE = { width: 420, height: 600 };

const TEXTS = {
  en: {
    locale: 'en-GB',
    task:
      'I have a scene with a lot of objects and I want to select every mesh whose name starts with "Tree", move them ' +
      'onto their own collection, hide the other collections and then render only that collection to a PNG file in my ' +
      'project folder, keeping the camera and lights as they are now.',
    step:
      'Open the Outliner in the top-right area of the window, then click the filter icon at the top of it and turn off ' +
      'everything except Meshes. Now type Tree into the search field so that only the objects whose names start with ' +
      'Tree remain, then press A with the mouse over the Outliner to select them all and check the count in the status bar.',
    goal: 'Move every "Tree" mesh into its own collection and render it alone',
  },
  'zh-Hans': {
    locale: 'zh-CN',
    task:
      '我的场景里有很多物体，我想选中所有名称以“Tree”开头的网格，把它们移到单独的集合里，隐藏其他集合，然后只把这个集合渲染成 PNG 文件，' +
      '保存到项目文件夹中，同时保持摄像机和灯光不变。请一步一步告诉我该怎么做。',
    step:
      '打开窗口右上方的大纲视图，然后点击顶部的筛选图标，只保留“网格”。接着在搜索框中输入 Tree，只留下名称以 Tree 开头的物体，' +
      '再把鼠标放在大纲视图上按 A 全选，并在状态栏中核对选中的数量。如果数量不对，请检查名称的大小写，然后重复上面的步骤。',
    goal: '把所有“Tree”网格移到单独的集合并单独渲染',
  },
};
const OUTLINE = ['Open the Outliner', 'Filter to meshes', 'Search for Tree', 'Select them', 'New collection', 'Move them',
  'Hide the others', 'Set the output', 'Render', 'Save the PNG'];

const blender = { hwnd: 41, rect: { x: 0, y: 0, width: 1200, height: 800 }, app_name: 'Blender', exe_name: 'blender' };

const stepReply = (text, patch = {}) => ({
  ok: true, session_id: 'a1b2c3d4e5f6', request_id: 'req-1',
  steps: [{ instruction: text.step, target_text: 'Outliner', clipboard: null }, { instruction: 'Press M.', target_text: null, clipboard: null }],
  instruction: text.step,
  located: { bbox: { x: 900, y: 60, width: 200, height: 24 }, name: 'Outliner', role: 'panel', confidence: 0.9 },
  locate_trace: { final_decision: { kind: 'hit_a11y' } },
  needs_input: false, model: 'model-a',
  goal: text.goal, plan_outline: OUTLINE, plan_completed_count: 2,
  ...patch,
});

const script = () => ({
  get_settings: { value: { api_provider: 'managed', managed_tier: 'regular', ui_language: 'system' } },
  get_balance: { value: { tier: 'paid', coin_balance_microdollars: 500000, promo_coins_granted: 0, promo_offer: null } },
  'plugin:app|version': { value: '0.7.47' },
  get_pack_starters: { error: 'unknown command get_pack_starters' },
  combos_held_elsewhere: { value: [] },
  get_shared_app_info: { value: blender },
  blender_addon_status: { value: { available: true, needs_action: true, target_version: '4.2', target_installed_version: '1.0.3' } },
  install_blender_addon: { value: { installed: ['korivane_bridge.py'], errors: [], needs_enable: true } },
  list_target_windows: { value: [{ hwnd: 41, title: 'Blender', exe_stem: 'blender', display_name: 'Blender', minimized: false }] },
  list_monitors: { value: [{ index: 0, primary: true, x: 0, y: 0, width: 1920, height: 1080, display_number: 1, name: '' }] },
  pin_target_window: { value: true },
});

// The first-use hints go after 12 s; a drive on a busy machine can take longer, and the hints must
// still stand when the panel is measured.
function keepHintsUp() {
  const realSetTimeout = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => (ms === 12_000 ? 0 : realSetTimeout(fn, ms, ...rest));
}

async function openPanel(browser, text) {
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale: text.locale, script: script(), storage: PRIVACY_ACCEPTED, init: [keepHintsUp] });
  await opened.page.locator('.history .chat-text').first().waitFor();
  await opened.page.locator('.addon-banner').waitFor();
  await opened.page.locator('.hint-chip').waitFor();
  return opened;
}

const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);

async function openQuickMenu(page) {
  if ((await page.locator('.quick-menu').count()) === 0) await page.locator('.more').click();
  await page.locator('.quick-menu').waitFor();
}

const { shoot, paths: shots } = screenshots(SHOTS);

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium({ classicScrollbars: true });
let failures = 0;
const pageErrors = [];
try {
  failures += await runChecks(Object.entries(TEXTS).flatMap(([tag, text]) => [
    [`${tag}: every offer below the conversation, the quick menu and a long task fit, then the add-on result and the pinned window gone`, async () => {
      const { page, context, errors } = await openPanel(browser, text);
      await setRule(page, 'guide', { value: { ok: false, no_target: true, error: '' } });
      await page.locator('#task-box').fill(text.task);
      await page.keyboard.press('Enter');
      await page.waitForFunction((task) => document.querySelector('#task-box')?.value === task && document.querySelectorAll('.banner').length >= 2, text.task);
      await openQuickMenu(page);
      await assertPanelFits(page, `${tag}: the hint, the add-on and no-target offers, the quick menu and a long task`);
      await shoot(page, `${tag}-01-offers-quick-menu-long-task`);

      await page.locator('.addon-banner .primary').click();
      await page.locator('.addon-banner .primary').waitFor({ state: 'detached' });
      await page.locator('.target-chip').click();
      await page.locator('.picker-row', { hasText: 'Blender' }).click();
      await emit(page, 'app_changed', null);
      await page.locator('.banner', { hasText: '📌' }).waitFor();
      await openQuickMenu(page);
      assert.equal(await page.locator('.banner').count(), 3, 'the add-on result, the no-target offer and the pinned-window offer stand together');
      await assertPanelFits(page, `${tag}: the add-on result, the no-target and pinned-window offers, the quick menu and a long task`);
      await shoot(page, `${tag}-02-three-banners`);
      pageErrors.push(...errors);
      await context.close();
    }],
    [`${tag}: a long step with its goal, route, stale banner, suggested follow-ups and Wrong menu, then a long question, fit beside the hints and the add-on offer`, async () => {
      const { page, context, errors } = await openPanel(browser, text);
      const followUps = [text.goal, text.task.slice(0, 120), text.step.slice(0, 120)];
      await setRule(page, 'guide', { value: stepReply(text, { suggested_tasks: followUps }) });
      await page.locator('#task-box').fill(text.task);
      await page.keyboard.press('Enter');
      await page.locator('.step-box').waitFor();
      // The hints wait while the panel is too crowded to show them whole.
      await page.locator('.hint-collapse').waitFor({ state: 'attached' });
      await emit(page, 'ai_response_stale', null);
      await page.locator('.goal-card').click();
      await page.locator('.route:visible, .route-summary:visible').first().waitFor();
      await page.locator('.suggestion-toggle').click();
      await page.locator('.suggestion-list').waitFor();
      await assertPanelFits(page, `${tag}: a long step, the route, the stale banner, the suggested follow-ups, both hints and the add-on offer`);
      await page.locator('.wrong-button').click();
      await page.locator('.wrong-menu').waitFor();
      await page.locator('#task-box').fill(text.task);
      await assertPanelFits(page, `${tag}: a long step, the route, the stale banner, the Wrong menu, both hints and the add-on offer`);
      await shoot(page, `${tag}-03-long-step-everything-open`);

      await page.locator('.wrong-menu .link-button:not(.wrong-more)').click();
      await setRule(page, 'guide', { value: stepReply(text, { needs_input: true, steps: [], instruction: `${text.step} ${text.step}`, goal: '', plan_outline: [] }) });
      await page.locator('#task-box').fill(text.task);
      await page.keyboard.press('Enter');
      await page.locator('.step-box.state-needs_input').waitFor();
      assert.equal(await page.locator('.hints').count(), 1, 'both hints are still to come');
      await page.locator('#task-box').fill(text.task);
      await assertPanelFits(page, `${tag}: a long question beside both hints and the add-on offer`);
      await shoot(page, `${tag}-04-long-question-hints`);
      pageErrors.push(...errors);
      await context.close();
    }],
  ]));
  failures += pageErrorFailures(pageErrors);
} finally {
  await browser.close();
}
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
