import { usePanel } from '../context';
import { lookupText } from '../i18n';
import { Modal } from '../Modal';
import { openLink } from '../account/BillingPanel';
import { siteLink } from '../account/site';
import { acceptPrivacyNotice } from './privacy';
import './about.css';

const POINTS = ['privacy.b1', 'privacy.b2', 'privacy.b4', 'privacy.b5', 'privacy.b6'] as const;

// Shown on the first start and whenever the notice changed; only its button closes it.
export function PrivacyNotice() {
  const panel = usePanel();
  const a = panel.about;
  if (!a.privacyShown.value) return null;
  return (
    // It opens with the focus on itself, not on the policy link: an Enter pressed at once must not
    // open the website. Once acknowledged the keyboard goes to the task box, where the user starts.
    <Modal label={lookupText('privacy.aria')} maxWidth={360} class="privacy-notice" initialFocus="dialog">
      <h2 class="modal-title">{lookupText(a.privacyChanged.value ? 'privacy.titleChanged' : 'privacy.title')}</h2>
      <p>{lookupText('privacy.lead')}</p>
      <ul class="privacy-points">
        {POINTS.map((key) => (
          <li key={key}>{lookupText(key)}</li>
        ))}
      </ul>
      <p class="hint-text">
        {lookupText('privacy.policyBefore')}{' '}
        <button type="button" class="inline-link" onClick={() => openLink(panel, siteLink('privacy.html'))}>
          {lookupText('privacy.policyLink')}
        </button>{' '}
        {lookupText('privacy.policyAfter')}
      </p>
      <button
        type="button"
        class="primary wide"
        onClick={() => {
          acceptPrivacyNotice(panel);
          panel.state.focusTaskBox.value += 1;
        }}
      >
        {lookupText('privacy.accept')}
      </button>
    </Modal>
  );
}
