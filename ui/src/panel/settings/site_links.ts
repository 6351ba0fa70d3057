import { siteLink } from '../account/site';
import type { Panel } from '../state';

// Opens a page of the product's site in the default browser; a refusal is not the user's concern.
export function openSitePage(panel: Panel, page: string): void {
  panel.backend.invoke('plugin:opener|open_url', { url: siteLink(page) }).catch(() => {});
}
