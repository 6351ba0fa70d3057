import { lookupText, MARKUP_KEYS, type TextKey, type TextParams } from '../i18n';

// A catalogue text that holds markup of its own. Only the keys listed as markup are inserted as
// markup, and their parameters must themselves be catalogue texts, never values from outside.
export function MarkupText({ textKey, params, class: className }: { textKey: TextKey; params?: TextParams; class?: string }) {
  if (!MARKUP_KEYS.includes(textKey)) return <p class={className}>{lookupText(textKey, params)}</p>;
  return <p class={className} dangerouslySetInnerHTML={{ __html: lookupText(textKey, params) }} />;
}
