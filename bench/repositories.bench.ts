// Seeds a book with 100,000 operations over five years and measures, through the headless host,
// the figures the screens depend on. Prints medians; asserts nothing about time.
import { newId } from '@data/ids';
import { createAccount } from '@repositories/accounts';
import { BULK_SLICE_SIZE, insertInSlices, nextSyncSeq } from '@repositories/change-journal';
import { insertStamps } from '@repositories/row-writes';
import type { AccountRow } from '@repositories/rows';
import { createBookWithCategories, seedCurrencies } from '@repositories/seed/index';
import { type Db, type Fields, selectRows } from '@repositories/statements';
import { contexts, counting, freshDb } from '@repositories/testing';
import { createTransaction, updateTransaction } from '@repositories/transaction-writes';
import {
  categoryTotals,
  countTransactions,
  dayTotals,
  listTransactions,
  monthlyTotals,
} from '@repositories/transactions';
import { type SQL, sql } from 'drizzle-orm';
import { it } from 'vitest';
import { sized } from './smoke';

const OPERATIONS = sized(100_000, 2_000);
const YEARS = 5;
const RUNS = sized(30, 2);
const WORDS = [
  'продукты',
  'кофе',
  'такси',
  'обед',
  'бензин',
  'подписка',
  'подарок',
  'ремонт',
  'кино',
  'книги',
];
const RARE = 'аптека'; // about one operation in a hundred

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? (s[m] as number) : ((s[m - 1] as number) + (s[m] as number)) / 2;
};

async function time(runs: number, fn: (i: number) => Promise<unknown>): Promise<number> {
  await fn(-1); // warm up
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await fn(i);
    out.push(performance.now() - t0);
  }
  return median(out);
}

/** EXPLAIN QUERY PLAN of the last statement a call sends. */
async function planOf(db: Db, call: (db: Db) => Promise<unknown>): Promise<string> {
  const seen: { last: SQL | null } = { last: null };
  const spy: Db = {
    all: (q) => {
      seen.last = q;
      return db.all(q);
    },
    run: (q) => {
      seen.last = q;
      return db.run(q);
    },
  };
  await call(spy);
  if (!seen.last) return '(no statement)';
  const rows = await selectRows<{ detail: string }>(db, sql`EXPLAIN QUERY PLAN ${seen.last}`, [
    'id',
    'parent',
    'notused',
    'detail',
  ]);
  return rows.map((r) => `    ${r.detail}`).join('\n');
}

it('repositories benchmark', async () => {
  const db = await freshDb();
  const { ctx } = contexts();
  await seedCurrencies(db, ctx);
  const { book, categories } = await createBookWithCategories(
    db,
    ctx,
    { name: 'Бенчмарк', kind: 'personal', defaultCurrency: 'RUB', icon: null, color: null },
    'ru',
  );
  const accounts: AccountRow[] = [];
  for (const name of ['Карта', 'Наличные', 'Вклад']) {
    accounts.push(await createAccount(db, { bookId: book.id, name, kind: 'card', currency: 'RUB' }, ctx()));
  }
  const expenseCats = categories.filter((c) => c.kind === 'expense');
  const incomeCats = categories.filter((c) => c.kind === 'income');
  const counterparties: Fields[] = Array.from({ length: 200 }, (_, i) => ({
    id: newId(),
    book_id: book.id,
    name: `Контрагент ${i}`,
    kind: 'other',
    ...insertStamps(ctx()),
  }));
  await insertInSlices(db, 'counterparty', counterparties);

  const now = Date.now();
  const span = YEARS * 365 * 86_400_000;
  let seed = 42;
  const rand = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return seed / 2 ** 31;
  };
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)] as T;
  const stamps = insertStamps(ctx());
  const t0 = performance.now();
  const rows: Fields[] = [];
  for (let i = 0; i < OPERATIONS; i++) {
    const income = rand() < 0.1;
    const cat = income ? pick(incomeCats) : pick(expenseCats);
    const word = rand() < 0.01 ? RARE : pick(WORDS);
    const amount = 100 + Math.floor(rand() * 500_000);
    rows.push({
      id: newId(),
      book_id: book.id,
      account_id: pick(accounts).id,
      category_id: cat.id,
      counterparty_id: rand() < 0.5 ? String(pick(counterparties).id) : null,
      kind: income ? 'income' : 'expense',
      amount_minor: income ? amount : -amount,
      currency: 'RUB',
      occurred_at: now - Math.floor(rand() * span),
      description: `${word} №${i}`,
      transfer_link_id: null,
      recurring_source_id: null,
      import_batch_id: null,
      is_pending: 0,
      ...stamps,
      status: 'completed',
    });
  }
  await insertInSlices(db, 'transaction', rows);
  const base = await nextSyncSeq(db, book.id);
  await insertInSlices(
    db,
    'sync_event',
    rows.map((r, i) => ({
      id: newId(),
      book_id: book.id,
      seq: base + i,
      table_name: 'transaction',
      row_id: String(r.id),
      op: 'insert',
      payload: '{}',
      hlc: stamps.hlc,
      device_id: stamps.device_id,
      actor_member_id: null,
      created_at: stamps.created_at,
    })),
  );
  const seedMs = performance.now() - t0;

  const category = expenseCats[1] ?? expenseCats[0];
  if (!category) throw new Error('no category');
  const page = (d: Db) => listTransactions(d, { bookId: book.id, categoryId: category.id, limit: 50 });
  const search = (d: Db) => listTransactions(d, { bookId: book.id, search: RARE, limit: 50 });
  const totals = (d: Db) => monthlyTotals(d, book.id, 12);
  const ids = rows.slice(0, RUNS + 1).map((r) => String(r.id));
  // The list's shown page: its rows, and the whole days they fall on, read apart.
  const shown = await listTransactions(db, { bookId: book.id, limit: 20 });
  const midnight = (ms: number) => {
    const d = new Date(ms);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  };
  const shownDays = [...new Set(shown.map((r) => midnight(r.occurred_at)))].map(
    (d) => [d, midnight(d + 36 * 3_600_000)] as const,
  );
  const shownPage = (d: Db) => listTransactions(d, { bookId: book.id, limit: 20 });
  const wholeDays = (d: Db) => dayTotals(d, { bookId: book.id }, shownDays);
  const month = [new Date(now).setDate(1), now + 1] as const;

  const figures = {
    page: await time(RUNS, () => page(db)),
    search: await time(RUNS, () => search(db)),
    searchNone: await time(RUNS, () => listTransactions(db, { bookId: book.id, search: 'нигде', limit: 50 })),
    searchCount: await time(RUNS, () => countTransactions(db, { bookId: book.id, search: RARE })),
    totals: await time(RUNS, () => totals(db)),
    shownPage: await time(RUNS, () => shownPage(db)),
    wholeDays: await time(RUNS, () => wholeDays(db)),
    categoriesMonth: await time(RUNS, () => categoryTotals(db, book.id, month[0], month[1], 'RUB')),
    change: await time(RUNS, (i) =>
      updateTransaction(
        db,
        ids[i + 1] as string,
        { description: `правка ${i}`, amountMinor: -1000 - i },
        ctx(),
      ),
    ),
    create: await time(RUNS, (i) =>
      createTransaction(
        db,
        {
          bookId: book.id,
          accountId: accounts[0]!.id,
          kind: 'expense',
          amountMinor: 500 + i,
          currency: 'RUB',
          occurredAt: now,
        },
        ctx(),
      ),
    ),
  };
  // What one change sends to the host: every command, and those that write.
  const counted = counting(db);
  await updateTransaction(counted.db, ids[0] as string, { description: 'счёт' }, ctx());
  const changeCommands = counted.commands.length;
  const changeWrites = counted.commands.filter((c) => !c[0]?.startsWith('SELECT')).length;
  counted.commands.length = 0;
  await createTransaction(
    counted.db,
    {
      bookId: book.id,
      accountId: accounts[0]!.id,
      kind: 'expense',
      amountMinor: 1,
      currency: 'RUB',
      occurredAt: now,
    },
    ctx(),
  );
  const createCommands = counted.commands.length;
  const targets = { page: 30, search: 60, totals: 100, change: 1, create: 1 };
  const lines = [
    `repositories benchmark: ${OPERATIONS} operations over ${YEARS} years, seeded in ${(seedMs / 1000).toFixed(1)} s; medians of ${RUNS} runs`,
    `  first page (50 rows, newest first, one category)  ${figures.page.toFixed(2)} ms  (target < ${targets.page})`,
    `  search for a word (first 50 matches)              ${figures.search.toFixed(2)} ms  (target < ${targets.search})`,
    `  search for a word found nowhere (whole book)       ${figures.searchNone.toFixed(2)} ms`,
    `  count of the word's matches                        ${figures.searchCount.toFixed(2)} ms`,
    `  twelve monthly totals                              ${figures.totals.toFixed(2)} ms  (target < ${targets.totals})`,
    `  the list's shown page (20 rows, newest first)      ${figures.shownPage.toFixed(2)} ms`,
    `  the whole days of that page (${shownDays.length} days' totals)       ${figures.wholeDays.toFixed(2)} ms`,
    `  this month's category figures (every currency)     ${figures.categoriesMonth.toFixed(2)} ms`,
    `  one change (row, event, field clocks)              ${figures.change.toFixed(2)} ms  (target < ${targets.change})`,
    `  one new operation (row, event, 22 field clocks)    ${figures.create.toFixed(2)} ms  (target < ${targets.create})`,
    `  host commands: a change ${changeCommands} (${changeWrites} writing), a new operation ${createCommands}`,
    '  query plans:',
    `  page:\n${await planOf(db, page)}`,
    `  search:\n${await planOf(db, search)}`,
    `  totals:\n${await planOf(db, totals)}`,
    `  whole days:\n${await planOf(db, wholeDays)}`,
    `  (slices of ${BULK_SLICE_SIZE} rows per statement while seeding)`,
  ];
  console.log(lines.join('\n'));
});
