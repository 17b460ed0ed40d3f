// The transfers of the importers that read other programs' files: a move between one's own
// accounts is one transfer of the batch, with its link, at the amounts the file gives each side.
import { loadTaxTotals } from '@business/dashboard-data';
import { createAccount, listAccounts } from '@repositories/accounts';
import { createBook, updateBusinessPassport } from '@repositories/books';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import { arrayPages } from '@repositories/import-batches';
import type { Db } from '@repositories/statements';
import { contexts, countRows, freshDb, rows, seedTestCurrencies, sql } from '@repositories/testing';
import { estimateTax } from '@tax/tax-math';
import { beforeEach, describe, expect, it } from 'vitest';
import { handleImportFromParser, type ImportApplyContext } from './apply';
import { parserFor } from './registry';
import { openpyxlWorkbook, pyRows } from './testing';

const utf8 = (text: string) => new TextEncoder().encode(text);

const ZENMONEY_HEAD = [
  'date',
  'categoryName',
  'payee',
  'comment',
  'outcomeAccountName',
  'outcome',
  'outcomeCurrencyShortTitle',
  'incomeAccountName',
  'income',
  'incomeCurrencyShortTitle',
];

/** Each importer's file with one move between own accounts (and ZenMoney's one exchange). */
const FILES: [string, string, () => Uint8Array][] = [
  [
    'zenmoney',
    'zenmoney.xlsx',
    () =>
      openpyxlWorkbook(
        pyRows([
          ZENMONEY_HEAD,
          ['2026-04-10', 'Выручка', 'Клиент', '', '', '', '', 'Расчётный', '100000', 'RUB'],
          ['2026-04-11', '', '', '', 'Расчётный', '10000', 'RUB', 'Касса', '10000', 'RUB'],
          ['2026-04-12', 'Аренда', '', '', 'Касса', '20000', 'RUB', '', '', ''],
          ['2026-04-13', '', '', '', 'Расчётный', '9000', 'RUB', 'Валютный', '100', 'USD'],
        ]),
      ),
  ],
  [
    'coinkeeper',
    'coinkeeper.csv',
    () =>
      utf8(
        [
          'Дата,Тип,Счёт,Счёт зачисления,Категория,Сумма,Валюта',
          '2026-04-10,Доход,Расчётный,,Выручка,100000,RUB',
          '2026-04-11,Перевод,Расчётный,Касса,,10000,RUB',
          '2026-04-12,Расход,Касса,,Аренда,-20000,RUB',
        ].join('\n'),
      ),
  ],
  [
    'coinkeeper',
    'coinkeeper.qif',
    () =>
      utf8(
        [
          '!Account',
          'NРасчётный',
          'TBank',
          '^',
          '!Type:Bank',
          'D04/10/2026',
          'T100000',
          'LВыручка',
          '^',
          'D04/11/2026',
          'T-10000',
          'L[Касса]',
          '^',
          '!Account',
          'NКасса',
          'TCash',
          '^',
          '!Type:Cash',
          'D04/12/2026',
          'T-20000',
          'LАренда',
          '^',
        ].join('\n'),
      ),
  ],
  [
    'onemoney',
    'onemoney.csv',
    () =>
      utf8(
        [
          'date;account;to account;category;type;income;expense;currency',
          '2026-04-10;Расчётный;;Выручка;income;100000;;RUB',
          '2026-04-11;Расчётный;Касса;;transfer;10000;10000;RUB',
          '2026-04-12;Касса;;Аренда;expense;;20000;RUB',
        ].join('\n'),
      ),
  ],
  [
    'alzex',
    'alzex.csv',
    () =>
      utf8(
        [
          'Дата,Тип,Счёт,Счёт назначения,Категория,Сумма,Валюта',
          '2026-04-10,Доход,Расчётный,,Выручка,100000,RUB',
          '2026-04-11,Перевод,Расчётный,Касса,,10000,RUB',
          '2026-04-12,Расход,Касса,,Аренда,-20000,RUB',
        ].join('\n'),
      ),
  ],
];

describe('transfers of the importers', () => {
  let db: Db;
  const { ctx } = contexts();
  let bookId: string;
  let banners: string[];

  beforeEach(async () => {
    db = await freshDb();
    await seedTestCurrencies(db, ctx);
    const book = await createBook(
      db,
      { name: 'Мастерская', kind: 'business', defaultCurrency: 'RUB' },
      ctx(),
    );
    bookId = book.id;
    await createAccount(db, { bookId, name: 'Расчётный', kind: 'bank', currency: 'RUB' }, ctx());
    await createAccount(db, { bookId, name: 'Касса', kind: 'cash', currency: 'RUB' }, ctx());
    banners = [];
  });

  const app = async (): Promise<ImportApplyContext> => ({
    db,
    ctx,
    bookId,
    accounts: await listAccounts(db, bookId),
    categories: await listCategories(db, bookId),
    counterparties: await listCounterparties(db, bookId),
    autobackup: { onImport: false, onImportRollback: false },
    takeSnapshot: async () => {},
    reloadBackups: async () => {},
    setProgress: () => {},
    reloadBook: async () => {},
    signalDataChange: () => {},
    closeWizard: () => {},
    banner: (kind, text) => void banners.push(`${kind}: ${text}`),
    humanize: (e, action) => `Не удалось ${action}: ${e instanceof Error ? e.message : String(e)}`,
    log: () => {},
    sleep: async () => {},
  });

  async function importFile(source: string, fileName: string, bytes: Uint8Array, paged = false) {
    const parser = parserFor(source);
    const result = await parser!.parse({ bytes, fileName, hints: { currency: 'RUB' } });
    const drafts = result.rows.filter((r) => r.tx).length;
    await handleImportFromParser(
      await app(),
      paged
        ? {
            source,
            sourceLabel: parser!.sourceLabel,
            fileName,
            result: { ...result, rows: [] },
            // One draft a page: the incoming leg comes in the page after its outgoing one.
            rows: arrayPages(result.rows, 1),
            drafts,
            transfers: result.rows.filter((r) => r.tx?.transferLeg === 'out').length,
          }
        : { source, sourceLabel: parser!.sourceLabel, fileName, result },
    );
  }

  const operations = () =>
    rows<{ account: string; kind: string; amount: number; currency: string; link: string | null }>(
      db,
      sql`SELECT a."name", t."kind", t."amount_minor", t."currency", t."transfer_link_id" FROM "transaction" t
          JOIN "account" a ON a."id" = t."account_id"
          WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."import_batch_id" IS NOT NULL
          ORDER BY t."occurred_at", t."amount_minor"`,
      ['account', 'kind', 'amount', 'currency', 'link'],
    );

  // ZenMoney and CoinKeeper wrote the move Расчётный → Касса as an expense and an income with no
  // link, which raised the 6 % book's income by 10 000 and its tax by 600.
  it.each(
    FILES.flatMap(([source, name]) => [
      [source, name, 'whole'],
      [source, name, 'in pages'],
    ]),
  )('%s %s (%s) makes the move one linked transfer', async (source, name, how) => {
    const file = FILES.find((f) => f[1] === name)?.[2] as () => Uint8Array;
    await importFile(source, name, file(), how === 'in pages');
    const ops = await operations();
    const moves = ops.filter((o) => o.kind === 'transfer');
    expect(ops.filter((o) => o.kind !== 'transfer')).toEqual([
      { account: 'Расчётный', kind: 'income', amount: 10_000_000, currency: 'RUB', link: null },
      { account: 'Касса', kind: 'expense', amount: -2_000_000, currency: 'RUB', link: null },
    ]);
    const [move] = moves.filter((o) => o.currency === 'RUB' && o.amount === -1_000_000);
    expect(move).toMatchObject({ account: 'Расчётный' });
    expect(moves).toContainEqual({
      account: 'Касса',
      kind: 'transfer',
      amount: 1_000_000,
      currency: 'RUB',
      link: move?.link,
    });
    const [link] = await rows<{ source: string; target: string }>(
      db,
      sql`SELECT s."amount_minor" AS "s", g."amount_minor" AS "g" FROM "transfer_link" l
          JOIN "transaction" s ON s."id" = l."source_transaction_id"
          JOIN "transaction" g ON g."id" = l."target_transaction_id"
          WHERE l."id" = ${move?.link ?? ''} AND l."deleted_at" IS NULL`,
      ['source', 'target'],
    );
    expect(link).toEqual({ source: -1_000_000, target: 1_000_000 });
    expect(await countRows(db, 'app_setting', sql`"key" LIKE 'import.unfinished.%'`)).toBe(0);
    expect(banners.at(-1)).toMatch(/^success: Импорт «.+»: \d+ из \d+ операций/);
  });

  it('makes a ZenMoney exchange a transfer at the amounts of each side', async () => {
    await importFile('zenmoney', 'zenmoney.xlsx', (FILES[0] as (typeof FILES)[number])[2]());
    const moves = (await operations()).filter((o) => o.kind === 'transfer' && o.amount !== -1_000_000);
    expect(moves.map(({ link: _, ...o }) => o)).toEqual([
      { account: 'Касса', kind: 'transfer', amount: 1_000_000, currency: 'RUB' },
      { account: 'Расчётный', kind: 'transfer', amount: -900_000, currency: 'RUB' },
      { account: 'Валютный', kind: 'transfer', amount: 10_000, currency: 'USD' },
    ]);
    const exchange = moves.filter((o) => o.currency === 'USD' || o.amount === -900_000);
    expect(exchange[0]?.link).toBe(exchange[1]?.link);
    expect(banners).toEqual([
      'success: Импорт «Дзен-мани»: 6 из 6 операций · создано — счетов: 1, категорий: 3.',
    ]);
  });

  // By hand: income 100 000, expense 20 000 (the rent); the move of 10 000 neither. 6 %: 6 000.
  // 15 %: (100 000 − 20 000) × 15 % = 12 000, above the minimum tax of 1 % of income, 1 000.
  it.each([
    ['usn_income', 600_000],
    ['usn_income_minus_expenses', 1_200_000],
  ] as const)(
    'leaves the %s tax of a business book as the file without the move gives it',
    async (regime, tax) => {
      await updateBusinessPassport(db, bookId, { legalName: 'ИП Иванов', taxRegime: regime }, ctx());
      await importFile('coinkeeper', 'coinkeeper.csv', (FILES[1] as (typeof FILES)[number])[2]());
      const totals = await loadTaxTotals(db, bookId, new Date(2026, 5, 30, 12).getTime());
      expect({ income: totals.incomeMinor, expense: totals.expenseMinor }).toEqual({
        income: 10_000_000,
        expense: 2_000_000,
      });
      expect(estimateTax(regime, totals, 2)?.amountMinor).toBe(tax);
    },
  );
});
