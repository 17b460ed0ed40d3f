// Writing one book's live rows (archived ones included) as the document, read and written a page
// at a time; the whole document and its rows are this text joined and parsed.

import { getJsonSelect } from '@data/adapter';
import { type Db, selectRows } from '@repositories/statements';
import { type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import {
  BookNotFoundError,
  buildDataFormatDocument,
  type CollectedRows,
  type DataFormatDocument,
  type DocumentMeta,
  type SnapshotStats,
} from './document';
import {
  type ArrayName,
  columnsOf,
  DOCUMENT_ARRAYS,
  type FieldSpec,
  type JsonRow,
  LAYOUTS,
  rowSerialiser,
  TABLE_OF,
} from './layouts';
import { quoted } from './statements';

/** A database row: its values in `columnsOf` order. */
type Values = unknown[];

const dialect = new SQLiteAsyncDialect();

/** Rows a page of the streamed document reads at once. */
export const PAGE_ROWS = 5000;

// The host's refusals of an answer past 64 MiB and of a value past it.
const TOO_LARGE = /answer refused: it would be larger than 64 MiB|string or blob too big/;

/**
 * The rows of `select` in pages by rowid: a row written while the pages are read shows at most
 * once, so the document never holds one id twice. Each page walks the table from its last rowid
 * (NOT INDEXED): through the book's index, every page would sort all the book's rows again.
 */
async function* selectPages(
  db: Db,
  name: ArrayName,
  where: SQL,
  fixed: Readonly<Record<string, string>> = {},
  pageRows = PAGE_ROWS,
): AsyncGenerator<Values[]> {
  const columns = columnsOf(name);
  const list = sql.raw(columns.map((c) => (c in fixed ? 'NULL' : `r.${quoted(c)}`)).join(', '));
  const table = sql.raw(quoted(TABLE_OF[name]));
  const jsonSelect = getJsonSelect(db);
  let after = -Number.MAX_SAFE_INTEGER;
  let rowsAPage = Math.trunc(pageRows);
  for (;;) {
    const query = sql`SELECT json_group_array(json_array(${list})) AS "rows", max(r."__k") AS "last" FROM (SELECT r.rowid AS "__k", r.* FROM ${table} r NOT INDEXED WHERE ${where} AND r.rowid > ${after} ORDER BY r.rowid LIMIT ${sql.raw(String(rowsAPage))}) r`;
    let rows: Values[];
    let last: unknown;
    try {
      if (jsonSelect) {
        const { sql: text, params } = dialect.sqlToQuery(query);
        const [first] = await jsonSelect(text, params, ['rows']);
        rows = (first?.rows ?? []) as Values[];
        last = first?.last;
      } else {
        const [first] = await selectRows<{ rows: string; last: unknown }>(db, query, ['rows', 'last']);
        rows = JSON.parse(String(first?.rows ?? '[]')) as Values[];
        last = first?.last;
      }
    } catch (error) {
      // A page of long rows past what one answer (or one value) of the host may hold: the same
      // page again in halves.
      if (rowsAPage > 1 && TOO_LARGE.test(String((error as Error)?.message ?? error))) {
        rowsAPage = Math.ceil(rowsAPage / 2);
        continue;
      }
      throw error;
    }
    if (rows.length === 0) return;
    for (const [column, value] of Object.entries(fixed)) {
      const at = columns.indexOf(column);
      for (const v of rows) v[at] = value;
    }
    yield rows;
    if (rows.length < rowsAPage || typeof last !== 'number') return;
    after = last;
  }
}

async function selectAll(
  db: Db,
  name: ArrayName,
  where: SQL,
  fixed: Readonly<Record<string, string>> = {},
): Promise<Values[]> {
  const out: Values[] = [];
  for await (const page of selectPages(db, name, where, fixed)) for (const v of page) out.push(v);
  return out;
}

// The last millisecond SQLite's date functions and the four-digit ISO form share.
const LAST_FOUR_DIGIT_MS = 253_402_300_799_999;

/**
 * A row of the array as its document text, made by the database: a large book's rows then reach
 * the page as one text per page, handed on as it is, instead of values made into objects and
 * written again. `odd` holds for a row whose values the text could write otherwise than the
 * page's serialiser does (a stored type other than the column's, a time outside the four-digit
 * years, a real that fifteen digits do not give back); a page with one is written by the page.
 * Times are written by the host's iso_time_json. `odd` tells types apart by comparison (numbers
 * sort before texts, texts before blobs) rather than typeof: it is asked of every row, and a
 * function call per column cost a backup more than writing its times.
 */
function rowTextSql(name: ArrayName, slots: Partial<Record<string, SQL>> = {}): { text: SQL; odd: SQL } {
  const parts: SQL[] = [];
  const odd: string[] = [];
  let first = true;
  for (const spec of LAYOUTS[name] as readonly FieldSpec[]) {
    const key = `${first ? '' : ','}${JSON.stringify(spec.f)}:`;
    first = false;
    if (spec.k === 'slot') {
      const slot = slots[spec.f];
      if (!slot) throw new Error(`no text for ${name}.${spec.f}`);
      parts.push(slot);
      continue;
    }
    const c = `r.${quoted(spec.f)}`;
    const lit = (text: string) => `'${text.replace(/'/g, "''")}'`;
    // Not an integer: a text or a blob, or a real with a fraction. The columns read here have
    // integer affinity, so a whole real is stored as an integer.
    const notInteger = `(${c} >= '' OR ${c} <> CAST(${c} AS INTEGER))`;
    if (spec.f === 'is_favorite') {
      parts.push(sql.raw(`(CASE WHEN ${c} = 1 THEN ${lit(`${key}true`)} ELSE '' END)`));
      odd.push(notInteger);
      continue;
    }
    let value: string;
    switch (spec.k) {
      case 'bool':
        value = `(CASE WHEN ${c} = 1 THEN 'true' ELSE 'false' END)`;
        odd.push(notInteger);
        break;
      case 'iso':
      case 'isoNull':
        value = `coalesce(iso_time_json(${c}), 'null')`;
        odd.push(`(NOT (${c} BETWEEN 0 AND ${LAST_FOUR_DIGIT_MS} AND ${c} = CAST(${c} AS INTEGER)))`);
        break;
      case 'int':
      case 'num':
        value = `json_quote(${c})`;
        // A text or a blob; a real only when it is no whole number of up to 15 digits.
        odd.push(
          `${c} >= ''`,
          `((${c} <> CAST(${c} AS INTEGER) OR ${c} NOT BETWEEN -999999999999999 AND 999999999999999) AND typeof(${c}) = 'real' AND CAST(json_quote(${c}) AS REAL) <> ${c})`,
        );
        break;
      default:
        // A number or a blob.
        value = `json_quote(${c})`;
        odd.push(`${c} < ''`, `${c} >= x''`);
    }
    // A missing value: left out when optional, else null (false for a flag, as above).
    parts.push(
      sql.raw(
        spec.opt
          ? `(CASE WHEN ${c} IS NULL THEN '' ELSE ${lit(key)} || ${value} END)`
          : `${lit(key)} || ${value}`,
      ),
    );
  }
  return {
    text: sql`'{' || ${sql.join(parts, sql` || `)} || '}'`,
    // In a condition the terms short-circuit; as a value each would be worked out.
    odd: sql.raw(odd.length ? `(CASE WHEN ${odd.join(' OR ')} THEN 1 ELSE 0 END)` : '0'),
  };
}

type TextPage = { text: string; rows: number } | { appended: number; rows: number } | { values: Values[] };

/**
 * Appends the first row's `column` text to the output where it is read (a gzip on the host) and
 * answers the row with that column as its byte count, or null when the text was null.
 */
export type DirectSelect = (query: SQL, column: string) => Promise<Record<string, unknown> | undefined>;

/**
 * The rows of the array in pages by rowid, as selectPages, each page as its document text where
 * the database can write it exactly (straight to the output through `direct` when given), else
 * as values for the page's serialiser. `prefix` gives what goes before a page's text.
 */
async function* textPages(
  db: Db,
  name: ArrayName,
  where: SQL,
  slots: Partial<Record<string, SQL>> | undefined,
  pageRows: number,
  prefix: () => string,
  direct?: DirectSelect,
): AsyncGenerator<TextPage> {
  const { text, odd } = rowTextSql(name, slots);
  const table = sql.raw(quoted(TABLE_OF[name]));
  let rowsAPage = Math.trunc(pageRows);
  let after = -Number.MAX_SAFE_INTEGER;
  for (;;) {
    const limit = sql.raw(String(rowsAPage));
    const query = sql`SELECT (CASE WHEN total(p."o") = 0 THEN ${prefix()} || group_concat(p."t", ',') END) AS "text",
          count(*) AS "n", max(p."k") AS "last" FROM (
            SELECT r.rowid AS "k", ${text} AS "t", ${odd} AS "o" FROM ${table} r NOT INDEXED
            WHERE ${where} AND r.rowid > ${after} ORDER BY r.rowid LIMIT ${limit}) p`;
    let page: Record<string, unknown> | undefined;
    try {
      page = direct
        ? await direct(query, 'text')
        : (await selectRows<Record<string, unknown>>(db, query, ['text', 'n', 'last']))[0];
    } catch (error) {
      // As in selectPages: a page too large for the host goes again in halves.
      if (rowsAPage > 1 && TOO_LARGE.test(String((error as Error)?.message ?? error))) {
        rowsAPage = Math.ceil(rowsAPage / 2);
        continue;
      }
      throw error;
    }
    const n = Number(page?.n ?? 0);
    if (n === 0) return;
    const last = page?.last;
    if (typeof last !== 'number') throw new Error(`${name}: a page without its last row`);
    if (direct && typeof page?.text === 'number') yield { appended: page.text, rows: n };
    else if (!direct && typeof page?.text === 'string') yield { text: page.text, rows: n };
    else {
      // Text that is not UTF-8 comes back as nothing; the page's own reading copes with it.
      const values: Values[] = [];
      const range = sql`${where} AND r.rowid > ${after} AND r.rowid <= ${last}`;
      for await (const part of selectPages(db, name, range, {}, rowsAPage)) values.push(...part);
      yield { values };
    }
    if (n < rowsAPage) return;
    after = last;
  }
}

function parseObject(text: unknown): Record<string, unknown> | undefined {
  if (typeof text !== 'string') return undefined;
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

function groupIds(rows: readonly JsonRow[], key: string, value: string): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const r of rows) {
    const k = String(r[key]);
    const list = out.get(k);
    if (list) list.push(String(r[value]));
    else out.set(k, [String(r[value])]);
  }
  return out;
}

const nonEmpty = (list: string[] | undefined) => (list && list.length > 0 ? list : undefined);

export interface ExportedDocument {
  snapshot: DataFormatDocument;
  snapshotJson: string;
  /** The text in UTF-8: its length is the stats' byte count, and the packer takes it as it is. */
  snapshotBytes: Uint8Array;
  stats: SnapshotStats;
}

const encoder = new TextEncoder();

/** The whole document at once: writeBookDocument's pieces joined. */
export async function exportBookDocument(
  db: Db,
  { bookId, meta }: { bookId: string; meta: DocumentMeta },
): Promise<ExportedDocument> {
  const pieces: string[] = [];
  const counts = await writeBookDocument(db, { bookId, meta }, async (piece) => {
    pieces.push(piece);
  });
  const snapshotJson = pieces.join('');
  const snapshotBytes = encoder.encode(snapshotJson);
  const snapshot = JSON.parse(snapshotJson) as DataFormatDocument;
  return { snapshot, snapshotJson, snapshotBytes, stats: { ...counts, jsonBytes: snapshotBytes.length } };
}

/** The book's rows as the document carries them, array by array. */
export async function collectBookRows(db: Db, bookId: string): Promise<CollectedRows> {
  const { snapshot } = await exportBookDocument(db, { bookId, meta: { deviceId: '' } });
  const out: CollectedRows = {};
  for (const name of DOCUMENT_ARRAYS) out[name] = (snapshot as unknown as CollectedRows)[name] ?? [];
  return out;
}

/** Takes the document's text piece by piece, in order. */
export type TextSink = (piece: string) => Promise<void>;

/** Pieces are handed on once they reach this many UTF-16 units. */
const PIECE_UNITS = 1 << 20;

/**
 * The document as `exportBookDocument` writes it, made from rows read in pages and handed to
 * `sink` in pieces, so neither the whole text nor every row is held at once. `beforeClose` may
 * add members of its own (each begins with a comma) before the closing brace. The book's link
 * rows (operation tags, budget subjects) are read whole first: the rows that carry them as
 * lists come earlier in the document.
 */
export async function writeBookDocument(
  db: Db,
  { bookId, meta, pageRows = PAGE_ROWS }: { bookId: string; meta: DocumentMeta; pageRows?: number },
  sink: TextSink,
  beforeClose?: (sink: TextSink) => Promise<void>,
  direct?: DirectSelect,
): Promise<Omit<SnapshotStats, 'jsonBytes'>> {
  const live = sql`r."deleted_at" IS NULL`;
  const ofBook = sql`r."book_id" = ${bookId} AND ${live}`;
  const inBook = { book_id: bookId };
  const [bookRow] = await selectAll(db, 'books', sql`r."id" = ${bookId} AND ${live}`);
  if (!bookRow) throw new BookNotFoundError(bookId);
  const liveOps = sql`(SELECT t."id" FROM "transaction" t WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL)`;
  const liveTags = sql`(SELECT g."id" FROM "tag" g WHERE g."book_id" = ${bookId} AND g."deleted_at" IS NULL)`;
  const liveBudgets = sql`(SELECT b."id" FROM "budget" b WHERE b."book_id" = ${bookId} AND b."deleted_at" IS NULL)`;

  // Children are asked for only when the book has parents for them.
  const [parents] = await selectRows<{ ops: number; budgets: number; batches: number }>(
    db,
    sql`SELECT EXISTS ${liveOps} AS "ops", EXISTS ${liveBudgets} AS "budgets",
          EXISTS (SELECT 1 FROM "import_batch" i WHERE i."book_id" = ${bookId} AND i."deleted_at" IS NULL) AS "batches"`,
    ['ops', 'budgets', 'batches'],
  );
  const hasOps = Number(parents?.ops) === 1;
  const hasBudgets = Number(parents?.budgets) === 1;
  const hasBatches = Number(parents?.batches) === 1;

  const plain = (name: ArrayName, rows: readonly Values[]): JsonRow[] => {
    const write = rowSerialiser(name);
    return rows.map((v) => write(v));
  };
  const opTags = sql`${live} AND r."transaction_id" IN ${liveOps} AND r."tag_id" IN ${liveTags}`;
  // Read whole only for a page of operations the database cannot write as text.
  let tagsOfOp: Map<string, string[]> | null = null;
  const loadTagsOfOp = async () => {
    tagsOfOp ??= groupIds(
      plain('transaction_tags', await selectAll(db, 'transaction_tags', opTags)),
      'transaction_id',
      'tag_id',
    );
  };
  const budgetCategoryRows = hasBudgets
    ? plain(
        'budget_categories',
        await selectAll(
          db,
          'budget_categories',
          sql`${live} AND r."budget_id" IN ${liveBudgets}
          AND EXISTS (SELECT 1 FROM "category" c WHERE c."book_id" = ${bookId} AND c."id" = r."category_id" AND c."deleted_at" IS NULL)`,
        ),
      )
    : [];
  const budgetTagRows = hasBudgets
    ? plain(
        'budget_tags',
        await selectAll(
          db,
          'budget_tags',
          sql`${live} AND r."budget_id" IN ${liveBudgets} AND r."tag_id" IN ${liveTags}`,
        ),
      )
    : [];
  const memberships = await selectAll(db, 'book_memberships', ofBook, inBook);
  const categoriesOfBudget = groupIds(budgetCategoryRows, 'budget_id', 'category_id');
  const tagsOfBudget = groupIds(budgetTagRows, 'budget_id', 'tag_id');

  type Slots = (v: Values, at: (column: string) => number) => Record<string, unknown>;
  type Source =
    | { rows: JsonRow[] }
    | {
        where: SQL;
        fixed?: Record<string, string>;
        slots?: Slots;
        /** The slots as the database writes them into a row's text; none: the page writes the rows. */
        text?: Partial<Record<string, SQL>>;
      };
  const sources: Record<ArrayName, Source> = {
    currencies: { where: sql`${live} AND r."is_custom" = 1` },
    books: { rows: plain('books', [bookRow]) },
    members: {
      where: sql`${live} AND r."id" IN (SELECT m."member_id" FROM "book_membership" m WHERE m."book_id" = ${bookId} AND m."deleted_at" IS NULL)`,
    },
    book_memberships: { rows: plain('book_memberships', memberships) },
    account_groups: { where: ofBook, fixed: inBook },
    accounts: { where: ofBook, fixed: inBook },
    categories: { where: ofBook, fixed: inBook },
    tags: { where: ofBook, fixed: inBook },
    counterparties: { where: ofBook, fixed: inBook },
    transactions: {
      where: ofBook,
      fixed: inBook,
      text: {
        tags: sql`coalesce(',"tags":[' || (SELECT group_concat(json_quote(x."tag_id"), ',') FROM (
              SELECT tt."tag_id" FROM "transaction_tag" tt
              WHERE tt."transaction_id" = r."id" AND tt."deleted_at" IS NULL AND tt."tag_id" IN ${liveTags}
              ORDER BY tt.rowid) x) || ']', '')`,
        attributes: sql.raw(
          `(CASE WHEN typeof(r."attributes") = 'text' AND json_valid(r."attributes") AND json_type(r."attributes") = 'object' THEN ',"attributes":' || json(r."attributes") ELSE '' END)`,
        ),
      },
      slots: (v, at) => ({
        tags: nonEmpty(tagsOfOp?.get(String(v[at('id')]))),
        attributes: v[at('attributes')] === null ? undefined : parseObject(v[at('attributes')]),
      }),
    },
    transaction_splits: { where: sql`${live} AND r."transaction_id" IN ${liveOps}` },
    transaction_tags: { where: opTags, text: {} },
    planned_transaction_links: {
      where: sql`${live} AND r."planned_transaction_id" IN ${liveOps} AND r."actual_transaction_id" IN ${liveOps}`,
    },
    transfer_links: { where: ofBook, fixed: inBook },
    cross_book_transfer_links: {
      where: sql`${live} AND ((r."source_book_id" = ${bookId} AND r."source_transaction_id" IN ${liveOps})
               OR (r."target_book_id" = ${bookId} AND r."target_transaction_id" IN ${liveOps}))`,
    },
    attachments: { where: sql`${live} AND r."transaction_id" IN ${liveOps}` },
    budgets: {
      where: ofBook,
      fixed: inBook,
      slots: (v, at) => ({
        categories: nonEmpty(categoriesOfBudget.get(String(v[at('id')]))),
        tags: nonEmpty(tagsOfBudget.get(String(v[at('id')]))),
      }),
    },
    budget_categories: { rows: budgetCategoryRows },
    budget_tags: { rows: budgetTagRows },
    cashback_rules: { where: ofBook, fixed: inBook },
    recurring_transactions: {
      where: ofBook,
      fixed: inBook,
      slots: (v, at) => ({
        template: parseObject(v[at('template')]) ?? {},
        schedule: parseObject(v[at('schedule')]) ?? { kind: 'daily' },
      }),
    },
    import_batches: { where: ofBook, fixed: inBook },
    budget_counterparties: {
      where: sql`${live} AND r."budget_id" IN ${liveBudgets}
          AND r."counterparty_id" IN (SELECT p."id" FROM "counterparty" p WHERE p."book_id" = ${bookId} AND p."deleted_at" IS NULL)`,
    },
    import_records: {
      where: sql`${live} AND r."import_batch_id" IN (SELECT i."id" FROM "import_batch" i WHERE i."book_id" = ${bookId} AND i."deleted_at" IS NULL)`,
    },
  };

  const none: Source = { rows: [] };
  if (!hasOps) {
    for (const name of [
      'transaction_splits',
      'planned_transaction_links',
      'cross_book_transfer_links',
      'attachments',
    ] as const)
      sources[name] = none;
  }
  if (!hasBudgets) sources.budget_counterparties = none;
  if (!hasBatches) sources.import_records = none;

  let buffer = '';
  const put = async (text: string) => {
    buffer += text;
    if (buffer.length >= PIECE_UNITS) {
      const piece = buffer;
      buffer = '';
      await sink(piece);
    }
  };
  // The head as the whole document's text begins: the same keys in the same order.
  const { format, format_version, format_url, exported_at, exported_by, scope } = buildDataFormatDocument(
    { books: [{ id: bookId }] },
    meta,
  );
  const head = JSON.stringify({ format, format_version, format_url, exported_at, exported_by, scope });
  await put(head.slice(0, -1));
  const counts = new Map<ArrayName, number>();
  let customCurrencies = 0;
  for (const name of DOCUMENT_ARRAYS) {
    await put(`,${JSON.stringify(name)}:[`);
    let n = 0;
    const emit = async (rows: readonly JsonRow[]) => {
      if (rows.length === 0) return;
      let text = '';
      for (const row of rows) {
        text += n === 0 ? JSON.stringify(row) : `,${JSON.stringify(row)}`;
        n += 1;
        if (name === 'currencies' && row.is_custom === true) customCurrencies += 1;
      }
      await put(text);
    };
    const source = sources[name];
    if ('rows' in source) await emit(source.rows);
    else {
      const write = rowSerialiser(name);
      const columns = columnsOf(name);
      const at = (column: string) => columns.indexOf(column);
      const slots = source.slots;
      const rowsOf = async (page: Values[]) => {
        if (name === 'transactions') await loadTagsOfOp();
        return page.map((v) => (slots ? write(v, slots(v, at)) : write(v)));
      };
      // Arrays whose slots the page makes, and the custom currencies it counts, stay the page's.
      const asText = name !== 'currencies' && (!slots || source.text);
      if (!asText) {
        for await (const page of selectPages(db, name, source.where, source.fixed, pageRows)) {
          await emit(await rowsOf(page));
        }
      } else {
        // Straight to the output, the text the page holds goes first, in the same command.
        const prefix = () => (direct ? buffer : '') + (n === 0 ? '' : ',');
        for await (const page of textPages(db, name, source.where, source.text, pageRows, prefix, direct)) {
          if ('values' in page) await emit(await rowsOf(page.values));
          else {
            if ('text' in page) await put(page.text);
            else buffer = '';
            n += page.rows;
          }
        }
      }
    }
    counts.set(name, n);
    await put(']');
  }
  if (beforeClose) {
    if (buffer) await sink(buffer);
    buffer = '';
    await beforeClose(sink);
  }
  await put('}');
  if (buffer) await sink(buffer);
  const count = (name: ArrayName) => counts.get(name) ?? 0;
  return {
    transactions: count('transactions'),
    accounts: count('accounts'),
    categories: count('categories'),
    tags: count('tags'),
    counterparties: count('counterparties'),
    transferLinks: count('transfer_links'),
    budgets: count('budgets'),
    recurringTransactions: count('recurring_transactions'),
    importBatches: count('import_batches'),
    members: count('members'),
    attachments: count('attachments'),
    customCurrencies,
  };
}
