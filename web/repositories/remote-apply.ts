// Writes the merge's plans from other devices into the local database: one host transaction per
// plan (or group of plans) through the batch executor, else row by row so that one bad row does
// not stop the others. No journal events: the changes were journaled where they were made.
//
// Plans arrive unsigned through cloud storage, so nothing in them is trusted: table and column
// names are checked against the schema mirror before any SQL is built, every value is converted
// by its column's type and bound, and every row must lie inside the book of the apply context.

import { type BatchItem, getBatchExecutor } from '@data/adapter';
import type {
  ApplyContext,
  ApplyDelete,
  ApplyFieldUpdate,
  ApplyInsert,
  ApplyOp,
  ApplyPlan,
  ApplyProgress,
  ApplyResult,
  FailedRow,
} from '@data/apply-plan';
import { BOOK_ID_TABLES, HANGING_TABLES, isBookTable, ROW_OWNERS } from '@data/book-tables';
import { newId } from '@data/ids';
import { schema } from '@data/schema';
import { getTableColumns, sql } from 'drizzle-orm';
import type { SQLiteTable } from 'drizzle-orm/sqlite-core';
import { baseClocksSql, raiseClocksSql } from './field-clocks';
import { fromText } from './journal';
import type { CrossBookLinkRow } from './rows';
import { insertSlices, quoted } from './slices';
import { type Db, ident, list, type SqlValue, selectColumn, selectScalar } from './statements';
import {
  isUniquePairTable,
  LOG_MOVED_FIELD,
  type LogPosition,
  landedStatements,
  positionStatements,
  SET_ASIDE_AT,
  settleStatements,
  UNIQUE_PAIRS,
} from './unique-pairs';

/**
 * The tables remote apply writes, parents before children: every table of a book's rows and the
 * shared ones they name (the test holds it to the schema's keys).
 */
export const INSERT_TABLE_ORDER = [
  'device',
  'member',
  'currency',
  'book',
  'book_membership',
  'account_group',
  'account',
  'category',
  'tag',
  'counterparty',
  'transfer_link',
  'recurring_transaction',
  'import_batch',
  'cross_book_transfer_link',
  'transaction',
  'transaction_split',
  'transaction_tag',
  'planned_transaction_link',
  'attachment',
  'import_record',
  'budget',
  'budget_category',
  'budget_counterparty',
  'budget_tag',
  'cashback_rule',
] as const;

export const APPLY_SLICE_SIZE = 200;
const PER_ROW_FLUSH_AT = 500;
const PROGRESS_EVERY = 50;

const ORDER = new Map<string, number>(INSERT_TABLE_ORDER.map((t, i) => [t, i]));
/** Tables whose inserted rows take the context's book when they carry none. */
const BOOK_SCOPED = new Set<string>(BOOK_ID_TABLES);
/** Not part of any book: a remote row may add one (an existing one is kept) but never change one. */
const SHARED_TABLES = new Set<string>(INSERT_TABLE_ORDER.filter((t) => !isBookTable(t)));
/** Rows without a book of their own belong to the book of their parents. */
const PARENTS: Record<string, readonly (readonly [column: string, parent: string])[]> = Object.fromEntries(
  HANGING_TABLES.map((t) => [t, ROW_OWNERS[t] ?? []]),
);
// The link's two ends, named by hand: no key of the schema leads from them to a book (the other
// book may be absent here); the row type holds their names.
const CROSS_BOOK_COLUMNS: readonly string[] = [
  'source_book_id',
  'target_book_id',
] satisfies readonly (keyof CrossBookLinkRow)[];
/**
 * Columns that name another row of the same book; a null is allowed, any other value must name
 * a row of the context's book, or a plan could reach another book's accounts through them.
 */
const LINKS: Record<string, readonly (readonly [column: string, target: string])[]> = {
  account: [['group_id', 'account_group']],
  category: [['parent_id', 'category']],
  counterparty: [['parent_id', 'counterparty']],
  transaction: [
    ['account_id', 'account'],
    ['category_id', 'category'],
    ['counterparty_id', 'counterparty'],
    ['transfer_link_id', 'transfer_link'],
    ['recurring_source_id', 'recurring_transaction'],
    ['import_batch_id', 'import_batch'],
  ],
  transaction_split: [
    ['transaction_id', 'transaction'],
    ['category_id', 'category'],
    ['tag_id', 'tag'],
  ],
  transaction_tag: [['tag_id', 'tag']],
  import_record: [['transaction_id', 'transaction']],
  budget_category: [
    ['budget_id', 'budget'],
    ['category_id', 'category'],
  ],
  budget_counterparty: [['counterparty_id', 'counterparty']],
  budget_tag: [['tag_id', 'tag']],
  cashback_rule: [
    ['account_id', 'account'],
    ['counterparty_id', 'counterparty'],
  ],
};
/**
 * Links to rows that come after their table in the insert order: such a row may arrive later,
 * so the value is refused only when it names a row that exists outside the book.
 */
const LATE_LINKS: Record<string, readonly (readonly [column: string, target: string])[]> = {
  book: [['main_account_id', 'account']],
  transfer_link: [
    ['source_transaction_id', 'transaction'],
    ['target_transaction_id', 'transaction'],
  ],
};
/** Every column of a table checked against the book: its parents (required) and its links. */
/** Every column of a table's row that must name a row of the same book: its parents and its links. */
export const bookChecks = (table: string) => [...(PARENTS[table] ?? []), ...(LINKS[table] ?? [])];
const isParent = (table: string, column: string) => (PARENTS[table] ?? []).some(([c]) => c === column);

type ColumnKind = 'text' | 'integer' | 'real';

const MIRROR = new Map<string, Map<string, ColumnKind>>(
  INSERT_TABLE_ORDER.map((t) => {
    const table = (schema as Record<string, SQLiteTable>)[t] as SQLiteTable;
    const cols = new Map<string, ColumnKind>();
    for (const [name, col] of Object.entries(getTableColumns(table))) {
      cols.set(
        name,
        col.columnType === 'SQLiteReal' ? 'real' : col.dataType === 'string' ? 'text' : 'integer',
      );
    }
    return [t, cols];
  }),
);

/**
 * The columns an insert must carry to make a row: NOT NULL without a default (the id, and a
 * book's id that the context fills in, aside).
 */
const REQUIRED = new Map<string, string[]>(
  INSERT_TABLE_ORDER.map((t) => {
    const table = (schema as Record<string, SQLiteTable>)[t] as SQLiteTable;
    const cols = Object.entries(getTableColumns(table))
      .filter(([name, col]) => col.notNull && !col.hasDefault && !col.primary && name !== 'id')
      .filter(([name]) => !(name === 'book_id' && BOOK_SCOPED.has(t)))
      .map(([name]) => name);
    return [t, cols];
  }),
);

/**
 * A change of a row this device does not hold that is not the whole row (the row was made in a
 * copy of the book that was replaced, or its making is lost): it makes no row here, and no device
 * holds the row to change. Settled as a change of a deleted row is, not failed.
 */
export const ABSENT_ROW = 'remote apply: a change of a row this book does not hold';

/** Whether the failure is only a change of a row this book does not hold. */
export const isAbsentRow = (f: FailedRow) => f.op === 'insert' && f.error === ABSENT_ROW;

class Refused extends Error {}

/** A plan value as the column stores it: the bridge would bind true as the text "true". */
function convert(table: string, column: string, value: unknown): SqlValue {
  if (value === null || value === undefined) return null;
  const kind = MIRROR.get(table)?.get(column);
  if (kind === 'integer' || kind === 'real') {
    let n: number;
    if (typeof value === 'boolean') n = value ? 1 : 0;
    else if (typeof value === 'number') n = value;
    else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
    else n = Number.NaN;
    // Money and times are whole numbers: a fraction would be stored as a REAL and read back as one.
    const ok = kind === 'integer' ? Number.isSafeInteger(n) : Number.isFinite(n);
    if (!ok) {
      const shown = typeof value === 'string' ? value.slice(0, 40) : String(value);
      throw new Refused(
        `remote apply: value of ${table}.${column} is not ${kind === 'integer' ? 'an integer' : 'a number'}: ${shown}`,
      );
    }
    return n;
  }
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return JSON.stringify(value);
}

function checkTable(table: string): Map<string, ColumnKind> {
  const cols = ORDER.has(table) ? MIRROR.get(table) : undefined;
  if (!cols) throw new Refused(`remote apply: table "${table}" is not applied`);
  return cols;
}

function checkColumn(table: string, cols: Map<string, ColumnKind>, column: string): void {
  if (!cols.has(column)) throw new Refused(`remote apply: table "${table}" has no column "${column}"`);
}

const OTHER_BOOK = 'remote apply: row is outside the book of this apply';

// ---- statements

// Built as text and bound values, never through the query builder: an envelope of 2,000
// operations makes some 30,000 values, which its template objects took seconds to assemble.

export type Statement = BatchItem;

type Row = Record<string, SqlValue>;

/** The row an insert writes: its fields plus `id`, family books as personal, the book filled in. */
export function buildInsertRow(insert: ApplyInsert, ctx: ApplyContext): Row {
  const row: Row = {};
  for (const [k, v] of Object.entries(insert.fields)) row[k] = convert(insert.table, k, v);
  row.id = insert.row_id;
  if (insert.table === 'book' && row.kind === 'family') row.kind = 'personal';
  if (BOOK_SCOPED.has(insert.table) && (row.book_id === null || row.book_id === undefined)) {
    row.book_id = ctx.bookId;
  }
  return row;
}

interface Condition {
  sql: string;
  params: SqlValue[];
}

/** The condition that a stored row lies inside the context's book (null for the book itself). */
function inBookCondition(table: string, ctx: ApplyContext): Condition | null {
  if (table === 'book') return null;
  const t = quoted(table);
  if (BOOK_SCOPED.has(table)) return { sql: `${t}."book_id" = ?`, params: [ctx.bookId] };
  if (table === 'cross_book_transfer_link') {
    return {
      sql: `(${t}."source_book_id" = ? OR ${t}."target_book_id" = ?)`,
      params: [ctx.bookId, ctx.bookId],
    };
  }
  const parents = PARENTS[table] ?? [];
  if (parents.length === 0) return null;
  return {
    sql: parents
      .map(
        ([col, parent]) =>
          `EXISTS (SELECT 1 FROM ${quoted(parent)} p WHERE p."id" = ${t}.${quoted(col)} AND p."book_id" = ?)`,
      )
      .join(' AND '),
    params: parents.map(() => ctx.bookId),
  };
}

/** Ids that exist in `table` only outside the book (a category id may exist in several books). */
async function outsideBook(
  db: Db,
  table: string,
  ids: readonly string[],
  ctx: ApplyContext,
): Promise<Set<string>> {
  const cond = inBookCondition(table, ctx);
  const out = new Set<string>();
  if (!cond || ids.length === 0) return out;
  for (let i = 0; i < ids.length; i += 500) {
    const slice = ids.slice(i, i + 500);
    const found = await selectColumn<SqlValue>(
      db,
      fromText({
        sql: `SELECT "id" FROM ${quoted(table)} WHERE "id" IN (${slice.map(() => '?').join(', ')})
              GROUP BY "id" HAVING max(CASE WHEN ${cond.sql} THEN 1 ELSE 0 END) = 0`,
        params: [...slice, ...cond.params],
      }),
    );
    for (const id of found) out.add(String(id));
  }
  return out;
}

/** The clocks of one row that share one value. */
interface RowClocks {
  table: string;
  rowId: string;
  hlc: string;
  fields: string[];
}

/** Groups one row's field clocks by their value (a row written once has one clock for all). */
function rowClocks(table: string, rowId: string, clocks: Iterable<[string, string]>): RowClocks[] {
  const byHlc = new Map<string, string[]>();
  for (const [field, hlc] of clocks) {
    const fields = byHlc.get(hlc);
    if (fields) fields.push(field);
    else byHlc.set(hlc, [field]);
  }
  return [...byHlc].map(([hlc, fields]) => ({ table, rowId, hlc, fields }));
}

const RAISE_SQL = raiseClocksSql(
  `SELECT ? AS "table_name", json_extract(r."value", '$[0]') AS "row_id", f."value" AS "field_name",
          json_extract(r."value", '$[1]') AS "hlc", ? AS "device_id"
   FROM json_each(?) r, json_each(?, '$[' || json_extract(r."value", '$[2]') || ']') f`,
);
const BASE_SQL = baseClocksSql(
  `SELECT ? AS "table_name", json_extract(r."value", '$[0]') AS "row_id", json_extract(r."value", '$[1]') AS "hlc",
          ? AS "device_id", json_extract(?, '$[' || json_extract(r."value", '$[2]') || ']') AS "fields"
   FROM json_each(?) r`,
);

/**
 * The clocks as one upsert per table, expanded by the host from one entry per row and clock
 * value with a shared field list. A clock only ever rises: an older one leaves the stored one.
 * Inserted rows first get a base clock from their widest entry, which their fields then meet.
 */
function clockStatements(clocks: readonly RowClocks[], deviceId: string, inserted = false): Statement[] {
  const sets: string[][] = [];
  const setIndex = new Map<string, number>();
  const byTable = new Map<string, [string, string, number][]>();
  const baseByTable = new Map<string, Map<string, [string, string, number]>>();
  for (const c of clocks) {
    const key = c.fields.join(',');
    let idx = setIndex.get(key);
    if (idx === undefined) {
      idx = sets.length;
      sets.push(c.fields);
      setIndex.set(key, idx);
    }
    let entries = byTable.get(c.table);
    if (!entries) {
      entries = [];
      byTable.set(c.table, entries);
    }
    const entry: [string, string, number] = [c.rowId, c.hlc, idx];
    entries.push(entry);
    if (inserted) {
      let bases = baseByTable.get(c.table);
      if (!bases) {
        bases = new Map();
        baseByTable.set(c.table, bases);
      }
      const held = bases.get(c.rowId);
      if (!held || (sets[held[2]]?.length ?? 0) < c.fields.length) bases.set(c.rowId, entry);
    }
  }
  if (byTable.size === 0) return [];
  const setsJson = JSON.stringify(sets);
  return [
    ...[...baseByTable].map(([table, bases]) => ({
      sql: BASE_SQL,
      params: [table, deviceId, setsJson, JSON.stringify([...bases.values()])],
    })),
    ...[...byTable].map(([table, entries]) => ({
      sql: RAISE_SQL,
      params: [table, deviceId, JSON.stringify(entries), setsJson],
    })),
  ];
}

/** One row's field updates, grouped under table + "::" + row id. */
export interface RowUpdates {
  table: string;
  rowId: string;
  updates: ApplyFieldUpdate[];
}

interface PreparedInsert {
  insert: ApplyInsert;
  row: Row;
  clocks: RowClocks[];
}
interface PreparedUpdate {
  group: RowUpdates;
  statement: Statement;
  clocks: RowClocks[];
}
interface PreparedDelete {
  del: ApplyDelete;
  statement: Statement;
}

interface Prepared {
  /** Runs before the inserts: local rows that give way to a remote one. */
  before: Statement[];
  inserts: PreparedInsert[];
  updates: PreparedUpdate[];
  deletes: PreparedDelete[];
  /** Runs after the deletes: where the log put rows on their names, then the one-live-row keys
   * the plan touched are settled again. */
  after: Statement[];
  refused: FailedRow[];
}

/** Clocks compare as text. */
function maxHlc(values: readonly string[]): string {
  let max = '';
  for (const v of values) if (v > max) max = v;
  return max;
}

function withCondition(sqlText: string, params: SqlValue[], cond: Condition | null): Statement {
  return cond
    ? { sql: `${sqlText} AND ${cond.sql}`, params: [...params, ...cond.params] }
    : { sql: sqlText, params };
}

function buildUpdate(group: RowUpdates, ctx: ApplyContext): PreparedUpdate {
  const set = new Map<string, SqlValue>();
  const clockOf = new Map<string, string>();
  for (const u of group.updates) {
    let value = convert(group.table, u.field, u.value);
    if (group.table === 'book' && u.field === 'kind' && value === 'family') value = 'personal';
    set.set(u.field, value);
    clockOf.set(u.field, u.hlc);
  }
  set.set('updated_at', ctx.now);
  set.set('hlc', maxHlc(group.updates.map((u) => u.hlc)));
  set.set('device_id', ctx.remoteDeviceId);
  const columns = [...set.keys()];
  return {
    group,
    statement: withCondition(
      `UPDATE ${quoted(group.table)} SET ${columns.map((c) => `${quoted(c)} = ?`).join(', ')} WHERE "id" = ?`,
      [...set.values(), group.rowId],
      inBookCondition(group.table, ctx),
    ),
    clocks: rowClocks(group.table, group.rowId, clockOf),
  };
}

function buildDelete(del: ApplyDelete, ctx: ApplyContext): PreparedDelete {
  return {
    del,
    statement: withCondition(
      `UPDATE ${quoted(del.table)} SET "deleted_at" = ?, "updated_at" = ?, "hlc" = ?, "device_id" = ? WHERE "id" = ?`,
      [ctx.now, ctx.now, del.hlc, ctx.remoteDeviceId, del.row_id],
      inBookCondition(del.table, ctx),
    ),
  };
}

const ON_CONFLICT_NOTHING = ' ON CONFLICT DO NOTHING';

/**
 * The inserts as multi-row statements: each run of rows of one table with the same columns,
 * in plan order, so that a parent still comes before the rows that name it.
 */
function insertStatements(inserts: readonly PreparedInsert[]): Statement[] {
  const out: Statement[] = [];
  let at = 0;
  while (at < inserts.length) {
    const first = inserts[at] as PreparedInsert;
    const table = first.insert.table;
    const columns = Object.keys(first.row);
    const key = columns.join(',');
    const values: SqlValue[][] = [];
    while (at < inserts.length) {
      const p = inserts[at] as PreparedInsert;
      if (p.insert.table !== table || Object.keys(p.row).join(',') !== key) break;
      values.push(columns.map((c) => p.row[c] ?? null));
      at += 1;
    }
    out.push(...insertSlices(table, columns, values, 'INSERT', ON_CONFLICT_NOTHING));
  }
  return out;
}

const insertClocks = (i: ApplyInsert): RowClocks[] =>
  rowClocks(
    i.table,
    i.row_id,
    Object.entries(i.field_clocks ?? {}).map(([field, hlc]): [string, string] => [field, String(hlc)]),
  );

export function groupUpdates(updates: readonly ApplyFieldUpdate[]): Map<string, RowUpdates> {
  const out = new Map<string, RowUpdates>();
  for (const u of updates) {
    const key = `${u.table}::${u.row_id}`;
    let g = out.get(key);
    if (!g) {
      g = { table: u.table, rowId: u.row_id, updates: [] };
      out.set(key, g);
    }
    g.updates.push(u);
  }
  return out;
}

const sortInserts = (inserts: readonly ApplyInsert[]): ApplyInsert[] =>
  inserts
    .map((insert, i) => ({ insert, i, o: ORDER.get(insert.table) ?? Number.MAX_SAFE_INTEGER }))
    .sort((a, b) => a.o - b.o || a.i - b.i)
    .map((x) => x.insert);

/** Which of the given parent ids are rows of the book (live or not). */
async function parentsInBook(db: Db, ids: ReadonlyMap<string, Set<string>>, bookId: string) {
  const out = new Map<string, Set<string>>();
  for (const [table, set] of ids) {
    const found = new Set<string>();
    const all = [...set];
    for (let i = 0; i < all.length; i += 500) {
      const slice = all.slice(i, i + 500);
      const rows = await selectColumn<SqlValue>(
        db,
        sql`SELECT "id" FROM ${ident(table)} WHERE "book_id" = ${bookId} AND "id" IN (${list(slice)})`,
      );
      for (const r of rows) found.add(String(r));
    }
    out.set(table, found);
  }
  return out;
}

const isLive = (row: Row) => row.deleted_at === null || row.deleted_at === undefined;

/**
 * Checks names, values and the book of every row and builds its statement; refused rows become
 * failed rows and never reach SQL.
 */
async function preparePlan(db: Db, plan: ApplyPlan, ctx: ApplyContext): Promise<Prepared> {
  const refused: FailedRow[] = [];
  const refuse = (table: string, rowId: string, op: ApplyOp, e: unknown) => {
    if (!(e instanceof Refused)) throw e;
    refused.push({ table, row_id: rowId, op, error: e.message });
  };

  const sorted = sortInserts(plan.inserts ?? []);
  const groups = groupUpdates(plan.fieldUpdates ?? []);
  const deletes = plan.deletes ?? [];

  // Parent ids the child rows name, looked up in the book once.
  const wanted = new Map<string, Set<string>>();
  const want = (table: string, id: unknown) => {
    if (typeof id !== 'string') return;
    const set = wanted.get(table) ?? new Set<string>();
    wanted.set(table, set);
    set.add(id);
  };
  for (const i of sorted) for (const [col, parent] of bookChecks(i.table)) want(parent, i.fields?.[col]);
  for (const g of groups.values()) {
    for (const [col, parent] of bookChecks(g.table)) {
      for (const u of g.updates) if (u.field === col) want(parent, u.value);
    }
  }
  const known =
    wanted.size > 0 ? await parentsInBook(db, wanted, ctx.bookId) : new Map<string, Set<string>>();
  const inBook = (parent: string, id: SqlValue) =>
    typeof id === 'string' && (known.get(parent)?.has(id) ?? false);

  const late = new Map<string, Set<string>>();
  const wantLate = (table: string, id: unknown) => {
    if (typeof id !== 'string') return;
    const set = late.get(table) ?? new Set<string>();
    late.set(table, set);
    set.add(id);
  };
  for (const i of sorted) for (const [col, t] of LATE_LINKS[i.table] ?? []) wantLate(t, i.fields?.[col]);
  for (const g of groups.values()) {
    for (const [col, t] of LATE_LINKS[g.table] ?? []) {
      for (const u of g.updates) if (u.field === col) wantLate(t, u.value);
    }
  }
  const lateOutside = new Map<string, Set<string>>();
  for (const [table, ids] of late) lateOutside.set(table, await outsideBook(db, table, [...ids], ctx));
  const lateOk = (table: string, value: SqlValue) =>
    value === null || (typeof value === 'string' && !(lateOutside.get(table)?.has(value) ?? false));

  const inserts: PreparedInsert[] = [];
  for (const insert of sorted) {
    try {
      const cols = checkTable(insert.table);
      checkColumn(insert.table, cols, 'id');
      for (const k of Object.keys(insert.fields ?? {})) checkColumn(insert.table, cols, k);
      for (const k of Object.keys(insert.field_clocks ?? {})) checkColumn(insert.table, cols, k);
      if ((REQUIRED.get(insert.table) ?? []).some((c) => !Object.hasOwn(insert.fields ?? {}, c)))
        throw new Refused(ABSENT_ROW);
      const row = buildInsertRow(insert, ctx);
      const ownId = insert.fields?.id;
      if (typeof insert.row_id !== 'string' || (ownId !== undefined && ownId !== insert.row_id)) {
        throw new Refused('remote apply: row id differs from the row');
      }
      if (insert.table === 'book' && insert.row_id !== ctx.bookId) throw new Refused(OTHER_BOOK);
      if (BOOK_SCOPED.has(insert.table) && row.book_id !== ctx.bookId) throw new Refused(OTHER_BOOK);
      if (insert.table === 'cross_book_transfer_link') {
        if (row.source_book_id !== ctx.bookId && row.target_book_id !== ctx.bookId)
          throw new Refused(OTHER_BOOK);
      }
      for (const [col, parent] of bookChecks(insert.table)) {
        const value = row[col] ?? null;
        if (value === null && !isParent(insert.table, col)) continue;
        if (!inBook(parent, value)) throw new Refused(OTHER_BOOK);
      }
      for (const [col, t] of LATE_LINKS[insert.table] ?? []) {
        if (!lateOk(t, row[col] ?? null)) throw new Refused(OTHER_BOOK);
      }
      // A parent written by this plan counts as in the book for the children after it.
      if (BOOK_SCOPED.has(insert.table)) known.get(insert.table)?.add(insert.row_id);
      // A one-live-row key: it arrives set aside, and the settling after the plan decides.
      if (isUniquePairTable(insert.table) && isLive(row)) row.deleted_at = SET_ASIDE_AT;
      inserts.push({ insert, row, clocks: insertClocks(insert) });
    } catch (e) {
      refuse(insert.table, insert.row_id, 'insert', e);
    }
  }
  const before: Statement[] = [];

  const targets = new Map<string, Set<string>>();
  for (const t of [
    ...[...groups.values()].map((g) => ({ table: g.table, id: g.rowId })),
    ...deletes.map((d) => ({ table: d.table, id: d.row_id })),
  ]) {
    if (!ORDER.has(t.table) || SHARED_TABLES.has(t.table)) continue;
    const set = targets.get(t.table) ?? new Set<string>();
    targets.set(t.table, set);
    set.add(t.id);
  }
  const outside = new Map<string, Set<string>>();
  for (const [table, ids] of targets) outside.set(table, await outsideBook(db, table, [...ids], ctx));
  const isOutside = (table: string, id: string) => outside.get(table)?.has(id) ?? false;

  const updates: PreparedUpdate[] = [];
  for (const group of groups.values()) {
    try {
      const cols = checkTable(group.table);
      if (SHARED_TABLES.has(group.table)) throw new Refused(OTHER_BOOK);
      if (group.table === 'book' && group.rowId !== ctx.bookId) throw new Refused(OTHER_BOOK);
      if (isOutside(group.table, group.rowId)) throw new Refused(OTHER_BOOK);
      for (const u of group.updates) {
        checkColumn(group.table, cols, u.field);
        if (u.field === 'id' || u.field === 'book_id' || CROSS_BOOK_COLUMNS.includes(u.field)) {
          throw new Refused(`remote apply: ${group.table}.${u.field} cannot be changed`);
        }
        for (const [col, parent] of bookChecks(group.table)) {
          if (u.field !== col) continue;
          const value = convert(group.table, col, u.value);
          if (value === null && !isParent(group.table, col)) continue;
          if (!inBook(parent, value)) throw new Refused(OTHER_BOOK);
        }
        for (const [col, t] of LATE_LINKS[group.table] ?? []) {
          if (u.field === col && !lateOk(t, convert(group.table, col, u.value)))
            throw new Refused(OTHER_BOOK);
        }
      }
      const pair = UNIQUE_PAIRS[group.table];
      if (pair) {
        // Back from deleted, or moved to another key: set aside first, settled after the plan.
        for (const u of group.updates)
          if (u.field === 'deleted_at' && u.value === null) u.value = SET_ASIDE_AT;
        if (group.updates.some((u) => pair.columns.includes(u.field))) {
          before.push(
            withCondition(
              `UPDATE ${quoted(group.table)} SET "deleted_at" = ${SET_ASIDE_AT} WHERE "id" = ? AND "deleted_at" IS NULL`,
              [group.rowId],
              inBookCondition(group.table, ctx),
            ),
          );
        }
      }
      updates.push(buildUpdate(group, ctx));
    } catch (e) {
      refuse(group.table, group.rowId, 'update', e);
    }
  }

  const dels: PreparedDelete[] = [];
  for (const del of deletes) {
    try {
      checkTable(del.table);
      if (SHARED_TABLES.has(del.table)) throw new Refused(OTHER_BOOK);
      if (del.table === 'book' && del.row_id !== ctx.bookId) throw new Refused(OTHER_BOOK);
      if (isOutside(del.table, del.row_id)) throw new Refused(OTHER_BOOK);
      dels.push(buildDelete(del, ctx));
    } catch (e) {
      refuse(del.table, del.row_id, 'delete', e);
    }
  }
  // A refused write put no row on a name.
  const failed = new Set(refused.map((f) => `${f.table}:${f.row_id}`));
  const positions = (ctx.logOrder ?? []).filter((p) => !failed.has(`${p.table}:${p.row_id}`));
  const touched = new Set([
    ...inserts.map((i) => i.insert.table),
    ...updates.map((u) => u.group.table),
    ...dels.map((d) => d.del.table),
    ...positions.map((p) => p.table),
  ]);
  const after = [
    ...positionStatements(positions, ctx.bookId, ctx.remoteDeviceId),
    ...(ctx.own ? landedStatements(positions) : []),
    ...[...touched].filter(isUniquePairTable).flatMap((t) => settleStatements(t, ctx.bookId)),
  ];
  return { before, inserts, updates, deletes: dels, after, refused };
}

/** The statements of one plan, in order: inserts, their clocks, updates, their clocks, deletes. */
function preparedStatements(p: Prepared, ctx: ApplyContext): Statement[] {
  return [
    ...p.before,
    ...insertStatements(p.inserts),
    ...clockStatements(
      p.inserts.flatMap((i) => i.clocks),
      ctx.remoteDeviceId,
      true,
    ),
    ...p.updates.map((u) => u.statement),
    ...clockStatements(
      p.updates.flatMap((u) => u.clocks),
      ctx.remoteDeviceId,
    ),
    ...p.deletes.map((d) => d.statement),
    ...p.after,
  ];
}

/** The bridge's own text: the query builder wraps it with the statement and its values. */
function messageOf(e: unknown): string {
  let err = e;
  while (err instanceof Error && err.cause !== undefined && err.message.startsWith('Failed query:'))
    err = err.cause;
  return err instanceof Error ? err.message : String(err);
}

export interface ApplyOptions {
  onProgress?: (progress: ApplyProgress) => void;
}

export async function applyResolvedPlan(
  db: Db,
  plan: ApplyPlan,
  ctx: ApplyContext,
  options: ApplyOptions = {},
): Promise<ApplyResult> {
  const groupsCount = groupUpdates(plan.fieldUpdates ?? []).size;
  const empty = (plan.inserts ?? []).length === 0 && groupsCount === 0 && (plan.deletes ?? []).length === 0;
  if (empty && (ctx.logOrder ?? []).length === 0) {
    return { failedRows: [] };
  }
  const report = options.onProgress;
  const p = await preparePlan(db, plan, ctx);
  const executor = getBatchExecutor(db);
  if (executor) {
    report?.({ phase: 'insert', current: 0, total: p.inserts.length });
    try {
      await executor(preparedStatements(p, ctx));
      if (p.inserts.length > 0)
        report?.({ phase: 'insert', current: p.inserts.length, total: p.inserts.length });
      if (p.updates.length > 0)
        report?.({ phase: 'update', current: p.updates.length, total: p.updates.length });
      if (p.deletes.length > 0)
        report?.({ phase: 'delete', current: p.deletes.length, total: p.deletes.length });
      return { failedRows: p.refused };
    } catch (e) {
      console.warn('[quorva-sync] batch apply failed, falling back to per-row:', messageOf(e));
    }
  }

  const failedRows = [...p.refused];
  for (const s of p.before) await db.run(fromText(s));
  let pending: RowClocks[] = [];
  let pendingCount = 0;
  let inserting = true;
  const flush = async () => {
    for (const s of clockStatements(pending, ctx.remoteDeviceId, inserting)) await db.run(fromText(s));
    pending = [];
    pendingCount = 0;
  };
  const phase = async <T>(
    name: ApplyOp,
    items: readonly T[],
    run: (item: T) => Promise<void>,
  ): Promise<void> => {
    if (items.length === 0) return;
    report?.({ phase: name, current: 0, total: items.length });
    for (let i = 0; i < items.length; i++) {
      await run(items[i] as T);
      const done = i + 1;
      if (done % PROGRESS_EVERY === 0 || done === items.length) {
        report?.({ phase: name, current: done, total: items.length });
      }
    }
  };
  const attempt = async (
    op: ApplyOp,
    table: string,
    rowId: string,
    statement: Statement,
    clocks: RowClocks[],
  ): Promise<void> => {
    try {
      await db.run(fromText(statement));
    } catch (e) {
      const message = messageOf(e);
      console.warn(`[quorva-sync] skip ${op} ${table}/${rowId}:`, message);
      failedRows.push({ table, row_id: rowId, op, error: message });
      return;
    }
    pending.push(...clocks);
    for (const c of clocks) pendingCount += c.fields.length;
    if (pendingCount >= PER_ROW_FLUSH_AT) await flush();
  };

  await phase('insert', p.inserts, (i) =>
    attempt('insert', i.insert.table, i.insert.row_id, insertStatements([i])[0] as Statement, i.clocks),
  );
  await flush();
  inserting = false;
  await phase('update', p.updates, (u) =>
    attempt('update', u.group.table, u.group.rowId, u.statement, u.clocks),
  );
  await flush();
  await phase('delete', p.deletes, (d) => attempt('delete', d.del.table, d.del.row_id, d.statement, []));
  for (const s of p.after) await db.run(fromText(s));
  return { failedRows };
}

/** Where the log put this device's own rows on their names, once its envelope is in the log. */
export async function recordLogPositions(
  db: Db,
  bookId: string,
  deviceId: string,
  positions: readonly LogPosition[],
): Promise<void> {
  // A restore of this device's counts where its write found the row deleted: then it marked it.
  const restores = positions.filter((p) => p.returns).map((p) => p.row_id);
  const marked = new Set(
    restores.length === 0
      ? []
      : (
          await selectColumn<SqlValue>(
            db,
            sql`SELECT "row_id" FROM "field_clock_stored" WHERE "field_name" = ${LOG_MOVED_FIELD} AND "row_id" IN (${list(restores)})`,
          )
        ).map(String),
  );
  const placed = positions.map((p) => (p.returns && !marked.has(p.row_id) ? { ...p, returns: false } : p));
  const statements = [...positionStatements(placed, bookId, deviceId), ...landedStatements(positions)];
  if (statements.length === 0) return;
  const tables = new Set(positions.map((p) => p.table));
  statements.push(...[...tables].filter(isUniquePairTable).flatMap((t) => settleStatements(t, bookId)));
  const executor = getBatchExecutor(db);
  if (executor) await executor(statements);
  else for (const s of statements) await db.run(fromText(s));
}

/** All plans in one transaction, or null: no executor, a refused row, or a failed batch. */
export async function applyPlans(
  db: Db,
  items: readonly { plan: ApplyPlan; ctx: ApplyContext }[],
): Promise<ApplyResult | null> {
  const executor = getBatchExecutor(db);
  if (!executor) return null;
  const statements: Statement[] = [];
  for (const { plan, ctx } of items) {
    const p = await preparePlan(db, plan, ctx);
    if (p.refused.length > 0) return null;
    statements.push(...preparedStatements(p, ctx));
  }
  if (statements.length === 0) return { failedRows: [] };
  try {
    await executor(statements);
    return { failedRows: [] };
  } catch (e) {
    console.warn('[quorva-sync] grouped batch apply failed, falling back to per-envelope:', messageOf(e));
    return null;
  }
}

// ---- dead letters

export async function recordDeadLetters(
  db: Db,
  bookId: string,
  seq: number,
  failedRows: readonly FailedRow[],
  now: number,
): Promise<void> {
  for (let start = 0; start < failedRows.length; start += APPLY_SLICE_SIZE) {
    const values = sql.join(
      failedRows
        .slice(start, start + APPLY_SLICE_SIZE)
        .map(
          (r) => sql`(${newId()}, ${bookId}, ${seq}, ${r.table}, ${r.row_id}, ${r.op}, ${r.error}, ${now})`,
        ),
      sql`, `,
    );
    await db.run(
      sql`INSERT INTO "sync_dead_letter" ("id", "book_id", "seq", "table_name", "row_id", "op", "error", "created_at") VALUES ${values}`,
    );
  }
}

export async function countDeadLetters(db: Db, bookId: string): Promise<number> {
  return Number(
    (await selectScalar<number>(
      db,
      sql`SELECT count(*) FROM "sync_dead_letter" WHERE "book_id" = ${bookId}`,
    )) ?? 0,
  );
}

export async function clearDeadLetters(db: Db, bookId: string): Promise<void> {
  await db.run(sql`DELETE FROM "sync_dead_letter" WHERE "book_id" = ${bookId}`);
}
