import { createAccount } from '@repositories/accounts';
import { archiveBook, createBook, listActiveBooks } from '@repositories/books';
import { createCategory, getCategory } from '@repositories/categories';
import type { Db } from '@repositories/statements';
import { contexts, countRows, freshDb, rows, sql } from '@repositories/testing';
import { beforeEach, describe, expect, it } from 'vitest';
import { ensureDefaultBook, loadSeed, RU_SEED, seedCurrencies } from './index';

const device = {
  id: '0190a000-0000-7000-8000-0000000000aa',
  name: 'Этот компьютер',
  kind: 'desktop',
  os: 'linux',
};

describe('seed data', () => {
  it.each([
    ['ru', 'Личная книга', 'Карта'],
    ['en', 'Personal book', 'Card'],
    ['de', 'Личная книга', 'Карта'],
  ])('%s gives the trees and names of its language', async (lang, bookName, accountName) => {
    const seed = await loadSeed(lang);
    expect(seed.bookName.personal).toBe(bookName);
    expect(seed.accountName).toBe(accountName);
    for (const [tree, roots, children] of [
      [seed.defaultCategories, 22, 35],
      [seed.defaultBusinessCategories, 19, 38],
    ] as const) {
      expect(tree).toHaveLength(roots);
      expect(tree.flatMap((r) => r.children ?? [])).toHaveLength(children);
      // Same structure, icons and colours in both languages.
      const ru =
        tree === seed.defaultCategories ? RU_SEED.defaultCategories : RU_SEED.defaultBusinessCategories;
      expect(tree.map((r) => [r.kind, r.icon, r.color, r.sortOrder, r.children?.map((c) => c.icon)])).toEqual(
        ru.map((r) => [r.kind, r.icon, r.color, r.sortOrder, r.children?.map((c) => c.icon)]),
      );
    }
  });
});

describe('ensureDefaultBook', () => {
  let db: Db;
  const { ctx } = contexts(device.id);
  beforeEach(async () => {
    db = await freshDb();
  });

  it('makes the first book in English with its tree and card account, and is idempotent', async () => {
    const first = await ensureDefaultBook(db, ctx, device, 'en');
    expect(first.book).toMatchObject({ name: 'Personal book', kind: 'personal', default_currency: 'RUB' });
    expect(first.account).toMatchObject({ name: 'Card', kind: 'card', currency: 'RUB' });
    const roots = first.categories.filter((c) => c.parent_id === null);
    expect(roots).toHaveLength(22);
    expect(first.categories).toHaveLength(57);
    expect(first.categories.map((c) => c.name)).toContain('Transfer between books');
    const food = roots.find((c) => c.name === 'Food');
    const groceries = first.categories.find((c) => c.name === 'Groceries');
    expect(groceries).toMatchObject({ parent_id: food?.id, kind: 'expense', color: null, icon: 'groceries' });
    expect(first.backfilledCategoryStyles).toBe(0);
    expect(await countRows(db, 'currency')).toBe(4);

    const events = await countRows(db, 'sync_event');
    expect(events).toBe(1 + 57 + 1);
    const again = await ensureDefaultBook(db, ctx, device, 'en');
    expect(again.book.id).toBe(first.book.id);
    expect(again.account?.id).toBe(first.account?.id);
    expect(await countRows(db, 'book')).toBe(1);
    expect(await countRows(db, 'sync_event')).toBe(events);
    expect(await countRows(db, 'device')).toBe(1);
  });

  it('makes a new book when the only book is archived, and leaves changed currencies alone', async () => {
    await seedCurrencies(db, ctx);
    await db.run(sql`UPDATE "currency" SET "name" = 'Рубль мой' WHERE "code" = 'RUB'`);
    const old = await createBook(db, { name: 'Старая', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await archiveBook(db, old.id, ctx());
    const result = await ensureDefaultBook(db, ctx, device, 'ru');
    expect(result.book.id).not.toBe(old.id);
    expect(result.book.name).toBe('Личная книга');
    expect(result.account?.name).toBe('Карта');
    expect(result.categories).toHaveLength(57);
    const [rub] = await rows<{ name: string }>(db, sql`SELECT "name" FROM "currency" WHERE "code" = 'RUB'`, [
      'name',
    ]);
    expect(rub?.name).toBe('Рубль мой');
  });

  it('creates no account for an existing book without one, and backfills unknown styles', async () => {
    await seedCurrencies(db, ctx);
    const book = await createBook(db, { name: 'Моя', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const taxi = await createCategory(db, { bookId: book.id, name: 'Такси', kind: 'expense' }, ctx());
    const plain = await createCategory(db, { bookId: book.id, name: 'Без иконки', kind: 'expense' }, ctx());
    await db.run(
      sql`UPDATE "category" SET "icon" = 'no-such-icon', "color" = 'wine' WHERE "id" = ${taxi.id}`,
    );
    const result = await ensureDefaultBook(db, ctx, device, 'ru');
    expect(result.book.id).toBe(book.id);
    expect(result.account).toBeNull();
    expect(await countRows(db, 'account')).toBe(0);
    expect(result.backfilledCategoryStyles).toBe(1);
    expect(await getCategory(db, book.id, taxi.id)).toMatchObject({ icon: 'taxi', color: 'wine' });
    expect(await getCategory(db, book.id, plain.id)).toMatchObject({ icon: null, color: null });
    expect((await listActiveBooks(db)).map((b) => b.id)).toEqual([book.id]);
  });

  it('gives a business book the business tree', async () => {
    await seedCurrencies(db, ctx);
    const { createBookWithCategories } = await import('./index');
    const { categories } = await createBookWithCategories(
      db,
      ctx,
      { name: 'ИП', kind: 'business', defaultCurrency: 'RUB', icon: null, color: null },
      'ru',
    );
    expect(categories.filter((c) => c.parent_id === null)).toHaveLength(19);
    expect(categories).toHaveLength(57);
    expect(categories[0]?.name).toBe('Закупка и себестоимость');
    await createAccount(
      db,
      { bookId: categories[0]?.book_id ?? '', name: 'Р/с', kind: 'bank', currency: 'RUB' },
      ctx(),
    );
  });
});
