import { languageState, lookupText, type TextKey } from './i18n';

// The code the backend sends beside a refusal's text where the page must tell that refusal apart: the
// bridge then rejects with an object that reads as the text and carries the code. Every refusal made
// while start-up has not registered the backend's state carries it.
export const STILL_STARTING = 'still_starting';

export function refusalCode(error: unknown): string | null {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : null;
}

// The backend words its refusals in English for its log. Where English is the user's language the
// reason helps and is shown; in any other language it would be a foreign sentence inside ours, so the
// sentence goes without it and the program's log keeps it.
export function reasonShown(error: unknown): string | null {
  if (languageState.locale.value !== 'en') return null;
  const text = String(error).trim();
  return text === '' ? null : text;
}

// A sentence that reports a refusal in three forms: the program still starting (told by its code,
// whatever its text), with the backend's reason where it may be shown (placeholder {error}), and
// without it.
export interface RefusalSentences {
  starting: TextKey;
  withReason: TextKey;
  plain: TextKey;
}

export function refusalSentence(error: unknown, sentences: RefusalSentences): string {
  if (refusalCode(error) === STILL_STARTING) return lookupText(sentences.starting);
  const reason = reasonShown(error);
  return reason === null ? lookupText(sentences.plain) : lookupText(sentences.withReason, { error: reason });
}
