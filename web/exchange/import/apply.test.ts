import { readFileSync } from 'node:fs';
import { getAccountBalance, listAccounts } from '@repositories/accounts';
import { createCategory, listCategories } from '@repositories/categories';
import { createCounterparty, listCounterparties } from '@repositories/counterparties';
import { arrayPages, listImportBatches } from '@repositories/import-batches';
import type { Db } from '@repositories/statements';
import { bookWithAccounts, contexts, countRows, freshDb, rows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { createTransfer } from '@repositories/transfers';
import { beforeEach, describe, expect, it } from 'vitest';
import { buildOperationsJson, readExportTransactions, toOperationExportRows } from '../export/operations';
import {
  handleImportFromParser,
  handleImportRows,
  handleRollbackImport,
  type ImportApplyContext,
  type RunningProgress,
} from './apply';
import { parseCsv } from './csv';
import { parseJsonRows } from './json';
import { convertMappedRow, guessColumnTargets } from './mapping';
import { nameGroupsOf, type PageSpec, ReadSession } from './read-session';
import { parserFor } from './registry';
import type { GenericImportRequest, ImportNameGroup, ImportPreviewRow } from './types';

describe('apply handlers', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  let banners: [string, string][];
  let progress: (RunningProgress | null)[];
  let events: string[];

  async function app(over: Partial<ImportApplyContext> = {}): Promise<ImportApplyContext> {
    return {
      db,
      ctx,
      bookId: fx.book.id,
      accounts: await listAccounts(db, fx.book.id),
      categories: await listCategories(db, fx.book.id),
      counterparties: await listCounterparties(db, fx.book.id),
      autobackup: { onImport: false, onImportRollback: false },
      takeSnapshot: async (kind) => void events.push(`snapshot ${kind}`),
      reloadBackups: async () => void events.push('backups'),
      setProgress: (p) => void progress.push(p),
      reloadBook: async () => void events.push('reload'),
      signalDataChange: () => void events.push('changed'),
      closeWizard: () => void events.push('closed'),
      banner: (kind, text) => void banners.push([kind, text]),
      humanize: (e, action) => `Не удалось ${action}: ${e instanceof Error ? e.message : String(e)}`,
      log: () => {},
      sleep: async () => {},
      ...over,
    };
  }

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    banners = [];
    progress = [];
    events = [];
  });

  const CSV = [
    'Дата;Сумма;Описание;Счёт;Счёт получателя;Контрагент;Категория',
    '15.03.2024;-1 200,00;Продукты;;;Магазины:Пятёрочка;Еда / Продукты',
    '16.03.2024;50 000;Зарплата;Карта;;ООО Ромашка;Зарплата',
    '17.03.2024;-300;Снял;Карта;Нал;;',
    '18.03.2024;-10;Новый счёт;Вклад;;;',
    'вчера;-10;Без даты;;;;',
    '19.03.2024;0;Ноль;;;;',
  ].join('\n');

  function request(text = CSV, accountId = fx.card.id): GenericImportRequest {
    const table = parseCsv(text);
    const mapping = guessColumnTargets(table.headers);
    return {
      fileName: 'bank.csv',
      source: 'csv',
      accountId,
      currency: 'RUB',
      mapping,
      previewRows: table.rows.map((r) => convertMappedRow(r, mapping, table.delimiter)),
    };
  }

  it('imports a CSV through the generic path, and rolls it back', async () => {
    await handleImportRows(await app({ autobackup: { onImport: true, onImportRollback: true } }), request());
    expect(banners).toEqual([
      [
        'success',
        'Импорт CSV: 3 операции из 6 строк · 1 перевод · создан 1 счёт · пропущено — ошибка парсинга: 2.',
      ],
    ]);
    expect(events).toEqual(['snapshot import', 'backups', 'reload', 'changed', 'closed']);
    expect(progress.at(-1)).toBeNull();
    const shown = progress.filter((p): p is RunningProgress => p !== null);
    expect(shown.map((p) => p.progress)).toEqual([...shown.map((p) => p.progress)].sort((a, b) => a - b));
    expect(shown.at(-1)?.stages.map((s) => s.key)).toEqual(['backup', 'analyze', 'entities', 'tx', 'done']);

    const at = Date.UTC(2030, 0, 1);
    expect(await getAccountBalance(db, fx.card.id, at)).toBe(-120000 + 5000000 - 30000);
    expect(await getAccountBalance(db, fx.cash.id, at)).toBe(30000);
    const accounts = await listAccounts(db, fx.book.id);
    const deposit = accounts.find((a) => a.name === 'Вклад');
    expect(deposit).toMatchObject({ kind: 'bank', currency: 'RUB', icon: 'wallet', color: 'olive' });
    expect(await getAccountBalance(db, deposit?.id as string, at)).toBe(-1000);

    const cps = await listCounterparties(db, fx.book.id);
    const shop = cps.find((c) => c.name === 'Пятёрочка');
    expect(cps.find((c) => c.id === shop?.parent_id)?.name).toBe('Магазины');
    const cats = await listCategories(db, fx.book.id);
    const food = cats.find((c) => c.name === 'Продукты');
    expect(food?.kind).toBe('expense');
    expect(cats.find((c) => c.id === food?.parent_id)?.name).toBe('Еда');
    expect(cats.find((c) => c.name === 'Перевод')).toMatchObject({
      kind: 'transfer',
      icon: 'exchange',
      color: 'taupe',
    });

    const [batch] = await listImportBatches(db, fx.book.id);
    const records = await rows<{ error: string | null }>(
      db,
      sql`SELECT "error" FROM "import_record" WHERE "import_batch_id" = ${batch?.id as string} ORDER BY "row_index"`,
      ['error'],
    );
    expect(records.map((r) => r.error)).toEqual([
      null,
      null,
      'transfer (создан отдельно)',
      null,
      'Не распознано: дата',
      'Не распознано: сумма',
    ]);

    events = [];
    await handleRollbackImport(
      await app({ autobackup: { onImport: true, onImportRollback: true } }),
      String(batch?.id),
    );
    expect(events).toEqual(['snapshot pre-rollback', 'backups', 'reload', 'changed']);
    expect(
      await countRows(db, 'transaction', sql`"deleted_at" IS NULL AND "import_batch_id" IS NOT NULL`),
    ).toBe(0);
    expect(await getAccountBalance(db, fx.card.id, at)).toBe(0);
    expect(await getAccountBalance(db, fx.cash.id, at)).toBe(0);
  });

  it('writes a batch of skipped rows and warns when no row imports', async () => {
    await handleImportRows(await app(), request('Дата;Сумма\nx;1\n15.03.2024;y', ''));
    expect(banners).toEqual([
      ['warning', 'Импорт CSV: 0 операций из 2 строк · пропущено — ошибка парсинга: 2.'],
    ]);
    expect(await listImportBatches(db, fx.book.id)).toHaveLength(1);
  });

  it('skips rows without an account when there is no default', async () => {
    await handleImportRows(await app(), request('Дата;Сумма\n15.03.2024;1', ''));
    expect(banners[0]?.[1]).toBe('Импорт CSV: 0 операций из 1 строки · пропущено — без счёта: 1.');
  });

  it('goes on when the backup before an import fails, and stops a rollback when its backup fails', async () => {
    const failing = await app({
      autobackup: { onImport: true, onImportRollback: true },
      takeSnapshot: async () => {
        throw new Error('диск полон');
      },
    });
    await handleImportRows(failing, request());
    expect(banners[0]?.[0]).toBe('success');
    const [batch] = await listImportBatches(db, fx.book.id);
    await expect(handleRollbackImport(failing, String(batch?.id))).rejects.toThrow(
      'Не удалось создать бэкап перед откатом: диск полон',
    );
    expect(
      await countRows(
        db,
        'transaction',
        sql`"deleted_at" IS NULL AND "import_batch_id" = ${batch?.id as string}`,
      ),
    ).toBe(5);
  });

  // The wizard hands the rows over in pages read from the file, not in the result.
  it.each([
    ['in the result', false],
    ['in pages', true],
  ])(
    "applies an importer's result with accounts, linked categories and counterparties, rows %s",
    async (_, paged) => {
      const bytes = new Uint8Array(readFileSync(new URL('./fixtures/coinkeeper.csv', import.meta.url)));
      const parser = parserFor('coinkeeper');
      const result = await parser!.parse({ bytes, fileName: 'coinkeeper.csv', hints: { currency: 'RUB' } });
      // A currency the book does not know becomes a row error instead of failing the import.
      const usd = result.rows.find((r) => r.tx?.currency === 'USD');
      if (usd?.tx) usd.tx.currency = 'XXX';
      result.suggestedAccounts = result.suggestedAccounts.map((a) =>
        a.currency === 'USD' ? { ...a, currency: 'XXX' } : a,
      );
      await handleImportFromParser(
        await app(),
        paged
          ? {
              source: 'coinkeeper',
              sourceLabel: 'CoinKeeper',
              fileName: 'coinkeeper.csv',
              result: { ...result, rows: [] },
              rows: arrayPages(result.rows, 2),
              drafts: result.rows.filter((r) => r.tx).length,
            }
          : { source: 'coinkeeper', sourceLabel: 'CoinKeeper', fileName: 'coinkeeper.csv', result },
      );
      expect(banners).toEqual([
        // The transfer's category is made with it.
        ['success', 'Импорт «CoinKeeper»: 4 из 5 операций · создано — счетов: 1, категорий: 4.'],
      ]);
      const ops = await rows<{ amount: number; category: string | null; account: string }>(
        db,
        sql`SELECT t."amount_minor", c."name" AS "cat", a."name" AS "acc" FROM "transaction" t JOIN "account" a ON a."id" = t."account_id"
          LEFT JOIN "category" c ON c."id" = t."category_id" AND c."book_id" = t."book_id"
          WHERE t."import_batch_id" IS NOT NULL ORDER BY t."occurred_at", t."amount_minor"`,
        ['amount', 'category', 'account'],
      );
      // The salary has no time of its own: it is kept at noon, after the 10:30 lunch.
      expect(ops).toEqual([
        { amount: -35050, category: 'Кафе', account: 'Карта' },
        { amount: 10000000, category: 'Зарплата', account: 'Карта' },
        { amount: -500000, category: 'Перевод', account: 'Карта' },
        { amount: 500000, category: 'Перевод', account: 'Копилка на отпуск' },
      ]);
      expect((await listAccounts(db, fx.book.id)).find((a) => a.name === 'Копилка на отпуск')?.kind).toBe(
        'savings',
      );
    },
  );

  // The setting reads "before import": an importer's file is no exception, so its categories and
  // counterparties can be taken back too, which the batch's rollback leaves.
  it("takes the backup before an importer's result as before a generic import, and goes on when it fails", async () => {
    const bytes = new Uint8Array(readFileSync(new URL('./fixtures/coinkeeper.qif', import.meta.url)));
    const result = await parserFor('coinkeeper')!.parse({
      bytes,
      fileName: 'a.qif',
      hints: { currency: 'RUB' },
    });
    const request = { source: 'coinkeeper', sourceLabel: 'CoinKeeper', fileName: 'a.qif', result };
    await handleImportFromParser(
      await app({ autobackup: { onImport: true, onImportRollback: false } }),
      request,
    );
    expect(events).toEqual(['snapshot import', 'backups', 'reload', 'changed', 'closed']);
    const shown = progress.filter((p): p is RunningProgress => p !== null);
    expect(shown[0]?.stages.map((st) => st.key)).toEqual(['backup', 'entities', 'tx', 'done']);
    expect(shown.map((p) => p.progress)).toEqual([...shown.map((p) => p.progress)].sort((a, b) => a - b));
    expect(banners.at(-1)?.[0]).toBe('success');

    events = [];
    const failing = await app({
      autobackup: { onImport: true, onImportRollback: false },
      takeSnapshot: async () => {
        throw new Error('диск полон');
      },
    });
    await handleImportFromParser(failing, { ...request, fileName: 'b.qif' });
    expect(banners.at(-1)?.[0]).toBe('success');
    expect((await listImportBatches(db, fx.book.id)).map((b) => b.file_name).sort()).toEqual([
      'a.qif',
      'b.qif',
    ]);
  });

  // A category named by its leaf alone is the book's category of that name and kind, wherever it
  // sits, on both paths: the insurance of the tax registers is nested under its parent.
  it('matches a leaf-only category anywhere in the tree before making a new one', async () => {
    const taxes = await createCategory(
      db,
      { bookId: fx.book.id, name: 'Налоги и сборы', kind: 'expense' },
      ctx(),
    );
    const insurance = await createCategory(
      db,
      { bookId: fx.book.id, parentId: taxes.id, name: 'Страховые взносы ИП', kind: 'expense' },
      ctx(),
    );
    // The same name as income is another category: kind decides.
    await createCategory(db, { bookId: fx.book.id, name: 'Страховые взносы ИП', kind: 'income' }, ctx());
    await handleImportRows(
      await app(),
      request(
        'Дата;Сумма;Категория\n15.03.2024;-12 000;страховые взносы ип\n16.03.2024;-1;Налоги и сборы › Страховые взносы ИП',
      ),
    );
    await handleImportFromParser(await app(), {
      source: 'elba',
      sourceLabel: 'Эльба',
      fileName: 'e.xlsx',
      result: {
        source: 'elba',
        sourceLabel: 'Эльба',
        rows: [
          {
            raw: 'r',
            tx: {
              accountId: 'pending-account:Карта:RUB',
              kind: 'expense',
              amountMinor: 700,
              currency: 'RUB',
              occurredAt: Date.UTC(2024, 2, 17),
              categoryPath: ['Страховые взносы ИП'],
            },
          },
        ],
        warnings: [],
        suggestedAccounts: [{ name: 'Карта', currency: 'RUB' }],
        suggestedCategories: [{ name: 'Страховые взносы ИП', kind: 'expense' }],
      },
    });
    const cats = await listCategories(db, fx.book.id);
    expect(cats.filter((c) => c.name === 'Страховые взносы ИП')).toHaveLength(2);
    const linked = await rows<{ category: string | null }>(
      db,
      sql`SELECT "category_id" FROM "transaction" WHERE "import_batch_id" IS NOT NULL ORDER BY "occurred_at"`,
      ['category'],
    );
    expect(linked.map((r) => r.category)).toEqual([insurance.id, insurance.id, insurance.id]);
  });

  // A name read back as null (a NUL stored before the readers dropped it) stopped every later
  // import with "Cannot read properties of null (reading 'trim')".
  it('imports into a book whose lists hold a name that came back as null', async () => {
    const broken = { id: 'broken', name: null as unknown as string, parent_id: null };
    await handleImportRows(
      await app({
        accounts: [{ ...broken, currency: 'RUB' }, ...(await listAccounts(db, fx.book.id))],
        categories: [{ ...broken, kind: 'expense' }],
        counterparties: [broken],
      }),
      request(),
    );
    expect(banners[0]).toEqual(['success', expect.stringMatching(/^Импорт CSV: 3 операции/)]);
  });

  it('shows the failure of an importer apply as a banner and clears the progress', async () => {
    await handleImportFromParser(await app({ bookId: 'no-such-book' }), {
      source: 'zenmoney',
      sourceLabel: 'Дзен-мани',
      fileName: 'z.xlsx',
      result: {
        source: 'zenmoney',
        sourceLabel: 'Дзен-мани',
        rows: [],
        warnings: [],
        suggestedAccounts: [{ name: 'A', currency: 'RUB' }],
        suggestedCategories: [],
      },
    });
    expect(banners[0]?.[0]).toBe('error');
    expect(banners[0]?.[1]).toMatch(/^Не удалось импортировать из «Дзен-мани»: /);
    expect(progress.at(-1)).toBeNull();
  });

  it('refuses a draft in another currency than its account, naming the row, and writes nothing', async () => {
    const draft = (currency: string) => ({
      raw: currency,
      tx: { accountId: fx.usd.id, kind: 'expense' as const, amountMinor: 500, currency, occurredAt: 1 },
    });
    await handleImportFromParser(await app(), {
      source: 'zenmoney',
      sourceLabel: 'Дзен-мани',
      fileName: 'z.xlsx',
      result: {
        source: 'zenmoney',
        sourceLabel: 'Дзен-мани',
        rows: [draft('USD'), draft('RUB')],
        warnings: [],
        suggestedAccounts: [],
        suggestedCategories: [],
      },
    });
    expect(banners).toEqual([
      [
        'error',
        'Импорт не выполнен: в строке 2 операция в валюте RUB, а её счёт ведётся в USD. Выберите счёт в валюте RUB и повторите импорт.',
      ],
    ]);
    expect(await countRows(db, 'transaction')).toBe(0);
    expect(await countRows(db, 'import_batch')).toBe(0);
  });

  // The file this program writes comes back with the same figures: export a book, import the file
  // into a fresh book, and read the same operations and sums.
  it('imports its own JSON export into a fresh book with the same operations and sums', async () => {
    const salary = await createCategory(db, { bookId: fx.book.id, name: 'Зарплата', kind: 'income' }, ctx());
    const client = await createCounterparty(db, { bookId: fx.book.id, name: 'ООО Ромашка' }, ctx());
    const op = (accountId: string, kind: 'income' | 'expense', amountMinor: number, at: number, extra = {}) =>
      createTransaction(
        db,
        { bookId: fx.book.id, accountId, kind, amountMinor, currency: 'RUB', occurredAt: at, ...extra },
        ctx(),
      );
    await op(fx.card.id, 'income', 5_000_000, Date.UTC(2026, 11, 15, 21, 19, 50, 601), {
      categoryId: salary.id,
      counterpartyId: client.id,
      description: 'Зарплата за ноябрь',
    });
    await op(fx.cash.id, 'expense', 123_456, Date.UTC(2026, 11, 16, 8));
    await createTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.usd.id,
        kind: 'expense',
        amountMinor: 999,
        currency: 'USD',
        occurredAt: Date.UTC(2026, 11, 17),
      },
      ctx(),
    );
    await createTransfer(
      db,
      {
        bookId: fx.book.id,
        sourceAccountId: fx.card.id,
        targetAccountId: fx.cash.id,
        amountSourceMinor: 30_000,
        occurredAt: Date.UTC(2026, 11, 18),
      },
      ctx(),
    );

    const snapshot = async (target: Db, bookId: string) => ({
      ops: await rows<{
        account: string;
        kind: string;
        amount: number;
        currency: string;
        at: number;
        text: string | null;
        category: string | null;
        counterparty: string | null;
      }>(
        target,
        sql`SELECT a."name", t."kind", t."amount_minor", t."currency", t."occurred_at", t."description", c."name", p."name"
            FROM "transaction" t JOIN "account" a ON a."id" = t."account_id"
            LEFT JOIN "category" c ON c."id" = t."category_id" AND c."kind" <> 'transfer'
            LEFT JOIN "counterparty" p ON p."id" = t."counterparty_id"
            WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL ORDER BY t."occurred_at", t."amount_minor"`,
        ['account', 'kind', 'amount', 'currency', 'at', 'text', 'category', 'counterparty'],
      ),
      sums: await rows<{ account: string; sum: number }>(
        target,
        sql`SELECT a."name", sum(t."amount_minor") FROM "transaction" t JOIN "account" a ON a."id" = t."account_id"
            WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL GROUP BY a."name" ORDER BY a."name"`,
        ['account', 'sum'],
      ),
    });
    const before = await snapshot(db, fx.book.id);

    const lookups = {
      accounts: await listAccounts(db, fx.book.id),
      categories: await listCategories(db, fx.book.id),
      counterparties: await listCounterparties(db, fx.book.id),
    };
    const exported = buildOperationsJson(
      toOperationExportRows(await readExportTransactions(db, { bookId: fx.book.id }), lookups),
      { exportedAtMs: Date.UTC(2026, 11, 20), filterSummary: 'все операции книги' },
    );

    db = await freshDb();
    fx = await bookWithAccounts(db, ctx, 'Новая книга');
    const table = parseJsonRows(new TextDecoder().decode(exported));
    const mapping = guessColumnTargets(table.headers);
    await handleImportRows(await app(), {
      fileName: 'quorva_export.json',
      source: 'json',
      accountId: fx.card.id,
      currency: 'RUB',
      mapping,
      previewRows: table.rows.map((r) => convertMappedRow(r, mapping, table.delimiter)),
    });
    expect(banners).toEqual([['success', 'Импорт JSON: 3 операции из 5 строк · 1 перевод.']]);
    const after = await snapshot(db, fx.book.id);
    expect(after).toEqual(before);
    // By hand: 50 000,00 − 300,00 on the card, −1 234,56 + 300,00 in cash, −9,99 in dollars.
    expect(after.sums).toEqual([
      { account: 'USD', sum: -999 },
      { account: 'Карта', sum: 4_970_000 },
      { account: 'Нал', sum: -93_456 },
    ]);
  });

  // The first pass may get the rows grouped by what it reads of them: the book must come out the
  // same, made in the same order, as when it reads every row.
  it('makes and counts the same from grouped rows as from every row', async () => {
    const cycle = <T>(xs: T[], i: number) => xs[i % xs.length] as T;
    const lines = Array.from({ length: 2600 }, (_, i) =>
      [
        cycle(
          ['15.03.2024', '16.03.2024', '17.03.2024', 'вчера', '18.03.2024', '19.03.2024', '20.03.2024'],
          i,
        ),
        cycle(['-1 200,00', '50 000', '-300', '0', 'x', '-10', '7,5', '-42', '1'], i),
        `строка ${i}`,
        cycle(['', 'Карта', 'Вклад', 'вклад', 'Новый счёт', 'Карта'], i),
        cycle(['', '', '', 'Нал', '', '', '', '', '', '', 'Вклад'], i),
        cycle(['Магазины:Пятёрочка', '', 'ООО Ромашка', 'Магазины:Перекрёсток', ''], i),
        cycle(['Еда / Продукты', 'Зарплата', '', 'Еда / Кафе', 'Подарки'], i),
        cycle(['RUB', '', 'RUB', 'XXX', '', 'RUB', 'USD', '', ''], i),
      ].join(';'),
    );
    const text = ['Дата;Сумма;Описание;Счёт;Счёт получателя;Контрагент;Категория;Валюта', ...lines].join(
      '\n',
    );
    const table = parseCsv(text);
    const mapping = guessColumnTargets(table.headers);

    const book = async () => {
      const accounts = await rows<{ name: string; currency: string; color: string }>(
        db,
        sql`SELECT "name", "currency", "color" FROM "account" WHERE "book_id" = ${fx.book.id} ORDER BY "created_at", "rowid"`,
        ['name', 'currency', 'color'],
      );
      const named = (table: 'category' | 'counterparty') =>
        rows<{ name: string; parent: string | null }>(
          db,
          sql`SELECT c."name", p."name" FROM ${sql.identifier(table)} c LEFT JOIN ${sql.identifier(table)} p ON p."id" = c."parent_id"
              WHERE c."book_id" = ${fx.book.id} ORDER BY c."created_at", c."rowid"`,
          ['name', 'parent'],
        );
      const ops = await rows<{
        account: string;
        kind: string;
        amount: number;
        at: number;
        text: string | null;
      }>(
        db,
        sql`SELECT a."name", t."kind", t."amount_minor", t."occurred_at", t."description" FROM "transaction" t
            JOIN "account" a ON a."id" = t."account_id" WHERE t."book_id" = ${fx.book.id} AND t."deleted_at" IS NULL
            ORDER BY t."description", t."kind"`,
        ['account', 'kind', 'amount', 'at', 'text'],
      );
      const records = await rows<{ error: string | null }>(
        db,
        sql`SELECT "error" FROM "import_record" ORDER BY "row_index"`,
        ['error'],
      );
      return {
        banners,
        accounts,
        categories: await named('category'),
        counterparties: await named('counterparty'),
        ops,
        records,
      };
    };

    await handleImportRows(await app(), {
      ...request(text),
      previewRows: table.rows.map((r) => convertMappedRow(r, mapping, table.delimiter)),
    });
    const everyRow = await book();

    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    banners = [];
    const session = new ReadSession();
    await session.open({
      kind: 'table',
      file: { name: 'bank.csv', kind: 'csv', bytes: new TextEncoder().encode(text) },
    });
    const pages = <T>(spec: PageSpec) => ({
      total: table.rows.length,
      open() {
        const it = session.pages(spec);
        return {
          next: async () => {
            const n = it.next();
            return n.done ? null : (n.value as T[]);
          },
        };
      },
    });
    let groups = 0;
    const spec = { mapping, noDefault: false };
    const names = pages<ImportNameGroup>({ kind: 'names', ...spec });
    await handleImportRows(await app(), {
      ...request(text),
      previewRows: pages<ImportPreviewRow>({ kind: 'preview', ...spec }),
      nameGroups: {
        total: names.total,
        open() {
          const cursor = names.open();
          return {
            next: async () => {
              const page = await cursor.next();
              groups += page?.length ?? 0;
              return page;
            },
          };
        },
      },
    });
    expect(await book()).toEqual(everyRow);
    // The cycles repeat inside a page, so the first pass classified far fewer groups than rows.
    expect(groups).toBeLessThan(table.rows.length / 2);
    expect(everyRow.ops.length).toBeGreaterThan(500);
    expect(everyRow.accounts.map((a) => a.name)).toEqual(expect.arrayContaining(['Вклад', 'Новый счёт']));
  }, 60_000);

  // The apply makes a new account in its first row's currency and refuses the other currency's
  // rows; the preview showed ✓ on them.
  it('marks in the preview the rows a new account made in another currency refuses', async () => {
    const text = [
      'Дата;Сумма;Валюта;Счёт',
      '01.02.2024;-10;RUB;Вклад',
      '02.02.2024;-20;USD;Вклад',
      '03.02.2024;-30;USD;вклад ',
      '04.02.2024;-40;RUB;Вклад',
      '05.02.2024;-50;USD;USD',
    ].join('\n');
    const session = new ReadSession();
    const read = await session.open({
      kind: 'table',
      file: { name: 'bank.csv', kind: 'csv', bytes: new TextEncoder().encode(text) },
    });
    if (read.kind !== 'table') throw new Error(read.kind);
    const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
    const accounts = await listAccounts(db, fx.book.id);
    const held = {
      currency: 'RUB',
      defaultAccount: 'RUB',
      accounts: accounts.map((a): [string, string] => [a.name.toLocaleLowerCase('ru'), a.currency]),
      known: ['RUB', 'USD'],
    };
    const p = session.preview(mapping, false, undefined, held);
    const mismatch = 'Валюта строки «USD» не совпадает с валютой счёта «RUB»';
    expect(p.first.map((r) => r.error)).toEqual([null, mismatch, mismatch, null, null]);
    const spec = { mapping, noDefault: false, held };
    const pages = (kind: 'preview' | 'names') => ({
      total: 5,
      open() {
        const it = session.pages({ kind, ...spec });
        return { next: async () => (it.next().value as never) ?? null };
      },
    });
    await handleImportRows(await app(), {
      ...request(text),
      previewRows: pages('preview'),
      nameGroups: pages('names'),
    });
    const written = await rows<{ name: string; amount: number; currency: string }>(
      db,
      sql`SELECT a."name", t."amount_minor", t."currency" FROM "transaction" t
          JOIN "account" a ON a."id" = t."account_id" WHERE t."book_id" = ${fx.book.id} AND t."deleted_at" IS NULL
          ORDER BY t."amount_minor" DESC`,
      ['name', 'amount', 'currency'],
    );
    expect(written).toEqual([
      { name: 'Вклад', amount: -1000, currency: 'RUB' },
      { name: 'Вклад', amount: -4000, currency: 'RUB' },
      { name: 'USD', amount: -5000, currency: 'USD' },
    ]);
    expect(p.good).toBe(written.length);
  });

  it('groups only the rows the first pass cannot tell apart', () => {
    const base: ImportPreviewRow = {
      raw: '15.03.2024;-1200',
      date: Date.UTC(2024, 2, 15),
      amountMinor: -120_000,
      sign: -1,
      description: 'Продукты',
      categoryName: 'Еда',
      counterpartyName: 'Пятёрочка',
      accountName: 'Карта',
      accountTargetName: null,
      isTransfer: false,
      error: null,
      currency: 'RUB',
    };
    const alike: Partial<ImportPreviewRow>[] = [
      { raw: 'другая строка', date: Date.UTC(2025, 0, 1), amountMinor: -1, description: null },
      { amountMinor: -999_999, description: 'Другое' },
    ];
    const apart: Partial<ImportPreviewRow>[] = [
      { error: 'Не распознано: дата' },
      { date: null },
      { amountMinor: null },
      { amountMinor: 0 },
      { amountMinor: 120_000 },
      { currency: 'USD' },
      { pairedLeg: true },
      { accountName: 'Вклад' },
      { isTransfer: true },
      { accountTargetName: 'Нал' },
      { counterpartyName: 'Магнит' },
      { categoryName: 'Кафе' },
    ];
    const rowsIn = [base, ...alike, ...apart, ...apart].map((over) => ({ ...base, ...over }));
    const groups = nameGroupsOf(rowsIn);
    expect(groups.map((g) => g.count)).toEqual([3, ...apart.map(() => 2)]);
    expect(groups[0]?.row).toMatchObject({
      raw: '',
      date: 0,
      amountMinor: -1,
      description: null,
      accountName: 'Карта',
    });
    // Each apart keeps what set it apart; the text, the date and the amount's size go.
    expect(groups.slice(1).map((g) => g.row)).toEqual(
      apart.map((over) => {
        const r = { ...base, ...over };
        return {
          ...r,
          raw: '',
          date: r.date === null ? null : 0,
          amountMinor: r.amountMinor === null ? null : Math.sign(r.amountMinor),
          description: null,
        };
      }),
    );
  });
});
