import { readFileSync } from 'node:fs';
import { getAccountBalance, listAccounts } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import { listImportBatches } from '@repositories/import-batches';
import type { Db } from '@repositories/shared';
import { bookWithAccounts, contexts, countRows, freshDb, rows, sql } from '@repositories/testing';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  handleImportFromParser,
  handleImportRows,
  handleRollbackImport,
  type ImportApplyContext,
  type RunningProgress,
} from './apply';
import { parseCsv } from './csv';
import { convertMappedRow, guessColumnTargets } from './mapping';
import { parserFor } from './registry';
import type { GenericImportRequest } from './types';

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
        'Импорт CSV: 3 операций из 6 · 1 переводов · создано 1 счетов · пропущено — ошибка парсинга: 2.',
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
    expect(events).toEqual(['snapshot pre-migration', 'backups', 'reload', 'changed']);
    expect(
      await countRows(db, 'transaction', sql`"deleted_at" IS NULL AND "import_batch_id" IS NOT NULL`),
    ).toBe(0);
    expect(await getAccountBalance(db, fx.card.id, at)).toBe(0);
    expect(await getAccountBalance(db, fx.cash.id, at)).toBe(0);
  });

  it('writes a batch of skipped rows and warns when no row imports', async () => {
    await handleImportRows(await app(), request('Дата;Сумма\nx;1\n15.03.2024;y', ''));
    expect(banners).toEqual([['warning', 'Импорт CSV: 0 операций из 2 · пропущено — ошибка парсинга: 2.']]);
    expect(await listImportBatches(db, fx.book.id)).toHaveLength(1);
  });

  it('skips rows without an account when there is no default', async () => {
    await handleImportRows(await app(), request('Дата;Сумма\n15.03.2024;1', ''));
    expect(banners[0]?.[1]).toBe('Импорт CSV: 0 операций из 1 · пропущено — без счёта: 1.');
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

  it("applies an importer's result with accounts, linked categories and counterparties", async () => {
    const bytes = new Uint8Array(readFileSync(new URL('./fixtures/coinkeeper.csv', import.meta.url)));
    const parser = parserFor('coinkeeper');
    const result = await parser!.parse({ bytes, fileName: 'coinkeeper.csv', hints: { currency: 'RUB' } });
    // A currency the book does not know becomes a row error instead of failing the import.
    const usd = result.rows.find((r) => r.tx?.currency === 'USD');
    if (usd?.tx) usd.tx.currency = 'XXX';
    result.suggestedAccounts = result.suggestedAccounts.map((a) =>
      a.currency === 'USD' ? { ...a, currency: 'XXX' } : a,
    );
    await handleImportFromParser(await app(), {
      source: 'coinkeeper',
      sourceLabel: 'CoinKeeper',
      fileName: 'coinkeeper.csv',
      result,
    });
    expect(banners).toEqual([
      ['success', 'Импорт «CoinKeeper»: 4 операций из 5 · создано — счетов: 1, категорий: 3.'],
    ]);
    const ops = await rows<{ amount: number; category: string | null; account: string }>(
      db,
      sql`SELECT t."amount_minor", c."name" AS "cat", a."name" AS "acc" FROM "transaction" t JOIN "account" a ON a."id" = t."account_id"
          LEFT JOIN "category" c ON c."id" = t."category_id" AND c."book_id" = t."book_id"
          WHERE t."import_batch_id" IS NOT NULL ORDER BY t."occurred_at", t."amount_minor"`,
      ['amount', 'category', 'account'],
    );
    expect(ops).toEqual([
      { amount: 10000000, category: 'Зарплата', account: 'Карта' },
      { amount: -35050, category: 'Кафе', account: 'Карта' },
      { amount: -500000, category: null, account: 'Карта' },
      { amount: 500000, category: null, account: 'Копилка на отпуск' },
    ]);
    expect((await listAccounts(db, fx.book.id)).find((a) => a.name === 'Копилка на отпуск')?.kind).toBe(
      'savings',
    );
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
});
