import { languageState } from '../i18n';

// Addresses of the product's own site and of the outside sites the page sends the user to.
export const SITE_BASE_URL = 'https://korivane.app/';
export const SITE_HOST = 'korivane.app';
export const FEEDBACK_ADDRESS = 'feedback@korivane.app';
export const GOOGLE_ACCOUNT_HOST = 'myaccount.google.com';
export const GOOGLE_SECURITY_URL = `https://${GOOGLE_ACCOUNT_HOST}/security`;

// Pages of the site that have a Chinese copy under "zh/".
const TRANSLATED_PAGES = new Set(['', 'docs.html', 'privacy.html', 'terms.html']);

// A link to a page of the product site in the interface language; a fragment stays after the page.
export function siteLink(page: string): string {
  const hash = page.indexOf('#');
  const name = hash < 0 ? page : page.slice(0, hash);
  const chinese = languageState.locale.value !== 'en' && TRANSLATED_PAGES.has(name);
  return `${SITE_BASE_URL}${chinese ? 'zh/' : ''}${page}`;
}
