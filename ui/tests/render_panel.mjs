// Drives the built panel page (dist/index.html) in headless Chromium at the panel's size, with the
// shell's bridge replaced by a scripted stand-in: the start-up order, a whole conversation by
// keyboard, the Chinese catalogues by browser locale, and an accessibility check (axe-core) of
// every state. Screenshots of each state go to test-results/panel/ for review.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, dist, launchChromium, openStubbedPage, runChecks, screenshots } from './harness.mjs';

const SHOTS = join(dist, '..', 'test-results', 'panel');
const SIZE = { width: 420, height: 600 };

const box = (x) => ({ x, y: 40, width: 60, height: 24 });
const stepReply = (patch = {}) => ({
  ok: true,
  session_id: 'a1b2c3d4e5f6',
  request_id: 'req-1',
  steps: [
    { instruction: 'Open the File menu in the top-left corner.', target_text: 'File', clipboard: null },
    { instruction: 'Choose Save As… and pick a folder.', target_text: 'Save As…', clipboard: 'report.odt' },
  ],
  instruction: 'Open the File menu in the top-left corner.',
  located: { bbox: box(10), name: 'File', role: 'menu item', confidence: 0.91 },
  locate_trace: { final_decision: { kind: 'hit_a11y' } },
  needs_input: false,
  model: 'model-a',
  input_tokens: 1500,
  output_tokens: 80,
  chat_thumb_b64: null,
  ...patch,
});

const baseScript = () => ({
  backend_ready: { refuse: 2, refuseWith: { code: 'still_starting', text: 'state not managed for field `state` on command `backend_ready`' }, value: null },
  get_settings: { value: { api_provider: 'managed', managed_tier: 'regular', ui_language: 'system' } },
  get_balance: { value: { tier: 'paid', coin_balance_microdollars: 500000, promo_coins_granted: 0, promo_offer: null } },
  'plugin:app|version': { value: '0.7.47' },
});

async function openPanel(browser, { locale = 'en-GB', colorScheme = 'light', script = baseScript() } = {}) {
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale, colorScheme, script, storage: PRIVACY_ACCEPTED });
  await opened.page.getByRole('log').getByText(/Korivane/).first().waitFor();
  return opened;
}

const commands = (page) => page.evaluate(() => window.__invocations.map((c) => c.cmd));
const argsOf = (page, cmd) => page.evaluate((name) => window.__invocations.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const release = (page, cmd, value) => page.evaluate(([c, v]) => window.__release(c, v), [cmd, value]);
const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? `${el.tagName.toLowerCase()}:${el.textContent?.trim() ?? ''}|${el.getAttribute('title') ?? ''}` : '';
});
// Focus follows a render, which can land a frame after the key that caused it.
const focusSettles = async (page, pattern) => {
  const deadline = Date.now() + 2000;
  let now = await focused(page);
  while (!pattern.test(now) && Date.now() < deadline) {
    await page.waitForTimeout(20);
    now = await focused(page);
  }
  return now;
};
const statusText = (page) => page.locator('.status-text').innerText();
const instruction = (page) => page.locator('.instruction').innerText();
const logLines = (page) => page.locator('.history .chat-text').allInnerTexts();

const { shoot, paths: shots } = screenshots(SHOTS);

// Presses Tab until the focus lands on the element the predicate picks; fails after 20 presses.
async function tabTo(page, wanted) {
  const seen = [];
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    seen.push(now);
    if (wanted(now)) return;
  }
  throw new Error(`Tab never reached the control; it went through ${seen.join(' → ')}`);
}

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium();
let failures = 0;
try {
  const { page, errors } = await openPanel(browser, {
    script: { ...baseScript(), guide: { hold: true } },
  });

  failures += await runChecks([
    ['start-up waits for the backend, reads the settings and announces itself', async () => {
      const calls = (await commands(page)).filter((c) => !c.startsWith('plugin:') && c !== 'report_boot_timing');
      assert.deepEqual(calls.slice(0, 6), ['is_packaged', 'is_dev_build', 'backend_ready', 'backend_ready', 'backend_ready', 'get_settings']);
      // What the backend still holds is asked for too, and the choices of this run that a page starting
      // again would take up are reported; on a first start the backend holds nothing.
      assert.deepEqual(calls.slice(6), [
        'current_guidance', 'panel_run_choices', 'remember_panel_choices', 'get_shared_app_info', 'log_hotkeys', 'sign_in_anon', 'get_balance',
      ]);
      assert.deepEqual(await logLines(page), ['Korivane ready — using Managed (Regular)']);
      assert.equal(await statusText(page), 'idle');
      assert.equal((await argsOf(page, 'report_boot_timing'))[0].phase, 'mount');
      // With no target yet the task box offers the generic starter, ready to send.
      assert.equal(await page.getByRole('textbox').inputValue(), 'Explore this app');
      assert.equal(await page.getByRole('button', { name: 'Guide me' }).isDisabled(), false);
      assert.equal(await page.getByRole('button', { name: '→ Next' }).isDisabled(), true);
      await shoot(page, '01-first-start');
    }],
    ['a task typed and sent by keyboard thinks, streams into the step box and guides', async () => {
      await tabTo(page, (f) => f.startsWith('textarea'));
      await page.keyboard.type('Save my report');
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.type('as ODT');
      await page.keyboard.press('Enter');
      assert.deepEqual(await argsOf(page, 'guide'), [{ task: 'Save my report\nas ODT', isReply: false }]);
      await page.getByRole('button', { name: /⏹ Cancel/ }).waitFor();
      assert.equal(await statusText(page), 'thinking');
      assert.match(await focused(page), /^textarea/);
      await shoot(page, '02-thinking');
      await emit(page, 'stream_chunk', { delta: 'Open the File menu', steps_seen: 1 });
      assert.equal(await instruction(page), 'Open the File menu');
      await emit(page, 'stream_chunk', { delta: ' in the top-left corner.', steps_seen: 2 });
      assert.equal(await instruction(page), 'Open the File menu in the top-left corner.');
      assert.equal(await page.locator('.step-counter').innerText(), 'Step 1 of ~2');
      await shoot(page, '03-streaming');
      await release(page, 'guide', stepReply());
      await page.getByText('step 1/2').waitFor();
      assert.equal(await page.locator('.step-counter').innerText(), 'Step 1 of 2');
      assert.deepEqual(await logLines(page), [
        'Korivane ready — using Managed (Regular)', 'Save my report\nas ODT', 'Open the File menu in the top-left corner.',
      ]);
      assert.equal(await page.locator('.input-hint').innerText(), 'Type a follow-up or correction · ＋ for a new task');
      await shoot(page, '04-guiding');
    }],
    ['Next by keyboard shows the stored step and its copied badge', async () => {
      await setRule(page, 'next_step', { value: stepReply({ instruction: 'Choose Save As… and pick a folder.', located: null }) });
      await tabTo(page, (f) => f.includes('→ Next'));
      await page.keyboard.press('Enter');
      await page.getByText('step 2/2').waitFor();
      assert.deepEqual(await argsOf(page, 'next_step'), [{ stepIndex: 1 }]);
      assert.equal(await instruction(page), 'Choose Save As… and pick a folder.');
      assert.equal(await page.locator('.badge').innerText(), '📋 copied');
      assert.equal(await page.locator('.miss-note').innerText(), '⊘ Pointer unavailable — follow the instruction above');
    }],
    ['the Wrong menu takes the focus and gives it back on Escape; a reason sends a correction', async () => {
      await tabTo(page, (f) => f.includes('This guidance is wrong'));
      await page.keyboard.press('Enter');
      assert.equal(await focusSettles(page, /^button:Wrong instruction\|$/), 'button:Wrong instruction|');
      await shoot(page, '05-wrong-menu');
      await page.keyboard.press('Escape');
      assert.match(await focusSettles(page, /This guidance is wrong/), /This guidance is wrong/);
      await page.keyboard.press('Enter');
      await setRule(page, 'send_correction', {
        value: stepReply({ steps: [], instruction: 'Which folder should the report go in?', needs_input: true, located: null }),
      });
      await page.keyboard.press('Enter');
      await page.getByText('needs input').waitFor();
      const [args] = await argsOf(page, 'send_correction');
      assert.equal(args.reason, 'wrong_instruction');
      assert.equal(args.stepIndex, 1);
      assert.ok((await logLines(page)).includes('Wrong instruction — Re-analysing…'));
      assert.equal(await page.locator('.input-hint').innerText(), '💬 AI needs your input — type your answer below');
      assert.equal(await page.getByRole('textbox').getAttribute('placeholder'), 'Type your answer…');
      await shoot(page, '06-needs-input');
    }],
    ['with no window to look at, the offer appears and guiding on this screen repeats the task', async () => {
      await setRule(page, 'guide', { value: { ok: false, no_target: true, error: 'no window' } });
      await setRule(page, 'list_monitors', { value: [{ index: 0, primary: true, x: 0, y: 0, width: 1920, height: 1080, display_number: 1, name: '' }] });
      await page.getByRole('textbox').focus();
      await page.keyboard.type('Documents');
      await page.keyboard.press('Enter');
      await page.getByText('Nothing is open to guide. I can guide you on this screen instead.').waitFor();
      assert.equal(await page.getByRole('textbox').inputValue(), 'Documents');
      await shoot(page, '07-no-target');
      await setRule(page, 'guide', { value: stepReply() });
      await page.getByRole('button', { name: 'Guide me on this screen' }).click();
      await page.getByText('step 1/2').waitFor();
      assert.deepEqual(await argsOf(page, 'pin_full_screen_target'), [{ monitorIndex: null }]);
      assert.deepEqual((await argsOf(page, 'guide')).at(-1), { task: 'Documents', isReply: true });
    }],
    ['a failed request returns to where it was with a warning line', async () => {
      await setRule(page, 'guide', { value: { ok: false, error: 'stream_stalled' } });
      await page.getByRole('textbox').fill('and then?');
      await page.keyboard.press('Enter');
      await page.getByText('⚠️ The AI stopped partway through its answer, twice in a row. Please try again.').waitFor();
      assert.equal(await statusText(page), 'step 1/2');
      await shoot(page, '08-failure');
    }],
    ['texts from the model are shown as text, never as markup', async () => {
      await setRule(page, 'guide', { value: stepReply({ instruction: '<img src=x onerror="window.__pwned=1"> Click <b>Save</b>' }) });
      await page.getByRole('textbox').fill('<i>follow</i> up');
      await page.keyboard.press('Enter');
      await page.getByText('Click <b>Save</b>', { exact: false }).first().waitFor();
      assert.equal(await page.evaluate(() => document.querySelectorAll('.panel-card img:not(.mark), .panel-card b, .panel-card i:not(.dots i)').length), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    }],
    ['a pointer overlay that could not start is an error line in the conversation', async () => {
      await emit(page, 'overlay_lost', 'Korivane could not start its pointer overlay; restart it');
      const line = page.locator('.history .chat-error .chat-text').last();
      await line.waitFor();
      assert.equal(await line.innerText(), 'Korivane could not start its pointer overlay; restart it');
      await shoot(page, '08b-overlay-lost');
    }],
    ['New task clears the conversation', async () => {
      await page.getByRole('button', { name: '＋ New task' }).click();
      assert.deepEqual(await logLines(page), [
        'New session started — guidance follows the app you click into next. To lock one app, click its name in the title bar.',
      ]);
      assert.equal(await statusText(page), 'idle');
      assert.match(await focused(page), /^textarea/);
    }],
  ]);
  if (errors.length) {
    failures += 1;
    console.log(`not ok - the page raised errors: ${errors.join('; ')}`);
  }

  for (const [locale, quit, ready, name] of [
    ['zh-CN', '退出', 'Korivane 已就绪——正在使用 托管（常规）', '09-zh-Hans'],
    ['zh-TW', '退出', 'Korivane 已就緒——正在使用 託管（常規）', '10-zh-Hant'],
  ]) {
    failures += await runChecks([[`the browser locale ${locale} shows the panel in its Chinese`, async () => {
      const chinese = await openPanel(browser, { locale });
      await chinese.page.getByText(ready).waitFor();
      assert.equal(await chinese.page.getByRole('button', { name: quit }).count(), 1);
      await shoot(chinese.page, name);
      await chinese.context.close();
    }]]);
  }

  failures += await runChecks([['the dark scheme keeps every text readable', async () => {
    const dark = await openPanel(browser, { colorScheme: 'dark', script: { ...baseScript(), guide: { value: stepReply() } } });
    await dark.page.getByRole('textbox').fill('Save my report');
    await dark.page.keyboard.press('Enter');
    await dark.page.getByText('step 1/2').waitFor();
    await shoot(dark.page, '11-dark-guiding');
    await dark.context.close();
  }]]);
} finally {
  await browser.close();
}
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
