// Drives the panel's Settings dialog in headless Chromium with the shell's bridge replaced by a
// scripted stand-in: every tab in developer mode, the Provider tab for each provider, the footer's
// states, hotkey recording by keyboard, Cancel and the Blender add-on banner, with an accessibility
// check (axe-core) of each state. Screenshots go to test-results/settings/ for review, in English
// and Traditional Chinese.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ORIGIN, PRIVACY_ACCEPTED, dist, launchChromium, runChecks, screenshots, serve, storeItems, stubBridge } from './harness.mjs';

const SHOTS = join(dist, '..', 'test-results', 'settings');
const SIZE = { width: 420, height: 600 };
const WORKSPACE = 'https://my-team.cn-beijing.maas.aliyuncs.com/compatible-mode/v1';

const STORED = {
  api_provider: 'managed', managed_tier: 'regular', ui_language: 'system', developer_mode: true,
  anthropic_api_key: 'sk-ant-secret-key', anthropic_model: 'claude-sonnet-4-6',
  qwen_base_url: '', hotkey_next: 'Ctrl+Backquote', hotkey_pause: '', debug_diagnostics_enabled: false,
};
const blender = { hwnd: 21, rect: { x: 0, y: 0, width: 800, height: 600 }, app_name: 'Blender', exe_name: 'blender' };

const baseScript = (patch = {}) => ({
  get_settings: { value: STORED },
  get_default_settings: { value: { ...STORED, api_provider: 'managed', anthropic_api_key: '', anthropic_model: 'claude-haiku-4-5-20251001' } },
  get_balance: { value: { tier: 'paid', coin_balance_microdollars: 60_000, promo_coins_granted: 0, promo_offer: null } },
  list_tts_voices: { value: [{ id: 'en-us+f1', name: 'English (America) f1', lang: 'en', locale: 'en-US', gender: 'female', natural: false }] },
  list_learned_guides: { value: [
    { app: 'GIMP <b>image</b> editor with a rather long name that must be cut', exe: 'gimp', notes: 3, withheld: 1 },
    { app: 'LibreOffice Writer', exe: 'soffice', notes: 5, withheld: 0 },
  ] },
  list_ollama_models: { value: ['llama3.2-vision', 'gemma4:e4b'] },
  'plugin:app|version': { value: '0.7.47' },
  ...patch,
});

async function openPanel(browser, { locale = 'en-GB', script = baseScript(), size = SIZE } = {}) {
  const context = await browser.newContext({ viewport: size, deviceScaleFactor: 1, locale, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.text().includes('sk-ant-secret-key')) errors.push(`an API key reached the console: ${message.text()}`);
  });
  await page.addInitScript(stubBridge, script);
  await page.addInitScript(storeItems, PRIVACY_ACCEPTED);
  await page.route(`${ORIGIN}/**`, serve);
  await page.goto(`${ORIGIN}/`);
  await page.locator('.history .chat-text').first().waitFor();
  return { context, page, errors };
}

const argsOf = (page, cmd) => page.evaluate((name) => window.__invocations.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const commands = (page) => page.evaluate(() => window.__invocations.map((c) => c.cmd));
const setRule = (page, cmd, rule) => page.evaluate(([c, r]) => (window.__script[c] = r), [cmd, rule]);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
const dialog = (page) => page.getByRole('dialog', { name: 'Settings' });
const footerNote = (page) => page.locator('.set-note').innerText();
const logLines = (page) => page.locator('.history .chat-text').allInnerTexts();

const reads = (page) => page.evaluate(() => window.__invocations.filter((c) => c.cmd === 'get_settings').length);

// Opens the dialog and waits for its own read of the settings.
async function openSettings(page) {
  const before = await reads(page);
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await dialog(page).waitFor();
  await page.waitForFunction((n) => window.__invocations.filter((c) => c.cmd === 'get_settings').length > n, before);
}

async function tab(page, name) {
  await page.getByRole('tab', { name }).click();
}

const { shoot, paths: shots } = screenshots(SHOTS);

await mkdir(SHOTS, { recursive: true });
const browser = await launchChromium();
let failures = 0;
try {
  const { page, errors } = await openPanel(browser);
  const select = (id) => page.locator(`#${id}`);

  failures += await runChecks([
    ['the title bar Settings button opens the Provider tab on the hosted relay, tiers by the balance', async () => {
      await openSettings(page);
      assert.equal(await page.getByRole('tab', { selected: true }).innerText(), 'Provider');
      assert.deepEqual(await page.getByRole('tab').allInnerTexts(), ['Provider', 'Account', 'Screen Guide', 'Hotkeys', 'Audio', 'Developer']);
      const tiers = await select('pv-tier').locator('option').evaluateAll((options) => options.map((o) => [o.value, o.disabled, o.textContent]));
      assert.deepEqual(tiers, [
        ['speed', false, 'Speed — fastest · 6 coins/request'],
        ['regular', false, 'Regular — balanced · 12 coins/request'],
        ['smart', true, 'Smart — best grounding · 18 coins/request (not enough coins)'],
      ]);
      assert.equal(await footerNote(page), 'Changes take effect when you click Apply');
      assert.equal(await page.locator('#pv-effort').count(), 0);
      await shoot(page, '01-provider-managed');
    }],
    ['Anthropic: the stored built-in model opens on "Custom model…", the key masked until Show', async () => {
      await select('pv-provider').selectOption('anthropic');
      assert.equal(await select('pv-model-anthropic').inputValue(), '\u0000custom');
      assert.equal(await page.locator('.set-custom-model').inputValue(), 'claude-sonnet-4-6');
      const key = page.locator('#pv-key-anthropic');
      assert.equal(await key.getAttribute('type'), 'password');
      await page.getByRole('button', { name: 'Show' }).click();
      assert.equal(await key.getAttribute('type'), 'text');
      assert.equal(await key.inputValue(), 'sk-ant-secret-key');
      await shoot(page, '02-provider-anthropic');
      await page.getByRole('button', { name: 'Hide' }).click();
      await select('pv-model-anthropic').selectOption('claude-opus-5');
      assert.equal(await page.locator('.set-custom-model').count(), 0);
    }],
    ['Gemini and OpenAI show the thinking effort, Gemini with its own sentence', async () => {
      await select('pv-provider').selectOption('gemini');
      assert.match(await page.locator('#pv-effort + .set-hint').innerText(), /Gemini cannot switch thinking off entirely/);
      await shoot(page, '03-provider-gemini');
      await select('pv-provider').selectOption('openai');
      assert.doesNotMatch(await page.locator('#pv-effort + .set-hint').innerText(), /Gemini/);
      await shoot(page, '04-provider-openai');
      await select('pv-provider').selectOption('deepseek');
      assert.equal(await page.locator('#pv-effort').count(), 0);
      await shoot(page, '05-provider-deepseek');
    }],
    ['Qwen: an empty address becomes the Beijing endpoint and the region says so', async () => {
      await select('pv-provider').selectOption('qwen');
      assert.equal(await select('pv-region').inputValue(), 'beijing');
      assert.equal(await select('pv-region').locator('option:checked').innerText(), 'China — Beijing');
      await shoot(page, '06-provider-qwen');
    }],
    ['Ollama lists the server\'s models and counts them; an unreachable server asks for the name', async () => {
      await select('pv-provider').selectOption('ollama');
      await page.getByText('2 models on the server · must be vision-capable').waitFor();
      assert.deepEqual(await argsOf(page, 'list_ollama_models'), [{ baseUrl: 'http://localhost:11434' }]);
      assert.equal(await select('pv-model-ollama').inputValue(), 'llama3.2-vision');
      await shoot(page, '07-provider-ollama');
      await setRule(page, 'list_ollama_models', { error: 'error sending request' });
      await page.locator('#pv-ollama-url').fill('   ');
      await page.getByRole('button', { name: '↻ Refresh' }).click();
      await page.getByText("Couldn't reach the Ollama server — type the model name below.").waitFor();
      assert.equal(await page.locator('.set-custom-model').getAttribute('placeholder'), 'e.g. gemma4:e4b');
      await shoot(page, '08-provider-ollama-unreachable');
    }],
    ['Custom shows its markup hints as markup and nothing else', async () => {
      await select('pv-provider').selectOption('custom');
      assert.ok((await page.locator('.settings-body code').count()) >= 4);
      assert.equal(await page.locator('.settings-body em').count(), 2);
      await shoot(page, '09-provider-custom');
    }],
    ['Screen Guide: learned notes as text, the sliders and the live language', async () => {
      await tab(page, 'Screen Guide');
      await page.getByText('Notes: 3 · Paused: 1').waitFor();
      assert.equal(await page.locator('.learned-app b').count(), 0, 'a guide name is text, not markup');
      assert.equal(await page.locator('label[for="set-thickness"]').innerText(), 'Pointer thickness — 1.00× (default)');
      assert.equal(await page.getByRole('slider', { name: 'Autopilot screen-change sensitivity' }).inputValue(), '30');
      await shoot(page, '10-screen-guide');
      await setRule(page, 'open_learned_guide', { error: 'learned_guide_missing' });
      await page.getByRole('button', { name: 'Open file' }).first().click();
      await page.getByText('Could not open the file.').waitFor();
      assert.equal(await page.getByText('learned_guide_missing').count(), 0);
      await page.locator('.settings-body').evaluate((body) => body.scrollTo(0, body.scrollHeight));
      await shoot(page, '11-screen-guide-end');
    }],
    ['Hotkeys: a click records the next combination, × clears it to a dash', async () => {
      await tab(page, 'Hotkeys');
      const next = page.getByRole('button', { name: 'Hotkey: Ctrl+`. Click to record.' });
      assert.ok(await page.getByText('The ` key (backtick', { exact: false }).isVisible());
      await next.click();
      await page.getByText('Press combo…').waitFor();
      await shoot(page, '12-hotkeys-recording');
      await page.keyboard.press('d');
      await page.keyboard.press('Shift');
      await page.getByText('Press combo…').waitFor();
      await page.keyboard.press('Control+Shift+F5');
      await page.getByRole('button', { name: 'Hotkey: Ctrl+Shift+F5. Click to record.' }).waitFor();
      assert.equal(await page.locator('.hotkey-legend').innerText().then((t) => t.includes('Ctrl+Shift+F5')), true);
      await page.getByRole('button', { name: 'Clear hotkey' }).first().click();
      assert.equal(await page.getByRole('button', { name: /^Hotkey: —/ }).count(), 3);
      await shoot(page, '13-hotkeys');
    }],
    ['Audio and Developer tabs', async () => {
      await tab(page, 'Audio');
      assert.match(await page.getByText(/Voice input is not available on Linux/).innerText(), /Linux/);
      await shoot(page, '14-audio');
      await tab(page, 'Developer');
      await page.getByText('~/.local/share/com.korivane.app/', { exact: false }).first().waitFor();
      await shoot(page, '15-developer');
      await page.getByRole('button', { name: '📂 Open debug folder' }).click();
      assert.equal((await commands(page)).filter((c) => c === 'open_debug_folder').length, 1);
    }],
    ['Reset arms first, then resets keeping the keys; the backdrop does not close the dialog', async () => {
      const reset = page.locator('.reset-all');
      await reset.click();
      assert.equal(await reset.innerText(), 'Click again — resets ALL tabs');
      await shoot(page, '16-reset-armed');
      await reset.click();
      assert.equal(await reset.innerText(), 'Reset all settings');
      await page.mouse.click(4, 4);
      assert.equal(await dialog(page).count(), 1);
    }],
    ['Apply saves; a refused save shows its text; a held hotkey shows the footer sentence', async () => {
      await page.getByRole('button', { name: 'Apply' }).click();
      await page.getByText('✓ Saved — no restart required').waitFor();
      const [saved] = await argsOf(page, 'save_settings');
      assert.equal(Object.keys(saved.payload).length, 45);
      assert.equal(saved.payload.anthropic_api_key, 'sk-ant-secret-key');
      await shoot(page, '17-footer-saved');
      await setRule(page, 'save_settings', { error: 'could not write .env: read-only file system' });
      await page.getByRole('button', { name: 'OK' }).click();
      await page.getByText('could not write .env: read-only file system').waitFor();
      assert.equal(await dialog(page).count(), 1);
      await shoot(page, '18-footer-error');
      await setRule(page, 'save_settings', { value: null });
      await setRule(page, 'plugin:global-shortcut|register', { error: 'Ctrl+Shift+Backquote is already registered by another client' });
      await page.getByRole('button', { name: 'OK' }).click();
      await page.getByText('Saved, but not every shortcut could be set.', { exact: false }).waitFor();
      assert.equal(await dialog(page).count(), 1);
      await shoot(page, '19-footer-hotkeys');
      await setRule(page, 'plugin:global-shortcut|register', { value: null });
    }],
    ['Cancel puts back the settings as saved: language, key and provider return', async () => {
      await tab(page, 'Screen Guide');
      await select('set-ui-language').selectOption('zh-Hant');
      await page.getByRole('tab', { name: '服務商' }).waitFor();
      await page.getByRole('tab', { name: '服務商' }).click();
      await select('pv-provider').selectOption('gemini');
      await page.locator('#pv-key-gemini').fill('AIza-never-saved');
      await page.getByRole('button', { name: '取消' }).click();
      assert.equal(await dialog(page).count(), 0);
      const before = (await argsOf(page, 'save_settings')).length;
      await page.getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('button', { name: 'Mute', exact: true }).click();
      await page.waitForFunction((n) => window.__invocations.filter((c) => c.cmd === 'save_settings').length > n, before);
      const payload = (await argsOf(page, 'save_settings')).at(-1).payload;
      assert.equal(payload.ui_language, 'system');
      assert.equal(payload.gemini_api_key, '');
      assert.equal(payload.tts_enabled, false);
    }],
    ['Escape closes the dialog', async () => {
      await openSettings(page);
      await page.keyboard.press('Escape');
      assert.equal(await dialog(page).count(), 0);
    }],
    ['the Blender add-on banner offers 4.2, and a dismissal holds until the page restarts', async () => {
      await setRule(page, 'blender_addon_status', { value: { available: true, needs_action: true, target_version: '4.2', target_installed_version: null } });
      await emit(page, 'app_changed', blender);
      await page.getByText('Install the Korivane add-on (Blender 4.2) for exact tool pointing (one-time setup).').waitFor();
      await shoot(page, '20-addon-banner');
      await page.locator('.addon-banner').getByRole('button', { name: 'Dismiss' }).click();
      await emit(page, 'app_changed', { ...blender, hwnd: 22, exe_name: 'gimp', app_name: 'GIMP' });
      await emit(page, 'app_changed', blender);
      await page.waitForTimeout(100);
      assert.equal(await page.locator('.addon-banner').count(), 0);
    }],
  ]);
  if (errors.length) {
    failures += 1;
    console.log(`not ok - the page raised errors: ${errors.join('; ')}`);
  }

  failures += await runChecks([['every tab in Traditional Chinese', async () => {
    const chinese = await openPanel(browser, { locale: 'zh-TW', script: baseScript({ blender_addon_status: { value: { available: true, needs_action: true, target_version: '4.2', target_installed_version: '0.9' } } }) });
    const p = chinese.page;
    await p.getByRole('button', { name: '設定' }).first().click();
    await p.getByRole('dialog').waitFor();
    await p.waitForTimeout(100);
    await shoot(p, '21-zh-Hant-provider');
    for (const [name, file] of [['賬戶', '22-zh-Hant-account'], ['螢幕指引', '23-zh-Hant-screen-guide'], ['快捷鍵', '24-zh-Hant-hotkeys'], ['音訊', '25-zh-Hant-audio'], ['開發者', '26-zh-Hant-developer']]) {
      await p.getByRole('tab', { name }).click();
      await p.waitForTimeout(50);
      await shoot(p, file);
    }
    await p.keyboard.press('Escape');
    await emit(p, 'app_changed', blender);
    await p.locator('.addon-banner').waitFor();
    await shoot(p, '27-zh-Hant-addon-update');
    await chinese.context.close();
  }]]);

  // The pointer colour's swatch and its list, by a click as a user makes it (pressed and released
  // at one point): at the top of the scrolled body, where its label is out of sight, and unscrolled.
  const swatchBox = (p) => p.locator('#set-pointer-color').evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const listBeside = (p) => p.evaluate(() => {
    const swatch = document.querySelector('#set-pointer-color').getBoundingClientRect();
    const list = document.querySelector('.color-list');
    const r = list.getBoundingClientRect();
    return {
      beside: r.bottom <= swatch.top || r.top >= swatch.bottom,
      inside: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
      // What the list cannot show at once, its own scroll reaches.
      reachable: list.scrollHeight <= list.clientHeight + 1 || getComputedStyle(list).overflowY === 'auto',
    };
  });
  const colorCases = [
    ['en-GB', { width: 420, height: 600 }, 'Settings', '#set-tab-screen-guide'],
    ['en-GB', { width: 360, height: 380 }, 'Settings', '#set-tab-screen-guide'],
    ['zh-CN', { width: 420, height: 600 }, '设置', '#set-tab-screen-guide'],
    ['zh-CN', { width: 360, height: 380 }, '设置', '#set-tab-screen-guide'],
  ];
  failures += await runChecks(colorCases.map(([locale, size, settingsName, tabId]) => [
    `the pointer colour at ${size.width}x${size.height} (${locale}): the first click opens its list, which stands beside the swatch`, async () => {
      const opened = await openPanel(browser, { locale, size, script: baseScript({ get_settings: { value: { ...STORED, ui_language: 'system' } } }) });
      const p = opened.page;
      await p.getByRole('button', { name: settingsName }).first().click();
      await p.locator(tabId).click();
      await p.locator('#set-pointer-color').waitFor();
      await p.waitForTimeout(50);
      // Where the body shows it first (a small window's body scrolls it into sight at its bottom):
      // opened by a click and by Enter.
      await p.locator('#set-pointer-color').evaluate((el) => el.scrollIntoView({ block: 'nearest' }));
      for (const how of ['click', 'Enter']) {
        const at = await swatchBox(p);
        if (how === 'click') await p.mouse.click(at.x, at.y);
        else {
          await p.locator('#set-pointer-color').focus();
          await p.keyboard.press('Enter');
        }
        await p.locator('.color-list').waitFor();
        assert.deepEqual(await listBeside(p), { beside: true, inside: true, reachable: true }, `opened by ${how}`);
        await p.keyboard.press('Escape');
        await p.locator('.color-list').waitFor({ state: 'detached' });
      }
      // At the top of the scrolled body, its label scrolled out of sight above it.
      await p.locator('.settings-body').evaluate((body) => {
        const swatch = document.querySelector('#set-pointer-color');
        body.scrollTop += swatch.getBoundingClientRect().top - body.getBoundingClientRect().top - 2;
        document.activeElement?.blur();
      });
      const at = await swatchBox(p);
      await p.mouse.click(at.x, at.y);
      await p.locator('.color-list').waitFor({ timeout: 2000 });
      assert.deepEqual(await listBeside(p), { beside: true, inside: true, reachable: true }, 'opened at the top of the scrolled body');
      await shoot(p, `29-pointer-colors-${locale}-${size.width}x${size.height}`);
      await opened.context.close();
    }]));

  failures += await runChecks([['a page that could not read the settings offers none of its defaults to save, and reads them when opened again', async () => {
    const unread = await openPanel(browser, { script: baseScript({ get_settings: { error: { code: 'still_starting', text: 'state not managed for field `state` on command `get_settings`' } } }) });
    const p = unread.page;
    await p.getByRole('button', { name: 'Settings' }).first().click();
    await dialog(p).waitFor();
    await p.getByText('Your settings could not be read, so nothing can be changed here yet').waitFor();
    assert.equal(await p.locator('#pv-provider').count(), 0);
    for (const name of ['Apply', 'OK', 'Reset all settings']) assert.equal(await dialog(p).getByRole('button', { name }).isDisabled(), true, name);
    await shoot(p, '28-settings-unread');
    await setRule(p, 'get_settings', { value: STORED });
    await p.keyboard.press('Escape');
    await openSettings(p);
    await p.locator('#pv-provider').waitFor();
    await dialog(p).getByRole('button', { name: 'OK' }).click();
    await dialog(p).waitFor({ state: 'detached' });
    assert.deepEqual((await argsOf(p, 'save_settings')).map((a) => a.payload.anthropic_api_key), ['sk-ant-secret-key']);
    await unread.context.close();
  }]]);

  failures += await runChecks([['without developer mode there is no Developer tab', async () => {
    const plain = await openPanel(browser, { script: baseScript({ get_settings: { value: { ...STORED, developer_mode: false } } }) });
    await plain.page.getByRole('button', { name: 'Settings' }).first().click();
    await plain.page.getByRole('dialog').waitFor();
    await plain.page.waitForTimeout(100);
    assert.deepEqual(await plain.page.getByRole('tab').allInnerTexts(), ['Provider', 'Account', 'Screen Guide', 'Hotkeys', 'Audio']);
    await plain.context.close();
  }]]);
} finally {
  await browser.close();
}
console.log(`# screenshots:\n${shots.map((s) => `#   ${s}`).join('\n')}`);
process.exit(failures ? 1 : 0);
