import { describe, expect, it } from 'vitest';
import { CATALOGUE as BASE } from './catalogue.fixture';
import { SCREENS_CATALOGUE } from './catalogue-screens.fixture';
import { enCore } from './dict/en/core';
import { ruCore } from './dict/ru/core';
import { findLocale } from './locales';
import { NAMESPACES_REGISTRY } from './namespaces';
import type { AreaDictionary } from './types';

const PLURAL_RU = ['_one', '_few', '_many', '_other'];
const isRuOnlyPlural = (k: string) => /_(few|many)$/.test(k);

function expand(groups: readonly (readonly [string, string])[]): string[] {
  return groups.flatMap(([prefix, items]) =>
    items.split(', ').flatMap((item) => {
      const base = item.replace(/ \(plural\)$/, '');
      return base === item ? [prefix + item] : PLURAL_RU.map((s) => prefix + base + s);
    }),
  );
}

// The screens' own texts are catalogued apart and join their area's groups.
const CATALOGUE = Object.fromEntries(
  Object.entries(BASE).map(([area, cat]) => {
    const more = SCREENS_CATALOGUE[area];
    return [
      area,
      more
        ? { russianKeys: cat.russianKeys + more.russianKeys, groups: [...cat.groups, ...more.groups] }
        : cat,
    ];
  }),
);

const placeholders = (s: string) => [...new Set(s.match(/\{\{\w+\}\}/g) ?? [])].sort();

async function dictionaries(): Promise<Record<string, { ru: AreaDictionary; en: AreaDictionary }>> {
  const out: Record<string, { ru: AreaDictionary; en: AreaDictionary }> = {
    core: { ru: ruCore, en: await findLocale('en')!.loader() },
  };
  for (const ns of NAMESPACES_REGISTRY) {
    out[ns.area] = { ru: await ns.loaders.ru!(), en: await ns.loaders.en!() };
  }
  return out;
}

describe('dictionaries', async () => {
  const dicts = await dictionaries();
  const areas = Object.keys(CATALOGUE);

  it('cover the catalogue areas: the core and the ten area dictionaries', () => {
    expect(Object.keys(dicts).sort()).toEqual([...areas].sort());
  });

  it.each(areas)('%s holds exactly its catalogue keys in Russian', (area) => {
    const cat = CATALOGUE[area]!;
    const keys = expand(cat.groups);
    expect(keys).toHaveLength(cat.russianKeys);
    expect(Object.keys(dicts[area]!.ru).sort()).toEqual([...keys].sort());
  });

  it.each(areas)('%s in English has the Russian keys less _few and _many', (area) => {
    const { ru, en } = dicts[area]!;
    expect(Object.keys(en).sort()).toEqual(
      Object.keys(ru)
        .filter((k) => !isRuOnlyPlural(k))
        .sort(),
    );
  });

  it.each(areas)('%s: every English text has the placeholders of its Russian text', (area) => {
    const { ru, en } = dicts[area]!;
    const mismatched = Object.entries(en).filter(([k, v]) => {
      const r = ru[k];
      return (
        typeof v === 'string' && typeof r === 'string' && placeholders(v).join() !== placeholders(r).join()
      );
    });
    expect(mismatched).toEqual([]);
  });

  it('totals 2,243 Russian and 2,141 English keys with 51 plural bases', () => {
    const ru = Object.values(dicts).flatMap((d) => Object.keys(d.ru));
    const en = Object.values(dicts).flatMap((d) => Object.keys(d.en));
    expect(ru).toHaveLength(2243);
    expect(en).toHaveLength(2141);
    expect(ru.filter((k) => k.endsWith('_few'))).toHaveLength(51);
  });

  it('the core is complete in both languages', () => {
    const blank = (d: AreaDictionary) => Object.keys(d).filter((k) => !d[k]);
    expect(blank(ruCore)).toEqual([]);
    expect(blank(enCore)).toEqual([]);
    expect(ruCore['brand.name']).toBe('квор.ва');
    expect(enCore['brand.name']).toBe('quorva');
  });

  it('texts use only flat {{name}} placeholders, never nesting or format suffixes', () => {
    for (const { ru, en } of Object.values(dicts)) {
      for (const v of [...Object.values(ru), ...Object.values(en)]) {
        if (typeof v !== 'string') continue;
        expect(v).not.toMatch(/\$t\(|\{\{[^}]*[,\s][^}]*\}\}/);
      }
    }
  });

  // Not a failure: area texts are written by the screens that show them. This keeps the gap visible.
  it('lists, per area and language, the keys still without a text', () => {
    const report: string[] = [];
    let missing = 0;
    for (const [area, { ru, en }] of Object.entries(dicts)) {
      for (const [lang, d] of [
        ['ru', ru],
        ['en', en],
      ] as const) {
        const gaps = Object.keys(d).filter((k) => d[k] === null);
        missing += gaps.length;
        if (gaps.length) report.push(`${area}/${lang}: ${gaps.length} without text: ${gaps.join(', ')}`);
      }
    }
    console.info(`Dictionary keys without a text: ${missing}\n${report.join('\n')}`);
    expect(report.filter((line) => line.startsWith('core/'))).toEqual([]);
  });
});
