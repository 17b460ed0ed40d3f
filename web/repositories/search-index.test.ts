// The trigram index must answer exactly what the substring scan answers: on a random book, after
// edits and deletes, for random needles and needles that mean something to FTS5, LIKE or GLOB.
import { normalizeSearchText } from '@base/search-text';
import { newId } from '@data/ids';
import { testScript } from '@host/testing';
import { sql } from 'drizzle-orm';
import { beforeAll, describe, expect, it } from 'vitest';
import { insertInSlices } from './change-journal';
import { insertStamps } from './row-writes';
import { type Db, type Fields, selectRows } from './statements';
import { bookWithAccounts, contexts, freshDb } from './testing';
import { countTransactions, listTransactions, TRIGRAM_NEEDLE, trigramQuery } from './transactions';

const FRAGMENTS = [
  'Кофе',
  'КОФЕ',
  'кофейня',
  'Ёлка',
  'ёлка',
  'Їжак',
  'їжак',
  'Қазақ',
  'Café',
  'CAFE',
  'e\u0301',
  '50%',
  '_x_',
  '%_',
  '"',
  "'",
  '\\',
  '*',
  '[a]',
  '🙂',
  '👨‍👩‍👧',
  ' ',
  '  ',
  'a',
  'Б',
  'NEAR',
  'AND',
  'OR',
  '-',
  '^',
  ':',
  '№12',
];
const HOSTILE = [
  '"',
  '""',
  '" OR "',
  'a" OR "b',
  '*',
  'NEAR(',
  '%',
  '%%%',
  '_',
  '___',
  "'",
  "''",
  '\\',
  '[a]',
  'кофе*',
  '^ко',
  'AND',
  'x:y',
];

let seed = 7;
const rand = () => {
  seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
  return seed / 2 ** 31;
};
const pick = <T>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)] as T;
const phrase = () =>
  Array.from({ length: 1 + Math.floor(rand() * 5) }, () => pick(FRAGMENTS)).join(rand() < 0.5 ? ' ' : '');

let db: Db;
let bookId: string;
const names = new Map<string, string>(); // category and counterparty ids to their names

beforeAll(async () => {
  db = await freshDb();
  const { ctx } = contexts();
  const fx = await bookWithAccounts(db, ctx);
  bookId = fx.book.id;
  const stamps = () => insertStamps(ctx());
  const categories: Fields[] = Array.from({ length: 6 }, () => ({
    id: newId(),
    book_id: bookId,
    name: phrase(),
    kind: 'expense',
    ...stamps(),
  }));
  const counterparties: Fields[] = Array.from({ length: 6 }, () => ({
    id: newId(),
    book_id: bookId,
    name: phrase(),
    kind: 'other',
    ...stamps(),
  }));
  for (const r of [...categories, ...counterparties]) names.set(String(r.id), String(r.name));
  await insertInSlices(db, 'category', categories);
  await insertInSlices(db, 'counterparty', counterparties);
  const operations: Fields[] = Array.from({ length: 700 }, (_, i) => ({
    id: newId(),
    book_id: bookId,
    account_id: fx.card.id,
    category_id: rand() < 0.3 ? String(pick(categories).id) : null,
    counterparty_id: rand() < 0.3 ? String(pick(counterparties).id) : null,
    kind: 'expense',
    amount_minor: -(i + 1),
    currency: 'RUB',
    occurred_at: 1_700_000_000_000 + i * 60_000,
    description: rand() < 0.1 ? null : phrase(),
    ...stamps(),
  }));
  await insertInSlices(db, 'transaction', operations);
  // Edits, soft and hard deletes: the index must follow each of them.
  for (const op of operations.slice(0, 60)) {
    const text = rand() < 0.2 ? null : phrase();
    await db.run(sql`UPDATE "transaction" SET "description" = ${text} WHERE "id" = ${op.id}`);
  }
  await db.run(
    sql`UPDATE "transaction" SET "deleted_at" = 1 WHERE "id" IN (${operations[61]?.id}, ${operations[62]?.id})`,
  );
  for (const op of operations.slice(100, 140))
    await db.run(sql`DELETE FROM "transaction" WHERE "id" = ${op.id}`);
});

/** Live operations as the page would filter them: description, category or counterparty contains. */
async function expected(needle: string): Promise<string[]> {
  const live = await selectRows<{
    id: string;
    description: string | null;
    c: string | null;
    p: string | null;
  }>(
    db,
    sql`SELECT "id", "description", "category_id", "counterparty_id" FROM "transaction" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['id', 'description', 'c', 'p'],
  );
  const has = (text: string | null | undefined) => !!text && normalizeSearchText(text).includes(needle);
  return live
    .filter((r) => has(r.description) || has(r.c && names.get(r.c)) || has(r.p && names.get(r.p)))
    .map((r) => r.id)
    .sort();
}

const ids = async (query: ReturnType<typeof sql>) =>
  (await selectRows<{ id: string }>(db, query, ['id'])).map((r) => r.id).sort();

describe('search through the trigram index', () => {
  it('finds exactly what the scan finds, needle for needle', async () => {
    const stored = await selectRows<{ d: string }>(
      db,
      sql`SELECT "description" FROM "transaction" WHERE "description" IS NOT NULL`,
      ['d'],
    );
    const needles = new Set<string>(HOSTILE);
    for (let k = 0; k < 150; k++) {
      const points = [...pick(stored).d];
      const from = Math.floor(rand() * points.length);
      const piece = points.slice(from, from + 1 + Math.floor(rand() * 7)).join('');
      needles.add(rand() < 0.3 ? piece.toUpperCase() : piece);
    }
    for (let k = 0; k < 40; k++) needles.add(pick(FRAGMENTS) + pick(FRAGMENTS));
    let indexed = 0;
    let found = 0;
    let candidateRows = 0;
    for (const q of needles) {
      const needle = normalizeSearchText(q);
      if (needle === '') continue;
      if ([...needle].length >= TRIGRAM_NEEDLE) indexed++;
      const want = await expected(needle);
      found += want.length;
      const listed = (await listTransactions(db, { bookId, search: q, limit: 'unbounded' })).map((r) => r.id);
      expect([...listed].sort(), JSON.stringify(q)).toEqual(want);
      expect(await countTransactions(db, { bookId, search: q }), JSON.stringify(q)).toBe(want.length);
      if ([...needle].length >= TRIGRAM_NEEDLE) {
        // The index alone holds every row the scan of the descriptions finds, deleted rows included.
        const candidates = new Set(
          await ids(
            sql`SELECT t."id" FROM "transaction_search" s JOIN "transaction" t ON t.rowid = s.rowid WHERE "transaction_search" MATCH ${trigramQuery(needle)}`,
          ),
        );
        const scanned = await ids(
          sql`SELECT "id" FROM "transaction" WHERE instr("description_norm", ${needle}) > 0`,
        );
        expect(
          scanned.filter((id) => !candidates.has(id)),
          JSON.stringify(q),
        ).toEqual([]);
        candidateRows += candidates.size;
      }
    }
    // The needles did reach the index and did find rows.
    expect(indexed).toBeGreaterThan(100);
    expect(found).toBeGreaterThan(1000);
    // And it narrowed: on average well under half of the book's 660 rows per needle.
    expect(candidateRows / indexed).toBeLessThan(330);
    // A control insert, which the page may not send: the test's own lane runs it.
    await testScript(`INSERT INTO "transaction_search" ("transaction_search") VALUES ('integrity-check')`);
  });
});
