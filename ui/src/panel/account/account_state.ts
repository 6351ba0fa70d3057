import { computed, signal } from '@preact/signals';
import type { BalanceSource } from './balance';

// The reply of `get_account_info`.
export interface AccountInfo {
  email: string | null;
  is_anonymous: boolean;
  providers: string[];
}

export type AccountView = 'signin' | 'signup' | 'verify_signup' | 'forgot' | 'verify_reset' | 'account';

// Views that hold a code or reset in progress: a plain reload does not leave them.
const IN_PROGRESS: ReadonlySet<AccountView> = new Set(['verify_signup', 'verify_reset', 'forgot']);

// The hosted account as the page shows it, one instance for the page. Never stored.
export class AccountState {
  readonly info = signal<AccountInfo | null>(null);
  readonly view = signal<AccountView>('signin');
  readonly error = signal('');
  readonly notice = signal('');
  // Bumped to move the keyboard focus to the sign-in e-mail field once it is drawn.
  readonly focusEmail = signal(0);

  readonly signedIn = computed(() => {
    const info = this.info.value;
    return !!info && !info.is_anonymous && !!info.email;
  });
  readonly isGoogle = computed(() => this.info.value?.providers?.includes('google') ?? false);
  readonly hasPassword = computed(() => this.info.value?.providers?.includes('email') ?? false);
  readonly showChangePw = computed(() => this.hasPassword.value || !this.isGoogle.value);

  async load(source: BalanceSource, force = false): Promise<void> {
    try {
      this.info.value = await source.invoke<AccountInfo | null>('get_account_info');
    } catch {
      this.info.value = null;
    }
    if (!force && IN_PROGRESS.has(this.view.value)) return;
    const target: AccountView = this.signedIn.value ? 'account' : 'signin';
    if (target === 'account' && this.view.value !== 'account') {
      this.error.value = '';
      this.notice.value = '';
    }
    this.view.value = target;
  }
}
