import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { scriptedPanel, settle } from '../testing/scripted_backend';
import {
  changePassword,
  createAccountForm,
  goTo,
  sendResetCode,
  setNewPassword,
  signIn,
  signUp,
  verifySignup,
  type AccountForm,
} from './account_actions';
import type { AccountView } from './account_state';
import { buyCoins, followAccountEvents, refreshBalance, startupBalance } from './billing';
import { coinsForDollars, parseAmount, promoEndDate, promoSubline, providerDisplayName, validAmount } from './coins';
import { siteLink } from './site';

afterEach(() => applyLanguage('system', 'en-US'));

const signedIn = { email: 'ana@example.com', is_anonymous: false, providers: ['email'] };
const anonymous = { email: null, is_anonymous: true, providers: [] };

function setup() {
  const { panel, backend } = scriptedPanel();
  const hooks = { opened: [] as string[], closed: 0, onAccountTab: false };
  panel.hooks = {
    openSettings: (tab) => hooks.opened.push(tab),
    closeSettings: () => (hooks.closed += 1),
    settingsOnAccountTab: () => hooks.onAccountTab,
  };
  const form = createAccountForm();
  return { panel, backend, hooks, form };
}

const fill = (form: AccountForm, fields: Partial<Record<'email' | 'password' | 'code' | 'newPassword' | 'currentPassword', string>>) => {
  for (const [name, value] of Object.entries(fields)) form[name as keyof typeof fields].value = value;
};

describe('account view transitions', () => {
  it.each<[string, AccountView, (s: ReturnType<typeof setup>) => Promise<void> | void, AccountView]>([
    ['a plain reload signs in an account', 'signin', (s) => void s.backend.on('get_account_info', signedIn), 'account'],
    ['a plain reload keeps a code in progress', 'verify_signup', (s) => void s.backend.on('get_account_info', signedIn), 'verify_signup'],
    ['a plain reload keeps the reset form', 'forgot', (s) => void s.backend.on('get_account_info', anonymous), 'forgot'],
    ['an anonymous user lands on sign-in', 'account', (s) => void s.backend.on('get_account_info', anonymous), 'signin'],
    ['a failed read counts as signed out', 'account', (s) => void s.backend.fail('get_account_info', 'offline'), 'signin'],
  ])('%s', async (_name, from, arrange, to) => {
    const s = setup();
    s.panel.account.view.value = from;
    await arrange(s);
    await s.panel.account.load(s.backend);
    expect(s.panel.account.view.value).toBe(to);
  });

  it('an account_changed event reloads only while the account tab is open, and never leaves a code view', async () => {
    const s = setup();
    followAccountEvents(s.panel);
    s.backend.on('get_account_info', signedIn);
    s.backend.emit('account_changed');
    await settle();
    expect(s.backend.commands()).not.toContain('get_account_info');
    s.hooks.onAccountTab = true;
    s.panel.account.view.value = 'verify_signup';
    s.backend.emit('account_changed');
    await settle();
    expect(s.panel.account.view.value).toBe('verify_signup');
  });

  it('links keep the e-mail and clear everything else', () => {
    const s = setup();
    fill(s.form, { email: 'ana@example.com', password: 'secret-pw', code: '123456' });
    s.panel.account.error.value = 'old';
    goTo(s.panel, s.form, 'signup');
    expect([s.form.email.value, s.form.password.value, s.form.code.value, s.panel.account.error.value]).toEqual(['ana@example.com', '', '', '']);
    expect(s.panel.account.view.value).toBe('signup');
  });

  it('sign-up that finds an existing account goes to sign-in with a notice; a new one asks for the code', async () => {
    const s = setup();
    s.panel.account.view.value = 'signup';
    fill(s.form, { email: ' ana@example.com ', password: '12345678' });
    s.backend.fail('sign_up_email', 'Sign-up failed: this email already has an account — Sign In instead');
    await signUp(s.panel, s.form);
    expect([s.panel.account.view.value, s.panel.account.notice.value, s.panel.account.error.value]).toEqual([
      'signin', 'This email already has an account. Enter your password to sign in.', '',
    ]);
    s.backend.on('sign_up_email', null);
    await signUp(s.panel, s.form);
    expect(s.backend.argsOf('sign_up_email')[1]).toEqual({ email: 'ana@example.com', password: '12345678' });
    expect(s.panel.account.view.value).toBe('verify_signup');
  });

  it('signing in to an unconfirmed account moves to the code view and sends a new code', async () => {
    const s = setup();
    fill(s.form, { email: 'ana@example.com', password: 'whatever1' });
    s.backend.fail('sign_in_email', 'Sign-in failed (400 Bad Request): email_not_confirmed');
    await signIn(s.panel, s.form);
    expect(s.panel.account.view.value).toBe('verify_signup');
    expect(s.backend.argsOf('resend_email_otp')).toEqual([{ email: 'ana@example.com' }]);
    expect(s.panel.account.notice.value).toBe("Your email isn't verified yet — we sent a new code to ana@example.com. Enter it below.");
  });

  it('a verified code switches to the account view and refreshes the balance', async () => {
    const s = setup();
    s.panel.account.view.value = 'verify_signup';
    fill(s.form, { email: 'ana@example.com', code: ' 123456 ' });
    s.backend.on('get_account_info', signedIn);
    await verifySignup(s.panel, s.form);
    expect(s.backend.argsOf('verify_email_otp')).toEqual([{ email: 'ana@example.com', token: '123456' }]);
    expect(s.panel.account.view.value).toBe('account');
    expect(s.backend.commands()).toContain('get_balance');
    expect(s.form.code.value).toBe('');
  });
});

describe('account validation sends nothing when it refuses', () => {
  it.each<[string, (s: ReturnType<typeof setup>) => Promise<void>, Record<string, string>, string, string]>([
    ['sign-up with 7 characters', (s) => signUp(s.panel, s.form), { email: 'a@b.c', password: '1234567' }, 'sign_up_email', 'Enter an email and a password of at least 8 characters.'],
    ['sign-up with 8 characters', (s) => signUp(s.panel, s.form), { email: 'a@b.c', password: '12345678' }, 'sign_up_email', ''],
    ['sign-up without an e-mail', (s) => signUp(s.panel, s.form), { email: '   ', password: '12345678' }, 'sign_up_email', 'Enter an email and a password of at least 8 characters.'],
    ['reset with 7 characters', (s) => setNewPassword(s.panel, s.form), { code: '123456', newPassword: '1234567' }, 'verify_password_reset', 'Enter the code from your email and a new password (min 8 characters).'],
    ['reset with 8 characters', (s) => setNewPassword(s.panel, s.form), { code: '123456', newPassword: '12345678' }, 'verify_password_reset', ''],
    ['change with 7 characters', (s) => changePassword(s.panel, s.form), { newPassword: '1234567' }, 'change_password', 'New password must be at least 8 characters.'],
    ['change with 8 characters', (s) => changePassword(s.panel, s.form), { newPassword: '12345678' }, 'change_password', ''],
    ['a five-digit code with blanks', (s) => verifySignup(s.panel, s.form), { code: '  12345  ' }, 'verify_email_otp', 'Enter the code from your email.'],
    ['a reset code of five digits', (s) => setNewPassword(s.panel, s.form), { code: ' 12345 ', newPassword: '12345678' }, 'verify_password_reset', 'Enter the code from your email and a new password (min 8 characters).'],
    ['sign-in without a password', (s) => signIn(s.panel, s.form), { email: 'a@b.c' }, 'sign_in_email', 'Enter your email and password.'],
    ['a reset without an e-mail', (s) => sendResetCode(s.panel, s.form), {}, 'request_password_reset', 'Enter your account email.'],
  ])('%s', async (_name, act, fields, command, error) => {
    const s = setup();
    fill(s.form, fields);
    await act(s);
    expect(s.panel.account.error.value).toBe(error);
    expect(s.backend.commands().includes(command)).toBe(error === '');
  });

  it('the current password goes along empty when its field is not shown', async () => {
    const s = setup();
    fill(s.form, { newPassword: 'long-enough' });
    s.form.changePwOpen.value = true;
    await changePassword(s.panel, s.form);
    expect(s.backend.argsOf('change_password')).toEqual([{ currentPassword: '', newPassword: 'long-enough' }]);
    expect([s.form.changePwOpen.value, s.panel.account.notice.value]).toEqual([false, 'Password changed.']);
  });
});

describe('buying coins', () => {
  it('a refusal that needs a sign-in opens the account tab on sign-in, e-mail focused, no error', async () => {
    const s = setup();
    s.panel.account.view.value = 'account';
    s.panel.account.error.value = 'stale';
    s.backend.fail('create_checkout', 'Checkout failed (401 Unauthorized): oauth_required');
    await buyCoins(s.panel, 10);
    const a = s.panel.account;
    expect([a.view.value, a.error.value, a.notice.value, a.focusEmail.value]).toEqual([
      'signin', '', 'Sign in to buy coins — use Google below, or enter your email.', 1,
    ]);
    expect(s.hooks.opened).toEqual(['account']);
    expect(s.backend.window.calls).toEqual(['above true']);
    expect([s.panel.balance.buyPending.value, s.panel.balance.checkoutPending.value]).toEqual([false, false]);
    expect(s.panel.state.chat.value).toEqual([]);
  });

  it('an opened checkout closes Settings, steps down from always-on-top and waits for the payment', async () => {
    const s = setup();
    s.backend.on('create_checkout', 'https://pay.example/c/1');
    await buyCoins(s.panel, 50);
    expect(s.backend.argsOf('create_checkout')).toEqual([{ amountUsd: 50 }]);
    expect(s.backend.opened).toEqual(['https://pay.example/c/1']);
    expect(s.hooks.closed).toBe(1);
    expect(s.backend.window.calls).toEqual(['above false']);
    expect([s.panel.balance.buyPending.value, s.panel.balance.checkoutPending.value]).toEqual([false, true]);
  });

  it.each([
    ['the browser cannot be opened', 'https://pay.example/c/1', 'no handler for https', 'Checkout failed: no handler for https'],
    ['the checkout has no address', '', null, 'Checkout failed: the checkout page has no address'],
    ['the checkout is refused', null, null, 'Checkout failed: Checkout failed (500 Internal Server Error)'],
  ])('a checkout page that never opened is a failed checkout: %s', async (_name, url, openError, shown) => {
    const s = setup();
    if (url === null) s.backend.fail('create_checkout', 'Checkout failed (500 Internal Server Error)');
    else s.backend.on('create_checkout', url);
    s.backend.openRefused = openError;
    await buyCoins(s.panel, 20);
    expect(s.panel.account.error.value).toBe(shown);
    expect(s.panel.state.chat.value.map((e) => e.text)).toEqual([`⚠️ ${shown}`]);
    expect(s.backend.window.calls.at(-1)).toBe('above true');
    expect([s.panel.balance.buyPending.value, s.panel.balance.checkoutPending.value]).toEqual([false, false]);
    // The dialog stays open, so the error line is seen where the user clicked.
    expect(s.hooks.closed).toBe(0);
  });

  it('nothing happens while Google is awaited, a checkout is being created or one is open', async () => {
    for (const flag of ['oauthPending', 'buyPending', 'checkoutPending'] as const) {
      const s = setup();
      s.panel.balance[flag].value = true;
      await buyCoins(s.panel, 20);
      expect(s.backend.commands()).toEqual([]);
    }
  });

  it('regaining focus after a checkout refreshes the balance, closes the coins dialog and tells of granted coins', async () => {
    const s = setup();
    followAccountEvents(s.panel);
    s.panel.balance.checkoutPending.value = true;
    s.panel.state.coinsDialogOpen.value = true;
    s.backend.on('get_balance', { tier: 'paid', coin_balance_microdollars: 5_000_000, promo_coins_granted: 1200, promo_offer: null });
    for (const handler of s.backend.window.focus) handler(true);
    await settle();
    expect([s.panel.balance.coins.value, s.panel.balance.checkoutPending.value, s.panel.state.coinsDialogOpen.value]).toEqual([1000, false, false]);
    expect(s.panel.state.chat.value.map((e) => e.text)).toEqual([
      '🎁 1,200 coins added to your account — thanks for signing up. That is about 200 requests on Speed, 100 on Regular or 66 on Smart; Korivane stays free either way.',
    ]);
    expect(s.backend.window.calls).toEqual(['above true']);
  });

  it('a failed refresh still ends the waits but keeps the dialog and the balance', async () => {
    const s = setup();
    s.panel.balance.applyCoinBalance(10_000);
    s.panel.balance.oauthPending.value = true;
    s.panel.state.coinsDialogOpen.value = true;
    s.backend.fail('get_balance', 'offline');
    await refreshBalance(s.panel);
    expect([s.panel.balance.coins.value, s.panel.balance.oauthPending.value, s.panel.state.coinsDialogOpen.value]).toEqual([2, false, true]);
  });
});

describe('start-up balance step', () => {
  it('runs only with the hosted provider, and reads the balance even when the sign-in fails', async () => {
    const s = setup();
    s.panel.state.settings.value = { ...s.panel.state.settings.value, api_provider: 'ollama' };
    await startupBalance(s.panel);
    expect(s.backend.commands()).toEqual([]);

    const m = setup();
    m.backend.fail('sign_in_anon', 'Anonymous sign-up failed (503 Service Unavailable)');
    m.backend.on('get_balance', { tier: 'paid', coin_balance_microdollars: 0, promo_offer: { coins: 500, ends_at: null } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await startupBalance(m.panel);
    warn.mockRestore();
    expect(m.backend.commands().filter((c) => c !== 'backend_ready')).toEqual(['sign_in_anon', 'get_balance']);
    expect(m.panel.balance.promoOffer.value?.coins).toBe(500);
    expect(m.panel.state.chat.value[0].text).toMatch(/^⚠️ Korivane server is temporarily unavailable/);
  });
});

describe('amounts, promotion and links', () => {
  it.each([
    ['4', false, null],
    ['501', false, null],
    ['', false, null],
    ['5', true, '1,000'],
    ['500', true, '100,000'],
  ])('a custom amount of "%s" is valid: %s', (text, valid, coins) => {
    const amount = parseAmount(text);
    expect(validAmount(amount)).toBe(valid);
    if (valid) expect(new Intl.NumberFormat('en-GB').format(coinsForDollars(amount!))).toBe(coins);
  });

  it.each([
    ['2027-03-05T12:00:00Z', 'en', '5 March', ' — offer ends 5 March.'],
    ['2027-03-05T12:00:00Z', 'zh-Hans', '3月5日', ''],
    ['not a date', 'en', null, 'Korivane stays free to use.'],
    [null, 'en', null, 'Korivane stays free to use.'],
  ])('the promotion ending %s in %s', (endsAt, language, date, tail) => {
    applyLanguage(language, 'en-US');
    expect(promoEndDate(endsAt)).toBe(date);
    if (language === 'en') expect(promoSubline(600, endsAt).endsWith(tail)).toBe(true);
  });

  it('site links follow the interface language, keeping a fragment after the page', () => {
    expect(siteLink('terms.html')).toBe('https://korivane.app/terms.html');
    applyLanguage('zh-Hant', 'en-US');
    expect([siteLink(''), siteLink('privacy.html#voice'), siteLink('blog.html')]).toEqual([
      'https://korivane.app/zh/', 'https://korivane.app/zh/privacy.html#voice', 'https://korivane.app/blog.html',
    ]);
  });

  it('names providers for the user', () => {
    expect(['managed', 'gemini', 'custom', 'mystery'].map(providerDisplayName)).toEqual([
      'Korivane', 'Google Gemini', 'Custom (OpenAI-compatible)', 'mystery',
    ]);
  });
});
