import { afterEach, describe, expect, it, vi } from 'vitest';
import { findNamespace } from './namespaces';
import { ensureLocaleLoaded, i18n, isNamespaceLoaded, loadNamespace, t, translatorFor } from './runtime';

describe('lookup', () => {
  const ru = translatorFor('ru');

  it.each([
    [1, '1 лимит'],
    [2, '2 лимита'],
    [5, '5 лимитов'],
    [11, '11 лимитов'],
    [21, '21 лимит'],
    [22, '22 лимита'],
    [0, '0 лимитов'],
    [1.5, '1.5 лимитов'],
    [9999, '9999 лимитов'],
    [12_004, '12\u00a0004 лимита'],
  ])('Russian plural of %s is %s', (count, text) => {
    expect(ru('menu.unit.budgets', { count })).toBe(text);
  });

  it('English plurals use one for exactly 1 and other for the rest', async () => {
    await ensureLocaleLoaded('en');
    const en = translatorFor('en');
    expect([0, 1, 2, 5].map((count) => en('menu.unit.budgets', { count }))).toEqual([
      '0 limits',
      '1 limit',
      '2 limits',
      '5 limits',
    ]);
  });

  it('English falls back to Russian, and a key found nowhere shows itself', async () => {
    await ensureLocaleLoaded('en');
    i18n.addResource('ru', 'translation', 'probe.onlyRussian', 'Только по-русски');
    const en = translatorFor('en');
    expect(en('probe.onlyRussian')).toBe('Только по-русски');
    expect(en('probe.nowhere')).toBe('probe.nowhere');
    expect(en('probe.nowhere', { count: 3 })).toBe('probe.nowhere');
    expect(en('brand.name')).toBe('quorva');
  });

  it('fills placeholders: present values, undefined ones as empty, absent ones left as they are', () => {
    expect(t('error.fallback', { action: 'синхронизировать' })).toBe(
      'Не удалось синхронизировать. Попробуйте ещё раз.',
    );
    expect(t('error.fallback', { action: undefined })).toBe('Не удалось . Попробуйте ещё раз.');
    expect(t('error.fallback')).toBe('Не удалось {{action}}. Попробуйте ещё раз.');
    expect(t('commands.book.open', { name: '<b>Дом & Co</b>' })).toBe('Книга: <b>Дом & Co</b>');
  });

  it('never splits keys on dots or colons', () => {
    i18n.addResource('ru', 'translation', 'probe.a:b.c', 'плоский');
    expect(t('probe.a:b.c')).toBe('плоский');
  });
});

describe('loading', () => {
  const entry = findNamespace('analytics')!;
  const realRu = entry.loaders.ru;
  afterEach(() => {
    entry.loaders.ru = realRu;
  });

  it('refuses an unknown locale or area', async () => {
    await expect(ensureLocaleLoaded('de')).rejects.toThrow(
      'Unknown locale: de. Register it in LOCALES_REGISTRY.',
    );
    expect(() => loadNamespace('ru', 'nope')).toThrow(
      'Unknown i18n namespace: nope. Register it in NAMESPACES_REGISTRY.',
    );
  });

  it('shares one load between concurrent callers and retries after a failure', async () => {
    let calls = 0;
    entry.loaders.ru = vi.fn(async () => {
      calls += 1;
      if (calls === 1) throw new Error('chunk failed');
      return { 'analytics.screen.title': 'Аналитика', 'analytics.screen.subtitle': null };
    });
    const a = loadNamespace('ru', 'analytics');
    const b = loadNamespace('ru', 'analytics');
    expect(b).toBe(a);
    await expect(a).rejects.toThrow('chunk failed');
    expect(isNamespaceLoaded('ru', 'analytics')).toBe(false);

    await loadNamespace('ru', 'analytics');
    expect(calls).toBe(2);
    expect(isNamespaceLoaded('ru', 'analytics')).toBe(true);
    expect(t('analytics.screen.title')).toBe('Аналитика');
    // A text not written yet stays out of the merge: the key shows.
    expect(t('analytics.screen.subtitle')).toBe('analytics.screen.subtitle');
    await loadNamespace('ru', 'analytics');
    expect(calls).toBe(2);
  });

  it('a locale without a loader for the area counts as loaded at once', async () => {
    const budgets = findNamespace('budgets')!;
    const real = budgets.loaders.en;
    delete budgets.loaders.en;
    try {
      await loadNamespace('en', 'budgets');
      expect(isNamespaceLoaded('en', 'budgets')).toBe(true);
    } finally {
      budgets.loaders.en = real;
    }
  });

  it('merges the real area chunk', async () => {
    await loadNamespace('ru', 'counterparty');
    expect(t('counterparty.icon-group.gifts-events')).toBe('Подарки и события');
  });
});
