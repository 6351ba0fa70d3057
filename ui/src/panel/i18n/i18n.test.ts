import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MARKUP_KEYS,
  applyLanguage,
  catalogues,
  formatLocale,
  formatNumber,
  languageState,
  lookupText,
  resolveSystemLanguage,
  translateStarterTask,
} from '.';
import { en } from './en';

afterEach(() => applyLanguage('system', 'en-US'));

describe('system language', () => {
  it.each([
    ['zh-CN', 'zh-Hans'],
    ['zh', 'zh-Hans'],
    ['zh-SG', 'zh-Hans'],
    ['zh-Hans-HK', 'zh-Hans'],
    ['zh-TW', 'zh-Hant'],
    ['zh-HK', 'zh-Hant'],
    ['zh-MO', 'zh-Hant'],
    ['zh_Hant', 'zh-Hant'],
    ['ZH-tw', 'zh-Hant'],
    ['en-US', 'en'],
    ['ja-JP', 'en'],
    ['yue-HK', 'en'],
    ['', 'en'],
  ])('%s resolves to %s', (tag, locale) => {
    expect(resolveSystemLanguage(tag)).toBe(locale);
  });

  it.each([
    ['en', 'zh-TW', 'en', 'zh-Hant', 'en-GB'],
    ['system', 'zh-TW', 'zh-Hant', 'zh-Hant', 'zh-TW'],
    ['zh-Hans', 'en-US', 'zh-Hans', 'en', 'zh-CN'],
    ['', 'zh-CN', 'zh-Hans', 'zh-Hans', 'zh-CN'],
    ['klingon', 'zh-HK', 'zh-Hant', 'zh-Hant', 'zh-TW'],
  ])('setting %s on a %s system uses %s (system %s, numbers %s)', (setting, tag, locale, system, numbers) => {
    applyLanguage(setting, tag);
    expect(languageState.locale.value).toBe(locale);
    expect(languageState.systemResolved.value).toBe(system);
    expect(formatLocale()).toBe(numbers);
    expect(languageState.setting.value).toBe(setting === '' ? 'system' : setting);
  });
});

describe('lookupText', () => {
  it('fills placeholders, every occurrence, leaving unknown params and unfilled names alone', () => {
    expect(lookupText('acct.minChars', { n: 8 })).toBe('At least 8 characters');
    expect(lookupText('icon.tipStep', { n: 2 })).toBe('Step 2 of {total} — click to expand');
    expect(lookupText('msg.ready', { provider: 'Ollama · x', nothing: 'y' })).toBe('Korivane ready — using Ollama · x');
    expect(lookupText('bill.buyCoins', { amount: 12000 })).toBe('Buy coins ($12000)');
    // Plain replacement: a value that looks like a placeholder is not filled again.
    expect(lookupText('done.clicked', { what: '{what} & <b>' })).toBe('✓ You clicked {what} & <b>');
  });

  it('replaces a placeholder that a text holds twice', () => {
    catalogues.en['test.twice'] = '{n} and {n}';
    try {
      expect(lookupText('test.twice', { n: 3 })).toBe('3 and 3');
    } finally {
      delete catalogues.en['test.twice'];
    }
  });

  it('shows the English text for a key the Chinese catalogue lacks', () => {
    applyLanguage('zh-Hans', 'en-US');
    const saved = catalogues['zh-Hans']['panel.quit'];
    delete catalogues['zh-Hans']['panel.quit'];
    try {
      expect(lookupText('panel.quit')).toBe('Quit');
      expect(lookupText('panel.settings')).toBe('设置');
    } finally {
      catalogues['zh-Hans']['panel.quit'] = saved;
    }
  });

  it.each(['no.suchKey', 'constructor', '__proto__', 'toString'])('answers the missing key %s with itself and a warning', (key) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(lookupText(key, { n: 1 })).toBe(key);
    expect(warn).toHaveBeenCalledWith(`[i18n] missing key: ${key}`);
    warn.mockRestore();
  });
});

describe('starter tasks and numbers', () => {
  it.each([
    ['Show me around Blender', 'zh-Hans', '带我熟悉 Blender'],
    ['Show me around blender', 'zh-Hans', 'Show me around blender'],
    ['Help me move an object', 'en', 'Help me move an object'],
    ['hasOwnProperty', 'zh-Hans', 'hasOwnProperty'],
  ])('translateStarterTask(%s) in %s', (text, setting, shown) => {
    applyLanguage(setting, 'en-US');
    expect(translateStarterTask(text)).toBe(shown);
  });

  it('groups thousands with commas in English', () => {
    applyLanguage('en', 'en-US');
    expect(formatNumber(12345)).toBe('12,345');
  });
});

// The three catalogues must stay in step: the same keys, the same placeholders per key, markup only
// where the page inserts markup, and the product name untranslated.
describe('catalogue parity', () => {
  const keys = Object.keys(en);
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  const markup = /<\/?(code|em|strong|br)\b[^>]*>/g;
  const tags = (text: string) => [...text.matchAll(markup)].map((m) => m[0]).sort();

  it('holds the keys of every area, the same in every language', () => {
    const perPrefix: Record<string, number> = {};
    for (const key of keys) perPrefix[key.split('.')[0]] = (perPrefix[key.split('.')[0]] ?? 0) + 1;
    expect(perPrefix).toEqual({
      common: 6, lang: 3, acct: 54, bill: 18, panel: 52, menu: 15, privacy: 13, target: 16, dock: 5, wrong: 17,
      status: 13, balance: 1, hint: 6, sess: 18, exp: 55, lightbox: 1, icon: 8, prefill: 2, pack: 6, about: 18,
      usage: 14, addon: 11, set: 26, sg: 45, hk: 17, au: 23, pv: 55, tier: 3, st: 10, task: 4, msg: 53, done: 5,
      prov: 2, err: 8, promo: 3, coins: 7, notices: 4,
    });
    expect(keys).toHaveLength(617);
    for (const locale of ['zh-Hans', 'zh-Hant'] as const) expect(Object.keys(catalogues[locale]).sort()).toEqual([...keys].sort());
  });

  it.each(['zh-Hans', 'zh-Hant'] as const)('%s keeps every placeholder, markup tag and "Korivane"', (locale) => {
    const catalogue = catalogues[locale];
    for (const key of keys) {
      const english = en[key as keyof typeof en];
      const text = catalogue[key]!;
      expect(text, key).not.toBe('');
      expect(placeholders(text), key).toEqual(placeholders(english));
      expect(tags(text), key).toEqual(tags(english));
      expect(text.includes('Korivane'), key).toBe(english.includes('Korivane'));
    }
  });

  it('has markup only in the keys inserted as markup', () => {
    for (const locale of ['en', 'zh-Hans', 'zh-Hant'] as const) {
      const withMarkup = keys.filter((key) => /<[a-z/]/i.test(catalogues[locale][key]!));
      expect(withMarkup.sort(), locale).toEqual([...MARKUP_KEYS].sort());
    }
  });
});
