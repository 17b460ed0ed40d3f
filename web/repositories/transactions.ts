// Operations: filtered and paged reads with text search, and the aggregates the screens draw
// from; the writes are in ./transaction-writes. Period ends are exclusive; calendar grouping is
// local time.

import { normalizeSearchText } from '@base/search-text';
import { parseJsonObject } from '@data/json';
import { type SQL, sql } from 'drizzle-orm';
import {
  addLocalMonths,
  calendarUnits,
  type Granularity,
  localMonthLabel,
  localWeekday,
  type Range,
  startOfLocalMonth,
} from './calendar';
import { crossBookLegs, notClosedByLinks } from './counted-operations';
import {
  CROSS_BOOK_LINK_COLUMNS,
  type CrossBookLinkRow,
  selectFirst,
  TRANSACTION_COLUMNS,
  type TransactionKind,
  type TransactionRow,
} from './rows';
import { columnList, type Db, intLiteral, list, selectRows, selectScalar } from './statements';

export const LIST_UNBOUNDED_WARN_ROWS = 10_000;

// ---- attributes

export interface FnsReceipt {
  fn?: string;
  i?: string | number;
  fp?: string;
  dateTime?: string;
  user?: string;
  userInn?: string;
  totalSum?: number;
  items?: { name: string; quantity: number; price: number; sum: number }[];
  [key: string]: unknown;
}

export interface TransactionAttributes {
  fns_receipt?: FnsReceipt;
  [key: string]: unknown;
}

export const stringifyAttributes = (attributes: TransactionAttributes | null | undefined): string | null =>
  attributes === null || attributes === undefined ? null : JSON.stringify(attributes);

export function parseAttributes(text: string | null | undefined): TransactionAttributes | null {
  return parseJsonObject(text) as TransactionAttributes | null;
}

// ---- writes

export const findCrossBookLinkByTransactionId = (
  db: Db,
  transactionId: string,
): Promise<CrossBookLinkRow | null> =>
  selectFirst<CrossBookLinkRow>(
    db,
    'cross_book_transfer_link',
    CROSS_BOOK_LINK_COLUMNS,
    sql`"deleted_at" IS NULL AND ("source_transaction_id" = ${transactionId} OR "target_transaction_id" = ${transactionId})`,
  );

/** The ids of this book's operations that are sides of a live transfer between books. */
export async function crossBookTransactionIds(db: Db, bookId: string): Promise<Set<string>> {
  const rows = await selectRows<{ id: string }>(db, sql`SELECT * FROM ${crossBookLegs(bookId)}`, ['id']);
  return new Set(rows.map((r) => String(r.id)));
}

// ---- reads

export const getTransaction = (db: Db, id: string): Promise<TransactionRow | null> =>
  selectFirst<TransactionRow>(
    db,
    'transaction',
    TRANSACTION_COLUMNS,
    sql`"id" = ${id} AND "deleted_at" IS NULL`,
  );

export interface TransactionFilter {
  bookId: string;
  status?: 'completed' | 'planned' | 'all' | string;
  accountId?: string | null;
  categoryId?: string | readonly string[] | null;
  counterpartyId?: string | null;
  kind?: TransactionKind | '' | null;
  fromAt?: number | null;
  /** Exclusive: operations at exactly this time belong to the next period. */
  toAt?: number | null;
  importBatchId?: string | null;
  search?: string | null;
  order?: 'asc' | 'desc';
  cursor?: { occurredAt: number; id: string } | null;
  limit?: number | 'unbounded';
}

const given = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

/** The shortest needle the trigram index answers: a shorter one holds no trigram. */
export const TRIGRAM_NEEDLE = 3;

/** At most this many of a needle's trigrams go to the index: any of them only narrows. */
const MAX_TRIGRAMS = 32;

/**
 * An FTS5 query for the rows holding each distinct trigram of the needle (code points), every one
 * a quoted string, where only a doubled quote means anything.
 */
export function trigramQuery(needle: string): string {
  const points = [...needle];
  const trigrams = new Set<string>();
  for (let i = 0; i + TRIGRAM_NEEDLE <= points.length && trigrams.size < MAX_TRIGRAMS; i++) {
    trigrams.add(points.slice(i, i + TRIGRAM_NEEDLE).join(''));
  }
  return [...trigrams].map((t) => `"${t.replaceAll('"', '""')}"`).join(' AND ');
}

/**
 * Operations whose description, category name or counterparty name contains the needle (all in
 * search form). Both sides are folded, so "contains" is a plain substring test, and that test
 * always decides. From three characters on, the trigram index first narrows the rows to those
 * holding every trigram of the needle, united with those of the matching names, so a search over
 * the whole book looks its candidates up instead of reading every row.
 */
export function searchCondition(bookId: string, needle: string): SQL {
  const categories = sql`SELECT c."id" FROM "category" c WHERE c."book_id" = ${bookId} AND instr(c."name_norm", ${needle}) > 0`;
  const counterparties = sql`SELECT p."id" FROM "counterparty" p WHERE instr(p."name_norm", ${needle}) > 0`;
  const contains = sql`(instr(t."description_norm", ${needle}) > 0
      OR t."category_id" IN (${categories}) OR t."counterparty_id" IN (${counterparties}))`;
  if ([...needle].length < TRIGRAM_NEEDLE) return contains;
  return sql`t.rowid IN (
      SELECT rowid FROM "transaction_search" WHERE "transaction_search" MATCH ${trigramQuery(needle)}
      UNION SELECT x.rowid FROM "transaction" x WHERE x."category_id" IN (${categories})
      UNION SELECT x.rowid FROM "transaction" x WHERE x."counterparty_id" IN (${counterparties}))
    AND ${contains}`;
}

/** The WHERE conditions of a filter, or null when it can select nothing (an empty category list). */
function filterConditions(filter: TransactionFilter, withCursor: boolean): SQL[] | null {
  const t = (c: string) => sql.raw(`t."${c}"`);
  const conds: SQL[] = [sql`${t('book_id')} = ${filter.bookId}`, sql`${t('deleted_at')} IS NULL`];
  const status = filter.status ?? 'completed';
  if (status !== 'all') conds.push(sql`${t('status')} = ${status}`);
  // A plan its payments have closed is listed through them, as the totals count it.
  if (status === 'completed') conds.push(notClosedByLinks('t'));
  else if (status === 'all') conds.push(sql`(${t('status')} != 'completed' OR ${notClosedByLinks('t')})`);
  if (filter.accountId) conds.push(sql`${t('account_id')} = ${filter.accountId}`);
  const cat = filter.categoryId;
  if (typeof cat === 'string') conds.push(sql`${t('category_id')} = ${cat}`);
  else if (Array.isArray(cat)) {
    if (cat.length === 0) return null;
    if (cat.length === 1) conds.push(sql`${t('category_id')} = ${cat[0]}`);
    else conds.push(sql`${t('category_id')} IN (${list(cat)})`);
  }
  if (filter.counterpartyId) conds.push(sql`${t('counterparty_id')} = ${filter.counterpartyId}`);
  if (filter.kind) conds.push(sql`${t('kind')} = ${filter.kind}`);
  if (given(filter.fromAt)) conds.push(sql`${t('occurred_at')} >= ${filter.fromAt}`);
  if (given(filter.toAt)) conds.push(sql`${t('occurred_at')} < ${filter.toAt}`);
  if (filter.importBatchId) conds.push(sql`${t('import_batch_id')} = ${filter.importBatchId}`);
  if (filter.search) conds.push(searchCondition(filter.bookId, normalizeSearchText(filter.search)));
  if (withCursor && filter.cursor) {
    const { occurredAt, id } = filter.cursor;
    const cmp = sql.raw(filter.order === 'asc' ? '>' : '<');
    const bound = sql.raw(filter.order === 'asc' ? '>=' : '<=');
    // The bound alone is a range the date index can seek to, so a later page does not walk
    // every row of the pages before it.
    conds.push(
      sql`${t('occurred_at')} ${bound} ${occurredAt} AND (${t('occurred_at')} ${cmp} ${occurredAt} OR ${t('id')} ${cmp} ${id})`,
    );
  }
  return conds;
}

/** The parts of a filter `listsNewRow` decides itself. */
const DECIDED_IN_MEMORY = new Set([
  'bookId',
  'status',
  'accountId',
  'categoryId',
  'counterpartyId',
  'kind',
  'fromAt',
  'toAt',
  'importBatchId',
]);

/**
 * Whether the filter lists a row just inserted, from the row alone, by the same conditions as
 * `filterConditions`; undefined when only the database can tell (a text search). A new id is no
 * link's plan yet, so no payment can have closed it.
 */
export function listsNewRow(filter: TransactionFilter, row: TransactionRow): boolean | undefined {
  for (const [k, v] of Object.entries(filter))
    if (v !== undefined && !DECIDED_IN_MEMORY.has(k)) return undefined;
  const status = filter.status ?? 'completed';
  const cat = filter.categoryId;
  if (row.book_id !== filter.bookId || row.deleted_at !== null) return false;
  if (status !== 'all' && row.status !== status) return false;
  if (filter.accountId && row.account_id !== filter.accountId) return false;
  if (typeof cat === 'string' && row.category_id !== cat) return false;
  if (Array.isArray(cat) && !cat.includes(row.category_id ?? '')) return false;
  if (filter.counterpartyId && row.counterparty_id !== filter.counterpartyId) return false;
  if (filter.kind && row.kind !== filter.kind) return false;
  if (given(filter.fromAt) && row.occurred_at < filter.fromAt) return false;
  if (given(filter.toAt) && row.occurred_at >= filter.toAt) return false;
  if (filter.importBatchId && row.import_batch_id !== filter.importBatchId) return false;
  return true;
}

/**
 * A text search over the whole book reads the table in storage order: walking the date index
 * fetches every row out of order, several times slower when few rows match. A narrower filter
 * keeps its index.
 */
function fromTransactions(filter: TransactionFilter): SQL {
  const whole =
    !!filter.search &&
    !given(filter.fromAt) &&
    !given(filter.toAt) &&
    !filter.accountId &&
    !filter.categoryId &&
    !filter.counterpartyId &&
    !filter.importBatchId;
  return whole ? sql`"transaction" t NOT INDEXED` : sql`"transaction" t`;
}

export async function listTransactions(db: Db, filter: TransactionFilter): Promise<TransactionRow[]> {
  const conds = filterConditions(filter, true);
  if (!conds) return [];
  const dir = sql.raw(filter.order === 'asc' ? 'ASC' : 'DESC');
  const limit = typeof filter.limit === 'number' ? sql` LIMIT ${intLiteral(filter.limit)}` : sql``;
  const rows = await selectRows<TransactionRow>(
    db,
    sql`SELECT ${columnList(TRANSACTION_COLUMNS, 't')} FROM ${fromTransactions(filter)}
        WHERE ${sql.join(conds, sql` AND `)}
        ORDER BY t."occurred_at" ${dir}, t."id" ${dir}${limit}`,
    TRANSACTION_COLUMNS,
  );
  if (filter.limit === undefined && rows.length > LIST_UNBOUNDED_WARN_ROWS) {
    console.warn(
      `[quorva] listTransactions(book=${filter.bookId}) без limit вернул ${rows.length} строк — передайте число или явный limit: 'unbounded'`,
    );
  }
  return rows;
}

/**
 * The given columns of every operation a filter selects, in its order, a page at a time: the
 * next page is asked for before the caller gets the current one, so the host reads on while the
 * caller works. `limit` and `cursor` of the filter are not used.
 */
export async function* transactionPages<K extends keyof TransactionRow>(
  db: Db,
  filter: TransactionFilter,
  columns: readonly K[],
  pageRows = 5_000,
): AsyncGenerator<Pick<TransactionRow, K | 'id' | 'occurred_at'>[]> {
  type Row = Pick<TransactionRow, K | 'id' | 'occurred_at'>;
  const picked = [...new Set<string>(['id', 'occurred_at', ...columns])];
  const dir = sql.raw(filter.order === 'asc' ? 'ASC' : 'DESC');
  const page = (cursor: TransactionFilter['cursor']) => {
    const conds = filterConditions({ ...filter, cursor }, true);
    if (!conds) return Promise.resolve([] as Row[]);
    return selectRows<Row>(
      db,
      sql`SELECT ${columnList(picked, 't')} FROM ${fromTransactions(filter)}
          WHERE ${sql.join(conds, sql` AND `)}
          ORDER BY t."occurred_at" ${dir}, t."id" ${dir} LIMIT ${intLiteral(pageRows)}`,
      picked,
    );
  };
  let next: Promise<Row[]> | null = page(null);
  try {
    while (next) {
      const rows: Row[] = await next;
      const last = rows.at(-1);
      next = rows.length === pageRows && last ? page({ occurredAt: last.occurred_at, id: last.id }) : null;
      yield rows;
    }
  } finally {
    // A caller that stops early leaves the page asked for ahead unread; its failure is no news.
    next?.catch(() => {});
  }
}

/**
 * The rows of these ids as they stand, each with whether the filter lists it now, by the filter's
 * own conditions: one read for every row a change wrote. An id with no row is absent.
 */
export async function listedAmong(
  db: Db,
  filter: TransactionFilter,
  ids: readonly string[],
): Promise<Map<string, { row: TransactionRow; listed: boolean }>> {
  const out = new Map<string, { row: TransactionRow; listed: boolean }>();
  if (ids.length === 0) return out;
  const conds = filterConditions({ ...filter, cursor: undefined }, false);
  const listed = conds ? sql.join(conds, sql` AND `) : sql`0`;
  const rows = await selectRows<TransactionRow & { listed: number }>(
    db,
    sql`SELECT ${columnList(TRANSACTION_COLUMNS, 't')}, (${listed}) FROM "transaction" t
        WHERE t."id" IN (${list(ids)})`,
    [...TRANSACTION_COLUMNS, 'listed'],
  );
  for (const { listed: on, ...row } of rows) out.set(row.id, { row: row as TransactionRow, listed: !!on });
  return out;
}

/**
 * Per range (a day of the list), the signed sum per currency of the operations the filter selects
 * that are the book's income or expense: never a same-book transfer, and, `withoutCrossBook`,
 * neither side of a transfer between books. One query, each range a seek on the filter's index;
 * answers range index -> currency -> sum, ranges without such rows absent.
 */
export async function dayTotals(
  db: Db,
  filter: TransactionFilter,
  ranges: readonly Range[],
  options: { withoutCrossBook?: boolean } = {},
): Promise<Map<number, Map<string, number>>> {
  const out = new Map<number, Map<string, number>>();
  const conds = filterConditions({ ...filter, cursor: undefined }, false);
  if (!conds || ranges.length === 0) return out;
  const crossBook = options.withoutCrossBook
    ? [
        sql`NOT EXISTS (SELECT 1 FROM "cross_book_transfer_link" c WHERE c."deleted_at" IS NULL
            AND (c."source_transaction_id" = t."id" OR c."target_transaction_id" = t."id"))`,
      ]
    : [];
  const rows = await selectRows<{ i: number; c: string; s: number }>(
    db,
    sql`SELECT b."key", t."currency", sum(t."amount_minor")
        FROM json_each(${JSON.stringify(ranges)}) AS b CROSS JOIN "transaction" t
        WHERE ${sql.join([...conds, sql`t."kind" != 'transfer'`, ...crossBook], sql` AND `)}
          AND t."occurred_at" >= json_extract(b."value", '$[0]') AND t."occurred_at" < json_extract(b."value", '$[1]')
        GROUP BY b."key", t."currency"`,
    ['i', 'c', 's'],
  );
  for (const r of rows) {
    const i = num(r.i);
    const m = out.get(i) ?? new Map<string, number>();
    out.set(i, m);
    m.set(String(r.c), num(r.s));
  }
  return out;
}

/** For each of these transfer operations, the account of the other side of its transfer. */
export async function transferPartners(db: Db, ids: readonly string[]): Promise<Map<string, string>> {
  if (ids.length === 0) return new Map();
  const rows = await selectRows<{ id: string; a: string }>(
    db,
    sql`SELECT t."id", x."account_id" FROM "transaction" t
        JOIN "transaction" x ON x."transfer_link_id" = t."transfer_link_id" AND x."id" != t."id"
        WHERE t."id" IN (${list(ids)}) AND t."transfer_link_id" IS NOT NULL AND x."deleted_at" IS NULL`,
    ['id', 'a'],
  );
  return new Map(rows.map((r) => [String(r.id), String(r.a)]));
}

export async function countTransactions(db: Db, filter: TransactionFilter): Promise<number> {
  const conds = filterConditions(filter, false);
  if (!conds) return 0;
  const n = await selectScalar<number>(
    db,
    sql`SELECT count(*) FROM ${fromTransactions(filter)} WHERE ${sql.join(conds, sql` AND `)}`,
  );
  return Number(n ?? 0);
}

export const recentTransactions = (db: Db, bookId: string, n: number) =>
  listTransactions(db, { bookId, status: 'completed', order: 'desc', limit: n });

// ---- aggregates (live, completed operations of the book unless said otherwise)

type Period = { from?: number | null; to?: number | null };

function baseConds(bookId: string, period: Period = {}, extra: SQL[] = []): SQL {
  const conds = [
    sql`"book_id" = ${bookId}`,
    sql`"deleted_at" IS NULL`,
    sql`"status" = 'completed'`,
    notClosedByLinks('"transaction"'),
    ...extra,
  ];
  if (given(period.from)) conds.push(sql`"occurred_at" >= ${period.from}`);
  if (given(period.to)) conds.push(sql`"occurred_at" < ${period.to}`);
  return sql.join(conds, sql` AND `);
}

const notTransfer = sql`"kind" != 'transfer'`;
/** Only the operations in one currency, when one is given: sums never mix currencies. */
const inCurrency = (currency: string | null | undefined, column = '"currency"'): SQL[] =>
  currency ? [sql`${sql.raw(column)} = ${currency}`] : [];
const num = (v: unknown) => Number(v ?? 0);
/**
 * Only the rows of the given keys, when keys are given: a reload after a change asks again for
 * the figures the change touched and keeps the rest. An empty list selects nothing.
 */
const onlyKeys = (column: string, keys: readonly string[] | undefined): SQL[] =>
  keys ? [keys.length > 0 ? sql`${sql.raw(column)} IN (${list(keys)})` : sql`0`] : [];

async function grouped<T>(db: Db, query: SQL, columns: readonly string[], map: (row: T) => unknown) {
  const rows = await selectRows<T & { key: string | null }>(db, query, ['key', ...columns]);
  const out = new Map<string, ReturnType<typeof map>>();
  for (const r of rows) if (r.key !== null) out.set(String(r.key), map(r));
  return out;
}

export async function sumBalancesByAccount(
  db: Db,
  bookId: string,
  only?: readonly string[],
): Promise<Map<string, number>> {
  return (await grouped<{ s: number }>(
    db,
    sql`SELECT "account_id", sum("amount_minor") FROM "transaction"
        WHERE ${baseConds(bookId, {}, onlyKeys('"account_id"', only))} GROUP BY "account_id"`,
    ['s'],
    (r) => num(r.s),
  )) as Map<string, number>;
}

export async function countCompletedTransactions(db: Db, bookId: string): Promise<number> {
  return num(await selectScalar(db, sql`SELECT count(*) FROM "transaction" WHERE ${baseConds(bookId)}`));
}

export async function countTransactionsByActor(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
): Promise<Map<string, number>> {
  return (await grouped<{ n: number }>(
    db,
    sql`SELECT "actor_member_id", count(*) FROM "transaction" WHERE ${baseConds(bookId, { from, to })}
        GROUP BY "actor_member_id"`,
    ['n'],
    (r) => num(r.n),
  )) as Map<string, number>;
}

export interface ActorTotals {
  count: number;
  incomeMinor: number;
  expenseMinor: number;
}

export async function actorTotals(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
): Promise<Map<string, ActorTotals>> {
  return (await grouped<{ n: number; inc: number; exp: number }>(
    db,
    sql`SELECT "actor_member_id", count(*),
          coalesce(sum(CASE WHEN "kind" = 'income' THEN "amount_minor" END), 0),
          coalesce(sum(CASE WHEN "kind" = 'expense' THEN "amount_minor" END), 0)
        FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [sql`"actor_member_id" IS NOT NULL`, notTransfer])}
        GROUP BY "actor_member_id"`,
    ['n', 'inc', 'exp'],
    (r) => ({ count: num(r.n), incomeMinor: num(r.inc), expenseMinor: num(r.exp) }),
  )) as Map<string, ActorTotals>;
}

export interface CategoryTotals {
  /** Operations of every currency: a count never leaves a currency out. */
  count: number;
  /** Signed sum in the asked currency (every currency when none is asked). */
  sumMinor: number;
  /** Sum of the expenses alone (negative), and how many there are, in the asked currency. */
  expenseMinor: number;
  expenseCount: number;
  /** Sum of the incomes alone (positive), in the asked currency. */
  incomeMinor: number;
}

/** `amount_minor` where the row is in the currency, when one is asked: sums never mix currencies. */
const inCur = (currency: string | null | undefined, extra?: SQL): SQL => {
  const conds = [...(currency ? [sql`"currency" = ${currency}`] : []), ...(extra ? [extra] : [])];
  return conds.length === 0 ? sql`1` : sql.join(conds, sql` AND `);
};

/**
 * Per category, its income and expense operations in [from, to): same-book transfers are neither,
 * whatever category they carry; a transfer between books is, as its side is written.
 */
export async function categoryTotals(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
  currency?: string | null,
  only?: readonly string[],
): Promise<Map<string, CategoryTotals>> {
  const mine = inCur(currency);
  const spent = inCur(currency, sql`"amount_minor" < 0`);
  const earned = inCur(currency, sql`"amount_minor" > 0`);
  return (await grouped<{ n: number; s: number; e: number; en: number; i: number }>(
    db,
    sql`SELECT "category_id", count(*),
          coalesce(sum(CASE WHEN ${mine} THEN "amount_minor" END), 0),
          coalesce(sum(CASE WHEN ${spent} THEN "amount_minor" END), 0),
          count(CASE WHEN ${spent} THEN 1 END),
          coalesce(sum(CASE WHEN ${earned} THEN "amount_minor" END), 0)
        FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [sql`"category_id" IS NOT NULL`, notTransfer, ...onlyKeys('"category_id"', only)])}
        GROUP BY "category_id"`,
    ['n', 's', 'e', 'en', 'i'],
    (r) => ({
      count: num(r.n),
      sumMinor: num(r.s),
      expenseMinor: num(r.e),
      expenseCount: num(r.en),
      incomeMinor: num(r.i),
    }),
  )) as Map<string, CategoryTotals>;
}

async function lastUsedBy(
  db: Db,
  bookId: string,
  column: 'category_id' | 'counterparty_id',
  only?: readonly string[],
) {
  const col = sql.raw(`"${column}"`);
  return (await grouped<{ at: number }>(
    db,
    sql`SELECT ${col}, max("occurred_at") FROM "transaction"
        WHERE ${baseConds(bookId, {}, [sql`${col} IS NOT NULL`, ...onlyKeys(`"${column}"`, only)])} GROUP BY ${col}`,
    ['at'],
    (r) => num(r.at),
  )) as Map<string, number>;
}

export const lastUsedAtByCategory = (db: Db, bookId: string, only?: readonly string[]) =>
  lastUsedBy(db, bookId, 'category_id', only);
export const lastUsedAtByCounterparty = (db: Db, bookId: string, only?: readonly string[]) =>
  lastUsedBy(db, bookId, 'counterparty_id', only);

const POSITIVE = sql`coalesce(sum(CASE WHEN "amount_minor" > 0 THEN "amount_minor" END), 0)`;
const NEGATIVE = sql`coalesce(sum(CASE WHEN "amount_minor" < 0 THEN "amount_minor" END), 0)`;

export interface IncomeExpense {
  incomeMinor: number;
  expenseMinor: number;
}

export async function counterpartyIncomeExpense(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
  currency?: string | null,
): Promise<Map<string, IncomeExpense>> {
  return (await grouped<{ inc: number; exp: number }>(
    db,
    sql`SELECT "counterparty_id", ${POSITIVE}, ${NEGATIVE} FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [sql`"counterparty_id" IS NOT NULL`, notTransfer, ...inCurrency(currency)])}
        GROUP BY "counterparty_id"`,
    ['inc', 'exp'],
    (r) => ({ incomeMinor: num(r.inc), expenseMinor: num(r.exp) }),
  )) as Map<string, IncomeExpense>;
}

/**
 * Income and expense of non-transfers in [from, to), in the currency when one is asked; `count`
 * counts the operations of every currency, `expenseCount` the expenses in the currency.
 */
export async function incomeExpenseTotals(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
  currency?: string | null,
): Promise<IncomeExpense & { count: number; expenseCount: number }> {
  const spent = inCur(currency, sql`"amount_minor" < 0`);
  const earned = inCur(currency, sql`"amount_minor" > 0`);
  const rows = await selectRows<{ inc: number; exp: number; n: number; en: number }>(
    db,
    sql`SELECT coalesce(sum(CASE WHEN ${earned} THEN "amount_minor" END), 0),
          coalesce(sum(CASE WHEN ${spent} THEN "amount_minor" END), 0),
          count(*), count(CASE WHEN ${spent} THEN 1 END)
        FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [notTransfer])}`,
    ['inc', 'exp', 'n', 'en'],
  );
  const r = rows[0];
  return { incomeMinor: num(r?.inc), expenseMinor: num(r?.exp), count: num(r?.n), expenseCount: num(r?.en) };
}

/** Income and expense of non-transfers in [from, to) per currency; currencies without rows absent. */
export async function incomeExpenseByCurrency(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
): Promise<Map<string, IncomeExpense>> {
  return (await grouped<{ inc: number; exp: number }>(
    db,
    sql`SELECT "currency", ${POSITIVE}, ${NEGATIVE} FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [notTransfer])} GROUP BY "currency"`,
    ['inc', 'exp'],
    (r) => ({ incomeMinor: num(r.inc), expenseMinor: num(r.exp) }),
  )) as Map<string, IncomeExpense>;
}

/**
 * Per category, then per currency, the count and signed sum in [from, to): the figures of other
 * currencies that a category's own figure (in one currency) leaves out.
 */
export async function categoryTotalsByCurrency(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
  only?: readonly string[],
): Promise<Map<string, Map<string, { count: number; sumMinor: number }>>> {
  const rows = await selectRows<{ k: string; c: string; n: number; s: number }>(
    db,
    sql`SELECT "category_id", "currency", count(*), sum("amount_minor") FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [sql`"category_id" IS NOT NULL`, notTransfer, ...onlyKeys('"category_id"', only)])}
        GROUP BY "category_id", "currency"`,
    ['k', 'c', 'n', 's'],
  );
  const out = new Map<string, Map<string, { count: number; sumMinor: number }>>();
  for (const r of rows) {
    const k = String(r.k);
    const m = out.get(k) ?? new Map<string, { count: number; sumMinor: number }>();
    out.set(k, m);
    m.set(String(r.c), { count: num(r.n), sumMinor: num(r.s) });
  }
  return out;
}

/** Per counterparty, then per currency, income and expense in [from, to). */
export async function counterpartyIncomeExpenseByCurrency(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
  only?: readonly string[],
): Promise<Map<string, Map<string, IncomeExpense>>> {
  const rows = await selectRows<{ k: string; c: string; inc: number; exp: number }>(
    db,
    sql`SELECT "counterparty_id", "currency", ${POSITIVE}, ${NEGATIVE} FROM "transaction"
        WHERE ${baseConds(bookId, { from, to }, [sql`"counterparty_id" IS NOT NULL`, notTransfer, ...onlyKeys('"counterparty_id"', only)])}
        GROUP BY "counterparty_id", "currency"`,
    ['k', 'c', 'inc', 'exp'],
  );
  const out = new Map<string, Map<string, IncomeExpense>>();
  for (const r of rows) {
    const k = String(r.k);
    const m = out.get(k) ?? new Map<string, IncomeExpense>();
    out.set(k, m);
    m.set(String(r.c), { incomeMinor: num(r.inc), expenseMinor: num(r.exp) });
  }
  return out;
}

/**
 * Income and expense sums of non-transfer operations per range, in one query: each range is an
 * index seek on (book, time). Ranges without rows are absent from the result.
 */
async function sumsByRanges(
  db: Db,
  bookId: string,
  ranges: readonly Range[],
  extra: SQL[] = [],
): Promise<Map<number, IncomeExpense & { count: number }>> {
  const out = new Map<number, IncomeExpense & { count: number }>();
  if (ranges.length === 0) return out;
  const extraSql = extra.length > 0 ? sql` AND ${sql.join(extra, sql` AND `)}` : sql``;
  const rows = await selectRows<{ i: number; inc: number; exp: number; n: number }>(
    db,
    sql`SELECT b."key",
          coalesce(sum(CASE WHEN t."amount_minor" > 0 THEN t."amount_minor" END), 0),
          coalesce(sum(CASE WHEN t."amount_minor" < 0 THEN t."amount_minor" END), 0),
          count(*)
        FROM json_each(${JSON.stringify(ranges)}) AS b CROSS JOIN "transaction" t
        WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."status" = 'completed'
          AND ${notClosedByLinks('t')} AND t."kind" != 'transfer'
          AND t."occurred_at" >= json_extract(b."value", '$[0]') AND t."occurred_at" < json_extract(b."value", '$[1]')
          ${extraSql}
        GROUP BY b."key"`,
    ['i', 'inc', 'exp', 'n'],
  );
  for (const r of rows)
    out.set(num(r.i), { incomeMinor: num(r.inc), expenseMinor: num(r.exp), count: num(r.n) });
  return out;
}

export interface MonthTotals extends IncomeExpense {
  label: string;
}

/** The n local months ending with the current one, oldest first, zeros for empty months. */
export async function monthlyTotals(
  db: Db,
  bookId: string,
  n: number,
  now = Date.now(),
  currency?: string | null,
): Promise<MonthTotals[]> {
  if (n <= 0) return [];
  const first = addLocalMonths(startOfLocalMonth(now), -(n - 1));
  const ranges: Range[] = Array.from({ length: n }, (_, i) => [
    addLocalMonths(first, i),
    addLocalMonths(first, i + 1),
  ]);
  const sums = await sumsByRanges(db, bookId, ranges, inCurrency(currency, 't."currency"'));
  return ranges.map(([start], i) => ({
    label: localMonthLabel(start),
    incomeMinor: sums.get(i)?.incomeMinor ?? 0,
    expenseMinor: sums.get(i)?.expenseMinor ?? 0,
  }));
}

export interface BucketTotals extends IncomeExpense {
  bucketStart: number;
}

/** Sums per local day or month within [from, to); only buckets with rows, in time order. */
export async function bucketTotals(
  db: Db,
  bookId: string,
  granularity: 'day' | 'month',
  from: number,
  to: number,
  currency?: string | null,
): Promise<BucketTotals[]> {
  if (to <= from) return [];
  const units = calendarUnits(granularity as Granularity, from, to);
  const ranges: Range[] = units.map(([s, e]) => [Math.max(s, from), Math.min(e, to)]);
  const sums = await sumsByRanges(db, bookId, ranges, inCurrency(currency, 't."currency"'));
  const out: BucketTotals[] = [];
  units.forEach(([start], i) => {
    const s = sums.get(i);
    if (s) out.push({ bucketStart: start, incomeMinor: s.incomeMinor, expenseMinor: s.expenseMinor });
  });
  return out;
}

async function occurredBounds(db: Db, bookId: string, extra: SQL[], anyStatus = false) {
  const status = anyStatus
    ? sql``
    : sql` AND "status" = 'completed' AND ${notClosedByLinks('"transaction"')}`;
  const extraSql = extra.length > 0 ? sql` AND ${sql.join(extra, sql` AND `)}` : sql``;
  // Apart, each bound is one seek at an end of the (book, time) index; together they read every row.
  const where = sql`"book_id" = ${bookId} AND "deleted_at" IS NULL${status}${extraSql}`;
  const rows = await selectRows<{ lo: number | null; hi: number | null }>(
    db,
    sql`SELECT (SELECT min("occurred_at") FROM "transaction" WHERE ${where}),
          (SELECT max("occurred_at") FROM "transaction" WHERE ${where})`,
    ['lo', 'hi'],
  );
  const r = rows[0];
  return r && r.lo !== null && r.hi !== null ? { lo: num(r.lo), hi: num(r.hi) } : null;
}

export interface WeekdayExpense {
  expenseMinor: number;
  daysCount: number;
}

/** Expenses by local weekday (0 = Monday): their positive sum and the number of days with any. */
export async function weekdayExpenseProfile(
  db: Db,
  bookId: string,
  from?: number | null,
  to?: number | null,
  currency?: string | null,
): Promise<Map<number, WeekdayExpense>> {
  const out = new Map<number, WeekdayExpense>();
  const expense = [sql`"amount_minor" < 0`, notTransfer, ...inCurrency(currency)];
  let lo = given(from) ? from : null;
  let hi = given(to) ? to : null;
  if (lo === null || hi === null) {
    const bounds = await occurredBounds(db, bookId, expense);
    if (!bounds) return out;
    lo ??= bounds.lo;
    hi ??= bounds.hi + 1;
  }
  if (hi <= lo) return out;
  const days = calendarUnits('day', lo, hi);
  const ranges: Range[] = days.map(([s, e]) => [Math.max(s, lo), Math.min(e, hi)]);
  const sums = await sumsByRanges(db, bookId, ranges, [
    sql`t."amount_minor" < 0`,
    ...inCurrency(currency, 't."currency"'),
  ]);
  for (const [i, s] of sums) {
    const day = days[i];
    if (!day || s.count === 0) continue;
    const wd = localWeekday(day[0]);
    const acc = out.get(wd) ?? { expenseMinor: 0, daysCount: 0 };
    acc.expenseMinor += -s.expenseMinor;
    acc.daysCount += 1;
    out.set(wd, acc);
  }
  return out;
}

export interface BalanceMovement {
  accountId: string;
  occurredAt: number;
  amountMinor: number;
}

export async function balanceMovements(db: Db, bookId: string): Promise<BalanceMovement[]> {
  const rows = await selectRows<{ a: string; o: number; m: number }>(
    db,
    sql`SELECT "account_id", "occurred_at", "amount_minor" FROM "transaction" WHERE ${baseConds(bookId)}
        ORDER BY "occurred_at" ASC, "id" ASC`,
    ['a', 'o', 'm'],
  );
  return rows.map((r) => ({ accountId: String(r.a), occurredAt: num(r.o), amountMinor: num(r.m) }));
}

/** Local calendar years holding any live operation (any status), newest first. */
export async function yearsWithTransactions(db: Db, bookId: string): Promise<number[]> {
  const bounds = await occurredBounds(db, bookId, [], true);
  if (!bounds) return [];
  const years = calendarUnits('year', bounds.lo, bounds.hi + 1);
  const hits = await selectRows<{ i: number }>(
    db,
    sql`SELECT b."key" FROM json_each(${JSON.stringify(years)}) AS b
        WHERE EXISTS (SELECT 1 FROM "transaction" t
          WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL
            AND t."occurred_at" >= json_extract(b."value", '$[0]') AND t."occurred_at" < json_extract(b."value", '$[1]'))`,
    ['i'],
  );
  return hits
    .map((h) => years[num(h.i)])
    .filter((y): y is Range => y !== undefined)
    .map(([start]) => new Date(start).getFullYear())
    .sort((a, b) => b - a);
}

// ---- one account's figures, read without its whole history

export interface AccountFlowTotals extends IncomeExpense {
  transferInMinor: number;
  transferOutMinor: number;
  count: number;
  currencies: string[];
}

/**
 * Per range, one account's income and expense of non-transfers, its transfers in and out and the
 * count: each range an index seek on (account, time). The book and status terms are kept off the
 * index so the planner walks the account's time index rather than every row of the account.
 */
export async function accountFlowByRanges(
  db: Db,
  bookId: string,
  accountId: string,
  ranges: readonly Range[],
): Promise<Map<number, AccountFlowTotals>> {
  const out = new Map<number, AccountFlowTotals>();
  if (ranges.length === 0) return out;
  const rows = await selectRows<{
    i: number;
    inc: number;
    exp: number;
    tin: number;
    tout: number;
    n: number;
    cur: string | null;
  }>(
    db,
    sql`SELECT b."key",
          coalesce(sum(CASE WHEN t."kind" != 'transfer' AND t."amount_minor" > 0 THEN t."amount_minor" END), 0),
          coalesce(sum(CASE WHEN t."kind" != 'transfer' AND t."amount_minor" < 0 THEN t."amount_minor" END), 0),
          coalesce(sum(CASE WHEN t."kind" = 'transfer' AND t."amount_minor" > 0 THEN t."amount_minor" END), 0),
          coalesce(sum(CASE WHEN t."kind" = 'transfer' AND t."amount_minor" < 0 THEN t."amount_minor" END), 0),
          count(*),
          group_concat(DISTINCT t."currency")
        FROM json_each(${JSON.stringify(ranges)}) AS b CROSS JOIN "transaction" t
        WHERE t."account_id" = ${accountId} AND +t."book_id" = ${bookId} AND t."deleted_at" IS NULL
          AND +t."status" = 'completed' AND ${notClosedByLinks('t')}
          AND t."occurred_at" >= json_extract(b."value", '$[0]') AND t."occurred_at" < json_extract(b."value", '$[1]')
        GROUP BY b."key"`,
    ['i', 'inc', 'exp', 'tin', 'tout', 'n', 'cur'],
  );
  for (const r of rows)
    out.set(num(r.i), {
      incomeMinor: num(r.inc),
      expenseMinor: num(r.exp),
      transferInMinor: num(r.tin),
      transferOutMinor: Math.abs(num(r.tout)),
      count: num(r.n),
      currencies: r.cur ? String(r.cur).split(',') : [],
    });
  return out;
}

/** The time of an account's earliest or latest live completed operation, or null: one index seek. */
export async function accountOperationBound(
  db: Db,
  bookId: string,
  accountId: string,
  which: 'first' | 'last',
): Promise<number | null> {
  const dir = sql.raw(which === 'first' ? 'ASC' : 'DESC');
  const v = await selectScalar<number>(
    db,
    sql`SELECT t."occurred_at" FROM "transaction" t
        WHERE t."account_id" = ${accountId} AND +t."book_id" = ${bookId} AND t."deleted_at" IS NULL
          AND +t."status" = 'completed' AND ${notClosedByLinks('t')}
        ORDER BY t."occurred_at" ${dir} LIMIT 1`,
  );
  return v === null ? null : num(v);
}

/**
 * The sums of each account's movements in the 30 (or `points`) steps of its balance series: step p
 * holds the movements after point p − 1 and up to point p, where point p is first + span × p /
 * (points − 1). Integer arithmetic gives the same steps as comparing with those instants. One
 * pass over the accounts' rows; answers account id -> step -> sum.
 */
export async function seriesStepSums(
  db: Db,
  bookId: string,
  spans: readonly { accountId: string; first: number; last: number }[],
  points: number,
): Promise<Map<string, Map<number, number>>> {
  const out = new Map<string, Map<number, number>>();
  const valid = spans.filter((s) => s.last > s.first);
  if (valid.length === 0) return out;
  const k = intLiteral(points - 1);
  const rows = await selectRows<{ a: string; p: number; s: number }>(
    db,
    sql`SELECT t."account_id",
          ((t."occurred_at" - json_extract(b."value", '$[1]')) * ${k}
            + (json_extract(b."value", '$[2]') - json_extract(b."value", '$[1]')) - 1)
            / (json_extract(b."value", '$[2]') - json_extract(b."value", '$[1]')) AS p,
          sum(t."amount_minor")
        FROM json_each(${JSON.stringify(valid.map((s) => [s.accountId, s.first, s.last]))}) AS b
        CROSS JOIN "transaction" t
        WHERE t."account_id" = json_extract(b."value", '$[0]') AND +t."book_id" = ${bookId}
          AND t."deleted_at" IS NULL AND +t."status" = 'completed' AND ${notClosedByLinks('t')}
          AND t."occurred_at" >= json_extract(b."value", '$[1]') AND t."occurred_at" <= json_extract(b."value", '$[2]')
        GROUP BY t."account_id", p`,
    ['a', 'p', 's'],
  );
  for (const r of rows) {
    const a = String(r.a);
    const m = out.get(a) ?? new Map<number, number>();
    out.set(a, m);
    m.set(num(r.p), num(r.s));
  }
  return out;
}

/**
 * Sums of the given accounts' movements per range, in one query over the book's time index; each
 * answer keyed by range index, then account id.
 */
export async function accountSumsByRanges(
  db: Db,
  bookId: string,
  accountIds: readonly string[],
  ranges: readonly Range[],
): Promise<Map<number, Map<string, number>>> {
  const out = new Map<number, Map<string, number>>();
  if (ranges.length === 0 || accountIds.length === 0) return out;
  const rows = await selectRows<{ i: number; a: string; s: number }>(
    db,
    sql`SELECT b."key", t."account_id", sum(t."amount_minor")
        FROM json_each(${JSON.stringify(ranges)}) AS b CROSS JOIN "transaction" t
        WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND +t."status" = 'completed'
          AND ${notClosedByLinks('t')} AND +t."account_id" IN (${list(accountIds)})
          AND t."occurred_at" >= json_extract(b."value", '$[0]') AND t."occurred_at" < json_extract(b."value", '$[1]')
        GROUP BY b."key", t."account_id"`,
    ['i', 'a', 's'],
  );
  for (const r of rows) {
    const i = num(r.i);
    const m = out.get(i) ?? new Map<string, number>();
    out.set(i, m);
    m.set(String(r.a), num(r.s));
  }
  return out;
}
