// The page's own text catalogue against the translation library it replaced, configured as the
// page used to configure it: every text of every dictionary, in both languages, with the values
// the screens pass, must come out the same.
import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { enCore } from './dict/en/core';
import { ruCore } from './dict/ru/core';
import { NAMESPACES_REGISTRY } from './namespaces';
import { TextCatalogue } from './runtime';

const fallbacks = (code: string) => (code === 'ru' ? [] : ['ru']);

async function both() {
  const reference = i18next.createInstance();
  await reference.init({
    lng: 'ru',
    fallbackLng: { default: ['ru'], ru: [], en: ['ru'] },
    supportedLngs: ['ru', 'en'],
    ns: ['translation'],
    defaultNS: 'translation',
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false, prefix: '{{', suffix: '}}' },
    returnNull: false,
    returnEmptyString: true,
    initAsync: false,
    resources: {},
  });
  const ours = new TextCatalogue(['ru', 'en'], fallbacks);
  const add = (locale: string, dict: Readonly<Record<string, string | null>>) => {
    const texts: Record<string, string> = {};
    for (const [k, v] of Object.entries(dict)) if (typeof v === 'string') texts[k] = v;
    reference.addResourceBundle(locale, 'translation', texts, true, true);
    ours.addResourceBundle(locale, 'translation', dict);
  };
  add('ru', ruCore);
  add('en', enCore);
  const keys = new Set([...Object.keys(ruCore), ...Object.keys(enCore)]);
  for (const ns of NAMESPACES_REGISTRY) {
    for (const [locale, load] of Object.entries(ns.loaders)) {
      const dict = await load();
      add(locale, dict);
      for (const k of Object.keys(dict)) keys.add(k);
    }
  }
  // Texts written only in Russian, a plural form missing in English, an empty text.
  add('ru', {
    'probe.only-ru': 'только {{name}}',
    'probe.n_one': '{{count}} штука',
    'probe.n_few': '{{count}} штуки',
  });
  add('ru', { 'probe.n_many': '{{count}} штук', 'probe.n_other': '{{count}} штуки', 'probe.empty': '' });
  add('en', { 'probe.n_other': '{{count}} pieces', 'probe.empty': '' });
  for (const k of ['probe.only-ru', 'probe.n', 'probe.empty', 'probe.nowhere']) keys.add(k);
  // Plain keys of plural texts are asked with a count.
  for (const k of [...keys]) keys.add(k.replace(/_(one|few|many|other|zero)$/, ''));
  return { reference, ours, keys: [...keys] };
}

const VALUES: (Record<string, unknown> | undefined)[] = [
  undefined,
  ...[0, 1, 2, 5, 11, 21, 1.5].map((count) => ({ count })),
  { count: '3' },
  // A name the user typed may hold anything, placeholders and markup included.
  { name: '{{count}} $t(brand.name) <b>&</b>', action: undefined, value: null, amount: 1250, email: 'a@b.c' },
];

describe('the text catalogue', () => {
  it('answers every text as the library it replaced did', async () => {
    const { reference, ours, keys } = await both();
    const differ: string[] = [];
    for (const locale of ['ru', 'en', 'de']) {
      for (const key of keys) {
        for (const values of VALUES) {
          const want = String(reference.t(key, { ...values, lng: locale } as never));
          const got = ours.t(key, values, locale);
          if (got !== want) differ.push(`${locale} ${key} ${JSON.stringify(values)}: ${got} / ${want}`);
        }
      }
    }
    expect(differ).toEqual([]);
    await reference.changeLanguage('en');
    await ours.changeLanguage('en');
    expect(keys.filter((k) => ours.exists(k) !== reference.exists(k))).toEqual([]);
  });
});
