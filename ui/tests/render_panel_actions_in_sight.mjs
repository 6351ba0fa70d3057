// Drives the built panel page with classic scroll bars through the crowded states a user meets when a
// step is shown and a follow-up then fails because no window is open: in English and Simplified
// Chinese, with the first-use hints still to come or already seen, with and without the Blender
// add-on offer, for a step of one, three and six lines, with the Wrong menu closed and open, and with
// the planned route open; and through everything at once (both hints, the add-on offer, the route,
// the no-target offer, the stale-guidance notice, the quick menu open over a long
// task, the Wrong menu open). Each state is measured at the smallest window the panel allows
// (360×380), at 420×600 and at 1872×1032: how much of every action is in sight without scrolling
// (panel_sight.mjs, fails below 100 %), whether another part is drawn over an action, whether an
// edge that does not scroll cuts a line of text, whether a message folded to one line keeps its whole
// text in a tooltip, and whether the step's first line is in sight. The
// shares of every state are printed as a table. The step's text must not scroll while the
// conversation below it keeps empty room. While a step streams in, nothing that gave way for it comes
// back, the action row never rises to drop back (the crowded panel of notices at 480×380 and 360×380),
// and the seconds counting on Cancel make the panel decide nothing again; a failed follow-up's
// message stays whole in sight. Screenshots of the six-line and the everything-open
// states go to test-results/panel-sight/.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, dist, launchChromium, openStubbedPage, runChecks, screenshots, pageErrorFailures } from './harness.mjs';
import { actionShares, cutText, overlaps, partsBelowOneLine, stepStartShown } from './panel_sight.mjs';

const SHOTS = join(dist, '..', 'test-results', 'panel-sight');
const SIZE = { width: 420, height: 600 };
const SIZES = [{ width: 360, height: 380 }, SIZE, { width: 1872, height: 1032 }];
const sizeName = ({ width, height }) => `${width}×${height}`;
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
    longTask:
      'I want every heading in this document in the same font as the body text, but one size larger and bold, and the ' +
      'captions under the pictures in italics, without touching the footnotes or the table of contents at the end.',
    goal: 'Change the font of the selected paragraph',
    noTarget: 'Nothing is open',
    heldKeyStep: 'Press Alt+F4 to close the Character dialog, then open the Format menu in the menu bar at the top of the window.',
    followUps: ['Make the heading bold', 'Change the font size of the whole document to 14 points', 'Add page numbers at the bottom'],
    said: { progress: '3 of 10', goalTitle: "What Korivane thinks you're trying to do — click to see the planned route", update: 'Update available — v0.8.0' },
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
    longTask: '我想把文档里的所有标题都改成和正文相同的字体，但大一号并加粗，图片下面的说明文字改成斜体，脚注和文末的目录保持不变。请一步一步告诉我怎么做。',
    goal: '更改所选段落的字体',
    noTarget: '没有可指引的窗口',
    heldKeyStep: '按 Alt+F4 关闭“字符”对话框，然后打开窗口顶部菜单栏中的“格式”菜单，再在列表底部附近选择“字符…”。',
    followUps: ['把标题加粗', '把整个文档的字号改成 14 磅', '在页面底部添加页码'],
    said: { progress: '3/10 步', goalTitle: 'Korivane 认为你想完成的事 — 点击查看计划路线', update: '有可用更新 — v0.8.0' },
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
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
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

// Everything the user must have in sight, read at one window size: the share of each action, the
// actions drawn over, the lines of text cut and whether the step's first line shows.
async function measure(page, label, size) {
  await page.setViewportSize(size);
  await frames(page);
  const shares = await actionShares(page);
  const covered = await overlaps(page);
  const cut = await cutText(page);
  const startShown = await stepStartShown(page);
  const emptyBesideCutStep = await page.evaluate(() => {
    const text = document.querySelector('.panel-card > .step-box > .step-text');
    const history = document.querySelector('.panel-card > .history');
    if (!text || text.scrollHeight <= text.clientHeight + 1 || !history || history.getClientRects().length === 0) return 0;
    return Math.max(0, Math.floor(history.clientHeight - history.scrollHeight));
  });
  // A message folded to one line ends in an ellipsis and keeps the whole of it in its tooltip.
  const foldedLost = await page.evaluate(() =>
    [...document.querySelectorAll('.panel-card .banner-text')]
      .filter((t) => t.getClientRects().length > 0 && t.scrollWidth > t.clientWidth + 1)
      .filter((t) => getComputedStyle(t).textOverflow !== 'ellipsis' || t.title !== t.textContent)
      .map((t) => t.textContent.slice(0, 30)),
  );
  const belowLine = await partsBelowOneLine(page);
  // The fit kept the conversation for the step's whole text, yet the text scrolls: a scroll bar came
  // with less than a pixel too little room and took a line's width.
  const cutBesideHistory = await page.locator('.panel-card').evaluate((card) => {
    const text = card.querySelector(':scope > .step-box > .step-text');
    const history = card.querySelector(':scope > .history');
    const kept = !(card.dataset.yield ?? '').split(' ').includes('history') && !!history && history.getClientRects().length > 0;
    return kept && !!text && text.scrollHeight > text.clientHeight ? text.scrollHeight - text.clientHeight : 0;
  });
  const lines = await page.locator('.step-box .instruction').evaluate((el) => Math.round(el.offsetHeight / parseFloat(getComputedStyle(el).lineHeight)));
  const waiting = await page.locator('.panel-card').evaluate((card) => card.dataset.yield || '');
  const at = `${label}, ${sizeName(size)}`;
  table.push({ label: `${at} (${lines} lines)`, shares, waiting });
  return { at, shares, covered, cut, startShown, emptyBesideCutStep, foldedLost, belowLine, cutBesideHistory };
}

async function measureAtEverySize(page, label) {
  const found = [];
  for (const size of SIZES) found.push(await measure(page, label, size));
  await page.setViewportSize(SIZE);
  await frames(page);
  return found;
}

// One sentence per fault of the measured states.
function faultsOf(measured) {
  return measured.flatMap(({ at, shares, covered, cut, startShown, emptyBesideCutStep, foldedLost, belowLine, cutBesideHistory }) => [
    ...Object.entries(shares).flatMap(([group, { cut: parts }]) => parts.map(([name, share]) => `${at}: ${group} "${name}" ${share} % in sight`)),
    ...covered.map((fault) => `${at}: ${fault}`),
    ...cut.map((fault) => `${at}: ${fault}`),
    ...(startShown === false ? [`${at}: the step's first line is out of sight`] : []),
    ...(emptyBesideCutStep > 2 ? [`${at}: the step's text scrolls while the conversation keeps ${emptyBesideCutStep} px empty`] : []),
    ...foldedLost.map((text) => `${at}: the folded message "${text}" is cut without its whole text in a tooltip`),
    ...belowLine.map((fault) => `${at}: ${fault}`),
    ...(cutBesideHistory > 0 ? [`${at}: the step's text scrolls by ${cutBesideHistory} px while the conversation keeps its room`] : []),
  ]);
}

// Everything open at once: the step with its goal, a follow-up failed for want of a window, the
// stale-guidance notice, the route open, a long task typed, the quick menu and the
// Wrong menu open; both hints and the add-on offer still to come.
async function everythingOpen(browser, text) {
  const opened = await crowdedPanel(browser, text, { firstRun: true, addon: true, lines: 6 });
  const { page } = opened;
  await page.locator('.banners .banner-offer', { hasText: text.noTarget }).waitFor();
  // The screen changed while the follow-up was thought about.
  await emit(page, 'ai_response_stale', null);
  await page.locator('.step-box .banner-stale').waitFor();
  await page.locator('.goal-card').click();
  await page.locator('#task-box').fill(text.longTask);
  await page.locator('.more').click();
  await page.locator('.quick-menu').waitFor();
  await page.locator('.wrong-button').click();
  await page.locator('.wrong-menu').waitFor();
  await page.waitForFunction(() => !!document.querySelector('.quick-menu') && document.querySelectorAll('.hints .hint').length === 2);
  return opened;
}

// Many notices at once, as a user meets them: the window pinned has closed, the step names a key
// another program holds, Next failed, then the screen changed and the target was covered; the
// autopilot on, an update offered; the quick menu open, and the Wrong menu or the list of suggested
// follow-ups (opening Wrong takes the suggestion out of the task box, so the two never stand together).
const writerWindow = { hwnd: 31, title: 'Writer', exe_stem: 'soffice', display_name: 'Writer', minimized: false };
const manyNoticesScript = (text) => ({
  ...script(false),
  combos_held_elsewhere: { value: ['alt+f4'] },
  list_target_windows: { value: [writerWindow] },
  list_monitors: { value: [{ index: 0, primary: true, x: 0, y: 0, width: 1920, height: 1080, display_number: 1, name: '' }] },
  pin_target_window: { value: true },
  next_step: { error: 'The step could not be loaded: the session store is busy.' },
  guide: { value: { ...stepReply(text.heldKeyStep, text.goal), suggested_tasks: text.followUps } },
  'plugin:updater|check': { value: { version: '0.8.0' } },
});

// The background update check waits 5 s after the start: at once here.
function checkForUpdatesAtOnce() {
  const realSetTimeout = window.setTimeout;
  window.setTimeout = (fn, ms, ...rest) => realSetTimeout(fn, ms === 5000 ? 0 : ms, ...rest);
}

async function manyNotices(browser, text, open) {
  const storage = { ...PRIVACY_ACCEPTED, ...HINTS_SEEN };
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale: text.locale, script: manyNoticesScript(text), storage, init: [checkForUpdatesAtOnce] });
  const { page } = opened;
  await page.locator('.history .chat-text').first().waitFor();
  await page.locator('.update-chip').waitFor();
  await page.locator('.target-chip').click();
  await page.locator('.picker-row', { hasText: 'Writer' }).click();
  await emit(page, 'app_changed', null);
  await page.locator('.banners .banner', { hasText: '📌' }).waitFor();
  await page.locator('#task-box').fill(text.followUp);
  await page.keyboard.press('Enter');
  await page.locator('.step-box.state-guiding').waitFor();
  await page.locator('.banner-held').waitFor({ state: 'attached' });
  await page.locator('.next-button').click();
  await page.locator('.history .chat-line', { hasText: '⚠️' }).waitFor({ state: 'attached' });
  await emit(page, 'ai_response_stale', null);
  await emit(page, 'pointer_occluded', null);
  await page.locator('.banner-occluded').waitFor({ state: 'attached' });
  await page.locator('.autopilot').click();
  await page.locator('.autopilot.active').waitFor();
  if (open === 'suggestions') {
    await page.locator('.suggestion-toggle').click();
    await page.locator('.suggestion-list').waitFor();
  }
  await page.locator('.more').click();
  await page.locator('.quick-menu').waitFor();
  if (open === 'wrong') {
    await page.locator('.wrong-button').click();
    await page.locator('.wrong-menu').waitFor();
  }
  await frames(page);
  return opened;
}

// The smallest window, a few more small ones, and the docked panel on a 1366×768 screen (docking
// gives it its least width, 360 px, where a quarter of the screen would be 341).
const NOTICE_SIZES = [{ width: 360, height: 380 }, { width: 380, height: 420 }, { width: 480, height: 380 }, { width: 600, height: 380 },
  { width: 360, height: 728 }];

// Where the Wrong menu's notes wait behind "More…", pressing it by keyboard shows them readable: a
// few lines of them (all, when they are fewer) inside the window and the card, the focus on them, and
// every action still whole. Measured with the Wrong menu opened afresh at each size.
async function moreShowsNotes(page, label, size) {
  await page.setViewportSize(size);
  if ((await page.locator('.wrong-menu').count()) > 0) await page.locator('.wrong-menu .link-button:not(.wrong-more)').click();
  await page.locator('.wrong-button').click();
  await page.locator('.wrong-menu').waitFor();
  await frames(page);
  const more = page.locator('.wrong-more');
  if (!(await more.isVisible())) return [];
  await more.focus();
  await page.keyboard.press('Enter');
  await frames(page);
  const at = `${label}, "More…" pressed, ${sizeName(size)}`;
  const notes = await page.evaluate(() => {
    const el = document.querySelector('.wrong-notes');
    if (!el || el.getClientRects().length === 0) return { shown: 0, wanted: 1, focused: false };
    const line = parseFloat(getComputedStyle(el.querySelector('p')).lineHeight) || 15;
    const r = el.getBoundingClientRect();
    let seen = { top: Math.max(0, r.top), bottom: Math.min(window.innerHeight, r.bottom) };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      seen = { top: Math.max(seen.top, b.top + a.clientTop), bottom: Math.min(seen.bottom, b.top + a.clientTop + a.clientHeight) };
    }
    return { shown: Math.floor(Math.max(0, seen.bottom - seen.top)), wanted: Math.floor(Math.min(el.scrollHeight, 3 * line)), focused: document.activeElement === el };
  });
  // Nothing the card lays out runs into its bottom padding and edge.
  const intoEdge = await page.evaluate(() => {
    const card = document.querySelector('.panel-card');
    const bottom = card.getBoundingClientRect().top + card.clientTop + card.clientHeight - parseFloat(getComputedStyle(card).paddingBottom);
    const parts = [...card.children].filter((c) => c.getClientRects().length > 0 && !['absolute', 'fixed'].includes(getComputedStyle(c).position));
    return Math.max(0, ...parts.map((c) => Math.round((c.getBoundingClientRect().bottom - bottom) * 10) / 10));
  });
  const { shares, covered, cut } = await measure(page, at, size);
  return [
    ...(notes.shown < notes.wanted - 1 ? [`${at}: the notes show ${notes.shown} of ${notes.wanted} px`] : []),
    ...(intoEdge > 0.5 ? [`${at}: the parts run ${intoEdge} px into the card's bottom edge`] : []),
    ...(notes.focused ? [] : [`${at}: the focus is on ${await page.evaluate(() => document.activeElement?.className || document.activeElement?.tagName)}, not on the notes`]),
    ...Object.entries(shares).flatMap(([group, { cut: parts }]) => parts.map(([name, share]) => `${at}: ${group} "${name}" ${share} % in sight`)),
    ...covered.map((fault) => `${at}: ${fault}`),
    ...cut.map((fault) => `${at}: ${fault}`),
  ];
}

// The notices a crowded panel folded into one line open over it, each whole: opened by keyboard, the
// focus inside, each notice's message uncut, Escape back to where it was opened.
async function noticesOpenWhole(page, opener, what) {
  const faults = [];
  await opener.focus();
  await page.keyboard.press('Enter');
  await page.locator('.notices-pop').waitFor();
  await frames(page);
  if (!(await page.evaluate(() => !!document.activeElement?.closest('.notices-pop')))) faults.push(`${what}: the notices opened without the focus`);
  const cut = await page.locator('.notices-pop').evaluate((pop) => {
    const box = pop.getBoundingClientRect();
    const scrolls = pop.scrollHeight > pop.clientHeight + 1;
    return [...pop.querySelectorAll('.banner-text, .miss-note, .notice-failure')].flatMap((t) => {
      const r = t.getBoundingClientRect();
      const out = [];
      if (t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1) out.push(`"${t.textContent.slice(0, 30)}" is cut inside the notices`);
      if (!scrolls && (r.top < box.top - 1 || r.bottom > box.bottom + 1)) out.push(`"${t.textContent.slice(0, 30)}" lies outside the notices`);
      return out;
    });
  });
  faults.push(...cut.map((c) => `${what}: ${c}`));
  await page.keyboard.press('Escape');
  await page.locator('.notices-pop').waitFor({ state: 'detached' });
  if (!(await opener.evaluate((el) => el === document.activeElement))) faults.push(`${what}: Escape did not give the focus back`);
  return faults;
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
  failures += await runChecks([
    ...states.map(({ tag, text, firstRun, addon, lines }) => {
      const label = `${tag}, ${firstRun ? 'first run (both hints)' : 'hints seen'}, ${addon ? 'add-on offer' : 'no add-on offer'}, ${lines}-line step`;
      return [`${label}: every action is wholly in sight, uncovered and no text cut, the Wrong menu closed and open, at every size`, async () => {
        const { page, context, errors } = await crowdedPanel(browser, text, { firstRun, addon, lines });
        if (lines === 1 && !firstRun && !addon) {
          // The step's pointer toggle speaks the panel's language both ways.
          await page.locator('.step-head .link-button').click();
          assert.equal((await page.locator('.step-head .link-button').textContent()).trim(), tag === 'en' ? '👁 Show' : '👁 显示');
          await page.locator('.step-head .link-button').click();
        }
        const measured = await measureAtEverySize(page, `${label}, Wrong closed`);
        await page.locator('.wrong-button').click();
        await page.locator('.wrong-menu').waitFor();
        measured.push(...(await measureAtEverySize(page, `${label}, Wrong open`)));
        if (lines === 6) {
          const name = `${tag}-${firstRun ? 'first-run' : 'hints-seen'}-${addon ? 'addon' : 'plain'}-wrong-open`;
          await shoot(page, name);
          await page.setViewportSize(SIZES[0]);
          await frames(page);
          await shoot(page, `${name}-${sizeName(SIZES[0])}`);
          await page.setViewportSize(SIZE);
          await frames(page);
        }
        if (lines === 6 && firstRun && addon) {
          await page.locator('.wrong-menu .link-button:not(.wrong-more)').click();
          await page.locator('.goal-card').click();
          measured.push(...(await measureAtEverySize(page, `${label}, route open`)));
          await shoot(page, `${tag}-crowded-route-open`);
        }
        const notesFaults = [];
        for (const size of [SIZES[0], { width: 480, height: 380 }, SIZE]) notesFaults.push(...(await moreShowsNotes(page, label, size)));
        pageErrors.push(...errors);
        await context.close();
        assert.deepEqual([...faultsOf(measured), ...notesFaults], [], `${label}: actions out of sight or covered, text cut, or the notes out of reach`);
      }];
    }),
    ...Object.entries(TEXTS).map(([tag, text]) => [`${tag}, everything open at once: every action is wholly in sight, uncovered and no text cut, at every size`, async () => {
      const { page, context, errors } = await everythingOpen(browser, text);
      const measured = await measureAtEverySize(page, `${tag}, everything open`);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await frames(page);
        await shoot(page, `${tag}-everything-open-${sizeName(size)}`);
      }
      pageErrors.push(...errors);
      await context.close();
      assert.deepEqual(faultsOf(measured), [], `${tag}, everything open: actions out of sight or covered, or text cut`);
    }]),
    ...Object.entries(TEXTS).flatMap(([tag, text]) => ['wrong', 'suggestions'].map((open) => [
      `${tag}, many notices with ${open === 'wrong' ? 'the Wrong menu' : 'the suggested follow-ups'} and the quick menu open: every action whole at every small size and docked, the route in reach, the notices whole by keyboard`,
      async () => {
        const { page, context, errors } = await manyNotices(browser, text, open);
        const label = `${tag}, many notices, ${open} open`;
        const measured = [];
        const faults = [];
        for (const size of NOTICE_SIZES) {
          const found = await measure(page, label, size);
          measured.push(found);
          // The route opens from the goal card or its summary.
          if (!found.shares.Route) faults.push(`${found.at}: neither the goal card nor the route's summary is on show`);
          if (found.shares.Notices) faults.push(...(await noticesOpenWhole(page, page.locator('.notices-line'), `${found.at}, the notices' line`)));
          await shoot(page, `${tag}-many-notices-${open}-${sizeName(size)}`);
        }
        // A notice's button does its part from there: the pinned window's offer opens the target picker,
        // which takes clicks (nothing of the notices is left over it).
        await page.setViewportSize(NOTICE_SIZES[0]);
        await frames(page);
        if (await page.locator('.notices-line').isVisible()) {
          await page.locator('.notices-line').click();
          await page.locator('.notices-pop .banner', { hasText: '📌' }).locator('button').click();
          await page.locator('.picker-pop').waitFor();
          if ((await page.locator('.notices-pop').count()) > 0) faults.push('the notices stay open over the target picker');
          if (await page.locator('.picker-pop').evaluate((el) => !!el.closest('[inert]'))) faults.push('the target picker opened from the notices is inert');
          await page.keyboard.press('Escape');
          await page.locator('.picker-pop').waitFor({ state: 'detached' });
        } else faults.push(`${sizeName(NOTICE_SIZES[0])}: the notices are not folded into one line`);
        // Where the notices keep a line each, a message cut to it opens them whole too.
        for (const size of [...NOTICE_SIZES, SIZE]) {
          await page.setViewportSize(size);
          await frames(page);
          const foldedTexts = page.locator('.panel-card > :is(.step-box, .banners) > .banner > .banner-text');
          for (let i = 0; i < (await foldedTexts.count()); i++) {
            const folded = foldedTexts.nth(i);
            if (!(await folded.evaluate((t) => t.getClientRects().length > 0 && t.scrollWidth > t.clientWidth + 1))) continue;
            const at = `${tag}, ${sizeName(size)}`;
            if ((await folded.getAttribute('tabindex')) !== '0') faults.push(`${at}: the folded message "${(await folded.textContent()).slice(0, 30)}" takes no focus`);
            else faults.push(...(await noticesOpenWhole(page, folded, `${at}, folded message ${i}`)));
          }
        }
        // "More…" shows the Wrong menu's notes readable at every small size, nothing pushed into the edge.
        if (open === 'wrong') for (const size of NOTICE_SIZES) faults.push(...(await moreShowsNotes(page, label, size)));
        pageErrors.push(...errors);
        await context.close();
        assert.deepEqual([...faultsOf(measured), ...faults], [], `${label}: actions out of sight or covered, text cut, or notices out of reach`);
      },
    ])),
    // The widest rows the panel has: the autopilot on, the update and balance chips, a pinned window.
    // Pixel by pixel where the bars change their spacing with the width (up to 480 px) and a little
    // beyond, where a step at one width would leave the widths just above it short of room; wider,
    // where only room is added, every 10 px.
    ...Object.entries(TEXTS).map(([tag, text]) => [
      `${tag}, many notices: the action row and the title bar are whole, uncovered and unshortened at every width from 360 to 800 px`,
      async () => {
        const { page, context, errors } = await manyNotices(browser, text, 'suggestions');
        const faults = [];
        for (let width = 360; width <= 800; width += width < 520 ? 1 : 10) {
          await page.setViewportSize({ width, height: 600 });
          await frames(page);
          const shares = await actionShares(page);
          for (const group of ['Actions', 'Title']) {
            if (!shares[group]) faults.push(`${width} px: nothing of ${group} on show`);
            else faults.push(...shares[group].cut.map(([name, share]) => `${width} px: ${group} "${name}" ${share} % in sight`));
          }
          faults.push(...(await overlaps(page)).filter((f) => /^(Actions|Title) /.test(f)).map((f) => `${width} px: ${f}`));
          // Nor do their labels end in an ellipsis: that is only for a panel narrower than its least width.
          const shortened = await page.evaluate(() =>
            [...document.querySelectorAll('.action-row button, .title-bar button')]
              .filter((b) => b.getClientRects().length > 0 && b.scrollWidth > b.clientWidth + 0.5)
              .map((b) => b.textContent.trim()),
          );
          faults.push(...shortened.map((label) => `${width} px: "${label}" is shortened`));
          // Nor does a label break onto a second line.
          const wrapped = await page.evaluate(() =>
            [...document.querySelectorAll('.action-row button, .title-bar button')]
              .filter((b) => b.getClientRects().length > 0)
              .filter((b) => {
                // A label that breaks has pieces of its text one below the other.
                const rects = [];
                const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
                for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                  const range = document.createRange();
                  range.selectNodeContents(node);
                  rects.push(...[...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0));
                }
                return rects.some((a) => rects.some((b) => b.top >= a.bottom - 1));
              })
              .map((b) => b.textContent.trim()),
          );
          faults.push(...wrapped.map((label) => `${width} px: "${label}" breaks onto two lines`));
          // Just above the width where the bars narrow their gaps: the name shortened, every button whole.
          if (width === 405) await shoot(page, `${tag}-many-notices-405×600`);
        }
        pageErrors.push(...errors);
        await context.close();
        assert.deepEqual(faults, [], `${tag}: the action row or the title bar cut at some width`);
      },
    ]),
    ...Object.entries(TEXTS).map(([tag, text]) => [
      `${tag}: at every window height from 380 to 700 px the step's text scrolls only once the conversation has given way`,
      async () => {
        const { page, context, errors } = await crowdedPanel(browser, text, { firstRun: false, addon: false, lines: 6 });
        const faults = [];
        for (let height = 380; height <= 700; height++) {
          await page.setViewportSize({ width: SIZE.width, height });
          await frames(page);
          const scrolled = await page.locator('.panel-card').evaluate((card) => {
            const scroller = card.querySelector(':scope > .step-box > .step-text');
            const kept = !(card.dataset.yield ?? '').split(' ').includes('history');
            return kept && scroller && scroller.scrollHeight > scroller.clientHeight ? scroller.scrollHeight - scroller.clientHeight : 0;
          });
          if (scrolled > 0) faults.push(`${SIZE.width}×${height}: the text scrolls by ${scrolled} px beside the conversation`);
        }
        pageErrors.push(...errors);
        await context.close();
        assert.deepEqual(faults, [], `${tag}: the step's text behind a scroll bar while the conversation keeps its room`);
      },
    ]),
    // The goal card's progress and tooltips and the update chip's name are in the panel's language.
    ...Object.entries(TEXTS).map(([tag, text]) => [`${tag}: the goal card and the update chip speak the panel's language`, async () => {
      const { page, context, errors } = await manyNotices(browser, text, 'none');
      const said = await page.evaluate(() => ({
        progress: document.querySelector('.goal-card .progress-label')?.textContent,
        goalTitle: document.querySelector('.goal-card')?.title,
        update: document.querySelector('.update-chip')?.getAttribute('aria-label'),
      }));
      pageErrors.push(...errors);
      await context.close();
      assert.deepEqual(said, text.said, `${tag}: the goal card or the update chip`);
    }]),
    // The notices over the panel by keyboard, as a user deals with them one by one at the smallest
    // window: they open on their first notice (not on ✕, which a second Enter would press); each ✕
    // pressed there closes them, and once too few are left to fold, the line that opened them is gone
    // and the focus goes to a notice in place. Opened, then the window made larger: they close by
    // themselves rather than stand over the same notices shown in place. The focus is never left on
    // the page's body.
    ...Object.entries(TEXTS).map(([tag, text]) => [
      `${tag}, many notices: the notices open on their first notice, close when the panel shows them in place, and keep the focus in sight`,
      async () => {
        const { page, context, errors } = await manyNotices(browser, text, 'none');
        await page.locator('.more').click();
        await page.locator('.quick-menu').waitFor({ state: 'detached' });
        await page.setViewportSize(NOTICE_SIZES[0]);
        await frames(page);
        const faults = [];
        const focusIs = () =>
          page.evaluate(() => {
            const el = document.activeElement;
            if (!el || el === document.body) return 'the body';
            if (el.getClientRects().length === 0) return `"${el.className}", which is not drawn`;
            if (el.closest('[inert]')) return `"${el.className}", which is inert`;
            return null;
          });
        const line = page.locator('.notices-line');
        for (let round = 1; (await line.isVisible()) && round <= 8; round++) {
          await line.focus();
          await page.keyboard.press('Enter');
          await page.locator('.notices-pop').waitFor();
          await frames(page);
          if (round === 1) {
            const start = await page.evaluate(() => {
              const first = document.querySelector('.notices-list > .notice-item');
              return document.activeElement === first ? null : document.activeElement?.textContent?.trim().slice(0, 30) ?? 'nothing';
            });
            if (start !== null) faults.push(`the notices opened with the focus on "${start}", not on their first notice`);
          }
          let onDismiss = false;
          for (let press = 0; press < 20 && !onDismiss; press++) {
            await page.keyboard.press('Tab');
            onDismiss = await page.evaluate(() => !!document.activeElement?.matches('.notices-list .dismiss'));
          }
          if (!onDismiss) break;
          await page.keyboard.press('Enter');
          await frames(page);
          await frames(page);
          const lost = await focusIs();
          if (lost) faults.push(`after ✕ ${round} the focus is on ${lost}`);
        }
        if (await line.isVisible()) faults.push('the notices were still folded after every ✕');

        const again = await manyNotices(browser, text, 'none');
        await again.page.locator('.more').click();
        await again.page.locator('.quick-menu').waitFor({ state: 'detached' });
        await again.page.setViewportSize(NOTICE_SIZES[0]);
        await frames(again.page);
        await again.page.locator('.notices-line').focus();
        await again.page.keyboard.press('Enter');
        await again.page.locator('.notices-pop').waitFor();
        await again.page.setViewportSize(SIZE);
        await frames(again.page);
        await frames(again.page);
        if ((await again.page.locator('.notices-pop').count()) > 0) faults.push(`the notices stay open over the panel at ${sizeName(SIZE)}`);
        await again.page.keyboard.press('Escape');
        const lostAfter = await again.page.evaluate(() => {
          const el = document.activeElement;
          return !el || el === document.body || el.getClientRects().length === 0 || !!el.closest('[inert]');
        });
        if (lostAfter) faults.push(`the window made ${sizeName(SIZE)}: the focus is left on nothing in sight`);
        pageErrors.push(...errors, ...again.errors);
        await context.close();
        await again.context.close();
        assert.deepEqual(faults, [], `${tag}: the notices over the panel lose the keyboard or outlive their line`);
      },
    ]),
    // The crowded panel of banners (the pinned window gone, a key another program holds, a failed
    // Next, the screen changed and the target covered) while a follow-up's step streams in: parts give
    // way as the text grows, and the room they leave never lets the action row rise over an empty
    // strip only to drop back once the text fills it.
    ...Object.entries(TEXTS).flatMap(([tag, text]) => [{ width: 480, height: 380 }, { width: 360, height: 380 }].map((size) => [
      `${tag}, many notices, ${sizeName(size)}: the action row holds still while a step streams in`,
      async () => {
        const { page, context, errors } = await manyNotices(browser, text, 'none');
        await page.locator('.more').click();
        await page.locator('.quick-menu').waitFor({ state: 'detached' });
        await page.setViewportSize(size);
        await frames(page);
        await setRule(page, 'guide', { hold: true });
        await page.locator('#task-box').fill(text.followUp);
        await page.keyboard.press('Enter');
        await page.locator('.task-row > .cancel').waitFor();
        await frames(page);
        const rowTop = () => page.evaluate(() => document.querySelector('.action-row').getBoundingClientRect().top);
        const tops = [await rowTop()];
        for (const word of text.steps[6].split(/(?<=\s)|(?=[，。])/)) {
          await emit(page, 'stream_chunk', { delta: word, steps_seen: 1 });
          await frames(page);
          tops.push(await rowTop());
        }
        pageErrors.push(...errors);
        await context.close();
        // Up by more than a pixel, then down again by more than a pixel.
        let highest = tops[0];
        let bounced = null;
        for (const top of tops) {
          if (top > highest + 1 && highest < tops[0] - 1) bounced ??= `rose to ${highest} px, then dropped to ${top} px`;
          highest = Math.min(highest, top);
        }
        assert.equal(bounced, null, `${tag}, ${sizeName(size)}: the action row moved up and back while the step streamed in (${tops.join(' ')})`);
      },
    ])),
    ...Object.entries(TEXTS).flatMap(([tag, text]) => [
      [`${tag}: while a step streams in, nothing that gave way comes back, and the seconds on Cancel fit nothing again`, async () => {
        const { page, context, errors } = await crowdedPanel(browser, text, { firstRun: true, addon: true, lines: 1 });
        await setRule(page, 'guide', { hold: true });
        await page.locator('#task-box').fill(text.followUp);
        await page.keyboard.press('Enter');
        await page.locator('.task-row > .cancel').waitFor();
        // Each decision measures where the card's contents end; count the measures while only the
        // clock moves.
        await page.evaluate(() => {
          const measureBox = Element.prototype.getBoundingClientRect;
          window.__fits = 0;
          Element.prototype.getBoundingClientRect = function box() {
            if (this.classList.contains('panel-card')) window.__fits += 1;
            return measureBox.call(this);
          };
        });
        const label = () => page.locator('.task-row > .cancel').textContent();
        // What the question itself changed may still be settling on a loaded machine: count from
        // the first tick on.
        await page.waitForFunction((before) => document.querySelector('.task-row > .cancel')?.textContent !== before, await label());
        await frames(page);
        await page.evaluate(() => { window.__fits = 0; });
        const seen = new Set([await label()]);
        while (seen.size < 4) {
          await page.waitForFunction((before) => document.querySelector('.task-row > .cancel')?.textContent !== before, await label());
          seen.add(await label());
        }
        const fitsOnTicks = await page.evaluate(() => window.__fits);
        // The step streams in word by word; what waits is read at each painted frame.
        const words = text.steps[6].split(/(?<=\s)|(?=[，。])/);
        const waiting = [];
        for (const word of words) {
          await emit(page, 'stream_chunk', { delta: word, steps_seen: 1 });
          await frames(page);
          waiting.push(await page.locator('.panel-card').evaluate((card) => (card.dataset.yield ? card.dataset.yield.split(' ').length : 0)));
        }
        const cameBack = waiting.filter((n, i) => i > 0 && n < waiting[i - 1]).length;
        pageErrors.push(...errors);
        await context.close();
        assert.equal(fitsOnTicks, 0, `${tag}: the seconds on Cancel made the panel fit itself again`);
        assert.equal(cameBack, 0, `${tag}: parts came back ${cameBack} times while the step streamed in (${waiting.join(' ')})`);
      }],
      [`${tag}: a failed follow-up's message is whole in sight at every size, the Wrong menu open`, async () => {
        const { page, context, errors } = await crowdedPanel(browser, text, { firstRun: true, addon: true, lines: 6 });
        await page.locator('.wrong-button').click();
        await page.locator('.wrong-menu').waitFor();
        await setRule(page, 'guide', { value: { ok: false, error: 'stream_stalled' } });
        await page.locator('.wrong-menu .link-button:not(.wrong-more)').click();
        await page.locator('#task-box').fill(text.followUp);
        await page.keyboard.press('Enter');
        await page.locator('.history .chat-line', { hasText: '⚠️' }).last().waitFor({ state: 'attached' });
        await page.locator('.wrong-button').click();
        await page.locator('.wrong-menu').waitFor();
        const shares = [];
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await frames(page);
          const share = await page.evaluate(() => {
            const lines = [...document.querySelectorAll('.history .chat-line')].filter((l) => l.textContent.includes('⚠️'));
            const line = lines[lines.length - 1];
            if (!line || line.getClientRects().length === 0 || getComputedStyle(line).visibility === 'hidden') return 0;
            const r = line.getBoundingClientRect();
            let seen = { top: Math.max(0, r.top), bottom: Math.min(window.innerHeight, r.bottom) };
            for (let a = line.parentElement; a && a !== document.documentElement; a = a.parentElement) {
              if (getComputedStyle(a).overflowY === 'visible') continue;
              const b = a.getBoundingClientRect();
              seen = { top: Math.max(seen.top, b.top + a.clientTop), bottom: Math.min(seen.bottom, b.top + a.clientTop + a.clientHeight) };
            }
            return Math.floor((Math.max(0, seen.bottom - seen.top) / r.height) * 100);
          });
          shares.push(`${sizeName(size)}: ${share} %`);
        }
        pageErrors.push(...errors);
        await context.close();
        assert.deepEqual(shares, SIZES.map((size) => `${sizeName(size)}: 100 %`), `${tag}: the failure's message in sight`);
      }],
    ]),
  ]);
  failures += pageErrorFailures(pageErrors);
} finally {
  await browser.close();
}
const groups = ['Wrong', 'Offers', 'Hints', 'Step', 'Route', 'Notices', 'Task box', 'Follow up', 'Actions', 'Quick menu', 'Title'];
console.log(`# least share in sight of each kind of action, per cent, and the parts waiting for room\n# ${['state', ...groups, 'waiting'].join(' | ')}`);
for (const { label, shares, waiting } of table) console.log(`# ${[label, ...groups.map((g) => (shares[g] ? String(shares[g].least) : '–')), waiting].join(' | ')}`);
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
