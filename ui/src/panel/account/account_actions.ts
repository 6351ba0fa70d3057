import { signal } from '@preact/signals';
import { lookupText } from '../i18n';
import type { Panel } from '../state';
import type { AccountView } from './account_state';
import { refreshBalance } from './billing';

export const MIN_PASSWORD = 8;
export const MIN_CODE = 6;
export const MAX_CODE = 10;

// What the account view holds while it is shown: the fields, one action at a time, and which forms
// are open. The e-mail is shared by every view.
export function createAccountForm() {
  return {
    email: signal(''),
    password: signal(''),
    code: signal(''),
    newPassword: signal(''),
    currentPassword: signal(''),
    busy: signal(false),
    changePwOpen: signal(false),
    deleteOpen: signal(false),
    googleCancelled: false,
  };
}

export type AccountForm = ReturnType<typeof createAccountForm>;

const email = (form: AccountForm) => form.email.value.trim();
const code = (form: AccountForm) => form.code.value.trim();

// Leaving a view empties everything but the e-mail.
export function clearForm(panel: Panel, form: AccountForm): void {
  form.password.value = '';
  form.code.value = '';
  form.newPassword.value = '';
  panel.account.error.value = '';
  panel.account.notice.value = '';
}

export function goTo(panel: Panel, form: AccountForm, view: AccountView): void {
  clearForm(panel, form);
  panel.account.view.value = view;
}

// Runs one account command with the busy flag held; answers whether it succeeded, with the error
// text shown unless the caller handles it.
async function run(
  panel: Panel,
  form: AccountForm,
  command: string,
  args: Record<string, unknown> | undefined,
  onError?: (error: string) => Promise<void> | void,
): Promise<boolean> {
  form.busy.value = true;
  try {
    await panel.backend.invoke(command, args);
    return true;
  } catch (error) {
    if (onError) await onError(String(error));
    else panel.account.error.value = String(error);
    return false;
  } finally {
    form.busy.value = false;
  }
}

function refuse(panel: Panel, text: string): false {
  panel.account.error.value = text;
  return false;
}

function emptyMessages(panel: Panel, notice = true): void {
  panel.account.error.value = '';
  if (notice) panel.account.notice.value = '';
}

export async function signUp(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  const a = panel.account;
  emptyMessages(panel);
  if (email(form) === '' || form.password.value.length < MIN_PASSWORD) {
    refuse(panel, lookupText('acct.msg.needEmailPassword', { n: MIN_PASSWORD }));
    return;
  }
  const ok = await run(panel, form, 'sign_up_email', { email: email(form), password: form.password.value }, (error) => {
    if (error.toLowerCase().includes('sign in instead')) {
      a.view.value = 'signin';
      a.notice.value = lookupText('acct.msg.alreadyRegistered');
    } else a.error.value = error;
  });
  if (!ok) return;
  a.notice.value = lookupText('acct.msg.codeSent', { email: email(form) });
  a.view.value = 'verify_signup';
}

export async function resendCode(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel);
  if (email(form) === '') {
    refuse(panel, lookupText('acct.msg.needEmail'));
    return;
  }
  if (!(await run(panel, form, 'resend_email_otp', { email: email(form) }))) return;
  panel.account.notice.value = lookupText('acct.msg.newCodeSent', { email: email(form) });
  panel.account.view.value = 'verify_signup';
}

async function finishSignIn(panel: Panel, form: AccountForm, force: boolean): Promise<void> {
  clearForm(panel, form);
  await panel.account.load(panel.backend, force);
  await refreshBalance(panel);
}

export async function verifySignup(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel, false);
  if (code(form).length < MIN_CODE) {
    refuse(panel, lookupText('acct.msg.needCode'));
    return;
  }
  if (await run(panel, form, 'verify_email_otp', { email: email(form), token: code(form) })) await finishSignIn(panel, form, true);
}

export async function signIn(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  const a = panel.account;
  emptyMessages(panel);
  if (email(form) === '' || form.password.value === '') {
    refuse(panel, lookupText('acct.msg.needBoth'));
    return;
  }
  const address = email(form);
  const ok = await run(panel, form, 'sign_in_email', { email: address, password: form.password.value }, async (error) => {
    if (!error.toUpperCase().includes('EMAIL_NOT_CONFIRMED')) {
      a.error.value = error;
      return;
    }
    a.view.value = 'verify_signup';
    try {
      await panel.backend.invoke('resend_email_otp', { email: address });
      a.notice.value = lookupText('acct.msg.unverifiedResent', { email: address });
    } catch {
      a.notice.value = lookupText('acct.msg.unverified', { email: address });
    }
  });
  if (ok) await finishSignIn(panel, form, false);
}

export async function sendResetCode(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel);
  if (email(form) === '') {
    refuse(panel, lookupText('acct.msg.needAccountEmail'));
    return;
  }
  if (!(await run(panel, form, 'request_password_reset', { email: email(form) }))) return;
  panel.account.notice.value = lookupText('acct.msg.resetSent', { email: email(form) });
  panel.account.view.value = 'verify_reset';
}

export async function setNewPassword(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel, false);
  if (code(form).length < MIN_CODE || form.newPassword.value.length < MIN_PASSWORD) {
    refuse(panel, lookupText('acct.msg.needCodeAndPassword', { n: MIN_PASSWORD }));
    return;
  }
  const args = { email: email(form), token: code(form), newPassword: form.newPassword.value };
  if (await run(panel, form, 'verify_password_reset', args)) await finishSignIn(panel, form, true);
}

// The current password goes along even when its field is not shown (a Google account without one).
export async function changePassword(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel);
  if (form.newPassword.value.length < MIN_PASSWORD) {
    refuse(panel, lookupText('acct.msg.passwordTooShort', { n: MIN_PASSWORD }));
    return;
  }
  const args = { currentPassword: form.currentPassword.value, newPassword: form.newPassword.value };
  if (!(await run(panel, form, 'change_password', args))) return;
  form.currentPassword.value = '';
  form.newPassword.value = '';
  form.changePwOpen.value = false;
  panel.account.notice.value = lookupText('acct.msg.passwordChanged');
}

async function signedOut(panel: Panel, form: AccountForm): Promise<void> {
  panel.account.info.value = null;
  form.email.value = '';
  clearForm(panel, form);
  form.changePwOpen.value = false;
  form.deleteOpen.value = false;
  panel.account.view.value = 'signin';
  await panel.account.load(panel.backend);
  await refreshBalance(panel);
}

export async function signOut(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel, false);
  if (await run(panel, form, 'sign_out', undefined)) await signedOut(panel, form);
}

export async function deleteAccount(panel: Panel, form: AccountForm): Promise<void> {
  if (form.busy.value) return;
  emptyMessages(panel, false);
  const ok = await run(panel, form, 'delete_account', undefined, (error) => {
    panel.account.error.value = error;
    form.deleteOpen.value = false;
  });
  if (ok) await signedOut(panel, form);
}
