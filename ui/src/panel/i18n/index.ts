import { signal } from '@preact/signals';
import { en } from './en';
import { zhHans } from './zh-Hans';
import { zhHant } from './zh-Hant';

export type TextKey = keyof typeof en;
export type Locale = 'en' | 'zh-Hans' | 'zh-Hant';
export type TextParams = Record<string, string | number>;

export const catalogues: Record<Locale, Partial<Record<string, string>>> = {
  en,
  'zh-Hans': zhHans,
  'zh-Hant': zhHant,
};

// The only texts inserted into the page as markup; every other text becomes a text node.
export const MARKUP_KEYS: readonly TextKey[] = [
  'pv.hintCustom',
  'pv.hintQwenBase',
  'pv.hintCustomBase',
  'pv.hintCustomModel',
  'exp.folderLayout',
];

export const uiLanguages = ['system', 'en', 'zh-Hans', 'zh-Hant'] as const;
export const uiLanguageNames: Record<(typeof uiLanguages)[number], string> = {
  system: 'System',
  en: 'English',
  'zh-Hans': '简体中文',
  'zh-Hant': '繁體中文',
};

// Packs offer their starter tasks in English; these few can be shown in the interface language.
export const starterTaskKeys: Record<string, TextKey> = {
  'Show me around Blender': 'pack.blenderAround',
  'Help me move an object': 'pack.blenderMove',
  'Help me add a cube to the scene': 'pack.blenderCube',
  'Help me find something on this page': 'pack.browserFind',
  'Show me how to open a website': 'pack.browserOpen',
  'Help me download a file from this page': 'pack.browserDownload',
};

// The page's language: what the user chose, what "system" stands for now, and what is in use.
// Views that read `locale` (through lookupText) draw again when it changes.
export const languageState = {
  setting: signal<string>('system'),
  systemResolved: signal<Locale>('en'),
  locale: signal<Locale>('en'),
};

export function resolveSystemLanguage(tag: string): Locale {
  const parts = tag
    .toLowerCase()
    .split(/[-_]/)
    .filter((part) => part !== '');
  if (parts[0] !== 'zh') return 'en';
  if (parts.includes('hant')) return 'zh-Hant';
  if (parts.includes('hans')) return 'zh-Hans';
  if (parts.some((part) => part === 'tw' || part === 'hk' || part === 'mo')) return 'zh-Hant';
  return 'zh-Hans';
}

export function effectiveLanguage(setting: string, tag: string): Locale {
  if (setting === 'en' || setting === 'zh-Hans' || setting === 'zh-Hant') return setting;
  return resolveSystemLanguage(tag);
}

export function applyLanguage(setting: string, tag: string): void {
  languageState.setting.value = setting === '' ? 'system' : setting;
  languageState.systemResolved.value = resolveSystemLanguage(tag);
  languageState.locale.value = effectiveLanguage(languageState.setting.value, tag);
}

function textOf(locale: Locale, key: string): string | undefined {
  const catalogue = catalogues[locale];
  return Object.hasOwn(catalogue, key) ? catalogue[key] : undefined;
}

export function lookupText(key: TextKey | string, params?: TextParams): string {
  const text = textOf(languageState.locale.value, key) ?? textOf('en', key);
  if (text === undefined) {
    console.warn(`[i18n] missing key: ${key}`);
    return key;
  }
  if (!params) return text;
  let filled = text;
  for (const [name, value] of Object.entries(params)) filled = filled.split(`{${name}}`).join(String(value));
  return filled;
}

export function formatLocale(): string {
  switch (languageState.locale.value) {
    case 'zh-Hans':
      return 'zh-CN';
    case 'zh-Hant':
      return 'zh-TW';
    default:
      return 'en-GB';
  }
}

export function formatNumber(n: number): string {
  return new Intl.NumberFormat(formatLocale()).format(n);
}

export function formatDate(date: Date, options?: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(formatLocale(), options).format(date);
}

export function translateStarterTask(text: string): string {
  const key = Object.hasOwn(starterTaskKeys, text) ? starterTaskKeys[text] : undefined;
  return key ? lookupText(key) : text;
}
