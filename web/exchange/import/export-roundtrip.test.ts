// Our own export read back: any book's CSV, XLSX and JSON, imported into an empty book through the
// wizard's reader and the generic apply, gives the same balances per account and currency and the
// same transfers, between currencies too.
import { createAccount, listAccounts } from '@repositories/accounts';
import { createCategory, listCategories } from '@repositories/categories';
import { createCounterparty, listCounterparties } from '@repositories/counterparties';
import type { Db } from '@repositories/statements';
import { bookWithAccounts, contexts, freshDb, rows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { createTransfer } from '@repositories/transfers';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  buildOperationsCsv,
  buildOperationsJson,
  operationsXlsxBytes,
  readExportTransactions,
  toOperationExportRows,
} from '../export/operations';
import { handleImportRows, type ImportApplyContext } from './apply';
import { guessColumnTargets } from './mapping';
import { ReadSession, type ReadSummary } from './read-session';
import type { ImportPreviewRow, PickedImportFile } from './types';

const { ctx } = contexts();

// Accounts of the source book; "Вклад" and "Евро" are not in the empty book and are made by the
// import, each in its own currency.
const ACCOUNTS = [
  { name: 'Карта', currency: 'RUB' },
  { name: 'Нал', currency: 'RUB' },
  { name: 'Вклад', currency: 'RUB' },
  { name: 'USD', currency: 'USD' },
  { name: 'Евро', currency: 'EUR' },
] as const;
const ANY = ACCOUNTS.map((_, i) => i);

type Op =
  | { kind: 'income' | 'expense'; account: number; amount: number; minute: number; category: boolean }
  | { kind: 'transfer'; from: number; to: number; amount: number; arrived: number; minute: number };

const amount = fc.integer({ min: 1, max: 10_000_000 });
// Whole minutes within a year: the CSV and the spreadsheet write the time to the minute.
const minute = fc.integer({ min: 0, max: 365 * 24 * 60 });
const op: fc.Arbitrary<Op> = fc.oneof(
  fc.record({
    kind: fc.constantFrom('income' as const, 'expense' as const),
    account: fc.integer({ min: 0, max: ACCOUNTS.length - 1 }),
    amount,
    minute,
    category: fc.boolean(),
  }),
  fc
    .record({ from: fc.constantFrom(...ANY), to: fc.constantFrom(...ANY), amount, arrived: amount, minute })
    .filter((t) => t.from !== t.to)
    .map((t) => ({ kind: 'transfer' as const, ...t })),
);

const START = new Date(2026, 0, 1, 0, 0).getTime();

function app(db: Db, bookId: string, accounts: ImportApplyContext['accounts']): ImportApplyContext {
  return {
    db,
    ctx,
    bookId,
    accounts,
    categories: [],
    counterparties: [],
    autobackup: { onImport: false, onImportRollback: false },
    takeSnapshot: async () => {},
    reloadBackups: async () => {},
    setProgress: () => {},
    reloadBook: async () => {},
    signalDataChange: () => {},
    closeWizard: () => {},
    banner: () => {},
    humanize: (e) => String(e),
    log: () => {},
    sleep: async () => {},
  };
}

/**
 * Balances per account and currency, the sums per category path, and the transfers as source,
 * target, amount and minute.
 */
async function figures(db: Db, bookId: string) {
  return {
    balances: await rows<{ account: string; currency: string; sum: number }>(
      db,
      sql`SELECT a."name", t."currency", sum(t."amount_minor") FROM "transaction" t
          JOIN "account" a ON a."id" = t."account_id"
          WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL
          GROUP BY a."name", t."currency" ORDER BY a."name", t."currency"`,
      ['account', 'currency', 'sum'],
    ),
    categories: await rows<{ path: string; sum: number }>(
      db,
      sql`SELECT coalesce(p."name" || ' / ', '') || c."name", sum(t."amount_minor") FROM "transaction" t
          JOIN "category" c ON c."id" = t."category_id" LEFT JOIN "category" p ON p."id" = c."parent_id"
          WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND c."kind" <> 'transfer'
          GROUP BY 1 ORDER BY 1`,
      ['path', 'sum'],
    ),
    counterparties: (
      await rows<{ path: string }>(
        db,
        sql`SELECT coalesce(p."name" || ' / ', '') || c."name" AS "n" FROM "counterparty" c
            LEFT JOIN "counterparty" p ON p."id" = c."parent_id"
            WHERE c."book_id" = ${bookId} AND c."deleted_at" IS NULL ORDER BY 1`,
        ['path'],
      )
    ).map((r) => r.path),
    transfers: await rows<{ from: string; to: string; amount: number; arrived: number; at: number }>(
      db,
      sql`SELECT sa."name" AS "f", ta."name" AS "t", -s."amount_minor" AS "a", t."amount_minor" AS "b",
            s."occurred_at" / 60000 AS "m"
          FROM "transaction" s JOIN "transaction" t ON t."transfer_link_id" = s."transfer_link_id" AND t."id" <> s."id"
          JOIN "account" sa ON sa."id" = s."account_id" JOIN "account" ta ON ta."id" = t."account_id"
          WHERE s."book_id" = ${bookId} AND s."deleted_at" IS NULL AND s."amount_minor" < 0
          ORDER BY 5, 1, 2, 3, 4`,
      ['from', 'to', 'amount', 'arrived', 'at'],
    ),
  };
}

async function importInto(file: PickedImportFile) {
  const db = await freshDb();
  const fx = await bookWithAccounts(db, ctx, 'Пустая книга');
  const session = new ReadSession();
  const read = (await session.open({ kind: 'table', file })) as Extract<ReadSummary, { kind: 'table' }>;
  const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
  // The book's accounts and currencies as the wizard hands them to the preview's checks.
  const held = {
    currency: 'RUB',
    defaultAccount: 'RUB',
    accounts: (await listAccounts(db, fx.book.id)).map((a): [string, string] => [
      a.name.toLocaleLowerCase('ru'),
      a.currency,
    ]),
    known: ['RUB', 'USD', 'EUR'],
  };
  const preview = session.preview(mapping, false, undefined, held);
  // Every row of our own export is promised, and the figures below show each was written.
  expect(preview.bad).toBe(0);
  const previewRows = [
    ...session.pages({
      kind: 'preview',
      mapping,
      noDefault: false,
      order: preview.order,
      held,
      decimalMark: preview.decimalMark,
    }),
  ].flat() as ImportPreviewRow[];
  await handleImportRows(app(db, fx.book.id, await listAccounts(db, fx.book.id)), {
    fileName: file.name,
    source: file.kind,
    accountId: fx.card.id,
    currency: 'RUB',
    mapping,
    previewRows,
  });
  return figures(db, fx.book.id);
}

describe('our own export read back into an empty book', () => {
  it('gives the same balances per account and currency and the same transfers, from CSV, XLSX and JSON', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(op, { minLength: 1, maxLength: 12 }), async (ops) => {
        const db = await freshDb();
        const fx = await bookWithAccounts(db, ctx);
        const deposit = await createAccount(
          db,
          { bookId: fx.book.id, name: 'Вклад', kind: 'bank', currency: 'RUB' },
          ctx(),
        );
        const euro = await createAccount(
          db,
          { bookId: fx.book.id, name: 'Евро', kind: 'bank', currency: 'EUR' },
          ctx(),
        );
        const ids = [fx.card.id, fx.cash.id, deposit.id, fx.usd.id, euro.id];
        // A category of each kind, the expense one under a parent: its path goes out and back.
        const salary = await createCategory(
          db,
          { bookId: fx.book.id, name: 'Зарплата', kind: 'income' },
          ctx(),
        );
        const food = await createCategory(db, { bookId: fx.book.id, name: 'Еда', kind: 'expense' }, ctx());
        const cafe = await createCategory(
          db,
          { bookId: fx.book.id, name: 'Кафе', kind: 'expense', parentId: food.id },
          ctx(),
        );
        for (const o of ops) {
          const at = START + o.minute * 60_000;
          if (o.kind === 'transfer') {
            await createTransfer(
              db,
              {
                bookId: fx.book.id,
                sourceAccountId: ids[o.from] as string,
                targetAccountId: ids[o.to] as string,
                amountSourceMinor: o.amount,
                // Between currencies the amount that arrived is its own.
                ...(ACCOUNTS[o.from]?.currency === ACCOUNTS[o.to]?.currency
                  ? {}
                  : { amountTargetMinor: o.arrived }),
                occurredAt: at,
              },
              ctx(),
            );
          } else {
            const account = ACCOUNTS[o.account] as (typeof ACCOUNTS)[number];
            await createTransaction(
              db,
              {
                bookId: fx.book.id,
                accountId: ids[o.account] as string,
                kind: o.kind,
                amountMinor: o.amount,
                currency: account.currency,
                occurredAt: at,
                ...(o.category ? { categoryId: o.kind === 'income' ? salary.id : cafe.id } : {}),
              },
              ctx(),
            );
          }
        }
        const before = await figures(db, fx.book.id);
        const exportRows = toOperationExportRows(await readExportTransactions(db, { bookId: fx.book.id }), {
          accounts: await listAccounts(db, fx.book.id),
          categories: await listCategories(db, fx.book.id),
          counterparties: await listCounterparties(db, fx.book.id),
        });
        // The file's own sums per account are the book's: each side names its own account.
        const sums = new Map<string, number>();
        for (const r of exportRows) {
          const key = `${r.accountName}\u0000${r.currency}`;
          sums.set(key, (sums.get(key) ?? 0) + r.amountMinor);
        }
        expect(
          before.balances.map((b) => [b.account, b.currency, sums.get(`${b.account}\u0000${b.currency}`)]),
        ).toEqual(before.balances.map((b) => [b.account, b.currency, b.sum]));
        const files: PickedImportFile[] = [
          { name: 'export.csv', kind: 'csv', bytes: buildOperationsCsv(exportRows) },
          { name: 'export.xlsx', kind: 'xlsx', bytes: operationsXlsxBytes(exportRows) },
          {
            name: 'export.json',
            kind: 'json',
            bytes: buildOperationsJson(exportRows, { exportedAtMs: 0, filterSummary: '' }),
          },
        ];
        for (const file of files) {
          expect([file.name, await importInto(file)]).toEqual([file.name, before]);
        }
      }),
      { numRuns: 6 },
    );
  }, 240_000);
});

describe('an export of one account, and names with a path separator in them', () => {
  const exportOf = async (db: Db, bookId: string, accountId?: string) =>
    toOperationExportRows(await readExportTransactions(db, { bookId, ...(accountId ? { accountId } : {}) }), {
      accounts: await listAccounts(db, bookId),
      categories: await listCategories(db, bookId),
      counterparties: await listCounterparties(db, bookId),
    });

  it('keeps each transfer’s other account, and rebuilds both directions as transfers', async () => {
    const db = await freshDb();
    const fx = await bookWithAccounts(db, ctx);
    const at = START + 60_000;
    const move = (from: string, to: string, amountSourceMinor: number, occurredAt: number) =>
      createTransfer(
        db,
        { bookId: fx.book.id, sourceAccountId: from, targetAccountId: to, amountSourceMinor, occurredAt },
        ctx(),
      );
    await move(fx.card.id, fx.cash.id, 30_000, at);
    await move(fx.cash.id, fx.card.id, 5_000, at + 60_000);
    const rows = await exportOf(db, fx.book.id, fx.card.id);
    expect(rows.map((r) => [r.accountName, r.accountDestinationName, r.amountMinor])).toEqual(
      expect.arrayContaining([
        ['Карта', 'Нал', -30_000],
        ['Карта', 'Нал', 5_000],
      ]),
    );
    for (const file of [
      { name: 'card.csv', kind: 'csv', bytes: buildOperationsCsv(rows) },
      {
        name: 'card.json',
        kind: 'json',
        bytes: buildOperationsJson(rows, { exportedAtMs: 0, filterSummary: '' }),
      },
    ] as PickedImportFile[]) {
      const back = await importInto(file);
      // By hand: the card gave 300,00 and got 50,00 back; cash the other way round.
      expect([file.name, back.balances, back.transfers.map((t) => [t.from, t.to, t.amount])]).toEqual([
        file.name,
        [
          { account: 'Карта', currency: 'RUB', sum: -25_000 },
          { account: 'Нал', currency: 'RUB', sum: 25_000 },
        ],
        [
          ['Карта', 'Нал', 30_000],
          ['Нал', 'Карта', 5_000],
        ],
      ]);
    }
  });

  it('reads a category or counterparty named with "/" or ":" back as one name, and a path as a path', async () => {
    const db = await freshDb();
    const fx = await bookWithAccounts(db, ctx);
    const food = await createCategory(db, { bookId: fx.book.id, name: 'Еда', kind: 'expense' }, ctx());
    const tea = await createCategory(
      db,
      { bookId: fx.book.id, name: 'Кофе/чай', kind: 'expense', parentId: food.id },
      ctx(),
    );
    const repair = await createCategory(
      db,
      { bookId: fx.book.id, name: 'Дом: ремонт', kind: 'expense' },
      ctx(),
    );
    const shop = await createCounterparty(db, { bookId: fx.book.id, name: 'ООО: Ромашка\\' }, ctx());
    for (const [categoryId, amountMinor] of [
      [tea.id, 100],
      [repair.id, 200],
    ] as const) {
      await createTransaction(
        db,
        {
          bookId: fx.book.id,
          accountId: fx.card.id,
          kind: 'expense',
          amountMinor,
          currency: 'RUB',
          occurredAt: START,
          categoryId,
          counterpartyId: shop.id,
        },
        ctx(),
      );
    }
    const rows = await exportOf(db, fx.book.id);
    const back = await importInto({ name: 'e.csv', kind: 'csv', bytes: buildOperationsCsv(rows) });
    expect(back.categories).toEqual([
      { path: 'Дом: ремонт', sum: -200 },
      { path: 'Еда / Кофе/чай', sum: -100 },
    ]);
    expect(back.counterparties).toEqual(['ООО: Ромашка\\']);
    // Another program's "Еда/Кафе" is still a path.
    const bank = await importInto({
      name: 'b.csv',
      kind: 'csv',
      text: 'Дата;Сумма;Категория\n01.02.2026;-5;Еда/Кафе',
    });
    expect(bank.categories).toEqual([{ path: 'Еда / Кафе', sum: -500 }]);
  });
});
