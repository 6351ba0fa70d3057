import { addChat, fireAndForget, invokeWhenReady, waitForBackend } from '../frame';
import { formatNumber, lookupText } from '../i18n';
import type { Panel } from '../state';
import { DEFAULT_AMOUNT_USD, requestsEstimate } from './coins';

const SERVER_UNAVAILABLE =
  '⚠️ Korivane server is temporarily unavailable. Retry later or switch to your own API key or Ollama in Settings → Provider.';

// Always-on-top changes are not the user's concern when they fail.
export function setAbove(panel: Panel, above: boolean): void {
  try {
    panel.backend.window.setAlwaysOnTop(above).catch(() => {});
  } catch {
    // A window that throws instead of rejecting is treated the same way.
  }
}

// Coins a promotion granted are announced once, in the chat.
export function tellGrantedCoins(panel: Panel): void {
  const coins = panel.balance.promoJustGranted.value;
  if (coins <= 0) return;
  panel.balance.clearPromoGranted();
  addChat(panel, 'system', lookupText('msg.coinsGranted', { coins: formatNumber(coins), ...requestsEstimate(coins) }));
}

// "Refresh balance": after a checkout, a Google sign-in or a change of account.
export async function refreshBalance(panel: Panel): Promise<void> {
  const b = panel.balance;
  if (await b.refresh(panel.backend)) {
    panel.state.coinsDialogOpen.value = false;
    tellGrantedCoins(panel);
  }
  b.oauthPending.value = false;
  b.checkoutPending.value = false;
  setAbove(panel, true);
}

function checkoutFailed(panel: Panel, error: unknown): void {
  const text = `${lookupText('msg.checkoutFailed')} ${String(error)}`;
  panel.account.error.value = text;
  addChat(panel, 'system', `⚠️ ${text}`);
  setAbove(panel, true);
}

function askToSignIn(panel: Panel): void {
  const a = panel.account;
  setAbove(panel, true);
  a.view.value = 'signin';
  a.error.value = '';
  a.notice.value = lookupText('msg.signInToBuy');
  panel.hooks?.openSettings?.('account');
  a.focusEmail.value += 1;
}

// "Buy coins": creates a checkout and opens it in the browser. The panel steps down from always-on-top
// so that the browser can come to the front; a checkout page that could not be opened counts as a
// failed checkout, so the page never waits for a payment that cannot happen.
export async function buyCoins(panel: Panel, amountUsd: number = DEFAULT_AMOUNT_USD): Promise<void> {
  const b = panel.balance;
  if (b.oauthPending.value || b.buyPending.value || b.checkoutPending.value) return;
  b.buyPending.value = true;
  try {
    let url: unknown;
    try {
      url = await panel.backend.invoke<string>('create_checkout', { amountUsd });
    } catch (error) {
      if (String(error).includes('oauth_required')) askToSignIn(panel);
      else checkoutFailed(panel, error);
      return;
    }
    if (typeof url !== 'string' || url.trim() === '') {
      checkoutFailed(panel, 'the checkout page has no address');
      return;
    }
    setAbove(panel, false);
    try {
      await panel.backend.openUrl(url);
    } catch (error) {
      checkoutFailed(panel, error);
      return;
    }
    // Settings closes only once the page is open, so a failure is shown where the user clicked.
    panel.hooks?.closeSettings?.();
    b.checkoutPending.value = true;
  } finally {
    b.buyPending.value = false;
  }
}

// The last start-up step with the hosted provider: an anonymous sign-in when there is none yet, then
// the balance and a just-granted promotion.
export async function startupBalance(panel: Panel): Promise<void> {
  if (panel.state.settings.value.api_provider !== 'managed') return;
  try {
    await invokeWhenReady(panel, 'sign_in_anon');
  } catch (error) {
    console.warn('managed sign-in failed:', error);
    addChat(panel, 'system', SERVER_UNAVAILABLE);
  }
  await waitForBackend(panel);
  await panel.balance.refresh(panel.backend);
  tellGrantedCoins(panel);
}

// Opening the Settings dialog on the account tab, or switching to it.
export function accountTabShown(panel: Panel): void {
  void refreshBalance(panel);
  void panel.account.load(panel.backend);
}

// The backend's account and balance events, and the window regaining focus after a checkout.
export function followAccountEvents(panel: Panel): void {
  const s = panel.state;
  const listen = (event: string, handler: (payload: unknown) => void) => panel.backend.listen(event, handler);
  listen('insufficient_coins', () => (s.coinsDialogOpen.value = true));
  listen('coin_balance_update', (payload) => {
    if (typeof payload !== 'number') return;
    panel.balance.applyCoinBalance(payload);
    if (payload <= 0) s.coinsDialogOpen.value = true;
  });
  listen('oauth_complete', () => {
    panel.balance.oauthPending.value = false;
    void panel.balance.refresh(panel.backend);
  });
  listen('oauth_second_window', () => {
    panel.account.notice.value =
      'A second Google window has opened — choose your account there to finish. (This Google account already has a Korivane account, so you are being signed in to it.)';
  });
  listen('account_changed', () => {
    if (panel.hooks?.settingsOnAccountTab?.()) void panel.account.load(panel.backend);
  });
  panel.backend.window.onFocusChanged((focused) => {
    if (focused && panel.balance.checkoutPending.value) void refreshBalance(panel);
  });
}

// "Continue with Google": waits for the sign-in in the browser. A cancelled attempt shows no error.
export async function googleSignIn(panel: Panel, form: { googleCancelled: boolean }): Promise<void> {
  const b = panel.balance;
  const a = panel.account;
  if (b.oauthPending.value) return;
  b.oauthPending.value = true;
  form.googleCancelled = false;
  a.error.value = '';
  a.notice.value = '';
  try {
    await panel.backend.invoke('start_google_oauth');
    await a.load(panel.backend);
    await refreshBalance(panel);
  } catch (error) {
    if (!form.googleCancelled) a.error.value = String(error);
  } finally {
    b.oauthPending.value = false;
  }
}

export function cancelGoogle(panel: Panel, form: { googleCancelled: boolean }): void {
  form.googleCancelled = true;
  fireAndForget(panel, 'cancel_google_oauth');
}
