import { ruCore } from '@ui/i18n/dict/ru/core';
import { describe, expect, it } from 'vitest';
import { buildCommandGroups, createCommandSearch } from './commands';

const t = (key: string, v?: Record<string, unknown>) =>
  (ruCore[key] ?? key).replace(/\{\{(\w+)\}\}/g, (_, n: string) => String(v?.[n] ?? ''));

function groups(bookKind: 'personal' | 'business', books = [{ id: 'a', name: 'Дом' }]) {
  const ran: string[] = [];
  const g = buildCommandGroups({
    t,
    bookKind,
    books,
    currentBookId: 'a',
    navigate: (tab) => ran.push(`nav:${tab}`),
    openCreate: (k) => ran.push(`create:${k}`),
    switchBook: (id) => ran.push(`book:${id}`),
  });
  return { g, ran, all: g.flatMap((x) => x.commands) };
}

describe('command palette', () => {
  it('offers cashback to personal books and planned payments to business books', () => {
    const labels = (k: 'personal' | 'business') => groups(k).all.map((c) => c.label);
    expect(labels('personal')).toContain('Новый кэшбек');
    expect(labels('personal')).not.toContain('Новый плановый платёж');
    expect(labels('business')).toContain('Новый плановый платёж');
    expect(labels('business')).not.toContain('Новый кэшбек');
  });

  it('lists other books only, and no books group with one book', () => {
    expect(groups('personal').g.map((x) => x.id)).toEqual(['navigation', 'create']);
    const two = groups('personal', [
      { id: 'a', name: 'Дом' },
      { id: 'b', name: 'Дача' },
    ]);
    expect(two.g.at(-1)?.commands.map((c) => c.label)).toEqual(['Книга: Дача']);
  });

  it.each([
    ['выписка', 'Импорт операций'],
    ['аналитика', 'Аналитика'],
    ['Аналитиуа', 'Аналитика'],
    ['счита', 'Счета'],
    ['xlsx', 'Экспорт операций'],
  ])('the query %s finds %s first', (query, label) => {
    const { all } = groups('personal');
    expect(createCommandSearch(all)(query)[0]?.label).toBe(label);
  });

  it('an empty query lists everything; nonsense lists nothing', () => {
    const { all } = groups('personal');
    const search = createCommandSearch(all);
    expect(search('  ')).toHaveLength(all.length);
    expect(search('zzqqxx')).toEqual([]);
  });

  it('runs navigation and creation through the given handlers', () => {
    const { all, ran } = groups('business');
    for (const id of ['nav:taxes', 'create:new-planned-payment']) all.find((c) => c.id === id)?.run();
    expect(ran).toEqual(['nav:taxes', 'create:new-planned-payment']);
  });
});
