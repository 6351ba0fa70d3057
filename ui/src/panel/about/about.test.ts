import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS } from '../settings';
import { scriptedPanel, settle } from '../testing/scripted_backend';
import type { UsageRow } from './about_state';
import { acceptPrivacyNotice, checkPrivacyNotice, PRIVACY_KEY } from './privacy';
import { BACKGROUND_CHECK_DELAY_MS, checkForUpdate, installUpdate, loadUsage, openAbout, scheduleBackgroundCheck } from './updates';
import { costText, feedbackMailto, shortTokens, usageLines, usageTotal } from './usage';

afterEach(() => vi.useRealTimers());

const logLines = (backend: ReturnType<typeof scriptedPanel>['backend']) => backend.argsOf('log_update').map((a) => a.line);

describe('update check', () => {
  it.each([
    ['background, offer found', false, { version: '1.3.0' }, null, { version: '1.3.0' }, '', []],
    ['manual, offer found', true, { version: '1.3.0' }, null, { version: '1.3.0' }, '', []],
    ['background, nothing newer keeps an earlier offer', false, null, null, { version: '1.2.9' }, '', []],
    ['manual, nothing newer', true, null, null, null, 'latest', []],
    ['background, failed', false, null, 'manifest unreachable', { version: '1.2.9' }, '', ['background check failed: manifest unreachable']],
    ['manual, failed', true, null, 'manifest unreachable', { version: '1.2.9' }, 'checkFailed', ['manual check failed: manifest unreachable']],
  ])('%s', async (_name, manual, offer, error, available, message, logged) => {
    const { panel, backend } = scriptedPanel();
    panel.about.availableUpdate.value = { version: '1.2.9' };
    backend.updater.offer = offer;
    backend.updater.checkError = error;
    await checkForUpdate(panel, manual);
    expect(panel.about.availableUpdate.value).toEqual(available);
    expect(panel.about.updateMessage.value).toBe(message);
    expect(panel.about.updateStatus.value).toBe('idle');
    expect(logLines(backend)).toEqual(logged);
  });

  it('no check runs in a packaged or development build, or while one is running', async () => {
    for (const setup of ['isPackaged', 'isDevBuild', 'checking', 'downloading'] as const) {
      const { panel, backend } = scriptedPanel();
      if (setup === 'isPackaged' || setup === 'isDevBuild') panel.about[setup].value = true;
      else panel.about.updateStatus.value = setup;
      await checkForUpdate(panel, true);
      scheduleBackgroundCheck(panel);
      expect(backend.updater.checks).toBe(0);
    }
  });

  it('the background check runs once, five seconds after start', async () => {
    vi.useFakeTimers();
    const { panel, backend } = scriptedPanel();
    scheduleBackgroundCheck(panel);
    scheduleBackgroundCheck(panel);
    vi.advanceTimersByTime(BACKGROUND_CHECK_DELAY_MS - 1);
    expect(backend.updater.checks).toBe(0);
    vi.advanceTimersByTime(1);
    expect(backend.updater.checks).toBe(1);
  });
});

describe('update install', () => {
  it.each([
    ['progress adds up', [{ event: 'Started', data: { contentLength: 400 } }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Progress', data: { chunkLength: 33 } }], 33],
    ['no content length stays at 0 %', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }], 0],
    ['a chunk without a length adds nothing', [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress' }, { event: 'Progress', data: { chunkLength: 5 } }], 50],
  ] as const)('%s', async (_name, events, percent) => {
    const { panel, backend } = scriptedPanel();
    panel.about.availableUpdate.value = { version: '2.0.0' };
    backend.updater.events = [...events];
    await installUpdate(panel);
    expect(panel.about.downloadPercent.value).toBe(percent);
    // No "Finished": the status stays on downloading, and the process is still asked to end.
    expect(panel.about.updateStatus.value).toBe('downloading');
    expect(backend.commands()).toEqual(['exit_for_update']);
  });

  it('"Finished" shows the installed state and hands over to the installer', async () => {
    const { panel, backend } = scriptedPanel();
    panel.about.availableUpdate.value = { rid: 4, version: '2.0.0' };
    backend.updater.events = [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }];
    await installUpdate(panel);
    expect([panel.about.updateStatus.value, panel.about.downloadPercent.value]).toEqual(['done', 100]);
    expect(backend.updater.installed).toEqual([{ rid: 4, version: '2.0.0' }]);
    expect(backend.commands()).toEqual(['exit_for_update']);
  });

  it('a failed install returns to idle with its message and log line, and reopening About clears the message', async () => {
    const { panel, backend } = scriptedPanel();
    panel.about.availableUpdate.value = { version: '2.0.0' };
    backend.updater.installError = 'the signature does not match the update key';
    openAbout(panel);
    await installUpdate(panel);
    expect([panel.about.updateStatus.value, panel.about.updateMessage.value]).toEqual(['idle', 'installFailed']);
    expect(logLines(backend)).toEqual(['install of v2.0.0 failed: the signature does not match the update key']);
    expect(backend.commands()).not.toContain('exit_for_update');
    openAbout(panel);
    expect(panel.about.updateMessage.value).toBe('installFailed');
    panel.about.dialogOpen.value = false;
    openAbout(panel);
    expect(panel.about.updateMessage.value).toBe('');
  });

  it('nothing to install, or already downloading, does nothing', async () => {
    const { panel, backend } = scriptedPanel();
    await installUpdate(panel);
    panel.about.availableUpdate.value = { version: '2.0.0' };
    panel.about.updateStatus.value = 'downloading';
    await installUpdate(panel);
    expect(backend.updater.installs).toBe(0);
  });
});

const row = (patch: Partial<UsageRow>): UsageRow => ({
  provider: 'openai', model: 'gpt-x', daily_in: 0, daily_out: 0, monthly_in: 0, monthly_out: 0, daily_cost: null, monthly_cost: null, free: false, ...patch,
});

describe('usage', () => {
  it.each([
    [999, '999'],
    [1_000, '1.0k'],
    [1_234, '1.2k'],
    [999_999, '1000.0k'],
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
  ])('%s tokens read %s', (n, text) => expect(shortTokens(n)).toBe(text));

  it.each([
    [true, 0.5, 'free'],
    [false, null, '—'],
    [false, 0.0123, '~$0.012'],
    [false, 0.9999, '~$1.000'],
    [false, 1, '~$1.00'],
    [false, 12.345, '~$12.35'],
  ])('free %s, cost %s reads %s', (free, cost, text) => expect(costText({ free, cost })).toBe(text));

  it('lists own-key rows with tokens in the period, and totals only when a priced row is not free', () => {
    const rows = [
      row({ provider: 'managed', model: 'relay', daily_in: 50, daily_cost: null }),
      row({ model: 'gpt-x', daily_in: 1000, daily_out: 234, daily_cost: 0.02, monthly_in: 9000, monthly_cost: 0.2 }),
      row({ provider: 'ollama', model: 'llava', daily_in: 10, free: true, daily_cost: 0 }),
      row({ provider: 'gemini', model: 'unpriced', monthly_in: 7 }),
    ];
    const today = usageLines(rows, 'today');
    expect(today.map((l) => [l.model, l.tokens])).toEqual([['gpt-x', 1234], ['llava', 10]]);
    expect(usageTotal(today)).toBeCloseTo(0.02);
    const month = usageLines(rows, 'month');
    expect(month.map((l) => l.model)).toEqual(['gpt-x', 'unpriced']);
    expect(usageTotal(usageLines([rows[3]], 'month'))).toBeNull();
    expect(usageTotal(usageLines([rows[2]], 'today'))).toBeNull();
  });

  it('a failed read leaves no rows but counts as loaded', async () => {
    const { panel, backend } = scriptedPanel();
    panel.about.usageRows.value = [row({ daily_in: 5 })];
    backend.fail('get_usage', 'ledger unreadable');
    await loadUsage(panel);
    expect([panel.about.usageRows.value, panel.about.usageLoaded.value]).toEqual([[], true]);
  });
});

describe('feedback mail', () => {
  it('composes the subject and the body that the mail program shows', () => {
    const settings = { ...DEFAULT_SETTINGS, api_provider: 'custom', custom_model: '' };
    const url = feedbackMailto('0.7.47', settings);
    expect(url.startsWith('mailto:feedback@korivane.app?subject=')).toBe(true);
    const query = new URLSearchParams(url.slice(url.indexOf('?') + 1));
    expect(query.get('subject')).toBe('Korivane feedback (v0.7.47)');
    expect(query.get('body')).toBe(
      'What went wrong / what would you like to see?\n\n\n—\nApp version: v0.7.47\nProvider: custom\nModel: custom',
    );
    // "+" and "&" in a model name survive the trip.
    const tricky = feedbackMailto('1', { ...DEFAULT_SETTINGS, api_provider: 'openai', openai_model: 'a+b&c' });
    expect(new URLSearchParams(tricky.slice(tricky.indexOf('?') + 1)).get('body')).toContain('Model: a+b&c');
  });
});

describe('privacy notice', () => {
  it.each([
    [null, true, false],
    ['1', true, true],
    ['2', false, false],
  ])('a stored mark %s shows the notice: %s (changed: %s)', (stored, shown, changed) => {
    const { panel, backend } = scriptedPanel({ privacy: 'unread' });
    if (stored !== null) backend.store.items.set(PRIVACY_KEY, stored);
    checkPrivacyNotice(panel);
    expect([panel.about.privacyShown.value, panel.about.privacyChanged.value]).toEqual([shown, changed]);
  });

  it('acknowledging writes the mark, so the notice does not return; unreadable storage shows it', async () => {
    const { panel, backend } = scriptedPanel({ privacy: 'unread' });
    checkPrivacyNotice(panel);
    acceptPrivacyNotice(panel);
    expect([backend.store.items.get(PRIVACY_KEY), panel.about.privacyShown.value]).toEqual(['2', false]);
    checkPrivacyNotice(panel);
    expect(panel.about.privacyShown.value).toBe(false);

    const broken = scriptedPanel({ privacy: 'unread' });
    broken.backend.store.broken = true;
    checkPrivacyNotice(broken.panel);
    expect([broken.panel.about.privacyShown.value, broken.panel.about.privacyChanged.value]).toEqual([true, false]);
    acceptPrivacyNotice(broken.panel);
    expect(broken.panel.about.privacyShown.value).toBe(false);
    await settle();
  });
});
