// Drives the built panel page at 420×600 with classic scroll bars through the crowded states a user
// meets when a step is shown and a follow-up then fails because no window is open: in English and
// Simplified Chinese, with the first-use hints still to come or already seen, with and without the
// Blender add-on offer, for a step of one, three and six lines, with the Wrong menu closed and open,
// and with the planned route open. In each it measures how much of every action is in sight without
// scrolling (panel_sight.mjs) and fails below 100 %; with the Wrong menu open the step's first lines
// must still be in sight. The shares of every state are printed as a table. Screenshots of the
// six-line states go to test-results/panel-sight/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, dist, launchChromium, openStubbedPage, runChecks, screenshots, pageErrorFailures } from './harness.mjs';
import { actionShares, stepStartShown } from './panel_sight.mjs';

const SHOTS = join(dist, '..', 'test-results', 'panel-sight');
const SIZE = { width: 420, height: 600 };
const HINTS_SEEN = { 'korivane-target-chip-hint-v1': '1', 'korivane-collapse-hint-v1': '1' };

const TEXTS = {
  en: {
    locale: 'en-GB',
    steps: {
      1: 'Click the Format menu at the top.',
      3: 'Open the Format menu in the menu bar at the top of the window, then choose Character… near the bottom of the list.',
      6:
        'Open the Format menu in the menu bar at the top of the window, then choose Character… near the bottom of the list. ' +
        'In the dialog that opens, go to the Font tab, find the family list on the left and scroll until you see the font ' +
        'you want, then click it once.',
    },
    followUp: 'And then what do I do with the preview?',
    goal: 'Change the font of the selected paragraph',
  },
  'zh-Hans': {
    locale: 'zh-CN',
    steps: {
      1: '点击窗口顶部的“格式”菜单。',
      3: '打开窗口顶部菜单栏中的“格式”菜单，然后在列表底部附近选择“字符…”，在打开的对话框中切换到“字体”选项卡。',
      6:
        '打开窗口顶部菜单栏中的“格式”菜单，然后在列表底部附近选择“字符…”。在打开的对话框中切换到“字体”选项卡，' +
        '在左侧的字体系列列表中滚动，直到看到你想要的字体，单击一次，检查对话框底部的预览效果，确认无误后按“确定”将其应用到所选文本。',
    },
    followUp: '然后预览要怎么处理？',
    goal: '更改所选段落的字体',
  },
};
const OUTLINE = ['Open the Format menu', 'Choose Character…', 'Go to the Font tab', 'Pick the family', 'Pick the size',
  'Check the preview', 'Press OK', 'Select the next paragraph', 'Repeat for the headings', 'Save the document'];

const blender = { hwnd: 41, rect: { x: 0, y: 0, width: 1200, height: 800 }, app_name: 'Blender', exe_name: 'blender' };
const writer = { hwnd: 31, rect: { x: 0, y: 0, width: 800, height: 600 }, app_name: 'Writer', exe_name: 'soffice' };

const stepReply = (instruction, goal) => ({
  ok: true, session_id: 'a1b2c3d4e5f6', request_id: 'req-1',
  steps: [{ instruction, target_text: 'Format', clipboard: null }, { instruction: 'Choose Character…', target_text: 'Character…', clipboard: null }],
  instruction,
  located: { bbox: { x: 10, y: 40, width: 60, height: 24 }, name: 'Format', role: 'menu item', confidence: 0.9 },
  locate_trace: { final_decision: { kind: 'hit_a11y' } },
  needs_input: false, model: 'model-a', goal, plan_outline: OUTLINE, plan_completed_count: 2,
});

const script = (addon) => ({
  get_settings: { value: { api_provider: 'managed', managed_tier: 'regular', ui_language: 'system' } },
  get_balance: { value: { tier: 'paid', coin_balance_microdollars: 500000, promo_coins_granted: 0, promo_offer: null } },
  'plugin:app|version': { value: '0.7.47' },
  get_pack_starters: { error: 'unknown command get_pack_starters' },
  combos_held_elsewhere: { value: [] },
  get_shared_app_info: { value: addon ? blender : writer },
  blender_addon_status: { value: { available: true, needs_action: true, target_version: '4.2', target_installed_version: '1.0.3' } },
});

// The first-use hints go after 12 s; a drive on a busy machine can take longer, and the hints must
// still be there to be measured.
function keepHintsUp() {
  const realSetTimeout = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => (ms === 12_000 ? 0 : realSetTimeout(fn, ms, ...rest));
}

const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// A step on show, then a follow-up that fails for want of a window: the offer stands below the
// conversation, the step above it and the follow-up back in the task box.
async function crowdedPanel(browser, text, { firstRun, addon, lines }) {
  const storage = firstRun ? PRIVACY_ACCEPTED : { ...PRIVACY_ACCEPTED, ...HINTS_SEEN };
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale: text.locale, script: script(addon), storage, init: [keepHintsUp] });
  const { page } = opened;
  await page.locator('.history .chat-text').first().waitFor();
  if (addon) await page.locator('.addon-banner').waitFor();
  await setRule(page, 'guide', { value: stepReply(text.steps[lines], text.goal) });
  await page.locator('#task-box').fill(text.followUp);
  await page.keyboard.press('Enter');
  await page.locator('.step-box.state-guiding').waitFor();
  await setRule(page, 'guide', { value: { ok: false, no_target: true, error: '' } });
  await page.locator('#task-box').fill(text.followUp);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !!document.querySelector('.banners .banner-offer') && document.querySelector('.step-box.state-guiding'));
  await frames(page);
  return opened;
}

const { shoot, paths: shots } = screenshots(SHOTS);
const table = [];

async function measure(page, label) {
  await frames(page);
  const shares = await actionShares(page);
  const lines = await page.locator('.step-box .instruction').evaluate((el) => Math.round(el.offsetHeight / parseFloat(getComputedStyle(el).lineHeight)));
  const waiting = await page.locator('.panel-card').evaluate((card) => card.dataset.yield || '');
  table.push({ label: `${label} (${lines} lines)`, shares, waiting });
  return shares;
}

function assertAllInSight(shares, label) {
  const cut = Object.entries(shares).flatMap(([group, { cut }]) => cut.map(([name, share]) => `${group} "${name}" ${share} %`));
  assert.deepEqual(cut, [], `${label}: actions not wholly in sight`);
}

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium({ classicScrollbars: true });
let failures = 0;
const pageErrors = [];
const states = [];
for (const [tag, text] of Object.entries(TEXTS))
  for (const firstRun of [false, true])
    for (const addon of [false, true])
      for (const lines of [1, 3, 6]) states.push({ tag, text, firstRun, addon, lines });

try {
  failures += await runChecks(states.map(({ tag, text, firstRun, addon, lines }) => {
    const label = `${tag}, ${firstRun ? 'first run (both hints)' : 'hints seen'}, ${addon ? 'add-on offer' : 'no add-on offer'}, ${lines}-line step`;
    return [`${label}: every action is wholly in sight, the Wrong menu closed and open`, async () => {
      const { page, context, errors } = await crowdedPanel(browser, text, { firstRun, addon, lines });
      if (lines === 1 && !firstRun && !addon) {
        // The step's pointer toggle speaks the panel's language both ways.
        await page.locator('.step-head .link-button').click();
        assert.equal((await page.locator('.step-head .link-button').textContent()).trim(), tag === 'en' ? '👁 Show' : '👁 显示');
        await page.locator('.step-head .link-button').click();
      }
      const closed = await measure(page, `${label}, Wrong closed`);
      await page.locator('.wrong-button').click();
      await page.locator('.wrong-menu').waitFor();
      const open = await measure(page, `${label}, Wrong open`);
      const startShown = await stepStartShown(page);
      if (lines === 6) await shoot(page, `${tag}-${firstRun ? 'first-run' : 'hints-seen'}-${addon ? 'addon' : 'plain'}-wrong-open`);
      let route = null;
      if (lines === 6 && firstRun && addon) {
        await page.locator('.wrong-menu .link-button').first().click();
        await page.locator('.goal-card').click();
        route = await measure(page, `${label}, route open`);
        await shoot(page, `${tag}-crowded-route-open`);
      }
      pageErrors.push(...errors);
      await context.close();
      assertAllInSight(closed, `${label}, Wrong closed`);
      assertAllInSight(open, `${label}, Wrong open`);
      assert.equal(startShown, true, `${label}: with the Wrong menu open the step's first lines are in sight`);
      if (route) assertAllInSight(route, `${label}, route open`);
    }];
  }));
  failures += pageErrorFailures(pageErrors);
} finally {
  await browser.close();
}
const groups = ['Wrong', 'Offers', 'Hints', 'Step', 'Route', 'Task box', 'Follow up', 'Actions'];
console.log(`# least share in sight of each kind of action, per cent, and the parts waiting for room\n# ${['state', ...groups, 'waiting'].join(' | ')}`);
for (const { label, shares, waiting } of table) console.log(`# ${[label, ...groups.map((g) => (shares[g] ? String(shares[g].least) : '–')), waiting].join(' | ')}`);
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
