// What an import leaves in the book, row for row: the operations with their records, the names it
// made, its journal and clocks, and the banner, for each importer and the generic CSV, whole and
// in pages. The stored snapshot was taken from the write stage before it was made to overlap the
// host and bind its rows one by one, so a change of how the rows travel shows here as a change of
// what the user gets.
import { readFileSync } from 'node:fs';
import { listAccounts } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { listPendingEvents } from '@repositories/change-journal';
import { listCounterparties } from '@repositories/counterparties';
import { arrayPages } from '@repositories/import-batches';
import type { Db } from '@repositories/statements';
import { bookWithAccounts, contexts, freshDb, rows, sql } from '@repositories/testing';
import { describe, expect, it } from 'vitest';
import { handleImportFromParser, handleImportRows, type ImportApplyContext } from './apply';
import { parseCsv } from './csv';
import { convertMappedRow, guessColumnTargets } from './mapping';
import { parserFor } from './registry';
import { openpyxlWorkbook, pyRows } from './testing';

// The files' dates are local times: the snapshot holds them as a machine in Moscow reads them,
// whatever the zone of the machine the test runs on.
process.env.TZ = 'Europe/Moscow';

const fixture = (name: string) =>
  new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

const FILES: [string, string, () => Uint8Array][] = [
  ['coinkeeper', 'coinkeeper.qif', () => fixture('coinkeeper.qif')],
  ['coinkeeper', 'coinkeeper.csv', () => fixture('coinkeeper.csv')],
  ['onemoney', 'onemoney.csv', () => fixture('onemoney.csv')],
  ['alzex', 'alzex.csv', () => fixture('alzex.csv')],
  ['spreadsheet-template', 'template.csv', () => fixture('template.csv')],
  [
    'zenmoney',
    'zenmoney.xlsx',
    () =>
      openpyxlWorkbook(
        pyRows([
          [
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
          ],
          ['2024-03-15', 'Еда/Кафе', 'Кофейня', 'латте', 'Карта', '350,5', 'RUB', '', '', ''],
          ['15.03.2024 10:00', 'Зарплата', '', '', '', '', '', 'Карта', '100000', 'RUB'],
          ['2024-03-16', '', '', '', 'Карта', '100', 'RUB', 'Наличные', '100', 'RUB'],
          ['2024-03-18', '', '', '', 'Карта', 'x', 'RUB', '', '', ''],
        ]),
      ),
  ],
  [
    'elba',
    'выписка.xlsx',
    () =>
      openpyxlWorkbook(
        pyRows([
          ['Дата', 'Контрагент', 'Назначение платежа', 'Приход', 'Расход'],
          ['15.03.2024', 'ООО Ромашка', 'Оплата по счёту 1', 1000, null],
          ['16.03.2024', 'ИП Иванов', 'Аренда', null, '250,5'],
          ['17.03.2024', '', '', 10, 10],
        ]),
      ),
  ],
];

const CSV = [
  'Дата;Сумма;Описание;Счёт;Счёт получателя;Контрагент;Категория',
  '15.03.2024;-1 200,00;Продукты;;;Магазины:Пятёрочка;Еда / Продукты',
  '16.03.2024;50 000;Зарплата;Карта;;ООО Ромашка;Зарплата',
  '17.03.2024;-300;Снял;Карта;Нал;;',
  '18.03.2024;-10;Новый счёт;Вклад;;;',
  'вчера;-10;Без даты;;;;',
  '19.03.2024;0;Ноль;;;;',
].join('\n');

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;

/** The book as the user and the other devices get it, ids named by where they first appear. */
async function written(db: Db, bookId: string, banners: string[]) {
  const book = {
    banners,
    accounts: await rows(
      db,
      sql`SELECT "name", "kind", "currency", "icon", "color" FROM "account" WHERE "book_id" = ${bookId} ORDER BY "name", "currency"`,
      ['name', 'kind', 'currency', 'icon', 'color'],
    ),
    categories: await rows(
      db,
      sql`SELECT c."name" AS "name", p."name" AS "parent", c."kind", c."icon", c."color" FROM "category" c
          LEFT JOIN "category" p ON p."book_id" = c."book_id" AND p."id" = c."parent_id"
          WHERE c."book_id" = ${bookId} ORDER BY c."name", p."name"`,
      ['name', 'parent', 'kind', 'icon', 'color'],
    ),
    counterparties: await rows(
      db,
      sql`SELECT c."name" AS "name", p."name" AS "parent" FROM "counterparty" c LEFT JOIN "counterparty" p ON p."id" = c."parent_id"
          WHERE c."book_id" = ${bookId} ORDER BY c."name"`,
      ['name', 'parent'],
    ),
    batches: await rows(
      db,
      sql`SELECT "source", "file_name", "record_count", "status", "note" FROM "import_batch" WHERE "book_id" = ${bookId}`,
      ['source', 'file', 'records', 'status', 'note'],
    ),
    records: await rows(
      db,
      sql`SELECT r."row_index", r."raw_data", r."error", a."name" AS "account", c."name" AS "category",
                 p."name" AS "counterparty", t."kind", t."amount_minor",
                 t."currency", t."occurred_at", t."description", t."description_norm", t."status",
                 t."transfer_link_id" IS NOT NULL AS "linked", t."is_pending"
          FROM "import_record" r JOIN "import_batch" b ON b."id" = r."import_batch_id"
          LEFT JOIN "transaction" t ON t."id" = r."transaction_id"
          LEFT JOIN "account" a ON a."id" = t."account_id"
          LEFT JOIN "category" c ON c."book_id" = t."book_id" AND c."id" = t."category_id"
          LEFT JOIN "counterparty" p ON p."id" = t."counterparty_id"
          WHERE b."book_id" = ${bookId} ORDER BY r."row_index"`,
      [
        'row',
        'raw',
        'error',
        'account',
        'category',
        'counterparty',
        'kind',
        'amount',
        'currency',
        'at',
        'description',
        'norm',
        'status',
        'linked',
        'pending',
      ],
    ),
    transfers: await rows(
      db,
      sql`SELECT count(*) FROM "transaction" WHERE "book_id" = ${bookId} AND "transfer_link_id" IS NOT NULL`,
      ['legs'],
    ),
    // As the journal sends them: an operation's insert is read from its row.
    events: (await listPendingEvents(db, bookId, 0)).map((e) => ({
      seq: e.seq,
      table: e.table_name,
      op: e.op,
      payload: e.payload,
      actor: e.actor_member_id,
      at: e.created_at,
    })),
    clocks: await rows(
      db,
      sql`SELECT f."table_name", f."field_name", count(*) AS "n" FROM "field_clock" f
          WHERE f."row_id" IN (SELECT "row_id" FROM "sync_event" WHERE "book_id" = ${bookId})
          GROUP BY f."table_name", f."field_name" ORDER BY f."table_name", f."field_name"`,
      ['table', 'field', 'n'],
    ),
    // Every field clock of the book's rows is the clock of the event that last wrote the row.
    strayClocks: await rows(
      db,
      sql`SELECT count(*) FROM "field_clock" f
          WHERE f."row_id" IN (SELECT "row_id" FROM "sync_event" WHERE "book_id" = ${bookId})
            AND f."hlc" NOT IN (SELECT "hlc" FROM "sync_event" WHERE "book_id" = ${bookId} AND "row_id" = f."row_id")`,
      ['n'],
    ),
  };
  const names = new Map<string, string>();
  return JSON.parse(
    JSON.stringify(book).replace(UUID, (id) => {
      const known = names.get(id);
      if (known) return known;
      const name = `#${names.size + 1}`;
      names.set(id, name);
      return name;
    }),
  );
}

describe('what an import writes', () => {
  const setup = async () => {
    const db = await freshDb();
    const { ctx, at } = contexts();
    at(Date.UTC(2026, 0, 1));
    const fx = await bookWithAccounts(db, ctx);
    const banners: string[] = [];
    const app = async (): Promise<ImportApplyContext> => ({
      db,
      ctx,
      bookId: fx.book.id,
      accounts: await listAccounts(db, fx.book.id),
      categories: await listCategories(db, fx.book.id),
      counterparties: await listCounterparties(db, fx.book.id),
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
    return { db, fx, banners, app };
  };

  it.each(
    FILES.flatMap(([source, name]) => [
      [source, name, 'whole'],
      [source, name, 'in pages'],
    ]),
  )('%s %s (%s)', async (source, name, how) => {
    const { db, fx, banners, app } = await setup();
    const parser = parserFor(source);
    if (!parser) throw new Error(`no importer ${source}`);
    const file = FILES.find((f) => f[1] === name);
    if (!file) throw new Error(`no file ${name}`);
    const bytes = file[2]();
    const result = await parser.parse({ bytes, fileName: name, hints: { currency: 'RUB' } });
    await handleImportFromParser(
      await app(),
      how === 'in pages'
        ? {
            source,
            sourceLabel: parser.sourceLabel,
            fileName: name,
            result: { ...result, rows: [] },
            // Two rows a page: the pages overlap the writes of the ones before them.
            rows: arrayPages(result.rows, 2),
            drafts: result.rows.filter((r) => r.tx).length,
            transfers: result.rows.filter((r) => r.tx?.transferLeg === 'out').length,
          }
        : { source, sourceLabel: parser.sourceLabel, fileName: name, result },
    );
    expect(await written(db, fx.book.id, banners)).toMatchSnapshot();
  });

  it('the generic CSV', async () => {
    const { db, fx, banners, app } = await setup();
    const table = parseCsv(CSV);
    const mapping = guessColumnTargets(table.headers);
    await handleImportRows(await app(), {
      fileName: 'bank.csv',
      source: 'csv',
      accountId: fx.card.id,
      currency: 'RUB',
      mapping,
      previewRows: table.rows.map((r) => convertMappedRow(r, mapping, table.delimiter)),
    });
    expect(await written(db, fx.book.id, banners)).toMatchSnapshot();
  });
});
