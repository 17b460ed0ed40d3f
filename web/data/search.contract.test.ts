// The database's search columns must equal normalizeSearchText, character for character.

import { normalizeSearchText } from '@base/search-text';
import table from '@base/search-text.cases.json';
import { eq, sql } from 'drizzle-orm';
import { beforeAll, describe, expect, it } from 'vitest';
import type { QueryDb } from './adapter';
import { category, counterparty, transaction } from './schema';
import { freshDatabase } from './testing';
import { insertBookWithAccount, stamp } from './testing-fixtures';

const TEXTS = [
  'Кофе в СТАРБАКС Coffee SHOP',
  'ЁЛКА ёлка Ёж',
  'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ',
  'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
  'Її Єє Ґ É Ä Ö ß Ω İ Ǆ',
  '50% _скидка_ \\ "кавычки"',
  '',
];

let db: QueryDb;
beforeAll(async () => {
  ({ db } = await freshDatabase());
  await insertBookWithAccount(db);
});

describe('search columns of the database', () => {
  it("fold through the host's normalize_search_text as the shared cases say", async () => {
    for (const { text, folded } of table.cases) {
      // Compared in SQL, so what the answer does with a NUL character does not enter into it.
      const rows = await db.all<unknown>(sql`SELECT normalize_search_text(${text}) IS ${folded}`);
      expect(Object.values(rows[0] as object)[0], JSON.stringify(text)).toBe(1);
    }
  });

  it('equal normalizeSearchText for descriptions, a NULL description staying NULL', async () => {
    const descriptions: (string | null)[] = [...TEXTS, null];
    for (const [i, description] of descriptions.entries()) {
      await db.insert(transaction).values({
        id: `tx-${i}`,
        book_id: 'book-1',
        account_id: 'account-1',
        kind: 'expense',
        amount_minor: -100,
        currency: 'RUB',
        occurred_at: 1_700_000_000_000,
        description,
        ...stamp(),
      });
    }
    const rows = await db
      .select({
        id: transaction.id,
        description: transaction.description,
        norm: transaction.description_norm,
      })
      .from(transaction)
      .orderBy(transaction.id);
    expect(rows).toHaveLength(descriptions.length);
    for (const row of rows) {
      expect(row.norm).toBe(row.description === null ? null : normalizeSearchText(row.description));
    }
    // An update of another column leaves the search form alone; an update of the text renews it.
    await db.update(transaction).set({ amount_minor: -5 }).where(eq(transaction.id, 'tx-0'));
    await db.update(transaction).set({ description: 'НОВОЕ Имя' }).where(eq(transaction.id, 'tx-1'));
    const changed = await db
      .select({ id: transaction.id, norm: transaction.description_norm })
      .from(transaction)
      .where(eq(transaction.kind, 'expense'))
      .orderBy(transaction.id)
      .limit(2);
    expect(changed.map((r) => r.norm)).toEqual([normalizeSearchText(TEXTS[0] as string), 'новое имя']);
  });

  it('equal normalizeSearchText for category and counterparty names, per book', async () => {
    for (const [i, name] of TEXTS.entries()) {
      await db
        .insert(category)
        .values({ id: `cat-${i}`, book_id: 'book-1', name, kind: 'expense', ...stamp() });
      await db
        .insert(counterparty)
        .values({ id: `cp-${i}`, book_id: 'book-1', name: `${name} ${i}`, ...stamp() });
    }
    const cats = await db.select({ name: category.name, norm: category.name_norm }).from(category);
    const cps = await db.select({ name: counterparty.name, norm: counterparty.name_norm }).from(counterparty);
    expect(cats).toHaveLength(TEXTS.length);
    expect(cps).toHaveLength(TEXTS.length);
    for (const row of [...cats, ...cps]) expect(row.norm).toBe(normalizeSearchText(row.name));

    await db.update(category).set({ name: 'ПЕРЕИМЕНОВАНО' }).where(eq(category.id, 'cat-0'));
    const renamed = await db
      .select({ norm: category.name_norm })
      .from(category)
      .where(eq(category.id, 'cat-0'))
      .get();
    expect(renamed?.norm).toBe('переименовано');
  });
});
