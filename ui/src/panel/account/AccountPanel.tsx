import type { Signal } from '@preact/signals';
import { useEffect, useMemo } from 'preact/hooks';
import { usePanel } from '../context';
import { lookupText } from '../i18n';
import {
  MAX_CODE,
  MIN_PASSWORD,
  changePassword,
  createAccountForm,
  deleteAccount,
  goTo,
  resendCode,
  sendResetCode,
  setNewPassword,
  signIn,
  signOut,
  signUp,
  verifySignup,
  type AccountForm,
} from './account_actions';
import { cancelGoogle, googleSignIn } from './billing';
import { BillingPanel, openLink, type BillingProps } from './BillingPanel';
import { PromoBanner } from './PromoBanner';
import { GOOGLE_ACCOUNT_HOST, GOOGLE_SECURITY_URL } from './site';

interface FieldProps {
  id: string;
  label: string;
  type: 'email' | 'password' | 'text';
  value: Signal<string>;
  autocomplete?: string;
  placeholder: string;
  code?: boolean;
}

function Field({ id, label, type, value, autocomplete, placeholder, code }: FieldProps) {
  return (
    <>
      <label class="field" for={id}>
        {label}
      </label>
      <input
        {...({ type } as { type: 'text' })}
        id={id}
        autoComplete={autocomplete}
        placeholder={placeholder}
        inputMode={code ? 'numeric' : undefined}
        maxLength={code ? MAX_CODE : undefined}
        value={value.value}
        onInput={(e) => {
          value.value = e.currentTarget.value;
        }}
      />
    </>
  );
}

const minChars = () => lookupText('acct.minChars', { n: MIN_PASSWORD });
const emailPlaceholder = () => lookupText('common.emailPlaceholder');

function Link({ label, onClick, disabled, danger }: { label: string; onClick: () => void; disabled?: boolean; danger?: boolean }) {
  return (
    <button type="button" class={`link-button${danger ? ' danger' : ''}`} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

function Primary({ label, busyLabel, busy, onClick, danger }: { label: string; busyLabel: string; busy: boolean; onClick: () => void; danger?: boolean }) {
  return (
    <button type="button" class={`primary wide${danger ? ' danger' : ''}`} disabled={busy} onClick={onClick}>
      {busy ? busyLabel : label}
    </button>
  );
}

function SignInView({ form }: { form: AccountForm }) {
  const panel = usePanel();
  const busy = form.busy.value;
  const waiting = panel.balance.oauthPending.value;
  return (
    <form onSubmit={(e) => (e.preventDefault(), void signIn(panel, form))}>
      <PromoBanner />
      <p class="hint-text">{lookupText('acct.signInBlurb')}</p>
      <Field id="acct-email" label={lookupText('common.email')} type="email" autocomplete="username" placeholder={emailPlaceholder()} value={form.email} />
      <Field id="acct-pw" label={lookupText('common.password')} type="password" autocomplete="current-password" placeholder={lookupText('acct.passwordPlaceholder')} value={form.password} />
      <button type="submit" class="primary wide" disabled={busy}>
        {busy ? lookupText('acct.signingIn') : lookupText('acct.signIn')}
      </button>
      <div class="links">
        <Link label={lookupText('acct.createAccount')} onClick={() => goTo(panel, form, 'signup')} />
        <Link label={lookupText('acct.forgotPassword')} onClick={() => goTo(panel, form, 'forgot')} />
      </div>
      <p class="hint-text">
        {lookupText('acct.neverVerified')} <Link label={lookupText('acct.resendVerification')} disabled={busy} onClick={() => void resendCode(panel, form)} />
      </p>
      <div class="divider">{lookupText('common.or')}</div>
      <button type="button" class="secondary wide" disabled={waiting} onClick={() => void googleSignIn(panel, form)}>
        {waiting ? lookupText('acct.waitingGoogle') : lookupText('acct.continueGoogle')}
      </button>
      {waiting && (
        <p class="hint-text">
          {lookupText('acct.googleUnreachable')} <Link label={lookupText('common.cancel')} onClick={() => cancelGoogle(panel, form)} />
        </p>
      )}
    </form>
  );
}

function SignUpView({ form }: { form: AccountForm }) {
  const panel = usePanel();
  return (
    <form onSubmit={(e) => (e.preventDefault(), void signUp(panel, form))}>
      <PromoBanner />
      <Field id="acct-email-up" label={lookupText('common.email')} type="email" autocomplete="username" placeholder={emailPlaceholder()} value={form.email} />
      <Field id="acct-pw-up" label={lookupText('common.password')} type="password" autocomplete="new-password" placeholder={minChars()} value={form.password} />
      <button type="submit" class="primary wide" disabled={form.busy.value}>
        {form.busy.value ? lookupText('acct.sendingCode') : lookupText('acct.createAccount')}
      </button>
      <div class="links">
        <Link label={lookupText('acct.haveAccount')} onClick={() => goTo(panel, form, 'signin')} />
      </div>
    </form>
  );
}

function VerifySignupView({ form }: { form: AccountForm }) {
  const panel = usePanel();
  return (
    <form onSubmit={(e) => (e.preventDefault(), void verifySignup(panel, form))}>
      <Field id="acct-code" label={lookupText('acct.verificationCode')} type="text" code placeholder={lookupText('acct.codeFromEmail')} value={form.code} />
      <Primary label={lookupText('acct.verifyFinish')} busyLabel={lookupText('acct.verifying')} busy={form.busy.value} onClick={() => void verifySignup(panel, form)} />
      <div class="links">
        <Link label={lookupText('acct.resendCode')} disabled={form.busy.value} onClick={() => void resendCode(panel, form)} />
        <Link label={lookupText('common.cancel')} onClick={() => goTo(panel, form, 'signin')} />
      </div>
    </form>
  );
}

function ForgotView({ form }: { form: AccountForm }) {
  const panel = usePanel();
  return (
    <form onSubmit={(e) => (e.preventDefault(), void sendResetCode(panel, form))}>
      <p class="hint-text">{lookupText('acct.forgotBlurb')}</p>
      <Field id="acct-email-fp" label={lookupText('common.email')} type="email" autocomplete="username" placeholder={emailPlaceholder()} value={form.email} />
      <Primary label={lookupText('acct.sendResetCode')} busyLabel={lookupText('acct.sending')} busy={form.busy.value} onClick={() => void sendResetCode(panel, form)} />
      <div class="links">
        <Link label={lookupText('acct.backToSignIn')} onClick={() => goTo(panel, form, 'signin')} />
      </div>
    </form>
  );
}

function VerifyResetView({ form }: { form: AccountForm }) {
  const panel = usePanel();
  return (
    <form onSubmit={(e) => (e.preventDefault(), void setNewPassword(panel, form))}>
      <Field id="acct-code-r" label={lookupText('acct.resetCode')} type="text" code placeholder={lookupText('acct.codeFromEmail')} value={form.code} />
      <Field id="acct-newpw-r" label={lookupText('acct.newPassword')} type="password" autocomplete="new-password" placeholder={minChars()} value={form.newPassword} />
      <Primary label={lookupText('acct.setNewPassword')} busyLabel={lookupText('acct.saving')} busy={form.busy.value} onClick={() => void setNewPassword(panel, form)} />
      <div class="links">
        <Link label={lookupText('common.cancel')} onClick={() => goTo(panel, form, 'signin')} />
      </div>
    </form>
  );
}

function AccountView() {
  const panel = usePanel();
  const coins = panel.balance.coins.value;
  return (
    <div>
      <p>
        {lookupText('acct.signedInAs')} <strong>{panel.account.info.value?.email ?? ''}</strong>
      </p>
      {coins !== null && coins > 0 && <p class="hint-text">{lookupText('acct.coinsStayHere')}</p>}
    </div>
  );
}

function PasswordAction({ form }: { form: AccountForm }) {
  const panel = usePanel();
  const a = panel.account;
  if (!a.showChangePw.value) {
    if (!a.isGoogle.value) return null;
    return (
      <p class="hint-text">
        {lookupText('acct.googleManaged')}{' '}
        <button type="button" class="inline-link" onClick={() => openLink(panel, GOOGLE_SECURITY_URL)}>
          {GOOGLE_ACCOUNT_HOST}
        </button>
        .
      </p>
    );
  }
  if (!form.changePwOpen.value) {
    return (
      <button
        type="button"
        class="secondary wide"
        onClick={() => {
          form.changePwOpen.value = true;
          a.error.value = '';
          a.notice.value = '';
        }}
      >
        {lookupText('acct.changePassword')}
      </button>
    );
  }
  return (
    <form onSubmit={(e) => (e.preventDefault(), void changePassword(panel, form))}>
      {a.hasPassword.value && (
        <Field id="acct-curpw" label={lookupText('acct.currentPassword')} type="password" autocomplete="current-password" placeholder={lookupText('acct.currentPasswordPlaceholder')} value={form.currentPassword} />
      )}
      <Field id="acct-newpw" label={lookupText('acct.newPassword')} type="password" autocomplete="new-password" placeholder={minChars()} value={form.newPassword} />
      <div class="links">
        <button type="submit" class="primary" disabled={form.busy.value}>
          {form.busy.value ? lookupText('acct.saving') : lookupText('acct.savePassword')}
        </button>
        <button
          type="button"
          class="secondary"
          onClick={() => {
            form.changePwOpen.value = false;
            form.currentPassword.value = '';
            form.newPassword.value = '';
          }}
        >
          {lookupText('common.cancel')}
        </button>
      </div>
    </form>
  );
}

function AccountActions({ form }: { form: AccountForm }) {
  const panel = usePanel();
  const busy = form.busy.value;
  return (
    <div class="account-actions">
      <PasswordAction form={form} />
      <button type="button" class="secondary wide" disabled={busy} onClick={() => void signOut(panel, form)}>
        {lookupText('acct.signOut')}
      </button>
      <hr class="separator" />
      {form.deleteOpen.value ? (
        <div>
          <p class="line-error">{lookupText('acct.deleteWarning')}</p>
          <div class="links">
            <button type="button" class="primary danger" disabled={busy} onClick={() => void deleteAccount(panel, form)}>
              {busy ? lookupText('acct.deleting') : lookupText('acct.deletePermanently')}
            </button>
            <button type="button" class="secondary" onClick={() => (form.deleteOpen.value = false)}>
              {lookupText('common.cancel')}
            </button>
          </div>
        </div>
      ) : (
        <Link
          label={lookupText('acct.deleteAccount')}
          danger
          onClick={() => {
            form.deleteOpen.value = true;
            panel.account.error.value = '';
          }}
        />
      )}
    </div>
  );
}

// The hosted account, hosted by the Settings dialog's account tab, with billing under it.
export function AccountPanel({ provider, onBuy, onRefreshBalance }: BillingProps) {
  const panel = usePanel();
  const a = panel.account;
  const form = useMemo(createAccountForm, []);
  const view = a.view.value;
  useEffect(() => {
    if (a.focusEmail.value === 0) return;
    document.getElementById('acct-email')?.focus();
  }, [a.focusEmail.value, view]);
  return (
    <section class="account-panel">
      {a.error.value !== '' && <p class="line-error" role="alert">⚠️ {a.error.value}</p>}
      {a.notice.value !== '' && <p class="line-notice" role="status">{a.notice.value}</p>}
      {view === 'signin' && <SignInView form={form} />}
      {view === 'signup' && <SignUpView form={form} />}
      {view === 'verify_signup' && <VerifySignupView form={form} />}
      {view === 'forgot' && <ForgotView form={form} />}
      {view === 'verify_reset' && <VerifyResetView form={form} />}
      {view === 'account' && <AccountView />}
      {(view === 'account' || view === 'signin') && (
        <>
          <hr class="separator" />
          <h3 class="section-head">{lookupText('acct.billing')}</h3>
          <BillingPanel provider={provider} onBuy={onBuy} onRefreshBalance={onRefreshBalance} />
        </>
      )}
      {view === 'account' && <AccountActions form={form} />}
    </section>
  );
}
