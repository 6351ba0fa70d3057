// Drives the built panel page (dist/index.html) in headless Chromium with the shell's bridge replaced
// by a scripted stand-in: the account and billing views, the not-enough-coins dialog, About in each
// update state, Usage, the privacy notice, the export dialog, the recent-tasks picker and the
// lightbox, in English and Simplified Chinese, each checked for accessibility (axe-core).
// Screenshots go to test-results/account/ for review.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { PRIVACY_ACCEPTED, dist, launchChromium, openStubbedPage, runChecks, screenshots } from './harness.mjs';

const SHOTS = join(dist, '..', 'test-results', 'account');
const SIZE = { width: 420, height: 640 };
// A tiny grey JPEG, so that thumbnails and the lightbox have a real picture to show.
const JPEG =
  '/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=';

const offer = { coins: 600, ends_at: '2027-01-31T23:59:00Z' };
const baseScript = (patch = {}) => ({
  get_settings: { value: { api_provider: 'managed', managed_tier: 'regular', ui_language: 'system', session_export_enabled: true } },
  get_balance: { value: { tier: 'paid', coin_balance_microdollars: 1_250_000, promo_coins_granted: 0, promo_offer: offer } },
  get_account_info: { value: { email: null, is_anonymous: true, providers: [] } },
  'plugin:app|version': { value: '0.7.47' },
  ...patch,
});

async function openPanel(browser, { locale = 'en-GB', script = baseScript(), storage = PRIVACY_ACCEPTED } = {}) {
  const opened = await openStubbedPage(browser, { viewport: SIZE, locale, script, storage });
  await opened.page.locator('.history .chat-text').first().waitFor();
  return opened;
}

const argsOf = (page, cmd) => page.evaluate((name) => window.__invocations.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const release = (page, cmd, value, error) => page.evaluate(([c, v, e]) => window.__release(c, v, e), [cmd, value, error]);
const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
const progress = (page, event) =>
  page.evaluate((e) => {
    const call = window.__invocations.filter((c) => c.cmd === 'plugin:updater|download_and_install').at(-1);
    window.__callbacks[call.args.onEvent](e);
  }, event);
const logLines = (page) => page.locator('.history .chat-text').allInnerTexts();

const { shoot, paths: shots } = screenshots(SHOTS);

// What the export dialog shows of the backend's (the model's instructions, the application, the
// folder written) and the names that read the same in every language.
const STEPS = ['Open the Image menu at the top of the window.', 'Choose Crop to Content <b>now</b>.', 'Save with Ctrl+S.'];
const SAVED_FOLDER = '/home/ana/Documents/Korivane/exports/korivane-20261214-crop-a-photo';
const SAME_IN_EVERY_LANGUAGE = ['GIMP', 'Korivane', 'steps-annotated/', 'steps/', 'session.md', 'session.json'];

// The words in Latin letters that a view shows of its own: in its text and in the tooltips,
// placeholders and names it gives, less the texts named.
const englishWordsIn = (page, selector, foreign) => page.locator(selector).evaluate((root, skip) => {
  const texts = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.textContent);
  for (const el of root.querySelectorAll('[title], [placeholder], [aria-label]')) {
    for (const name of ['title', 'placeholder', 'aria-label']) if (el.hasAttribute(name)) texts.push(el.getAttribute(name));
  }
  return texts.flatMap((text) => skip.reduce((rest, s) => rest.split(s).join(' '), text).match(/[A-Za-z]+/g) ?? []);
}, [...foreign, ...SAME_IN_EVERY_LANGUAGE]);

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium();
let failures = 0;
try {
  for (const [locale, tag] of [['en-GB', 'en'], ['zh-CN', 'zh']]) {
    const en = tag === 'en';
    const { page, errors, context } = await openPanel(browser, { locale });
    failures += await runChecks([
      [`${tag}: the balance chip opens the sign-in view with the promotion and billing`, async () => {
        await page.locator('.balance-chip').click();
        await page.locator('#acct-email').waitFor();
        await page.locator('.promo-banner').first().waitFor();
        if (en) {
          assert.equal(await page.locator('.promo-headline').first().innerText(), 'Create a free account and get 600 coins.');
          assert.match(await page.locator('.promo-sub').first().innerText(), /— offer ends 31 January\.$/);
          assert.equal(await page.getByRole('button', { name: 'Buy coins ($20)' }).isDisabled(), false);
        }
        await shoot(page, `${tag}-01-signin-billing`);
      }],
      [`${tag}: a custom amount out of range disables buying`, async () => {
        await page.locator('#amount-select').selectOption('custom');
        await page.locator('.custom-amount').fill('501');
        if (en) await page.getByText('Amount must be $5–$500').waitFor();
        assert.equal(await page.locator('.billing .primary').isDisabled(), true);
        await page.locator('.custom-amount').fill('500');
        if (en) await page.getByText('100,000 coins').waitFor();
        await page.locator('.settings-body').evaluate((el) => (el.scrollTop = el.scrollHeight));
        await shoot(page, `${tag}-02-billing-custom`);
      }],
      [`${tag}: a checkout that needs a sign-in shows the sign-in view with the e-mail field focused`, async () => {
        await setRule(page, 'create_checkout', { error: 'Checkout failed (401 Unauthorized): oauth_required: ' });
        await page.locator('.billing .primary').click();
        await page.locator('.account-panel .line-notice').waitFor();
        if (en) assert.equal(await page.locator('.account-panel .line-notice').innerText(), 'Sign in to buy coins — use Google below, or enter your email.');
        assert.equal(await page.locator('.account-panel .line-error').count(), 0);
        assert.equal(await page.locator('.settings-dialog #set-tab-account[aria-selected=true]').count(), 1);
        await page.waitForFunction(() => document.activeElement?.id === 'acct-email');
      }],
      [`${tag}: create account, the code view, verify and the account view`, async () => {
        await page.locator('.settings-body').evaluate((el) => (el.scrollTop = 0));
        await page.locator('.account-panel .links .link-button').first().click();
        await page.locator('#acct-email-up').fill('ana@example.com');
        await page.locator('#acct-pw-up').fill('1234567');
        await page.locator('#acct-pw-up').press('Enter');
        await page.locator('.line-error').waitFor();
        await shoot(page, `${tag}-03-signup-refused`);
        await page.locator('#acct-pw-up').fill('12345678');
        await page.locator('#acct-pw-up').press('Enter');
        await page.locator('#acct-code').waitFor();
        assert.deepEqual(await argsOf(page, 'sign_up_email'), [{ email: 'ana@example.com', password: '12345678' }]);
        await shoot(page, `${tag}-04-verify-code`);
        await setRule(page, 'get_account_info', { value: { email: 'ana@example.com', is_anonymous: false, providers: ['email'] } });
        await page.locator('#acct-code').fill(' 123456 ');
        await page.locator('#acct-code').press('Enter');
        await page.locator('.account-actions').waitFor();
        assert.deepEqual(await argsOf(page, 'verify_email_otp'), [{ email: 'ana@example.com', token: '123456' }]);
        if (en) await page.getByText('Signed in as').waitFor();
        assert.equal(await page.locator('.promo-banner').count(), 0);
        await shoot(page, `${tag}-05-account`);
      }],
      [`${tag}: a checkout that cannot open is reported, and the panel stays on top`, async () => {
        await setRule(page, 'create_checkout', { value: 'https://pay.example/c/1' });
        await setRule(page, 'plugin:opener|open_url', { error: 'no handler for https' });
        await page.locator('.billing .primary').click();
        await page.locator('.account-panel .line-error').waitFor();
        if (en) assert.equal(await page.locator('.account-panel .line-error').innerText(), '⚠️ Checkout failed: no handler for https');
        const above = (await argsOf(page, 'plugin:window|set_always_on_top')).map((a) => a.value);
        // Down for the browser, and back up once the page failed to open.
        assert.deepEqual(above.slice(-2), [false, true]);
        assert.equal(await page.getByRole('tab', { selected: true }).count(), 1);
        assert.equal(await page.locator('.settings-dialog #set-tab-account[aria-selected=true]').count(), 1);
        await shoot(page, `${tag}-06-checkout-failed`);
        await page.keyboard.press('Escape');
        await page.locator('.settings-dialog').waitFor({ state: 'detached' });
      }],
      [`${tag}: the not-enough-coins dialog`, async () => {
        await setRule(page, 'get_account_info', { value: { email: null, is_anonymous: true, providers: [] } });
        await emit(page, 'insufficient_coins', null);
        await page.locator('.coins-dialog').waitFor();
        await shoot(page, `${tag}-07-coins-dialog`);
      }],
      [`${tag}: buying from it without an account opens Settings on the sign-in view, e-mail focused`, async () => {
        await setRule(page, 'create_checkout', { error: 'Checkout failed (401 Unauthorized): oauth_required: ' });
        await page.locator('.coins-dialog .primary').click();
        await page.locator('.settings-dialog #set-tab-account[aria-selected=true]').waitFor();
        await page.locator('#acct-email').waitFor();
        // The balance read on opening the tab closes the not-enough-coins dialog.
        await page.locator('.coins-dialog').waitFor({ state: 'detached' });
        await page.waitForFunction(() => document.activeElement?.id === 'acct-email');
        await page.keyboard.press('Escape');
        await page.locator('.settings-dialog').waitFor({ state: 'detached' });
      }],
    ]);
    if (errors.length) {
      failures += 1;
      console.log(`not ok - ${tag}: the page raised errors: ${errors.join('; ')}`);
    }
    await context.close();
  }

  failures += await runChecks([
    ['the privacy notice stands until acknowledged, and a changed mark says so', async () => {
      const { page, context } = await openPanel(browser, { storage: { 'korivane-privacy-disclosed-v1': '1' } });
      await page.getByRole('dialog', { name: 'Privacy notice' }).waitFor();
      assert.equal(await page.locator('.privacy-notice .modal-title').innerText(), 'This privacy notice has changed');
      assert.ok((await page.locator('.privacy-points').innerText()).includes('Voice input is not available on Linux'));
      await shoot(page, 'privacy-notice');
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 5);
      assert.equal(await page.locator('.privacy-notice').count(), 1);
      await page.getByRole('button', { name: 'I understand — continue' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('korivane-privacy-disclosed-v1')), '2');
      await context.close();
    }],
    ['the privacy notice in Simplified Chinese', async () => {
      const { page, context } = await openPanel(browser, { locale: 'zh-CN', storage: {} });
      await page.locator('.privacy-notice').waitFor();
      await shoot(page, 'privacy-notice-zh');
      await context.close();
    }],
  ]);

  for (const [locale, tag] of [['en-GB', 'en'], ['zh-CN', 'zh']]) {
    const en = tag === 'en';
    const { page, context, errors } = await openPanel(browser, {
      locale,
      script: baseScript({
        'plugin:updater|check': { hold: true },
        'plugin:updater|download_and_install': { hold: true },
        get_settings: { value: { api_provider: 'managed', developer_mode: true, session_export_enabled: true } },
        get_usage: {
          value: {
            rows: [
              { provider: 'openai', model: 'gpt-4.1-mini', daily_in: 120_000, daily_out: 3_400, monthly_in: 2_400_000, monthly_out: 90_000, daily_cost: 0.054, monthly_cost: 1.1, free: false },
              { provider: 'ollama', model: 'llava', daily_in: 900, daily_out: 80, monthly_in: 900, monthly_out: 80, daily_cost: 0, monthly_cost: 0, free: true },
              { provider: 'managed', model: 'relay', daily_in: 5, daily_out: 5, monthly_in: 5, monthly_out: 5, daily_cost: null, monthly_cost: null, free: false },
            ],
          },
        },
      }),
    });
    failures += await runChecks([
      [`${tag}: About in each update state`, async () => {
        await page.locator('.about-button').click();
        await page.locator('.about-dialog').waitFor();
        // The background check five seconds after start finds nothing and says nothing.
        await page.waitForFunction(() => window.__held['plugin:updater|check']?.length === 1, null, { timeout: 10_000 });
        await release(page, 'plugin:updater|check', null);
        await page.locator('.update-area button').waitFor();
        assert.equal(await page.locator('.update-message').count(), 0);
        await shoot(page, `${tag}-about-01-idle`);
        await page.locator('.update-area button').click();
        await shoot(page, `${tag}-about-02-checking`);
        await release(page, 'plugin:updater|check', null, 'all update endpoints failed');
        await page.locator('.update-message').waitFor();
        if (en) assert.match(await page.locator('.update-message').innerText(), /^Couldn't check for updates\./);
        assert.equal((await argsOf(page, 'log_update')).at(-1).line, 'manual check failed: all update endpoints failed');
        await shoot(page, `${tag}-about-03-check-failed`);
        await page.locator('.update-area button').click();
        await release(page, 'plugin:updater|check', { rid: 1, version: '0.8.0', currentVersion: '0.7.47' });
        await page.locator('.update-chip').waitFor();
        await shoot(page, `${tag}-about-04-available`);
        await page.locator('.update-offer button').click();
        await page.locator('.update-bar').waitFor();
        assert.equal((await argsOf(page, 'plugin:updater|download_and_install'))[0].rid, 1);
        await progress(page, { event: 'Started', data: { contentLength: 1000 } });
        await progress(page, { event: 'Progress', data: { chunkLength: 420 } });
        await page.locator('.update-bar[aria-valuenow="42"]').waitFor();
        await shoot(page, `${tag}-about-05-downloading`);
        await progress(page, { event: 'Finished' });
        await page.locator('.update-done').waitFor();
        await shoot(page, `${tag}-about-06-installed`);
        await release(page, 'plugin:updater|download_and_install', null);
        await page.waitForFunction(() => window.__invocations.some((c) => c.cmd === 'exit_for_update'));
      }],
      [`${tag}: Usage in developer mode`, async () => {
        await page.getByRole('tab').nth(1).click();
        await page.locator('.usage-lines li').first().waitFor();
        const lines = await page.locator('.usage-lines li').allInnerTexts();
        assert.equal(lines.length, 2);
        if (en) assert.match(lines[0].replace(/\s+/g, ' '), /gpt-4\.1-mini 123\.4k tok ~\$0\.054/);
        await shoot(page, `${tag}-usage`);
        await page.keyboard.press('Escape');
        await page.locator('.about-dialog').waitFor({ state: 'detached' });
      }],
    ]);
    if (errors.length) {
      failures += 1;
      console.log(`not ok - ${tag}: the page raised errors: ${errors.join('; ')}`);
    }
    await context.close();
  }

  for (const [locale, tag] of [['en-GB', 'en'], ['zh-CN', 'zh'], ['zh-TW', 'zh-Hant']]) {
    const en = tag === 'en';
    const now = Date.now();
    const { page, context, errors } = await openPanel(browser, {
      locale,
      script: baseScript({
        export_status: {
          value: {
            turns: 2, steps: 3, frames: 2, empty: false, app: 'GIMP', suggested_title: 'Crop a photo', suggested_slug: 'crop-a-photo',
            thin_warning: null, destination: '/home/ana/Documents/Korivane/exports',
            detail: [
              { index: 0, turn: 0, instruction: STEPS[0], has_frame: true, pointer: 'hit', user_kind: 'task', user_typed: true },
              { index: 1, turn: 0, instruction: STEPS[1], has_frame: true, pointer: 'miss', user_kind: 'next', user_typed: false },
              { index: 2, turn: 1, instruction: STEPS[2], has_frame: false, pointer: 'off-screen', user_kind: 'correction', user_typed: true },
            ],
          },
        },
        export_session: { value: SAVED_FOLDER },
        list_sessions: {
          value: [
            { id: 's1', task_description: 'Crop a photo', summary_text: 'Cropped with Image → Crop to Content.', turns: 4, last_active_at: new Date(now - 90 * 60_000).toISOString() },
            { id: 's2', task_description: '', summary_text: null, turns: 1, last_active_at: new Date(now - 20_000).toISOString() },
          ],
        },
        session_keep_count: { value: 20 },
        load_session: {
          value: {
            id: 's1', task_description: 'Crop a photo', plan_outline: [], plan_completed_count: 0,
            conversation: [
              { role: 'user', content: 'Crop a photo' },
              { role: 'assistant', content: 'Open the <b>Image</b> menu.', frame: 'f0.jpg' },
              { role: 'user', content: '[User completed: "Open the Image menu."]', clicked: 'Image' },
            ],
          },
        },
        session_frame: { value: JPEG },
      }),
    });
    failures += await runChecks([
      [`${tag}: the export dialog, its form and its saved body`, async () => {
        await page.locator('.more').click();
        await page.locator('.quick-menu .chip').last().click();
        await page.locator('.export-dialog form').waitFor();
        if (en) assert.equal(await page.locator('.export-dialog form > p').first().innerText(), '3 steps across 2 exchanges, 2 with a screenshot · GIMP');
        await page.locator('.export-steps li').nth(1).getByRole('button').click();
        await page.locator('.export-option input').first().uncheck();
        await page.locator('.export-dialog .warn-text').waitFor();
        if (!en) assert.deepEqual(await englishWordsIn(page, '.export-dialog', STEPS), [], 'English in the form');
        await shoot(page, `${tag}-export-form`);
        await page.locator('.export-dialog button[type=submit]').click();
        await page.locator('.saved-path').waitFor();
        if (!en) assert.deepEqual(await englishWordsIn(page, '.export-dialog', [SAVED_FOLDER]), [], 'English in the saved view');
        const [args] = await argsOf(page, 'export_session');
        assert.deepEqual(args.redactedSteps, [1]);
        assert.equal(args.saveClean, false);
        assert.equal(await page.locator('.export-dialog code').count(), 4);
        await shoot(page, `${tag}-export-saved`);
        await page.locator('.export-dialog .modal-close').click();
      }],
      [`${tag}: the recent-tasks picker and a reopened session with its lightbox`, async () => {
        await page.locator('.history-button').click();
        await page.locator('.session-rows li').first().waitFor();
        if (en) assert.match(await page.locator('.session-when').first().innerText(), /^2 hours ago · 4 turns/);
        await page.locator('.session-rows input').first().check();
        await shoot(page, `${tag}-picker`);
        await page.locator('.session-row').first().click();
        await page.locator('.chat-thumb').first().waitFor();
        const lines = await logLines(page);
        assert.ok(lines.includes('Open the <b>Image</b> menu.'), 'model text stays text');
        if (en) assert.ok(lines.includes('✓ You clicked Image'));
        await page.locator('.chat-thumb-button').first().click();
        await page.locator('.lightbox img').waitFor();
        assert.match(await page.locator('.lightbox img').getAttribute('src'), /^data:image\/jpeg;base64,/);
        await shoot(page, `${tag}-lightbox`);
        await page.locator('.lightbox').click();
        await page.locator('.lightbox').waitFor({ state: 'detached' });
      }],
    ]);
    if (errors.length) {
      failures += 1;
      console.log(`not ok - ${tag}: the page raised errors: ${errors.join('; ')}`);
    }
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
