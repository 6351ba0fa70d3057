import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { Modal, ModalHeader } from '../Modal';
import type { Panel } from '../state';
import { AccountPanel } from './AccountPanel';
import { accountTabShown, buyCoins, refreshBalance } from './billing';

// The account view in a dialog of its own, for a page without the Settings dialog's account tab:
// the balance chip and a checkout that needs a sign-in open it the same way.
export function installAccountSheet(panel: Panel): void {
  const accountSheetOpen = panel.account.sheetOpen;
  panel.hooks = {
    ...panel.hooks,
    openSettings: (tab) => {
      if (tab !== 'account') return;
      if (!accountSheetOpen.value) accountTabShown(panel);
      accountSheetOpen.value = true;
    },
    closeSettings: () => (accountSheetOpen.value = false),
    settingsOnAccountTab: () => accountSheetOpen.value,
  };
}

export function AccountSheet() {
  const panel = usePanel();
  const open = panel.account.sheetOpen;
  if (!open.value) return null;
  const close = () => (open.value = false);
  const title = lookupText('balance.viewBilling');
  return (
    <Modal label={title} onClose={close} maxWidth={380} class="account-sheet">
      <ModalHeader title={title} onClose={close} closeLabel={lookupText('common.close')} />
      <AccountPanel
        provider={panel.state.settings.value.api_provider}
        onBuy={(amount) => void buyCoins(panel, amount)}
        onRefreshBalance={() => void refreshBalance(panel)}
      />
    </Modal>
  );
}
