import { COLOR_IDS } from '@base/color-keys';
import { assertDisjointRegistries, CATEGORY_ICON_GROUPS, COUNTERPARTY_ICON_GROUPS } from '@base/icon-keys';
import { describe, expect, it } from 'vitest';
import {
  ACCOUNT_KIND_COLORS,
  ACCOUNT_KIND_GROUP_ORDER,
  ACCOUNT_KINDS,
  defaultAccountIconKey,
  resolveAccountColorId,
} from './account-kinds';
import { COUNTERPARTY_ICON_PATHS, ICON_PATHS } from './icons/paths';
import { resolveCategoryColorId, resolveCategoryStyle, resolveCounterpartyStyle } from './icons-registry';
import { COLOR_PAIRS } from './palette-registry';
import { THEMED_TOKENS } from './tokens';

describe('icon registries', () => {
  it('hold 200 category and 144 counterparty keys, each in exactly one group, in picker order', () => {
    const cat = CATEGORY_ICON_GROUPS.flatMap((g) => g.keys);
    const cp = COUNTERPARTY_ICON_GROUPS.flatMap((g) => g.keys);
    expect(cat).toHaveLength(200);
    expect(new Set(cat).size).toBe(200);
    expect(Object.keys(ICON_PATHS)).toEqual(cat);
    expect(cp).toHaveLength(144);
    expect(new Set(cp).size).toBe(144);
    expect(Object.keys(COUNTERPARTY_ICON_PATHS)).toEqual(cp);
    expect(cp.every((k) => k.startsWith('cp_'))).toBe(true);
    expect(cp.filter((k) => cat.includes(k))).toEqual([]);
  });

  it.each([
    ['finance', 32, 'wallet'],
    ['home', 26, 'home'],
    ['transport', 25, 'car'],
    ['food', 27, 'coffee'],
    ['health', 23, 'heart'],
    ['leisure', 23, 'film'],
    ['edu', 19, 'book'],
    ['misc', 25, 'pet'],
  ])('category group %s has %i keys starting with %s', (id, count, first) => {
    const g = CATEGORY_ICON_GROUPS.find((x) => x.id === id)!;
    expect(g.keys).toHaveLength(count);
    expect(g.keys[0]).toBe(first);
  });

  it('names every group by a dictionary key of its registry', () => {
    expect(CATEGORY_ICON_GROUPS.map((g) => g.nameKey.split('.').slice(0, 2).join('.'))).toEqual(
      Array(8).fill('category.icon-group'),
    );
    expect(COUNTERPARTY_ICON_GROUPS.map((g) => g.keys.length)).toEqual([
      12, 13, 13, 15, 13, 12, 14, 12, 16, 12, 12,
    ]);
  });

  it('draws every icon as stroke paths on the 24 grid', () => {
    for (const paths of [...Object.values(ICON_PATHS), ...Object.values(COUNTERPARTY_ICON_PATHS)]) {
      expect(paths.length).toBeGreaterThan(0);
      for (const d of paths) expect(d).toMatch(/^[Mm][\d\s.,\-MmLlHhVvCcSsQqTtAaZz]+$/);
    }
  });

  it('the load-time check stops on the first overlapping key', () => {
    expect(() => assertDisjointRegistries({ wallet: [], tag: [] }, { cp_x: [], tag: [] })).toThrow(
      'Counterparty icon key "tag" overlaps with category icon registry. Counterparty keys must use the cp_* prefix and avoid existing category names.',
    );
  });
});

describe('colour pairs', () => {
  it('are the twelve ids in order, each equal to its tint and ink tokens', () => {
    expect(Object.keys(COLOR_PAIRS)).toEqual([...COLOR_IDS]);
    const tokens = new Map(THEMED_TOKENS.map(([n, l, d]) => [n, [l, d]]));
    for (const id of COLOR_IDS) {
      const p = COLOR_PAIRS[id];
      expect([p.tint, p.tintDark]).toEqual(tokens.get(`--cat-${id}-tint`));
      expect([p.ink, p.inkDark]).toEqual(tokens.get(`--cat-${id}-ink`));
      expect(p.nameKey).toBe(`color.${id}`);
    }
  });
});

describe('style resolvers', () => {
  const income = { kind: 'income', icon: null, color: null };
  it.each([
    ['child plum under an income parent', { kind: 'expense', color: 'plum' }, income, 'olive'],
    [
      'child plum under a transfer parent',
      { kind: 'expense', color: 'plum' },
      { kind: 'transfer' },
      'neutral',
    ],
    ['system category with wine', { kind: 'system', color: 'wine' }, null, 'neutral'],
    ['expense with an unknown colour', { kind: 'expense', color: 'crimson' }, null, 'terracotta'],
    ['income without a colour', { kind: 'income' }, null, 'olive'],
    ['expense with its own colour', { kind: 'expense', color: 'sky' }, null, 'sky'],
    ['parent with its own colour', { kind: 'income' }, { kind: 'expense', color: 'amber' }, 'amber'],
  ])('%s shows %s', (_, cat, parent, color) => {
    expect(resolveCategoryColorId(cat, parent)).toBe(color);
    expect(resolveCategoryStyle(cat, parent).pair).toBe(COLOR_PAIRS[color as 'olive']);
  });

  it('never borrows the parent icon and falls back to tag', () => {
    expect(resolveCategoryStyle({ kind: 'expense' }, { kind: 'expense', icon: 'car' }).iconKey).toBe('tag');
    expect(resolveCategoryStyle({ kind: 'expense', icon: 'cp_car' }, null).iconKey).toBe('tag');
    expect(resolveCategoryStyle({ kind: 'expense', icon: 'car' }, null).iconKey).toBe('car');
  });

  it.each([
    [{ icon: 'wallet', color: 'sky' }, null, 'cp_person', 'sky'],
    [{ icon: 'cp_car', color: 'bogus' }, null, 'cp_car', 'neutral'],
    [{ icon: 'cp_car', color: 'sky' }, { color: 'wine' }, 'cp_car', 'wine'],
    [{ icon: 'cp_car', color: 'sky' }, { color: null }, 'cp_car', 'neutral'],
  ])('counterparty %o under %o shows %s in %s', (cp, parent, icon, color) => {
    const s = resolveCounterpartyStyle(cp, parent);
    expect([s.iconKey, s.colorId]).toEqual([icon, color]);
  });

  it('accounts take their own colour, else the kind default, and always the kind icon', () => {
    expect(resolveAccountColorId({ kind: 'credit', color: null })).toBe('wine');
    expect(defaultAccountIconKey('credit')).toBe('card');
    expect(resolveAccountColorId({ kind: 'cash', color: 'plum' })).toBe('plum');
    expect(resolveAccountColorId({ kind: 'card', color: 'nope' })).toBe('denim');
    expect(ACCOUNT_KINDS.map((k) => ACCOUNT_KIND_COLORS[k])).toEqual([
      'amber',
      'denim',
      'sky',
      'moss',
      'plum',
      'wine',
      'olive',
    ]);
    expect([...ACCOUNT_KIND_GROUP_ORDER].sort()).toEqual([...ACCOUNT_KINDS].sort());
  });
});
