// Writing an import into a book: accounts, categories and counterparties matched or created, the
// drafts as operations of one batch with a record per source row, and the rollback of a batch.
// The batch itself goes to the host as one transaction after every draft is checked, so a bad
// row leaves nothing behind and no operation lands without its journal event. A batch of many
// thousands of rows goes in pages, each one transaction, so its statements never sit in memory
// at once; rows may come in pages too, read from the file as they are written. A page the
// database refuses, or a later page's bad draft, rolls back the pages before it.
import type { BatchItem } from '@data/adapter';
import { newId } from '@data/ids';
import { UNFINISHED_IMPORT_END, UNFINISHED_IMPORT_PREFIX, unfinishedImportKey } from '@data/settings';
import { sql } from 'drizzle-orm';
import { createAccount } from './accounts';
import { signedAmount } from './amounts';
import { createCategory } from './categories';
import { newCounterpartyRow } from './counterparties';
import { PAYLOAD_FROM_ROW_TABLE, SHAPE_PAYLOAD_SQL, shapeStatement } from './insert-payloads';
import { BULK_SLICE_SIZE, collectsChange, journaled, recordBulkSyncEvents, runStatements } from './journal';
import { insertStamps, updateRow, updateStamps, withoutId } from './row-writes';
import { type AccountKind, type CategoryKind, IMPORT_BATCH_COLUMNS, SYNC_EVENT_COLUMNS } from './rows';
import {
  bindValue,
  type Db,
  type Fields,
  selectColumn,
  selectRows,
  selectScalar,
  type WriteContext,
} from './statements';
import { settleStatements } from './unique-pairs';

export const IMPORT_ACCOUNT_COLOURS = [
  'olive',
  'amber',
  'terracotta',
  'plum',
  'sky',
  'wine',
  'denim',
  'sage',
] as const;
const ACCOUNT_KINDS: readonly string[] = [
  'cash',
  'card',
  'bank',
  'savings',
  'virtual',
  'credit',
  'investment',
];
const DRAFT_KINDS: readonly string[] = ['income', 'expense', 'adjustment'];

export interface ImportDraftTransaction {
  accountId: string;
  kind: 'income' | 'expense' | 'adjustment';
  amountMinor: number;
  currency: string;
  occurredAt: number;
  categoryId?: string | null;
  counterpartyId?: string | null;
  description?: string | null;
  [importerKey: string]: unknown;
}

export interface ImportRow {
  raw: string;
  tx: ImportDraftTransaction | null;
  error?: string | null;
}

export const pendingAccountKey = (name: string, currency: string): string =>
  `pending-account:${name}:${currency}`;

export type ImportProgress = (done: number, total: number) => void | Promise<void>;

/** One pass over rows that arrive in pages; null once they are all given. */
export interface RowCursor<T> {
  next(): Promise<readonly T[] | null>;
  close?(): void;
}

/** Rows read a page at a time, as many passes as are asked for, so no one holds them all. */
export interface RowPages<T> {
  readonly total: number;
  open(): RowCursor<T>;
}

export const isRowPages = <T>(rows: readonly T[] | RowPages<T>): rows is RowPages<T> => !Array.isArray(rows);

/** Rows already in memory as pages of the given size. */
export function arrayPages<T>(rows: readonly T[], size = IMPORT_PAGE_ROWS): RowPages<T> {
  return {
    total: rows.length,
    open() {
      let at = 0;
      return {
        next: async () => {
          if (at >= rows.length) return null;
          const page = rows.slice(at, at + size);
          at += size;
          return page;
        },
      };
    },
  };
}

/** Every page of a pass in order, the cursor closed however the loop ends. */
export async function* eachPage<T>(rows: readonly T[] | RowPages<T>): AsyncGenerator<readonly T[]> {
  const cursor = (isRowPages(rows) ? rows : arrayPages(rows)).open();
  try {
    for (let page = await cursor.next(); page !== null; page = await cursor.next()) yield page;
  } finally {
    cursor.close?.();
  }
}

/**
 * A draft the batch refuses, by its row (counted from 1). A problem with a `key` has its text in
 * the dictionaries, for the banner; the message is the log's.
 */
export class ImportDraftError extends Error {
  override name = 'ImportDraftError';
  constructor(
    readonly row: number,
    problem: DraftProblem,
  ) {
    super(`Строка ${row}: ${problem.text}.`);
    this.key = problem.key ?? null;
    this.values = { row: String(row), ...problem.values };
  }
  readonly key: string | null;
  readonly values: Readonly<Record<string, string>>;
}

interface DraftProblem {
  text: string;
  key?: string;
  values?: Record<string, string>;
}

/** The currency of each account of the book, for the drafts' check. */
async function accountCurrencies(db: Db, bookId: string): Promise<ReadonlyMap<string, string>> {
  const accounts = await selectRows<{ id: string; currency: string }>(
    db,
    sql`SELECT "id", "currency" FROM "account" WHERE "book_id" = ${bookId}`,
    ['id', 'currency'],
  );
  return new Map(accounts.map((a) => [String(a.id), String(a.currency)]));
}

/**
 * A draft the database would refuse, or one it would take in another currency than its
 * account's (which would put that money into the account's balance as its own), named before
 * anything is written.
 */
function draftProblem(
  tx: ImportDraftTransaction,
  currencies: ReadonlyMap<string, string>,
): DraftProblem | null {
  if (typeof tx.accountId !== 'string' || tx.accountId === '') return { text: 'нет счёта' };
  if (!DRAFT_KINDS.includes(tx.kind)) return { text: `недопустимый вид '${String(tx.kind)}'` };
  if (!Number.isSafeInteger(tx.amountMinor) || tx.amountMinor === 0)
    return { text: `недопустимая сумма ${String(tx.amountMinor)}` };
  if (typeof tx.currency !== 'string' || tx.currency === '') return { text: 'нет валюты' };
  if (!Number.isFinite(tx.occurredAt)) return { text: 'нет даты' };
  const held = currencies.get(tx.accountId);
  if (held !== undefined && held !== tx.currency)
    return {
      text: `валюта операции «${tx.currency}» не совпадает с валютой счёта «${held}»`,
      key: 'import.draft.currencyMismatch',
      values: { currency: tx.currency, accountCurrency: held },
    };
  return null;
}

interface Statement {
  sql: string;
  params: unknown[];
}

// Bound values per INSERT, well under the host's limit of 32,766.
const VALUES_PER_STATEMENT = 8_000;

/**
 * INSERTs built as text and a value list: ten thousand drafts make about a million bound values,
 * which the query builder's template objects would take seconds to assemble. A column holding
 * the same value in every row (the book, the batch, the stamps) is bound once per statement
 * rather than once per row, which halves what a batch of operations sends.
 */
function insertSlices(table: string, rows: readonly Fields[]): Statement[] {
  const first = rows[0];
  if (!first) return [];
  const columns = Object.keys(first);
  const same = columns.map((c) => {
    const v = first[c];
    for (const r of rows) if (r[c] !== v) return false;
    return true;
  });
  const varying = columns.filter((_, i) => !same[i]);
  const constants = columns.filter((_, i) => same[i]).map((c) => bindValue(first[c]));
  const head = `INSERT INTO "${table}" (${columns.map((c) => `"${c}"`).join(', ')}) `;
  const out: Statement[] = [];
  if (varying.length === 0) {
    for (const _ of rows)
      out.push({ sql: `${head}VALUES (${columns.map(() => '?').join(', ')})`, params: [...constants] });
    return out;
  }
  let k = 0;
  const picked = same.map((isSame) => (isSame ? '?' : `v."column${++k}"`)).join(', ');
  const tuple = `(${varying.map(() => '?').join(', ')})`;
  const perStatement = Math.max(1, Math.floor(VALUES_PER_STATEMENT / varying.length));
  for (let i = 0; i < rows.length; i += perStatement) {
    const slice = rows.slice(i, i + perStatement);
    const params: unknown[] = [...constants];
    for (const r of slice) for (const c of varying) params.push(bindValue(r[c]));
    out.push({
      sql: `${head}SELECT ${picked} FROM (VALUES ${slice.map(() => tuple).join(', ')}) v`,
      params,
    });
  }
  return out;
}

const CLOCK_IDS_PER_STATEMENT = 5_000;

/**
 * The clocks of new rows that share one list of fields and one clock: a base clock a row, and a
 * stored clock only for a field no column bit covers. The rows were just inserted under new ids,
 * so none has a clock yet.
 */
function clockStatements(
  table: string,
  rowIds: readonly string[],
  fields: readonly string[],
  ctx: WriteContext,
): Statement[] {
  const out: Statement[] = [];
  if (fields.length === 0) return out;
  const fieldsJson = JSON.stringify(fields);
  for (let i = 0; i < rowIds.length; i += CLOCK_IDS_PER_STATEMENT) {
    const ids = JSON.stringify(rowIds.slice(i, i + CLOCK_IDS_PER_STATEMENT));
    out.push(
      {
        sql: `INSERT INTO "row_base_clock" ("table_name", "row_id", "hlc", "device_id", "columns_mask")
          SELECT ?, r."value", ?, ?, m."mask" FROM json_each(?) r, (
            SELECT coalesce(sum(1 << "bit"), 0) AS "mask" FROM "clock_column"
            WHERE "table_name" = ? AND "field_name" IN (SELECT "value" FROM json_each(?))) m
          WHERE m."mask" > 0`,
        params: [table, ctx.hlc, ctx.deviceId, ids, table, fieldsJson],
      },
      {
        sql: `INSERT INTO "field_clock_stored" ("table_name", "row_id", "field_name", "hlc", "device_id")
          SELECT ?, r."value", f."value", ?, ? FROM json_each(?) r CROSS JOIN json_each(?) f
          WHERE f."value" NOT IN (SELECT "field_name" FROM "clock_column" WHERE "table_name" = ?)
          ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = excluded."hlc", "device_id" = excluded."device_id" WHERE excluded."hlc" > "field_clock_stored"."hlc"`,
        params: [table, ctx.hlc, ctx.deviceId, ids, fieldsJson, table],
      },
    );
  }
  return out;
}

/**
 * The events' INSERTs; `seq` holds each event's place within its slice, and the statement adds
 * the book's highest number as it stands inside the transaction.
 */
function eventSlices(bookId: string, events: readonly Fields[]): Statement[] {
  const cols = SYNC_EVENT_COLUMNS.map((c) => `"${c}"`).join(', ');
  const picked = SYNC_EVENT_COLUMNS.map((c, i) =>
    c === 'seq' ? `b."base" + v."column${i + 1}"` : `v."column${i + 1}"`,
  );
  const tuple = `(${SYNC_EVENT_COLUMNS.map(() => '?').join(', ')})`;
  const out: Statement[] = [];
  for (let i = 0; i < events.length; i += BULK_SLICE_SIZE) {
    const slice = events.slice(i, i + BULK_SLICE_SIZE);
    const params: unknown[] = [bookId];
    slice.forEach((e, k) => {
      for (const c of SYNC_EVENT_COLUMNS) params.push(c === 'seq' ? k + 1 : bindValue(e[c]));
    });
    out.push({
      sql: `INSERT INTO "sync_event" (${cols}) SELECT ${picked.join(', ')}
        FROM (SELECT coalesce(max("seq"), 0) AS "base" FROM "sync_event" WHERE "book_id" = ?) b,
             (VALUES ${slice.map(() => tuple).join(', ')}) v`,
      params,
    });
  }
  return out;
}

/** The journal event of a row inserted into the book, its fields as the payload. */
const insertEvent = (
  bookId: string,
  table: string,
  rowId: string,
  fields: Fields,
  ctx: WriteContext,
): Fields => ({
  id: newId(),
  book_id: bookId,
  seq: 0,
  table_name: table,
  row_id: rowId,
  op: 'insert',
  payload: JSON.stringify(fields),
  hlc: ctx.hlc,
  device_id: ctx.deviceId,
  actor_member_id: ctx.actorMemberId ?? null,
  created_at: ctx.now,
});

/**
 * New rows of one table in one book with their events and field clocks, as a few statements: a
 * file may name hundreds of new counterparties, and a change of each one's own statements made
 * the page's memory jump by a hundred megabytes.
 */
function journaledInserts(
  table: string,
  rows: readonly Fields[],
  bookId: string,
  ctx: WriteContext,
): BatchItem[] {
  const first = rows[0];
  if (!first) return [];
  const ids = rows.map((r) => String(r.id));
  return [
    ...insertSlices(table, rows),
    ...eventSlices(
      bookId,
      rows.map((r) => insertEvent(bookId, table, String(r.id), withoutId(r), ctx)),
    ),
    ...clockStatements(table, ids, Object.keys(withoutId(first)), ctx),
    ...settleStatements(table, bookId),
  ];
}

/**
 * The insert events of the batch's operations. The payload is the row's fields as a JSON object
 * (keys in `fields` order), which the journal reads from the row itself (`insert-payloads.ts`):
 * each event stores only the id of its list of fields.
 */
function operationEventStatements(
  bookId: string,
  pairs: readonly (readonly [string, string])[],
  fields: readonly string[],
  ctx: WriteContext,
): Statement[] {
  const cols = SYNC_EVENT_COLUMNS.map((c) => `"${c}"`).join(', ');
  const out: Statement[] = [];
  if (pairs.length === 0) return out;
  const shape = shapeStatement(PAYLOAD_FROM_ROW_TABLE, fields);
  out.push(shape);
  for (let i = 0; i < pairs.length; i += CLOCK_IDS_PER_STATEMENT) {
    out.push({
      sql: `INSERT INTO "sync_event" (${cols})
        SELECT json_extract(e."value", '$[0]'), ?, b."base" + e."key" + 1, 'transaction', t."id", 'insert', p."payload", ?, ?, ?, ?
        FROM (SELECT coalesce(max("seq"), 0) AS "base" FROM "sync_event" WHERE "book_id" = ?) b
        CROSS JOIN (SELECT ${SHAPE_PAYLOAD_SQL} AS "payload") p
        CROSS JOIN json_each(?) e
        JOIN "transaction" t ON t."id" = json_extract(e."value", '$[1]')
        WHERE true`,
      params: [
        bookId,
        ctx.hlc,
        ctx.deviceId,
        ctx.actorMemberId ?? null,
        ctx.now,
        bookId,
        ...shape.params,
        JSON.stringify(pairs.slice(i, i + CLOCK_IDS_PER_STATEMENT)),
      ],
    });
  }
  return out;
}

export interface ApplyImportBatchInput {
  bookId: string;
  source: string;
  fileName: string;
  /** The rows, or their pages: each page is checked before it is written. */
  rows: readonly ImportRow[] | RowPages<ImportRow>;
  /** How many rows hold a draft, for the progress, when the rows come in pages. */
  drafts?: number;
  /** Applied to each row as it is checked and as it is written, so no second array of rows is kept. */
  mapRow?: (row: ImportRow) => ImportRow;
  note?: string | null;
  onProgress?: ImportProgress;
  /**
   * The batch stays unfinished after its last page, until `finishImportBatch`: the caller writes
   * more of it (the transfers of the generic path).
   */
  keepOpen?: boolean;
}

/** Rows of a large batch written per host transaction. */
export const IMPORT_PAGE_ROWS = 5000;

export async function applyImportBatch(
  db: Db,
  input: ApplyImportBatchInput,
  ctx: WriteContext,
): Promise<{ batchId: string; inserted: number; skipped: number }> {
  const { bookId, rows } = input;
  const rowAt = input.mapRow ?? ((r: ImportRow) => r);
  const paged = isRowPages(rows);
  const total = isRowPages(rows) ? rows.total : rows.length;
  let drafts = input.drafts ?? 0;
  const currencies = await accountCurrencies(db, bookId);
  if (!paged) {
    drafts = 0;
    rows.forEach((row, i) => {
      const r = rowAt(row);
      const problem = r.tx ? draftProblem(r.tx, currencies) : null;
      if (problem) throw new ImportDraftError(i + 1, problem);
      if (r.tx) drafts++;
    });
  }
  const batch = {
    id: newId(),
    book_id: bookId,
    source: input.source,
    file_name: input.fileName,
    record_count: total,
    imported_at: ctx.now,
    status: 'applied',
    note: input.note ?? null,
    ...insertStamps(ctx),
  };
  const stamps = insertStamps(ctx);
  const batchFields = batch as unknown as Fields;
  // Inside a change every write goes together anyway: one page.
  const together = collectsChange(db);
  let inserted = 0;
  let nextReport = BULK_SLICE_SIZE;
  let start = 0;
  let prepared = 0;
  let written = false;
  /** A page's statements, made while the host still writes the page before it. */
  const preparePage = async (page: readonly ImportRow[], last: boolean) => {
    const operations: Fields[] = [];
    const records: Fields[] = [];
    for (let k = 0; k < page.length; k++) {
      const i = start + k;
      const r = rowAt(page[k] as ImportRow);
      let txId: string | null = null;
      if (r.tx) {
        if (paged) {
          const problem = draftProblem(r.tx, currencies);
          if (problem) {
            const e = new ImportDraftError(i + 1, problem);
            // The pages before it, the one being written included, are taken back.
            await settle();
            if (written) await undoPages(db, batch.id, ctx, e);
            throw e;
          }
        }
        txId = newId();
        operations.push({
          id: txId,
          book_id: bookId,
          account_id: r.tx.accountId,
          category_id: r.tx.categoryId ?? null,
          counterparty_id: r.tx.counterpartyId ?? null,
          kind: r.tx.kind,
          amount_minor: signedAmount(r.tx.kind, r.tx.amountMinor),
          currency: r.tx.currency,
          occurred_at: r.tx.occurredAt,
          description: r.tx.description ?? null,
          transfer_link_id: null,
          recurring_source_id: null,
          import_batch_id: batch.id,
          is_pending: 0,
          ...stamps,
        });
      }
      records.push({
        id: newId(),
        import_batch_id: batch.id,
        row_index: i,
        raw_data: r.raw,
        transaction_id: txId,
        error: r.error ?? null,
        ...stamps,
      });
    }
    start += page.length;
    const first = prepared === 0;
    prepared++;
    // A batch written in more than one transaction is marked unfinished from its first page to
    // its last, so a batch cut short is never taken for a whole one.
    const opens = first && (!last || input.keepOpen === true);
    const closes = last && !first && input.keepOpen !== true;
    const opIds = operations.map((op) => String(op.id));
    const opFields = operations[0] ? Object.keys(withoutId(operations[0])) : [];
    const statements: BatchItem[] = [
      ...(opens ? [markUnfinished(batch.id, bookId, ctx)] : []),
      ...(first ? insertSlices('import_batch', [batchFields]) : []),
      ...insertSlices('transaction', operations),
      ...insertSlices('import_record', records),
      ...(first
        ? eventSlices(bookId, [insertEvent(bookId, 'import_batch', batch.id, batchFields, ctx)])
        : []),
      ...operationEventStatements(
        bookId,
        opIds.map((id) => [newId(), id] as const),
        opFields,
        ctx,
      ),
      ...(first ? clockStatements('import_batch', [batch.id], Object.keys(batchFields), ctx) : []),
      ...clockStatements('transaction', opIds, opFields, ctx),
      ...(closes ? [unmarkUnfinished(batch.id)] : []),
    ];
    return { statements, first, last, operations: operations.length };
  };
  type Prepared = Awaited<ReturnType<typeof preparePage>>;
  const writePage = async ({ statements, first, last, operations }: Prepared) => {
    try {
      await runStatements(db, statements);
    } catch (e) {
      if (!first) await undoPages(db, batch.id, ctx, e);
      throw e;
    }
    written = true;
    inserted += operations;
    if (input.onProgress) {
      // Each slice of operations once it is written; the last page reports up to the whole.
      for (
        ;
        nextReport < drafts + BULK_SLICE_SIZE && (last || nextReport <= inserted);
        nextReport += BULK_SLICE_SIZE
      ) {
        const done = Math.min(drafts, nextReport);
        await input.onProgress(Math.min(total, Math.round((done / Math.max(1, drafts)) * total)), total);
      }
    }
  };
  // One page is written while the next is read and made: the page's work and the host's overlap.
  let writing: Promise<void> | null = null;
  async function settle() {
    const w = writing;
    writing = null;
    if (w) await w;
  }
  const send = async (page: readonly ImportRow[], last: boolean) => {
    const next = await preparePage(page, last);
    await settle();
    writing = writePage(next);
    // Seen as handled until it is awaited: a failure found by the next page's read waits for it.
    writing.catch(() => {});
  };
  try {
    if (!paged) {
      const size = together ? Math.max(1, rows.length) : IMPORT_PAGE_ROWS;
      for (let at = 0; at === 0 || at < rows.length; at += size) {
        await send(rows.slice(at, at + size), at + size >= rows.length);
      }
    } else if (together) {
      const all: ImportRow[] = [];
      for await (const page of eachPage(rows)) for (const r of page) all.push(r);
      await send(all, true);
    } else {
      // A page is made once the next has come, so the last one knows it is the last.
      let held: readonly ImportRow[] | null = null;
      for await (const page of eachPage(rows)) {
        if (held) await send(held, false);
        held = page;
      }
      await send(held ?? [], true);
    }
    await settle();
  } catch (e) {
    // A page that failed to be read or made: the page being written ends first (its own failure
    // wins, having taken back what was written); what stays unfinished is the caller's.
    await settle();
    throw e;
  }
  if (input.onProgress) await input.onProgress(total, total);
  return { batchId: batch.id, inserted, skipped: total - inserted };
}

/** The pages already written of a batch whose later page failed, taken back as an unfinished one. */
async function undoPages(db: Db, batchId: string, ctx: WriteContext, cause: unknown): Promise<void> {
  try {
    await takeBackUnfinished(db, batchId, ctx);
  } catch (e) {
    const text = (x: unknown) => (x instanceof Error ? x.message : String(x));
    throw new Error(`${text(cause)}; откатить записанную часть импорта не удалось: ${text(e)}`, { cause });
  }
}

// ---- unfinished batches

// The mark of a batch whose pages are still being written, in app_setting; its value is the book.
export { unfinishedImportKey };

const markUnfinished = (batchId: string, bookId: string, ctx: WriteContext): Statement => ({
  sql: 'INSERT INTO "app_setting" ("key", "value", "updated_at") VALUES (?, ?, ?)',
  params: [unfinishedImportKey(batchId), bookId, ctx.now],
});
const unmarkUnfinished = (batchId: string): Statement => ({
  sql: 'DELETE FROM "app_setting" WHERE "key" = ?',
  params: [unfinishedImportKey(batchId)],
});

/** Ends a batch written with `keepOpen`: from now on it reads as applied. */
export async function finishImportBatch(db: Db, batchId: string): Promise<void> {
  await runStatements(db, [unmarkUnfinished(batchId)]);
}

/** Takes back one unfinished batch of this run (its writer failed after its pages). */
export const rollbackUnfinishedImport = (db: Db, batchId: string, ctx: WriteContext) =>
  takeBackUnfinished(db, batchId, ctx);

export interface UnfinishedImport {
  batchId: string;
  fileName: string;
  /** Operations of the batch that were written and are now taken back. */
  removed: number;
}

/**
 * Takes back every batch left unfinished (the application ended while its pages were written),
 * whatever its book. Run at start, before any sync pass.
 */
export async function rollbackUnfinishedImports(db: Db, ctx: WriteContext): Promise<UnfinishedImport[]> {
  const batchIds = (
    await selectColumn<string>(
      db,
      sql`SELECT "key" FROM "app_setting" WHERE "key" >= ${UNFINISHED_IMPORT_PREFIX} AND "key" < ${UNFINISHED_IMPORT_END} ORDER BY "key"`,
    )
  ).map((k) => String(k).slice(UNFINISHED_IMPORT_PREFIX.length));
  const out: UnfinishedImport[] = [];
  for (const batchId of batchIds) {
    const undone = await takeBackUnfinished(db, batchId, ctx);
    if (undone) out.push(undone);
  }
  return out;
}

// Operations taken back per host transaction, so no statement of a large batch nears its deadline.
const TAKE_BACK_SLICE = 5000;

/**
 * Takes an unfinished batch back as if it had never been written. No sync pass runs while a batch
 * is written, so none of its journal has left the device: its events are removed with it instead
 * of being answered by deletions, and the batch itself is set aside, out of the history and of
 * any snapshot. Should its first event have been pushed after all, it is rolled back the ordinary
 * way. Each step can be run again: a start cut short in the middle finishes it next time.
 */
async function takeBackUnfinished(
  db: Db,
  batchId: string,
  ctx: WriteContext,
): Promise<UnfinishedImport | null> {
  const [batch] = await selectRows<{ book: string; file: string }>(
    db,
    sql`SELECT "book_id", "file_name" FROM "import_batch" WHERE "id" = ${batchId}`,
    ['book', 'file'],
  );
  if (!batch) {
    await finishImportBatch(db, batchId);
    return null;
  }
  const bookId = String(batch.book);
  const firstSeq = await selectScalar<number>(
    db,
    sql`SELECT min("seq") FROM "sync_event" WHERE "book_id" = ${bookId} AND "table_name" = 'import_batch' AND "row_id" = ${batchId}`,
  );
  const pushed = await selectScalar<number>(
    db,
    sql`SELECT max(CAST("value" AS INTEGER)) FROM "app_setting"
        WHERE "key" >= ${`sync.push_cursor.${bookId}.`} AND "key" < ${`sync.push_cursor.${bookId}/`}`,
  );
  if (firstSeq !== null && Number(firstSeq) <= Number(pushed ?? 0)) {
    const { revertedTx } = await rollbackImportBatch(db, batchId, ctx);
    await finishImportBatch(db, batchId);
    return { batchId, fileName: String(batch.file), removed: revertedTx };
  }
  const live = await selectScalar<number>(
    db,
    sql`SELECT count(*) FROM "transaction" WHERE "import_batch_id" = ${batchId} AND "deleted_at" IS NULL`,
  );
  const stamps = [ctx.now, ctx.now, ctx.hlc, ctx.deviceId, ctx.actorMemberId ?? null];
  const setAside = `"deleted_at" = ?, "updated_at" = ?, "hlc" = ?, "device_id" = ?, "actor_member_id" = ?`;
  if (firstSeq !== null) {
    // Its events come after its own first one: the batch's row, its operations, their transfers.
    await runStatements(db, [
      {
        sql: `DELETE FROM "sync_event" WHERE "book_id" = ? AND "seq" >= ? AND (
                ("table_name" = 'import_batch' AND "row_id" = ?)
                OR ("table_name" = 'transaction' AND "row_id" IN
                  (SELECT "id" FROM "transaction" WHERE "import_batch_id" = ?))
                OR ("table_name" = 'transfer_link' AND "row_id" IN
                  (SELECT "transfer_link_id" FROM "transaction" WHERE "import_batch_id" = ? AND "transfer_link_id" IS NOT NULL)))`,
        params: [bookId, Number(firstSeq), batchId, batchId, batchId],
      },
    ]);
  }
  for (let after = -1; ; ) {
    const upto = await selectScalar<number>(
      db,
      sql`SELECT max("r") FROM (SELECT "rowid" AS "r" FROM "transaction"
          WHERE "import_batch_id" = ${batchId} AND "rowid" > ${after} ORDER BY "rowid" LIMIT ${sql.raw(String(TAKE_BACK_SLICE))})`,
    );
    if (upto === null) break;
    const slice = `"import_batch_id" = ? AND "rowid" > ? AND "rowid" <= ?`;
    await runStatements(db, [
      {
        sql: `UPDATE "transfer_link" SET ${setAside} WHERE "deleted_at" IS NULL AND "id" IN
                (SELECT "transfer_link_id" FROM "transaction" WHERE ${slice} AND "transfer_link_id" IS NOT NULL)`,
        params: [...stamps, batchId, after, Number(upto)],
      },
      {
        sql: `UPDATE "transaction" SET ${setAside} WHERE ${slice} AND "deleted_at" IS NULL`,
        params: [...stamps, batchId, after, Number(upto)],
      },
    ]);
    after = Number(upto);
  }
  await runStatements(db, [
    {
      sql: `UPDATE "import_batch" SET "status" = 'rolled_back', ${setAside} WHERE "id" = ?`,
      params: [...stamps, batchId],
    },
    unmarkUnfinished(batchId),
  ]);
  return { batchId, fileName: String(batch.file), removed: Number(live ?? 0) };
}

export async function rollbackImportBatch(
  db: Db,
  batchId: string,
  ctx: WriteContext,
): Promise<{ revertedTx: number }> {
  const ids = (
    await selectColumn<string>(
      db,
      sql`SELECT "id" FROM "transaction" WHERE "import_batch_id" = ${batchId} AND "deleted_at" IS NULL ORDER BY "id"`,
    )
  ).map(String);
  const book = await selectScalar<string>(
    db,
    sql`SELECT "book_id" FROM "import_batch" WHERE "id" = ${batchId}`,
  );
  const softDelete = (change: Db) =>
    change.run(
      sql`UPDATE "transaction" SET "deleted_at" = ${ctx.now}, "updated_at" = ${ctx.now}, "hlc" = ${ctx.hlc},
            "device_id" = ${ctx.deviceId}, "actor_member_id" = ${ctx.actorMemberId ?? null}
          WHERE "import_batch_id" = ${batchId} AND "deleted_at" IS NULL`,
    );
  await journaled(db, async (change) => {
    if (ids.length > 0) {
      if (book === null) await softDelete(change);
      else {
        await recordBulkSyncEvents(
          change,
          String(book),
          ids.map((id) => ({ tableName: 'transaction', rowId: id, op: 'delete' as const, fields: null })),
          ctx,
          async (rows) => {
            await softDelete(rows);
          },
        );
      }
    }
    await updateRow(change, 'import_batch', batchId, { status: 'rolled_back', ...updateStamps(ctx) });
  });
  return { revertedTx: ids.length };
}

/**
 * The book's batches, each with `operation_count`, its live operations; a batch still being
 * written is none of them.
 */
export const listImportBatches = (db: Db, bookId: string) =>
  selectRows<Record<(typeof IMPORT_BATCH_COLUMNS)[number] | 'operation_count', string | number | null>>(
    db,
    sql`SELECT ${sql.raw(IMPORT_BATCH_COLUMNS.map((c) => `b."${c}"`).join(', '))},
          (SELECT count(*) FROM "transaction" t WHERE t."import_batch_id" = b."id" AND t."deleted_at" IS NULL)
        FROM "import_batch" b
        WHERE b."book_id" = ${bookId} AND b."deleted_at" IS NULL
          AND NOT EXISTS (SELECT 1 FROM "app_setting" s WHERE s."key" = ${UNFINISHED_IMPORT_PREFIX} || b."id")`,
    [...IMPORT_BATCH_COLUMNS, 'operation_count'],
  );

export interface SuggestedAccount {
  name: string;
  currency: string;
  kind?: string;
}
export interface SuggestedCategory {
  name: string;
  kind: CategoryKind;
  parentName?: string | null;
  path?: readonly string[] | null;
}
export interface SuggestedCounterparty {
  name: string;
}

export interface ImportResult {
  batchId: string;
  inserted: number;
  skipped: number;
  createdAccounts: number;
  createdCategories: number;
  createdCounterparties: number;
  /** Each suggested account's placeholder key with the account it matched or made. */
  accounts: ReadonlyMap<string, string>;
}

const norm = (s: string) => s.trim().toLocaleLowerCase('ru');

export async function importParsedResult(
  db: Db,
  input: {
    bookId: string;
    source: string;
    fileName: string;
    rows: readonly ImportRow[] | RowPages<ImportRow>;
    /** How many rows hold a draft, when the rows come in pages. */
    drafts?: number;
    mapRow?: (row: ImportRow) => ImportRow;
    suggestedAccounts: readonly SuggestedAccount[];
    suggestedCategories: readonly SuggestedCategory[];
    suggestedCounterparties?: readonly SuggestedCounterparty[];
    onProgress?: ImportProgress;
    /** As for `applyImportBatch`: the caller writes more of the batch, then finishes it. */
    keepOpen?: boolean;
  },
  ctx: WriteContext,
): Promise<ImportResult> {
  // Every draft is checked before anything is written; all but a large batch go as one change.
  // Rows in pages are checked page by page as they are written.
  const { rows } = input;
  if (!isRowPages(rows)) {
    const currencies = await accountCurrencies(db, input.bookId);
    rows.forEach((row, i) => {
      const r = input.mapRow ? input.mapRow(row) : row;
      const problem = r.tx ? draftProblem(r.tx, currencies) : null;
      if (problem) throw new ImportDraftError(i + 1, problem);
    });
  }
  const total = isRowPages(rows) ? rows.total : rows.length;
  if (total <= IMPORT_PAGE_ROWS || collectsChange(db)) {
    return journaled(db, async (change) => {
      const prepared = await prepareImport(change, input, ctx);
      return applyPrepared(change, input, prepared, ctx);
    });
  }
  // A large batch: the lists' rows go as one change, then the batch in its pages.
  const prepared = await journaled(db, (change) => prepareImport(change, input, ctx));
  return applyPrepared(db, input, prepared, ctx);
}

interface PreparedImport {
  mapRow: (row: ImportRow) => ImportRow;
  accounts: ReadonlyMap<string, string>;
  createdAccounts: number;
  createdCategories: number;
  createdCounterparties: number;
}

async function applyPrepared(
  db: Db,
  input: Parameters<typeof importParsedResult>[1],
  prepared: PreparedImport,
  ctx: WriteContext,
): Promise<ImportResult> {
  const { mapRow, ...created } = prepared;
  const result = await applyImportBatch(
    db,
    {
      bookId: input.bookId,
      source: input.source,
      fileName: input.fileName,
      rows: input.rows,
      ...(input.drafts === undefined ? {} : { drafts: input.drafts }),
      mapRow,
      onProgress: input.onProgress,
      ...(input.keepOpen ? { keepOpen: true } : {}),
    },
    ctx,
  );
  return { ...result, ...created };
}

async function prepareImport(
  db: Db,
  input: Parameters<typeof importParsedResult>[1],
  ctx: WriteContext,
): Promise<PreparedImport> {
  const { bookId } = input;
  // The name guessers load with an import, not with the first screen.
  const { guessColorIdByCategory, guessIconKeyByName } = await import('@base/name-guess');
  let createdAccounts = 0;
  let createdCategories = 0;
  let createdCounterparties = 0;

  const accounts = await selectRows<{ id: string; name: string; currency: string }>(
    db,
    sql`SELECT "id", "name", "currency" FROM "account" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "sort_order", "created_at"`,
    ['id', 'name', 'currency'],
  );
  const byKey = new Map<string, string>();
  for (const a of accounts) {
    const k = `${norm(a.name)}\u0000${a.currency}`;
    if (!byKey.has(k)) byKey.set(k, a.id);
  }
  const placeholder = new Map<string, string>();
  for (const s of input.suggestedAccounts) {
    const k = `${norm(s.name)}\u0000${s.currency}`;
    let id = byKey.get(k);
    if (!id) {
      const kind = (s.kind && ACCOUNT_KINDS.includes(s.kind) ? s.kind : 'bank') as AccountKind;
      const color = IMPORT_ACCOUNT_COLOURS[createdAccounts % IMPORT_ACCOUNT_COLOURS.length];
      const created = await createAccount(
        db,
        { bookId, name: s.name, kind, currency: s.currency, icon: 'wallet', color },
        ctx,
      );
      id = created.id;
      byKey.set(k, id);
      createdAccounts += 1;
    }
    placeholder.set(pendingAccountKey(s.name, s.currency), id);
  }

  if (input.suggestedCategories.length > 0) {
    const cats = await selectRows<{ id: string; parent: string | null; name: string }>(
      db,
      sql`SELECT "id", "parent_id", "name" FROM "category" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
      ['id', 'parent', 'name'],
    );
    const index = new Map<string, string>();
    for (const c of cats) {
      const k = `${c.parent ?? ''}\u0000${norm(c.name)}`;
      if (!index.has(k)) index.set(k, c.id);
    }
    for (const s of input.suggestedCategories) {
      const fromPath = (s.path ?? []).map((n) => n.trim()).filter((n) => n !== '');
      const name = (s.name ?? '').trim();
      const parentName = (s.parentName ?? '').trim();
      const path =
        fromPath.length > 0
          ? fromPath
          : parentName !== '' && name !== ''
            ? [parentName, name]
            : name !== ''
              ? [name]
              : [];
      let parent: string | null = null;
      for (const step of path) {
        const k = `${parent ?? ''}\u0000${norm(step)}`;
        let id = index.get(k);
        if (!id) {
          const created = await createCategory(
            db,
            {
              bookId,
              parentId: parent,
              name: step,
              kind: s.kind,
              icon: guessIconKeyByName(step),
              color: guessColorIdByCategory(s.kind, step),
            },
            ctx,
          );
          id = created.id;
          index.set(k, id);
          createdCategories += 1;
        }
        parent = id;
      }
    }
  }

  if (input.suggestedCounterparties) {
    const names = new Set(
      (
        await selectColumn<string>(
          db,
          sql`SELECT "name" FROM "counterparty" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
        )
      ).map((n) => norm(String(n))),
    );
    const rows: Fields[] = [];
    for (const s of input.suggestedCounterparties) {
      const name = (s.name ?? '').trim();
      if (name === '' || names.has(norm(name))) continue;
      rows.push(newCounterpartyRow({ bookId, name }, ctx) as unknown as Fields);
      names.add(norm(name));
    }
    await runStatements(db, journaledInserts('counterparty', rows, bookId, ctx));
    createdCounterparties = rows.length;
  }

  return {
    mapRow: withAccounts(input.mapRow, placeholder),
    accounts: placeholder,
    createdAccounts,
    createdCategories,
    createdCounterparties,
  };
}

/**
 * The rows' mapper, with each placeholder account replaced by the account made for it. Built out
 * here: a closure made inside the names' stage would share that async function's scope, and with
 * it the change of every name's statements, for the whole write.
 */
function withAccounts(
  inner: ((row: ImportRow) => ImportRow) | undefined,
  placeholder: ReadonlyMap<string, string>,
): (row: ImportRow) => ImportRow {
  return (row) => {
    const r = inner ? inner(row) : row;
    if (!r.tx) return r;
    const key = r.tx.accountId;
    if (!key.startsWith('pending-account:')) return r;
    const id = placeholder.get(key);
    if (!id) return { raw: r.raw, tx: null, error: r.error ?? `Не создан счёт для строки (${key})` };
    return { ...r, tx: { ...r.tx, accountId: id } };
  };
}
