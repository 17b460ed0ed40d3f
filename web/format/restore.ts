// Replacing a book's rows with those of a document. Everything is checked before the first
// statement is built: the document may come from another device, so a row that names another
// book's row, a malformed value or a path-like digest refuses the whole restore. The wipe and the
// inserts then go to the host as one transaction (in parts when large), so a restore commits whole
// or leaves the book as it was.

import { normalizeSearchText } from '@base/search-text';
import { getBackupRestorer } from '@data/adapter';
import { isBookTable, ROW_OWNERS } from '@data/book-tables';
import { SYNC_ONLY_COLUMNS, schema, type TableName } from '@data/schema';
import { INSERT_TABLE_ORDER } from '@repositories/remote-apply';
import type { Db, SqlValue, WriteContext } from '@repositories/statements';
import { selectRows, selectScalar } from '@repositories/statements';
import { getTableColumns, type SQL, sql } from 'drizzle-orm';
import { getTableConfig, SQLiteAsyncDialect, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import { isSha256Hex } from './container';
import {
  DATA_FORMAT,
  type DataFormatDocument,
  MSG_NOT_A_DOCUMENT,
  msgBadDigest,
  msgBadField,
  msgBadIso,
  msgBookMissing,
  msgForeignRow,
  msgNotOurFormat,
  msgUnsupportedVersion,
  SnapshotFormatError,
} from './document';
import { type ArrayName, type FieldSpec, LAYOUTS } from './layouts';
import {
  insertSlices,
  insertStatements,
  relinkSlices,
  runStatementParts,
  runStatements,
  type Statement,
} from './statements';

export interface RestoreCounts {
  tablesWiped: number;
  rowsInserted: number;
}

// ---- reading values

const ISO_TEXT = /^([+-]\d{6}|\d{4})-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$/;

// The day part of the times a writer of this format gives (2024-03-15T10:00:00.000Z): a large
// book's hundreds of thousands of times fall on a few thousand days, each parsed once.
const dayStarts = new Map<string, number>();
const digit = (text: string, at: number) => {
  const d = text.charCodeAt(at) - 48;
  return d >= 0 && d <= 9 ? d : Number.NaN;
};
const two = (text: string, at: number) => digit(text, at) * 10 + digit(text, at + 1);

/** The written form's milliseconds, or NaN for any other text (then read the slow way). */
function writtenIsoTime(text: string): number {
  if (text.length !== 24 || text[10] !== 'T' || text[13] !== ':' || text[16] !== ':') return Number.NaN;
  if (text[19] !== '.' || text[23] !== 'Z') return Number.NaN;
  const h = two(text, 11);
  const m = two(text, 14);
  const s = two(text, 17);
  const ms = digit(text, 20) * 100 + two(text, 21);
  if (!(h < 24 && m < 60 && s < 60 && ms >= 0)) return Number.NaN;
  const date = text.slice(0, 10);
  let day = dayStarts.get(date);
  if (day === undefined) {
    day = /^\d{4}-\d{2}-\d{2}$/.test(date) ? Date.parse(`${date}T00:00:00.000Z`) : Number.NaN;
    if (!Number.isFinite(day)) return Number.NaN;
    if (dayStarts.size >= 20_000) dayStarts.clear();
    dayStarts.set(date, day);
  }
  return day + h * 3_600_000 + m * 60_000 + s * 1000 + ms;
}

/** An ISO 8601 time as epoch milliseconds; anything else fails the restore. */
export function parseIsoTime(value: unknown): number {
  if (typeof value === 'string') {
    const fast = writtenIsoTime(value);
    if (!Number.isNaN(fast)) return fast;
  }
  if (typeof value === 'string' && ISO_TEXT.test(value)) {
    const ms = Date.parse(value);
    if (Number.isFinite(ms)) return ms;
  }
  throw new SnapshotFormatError(msgBadIso(value), value);
}

type Values = Record<string, SqlValue>;

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function readField(array: string, row: Record<string, unknown>, spec: FieldSpec): SqlValue {
  const v = row[spec.f];
  const bad = () => new SnapshotFormatError(msgBadField(array, spec.f, row.id), v);
  if (v === undefined || v === null) {
    if (spec.k === 'iso' && v === null) throw new SnapshotFormatError(msgBadIso(v), v);
    if (spec.d !== undefined) return spec.d;
    if (spec.k === 'bool') return 0;
    if (spec.opt || spec.ext || spec.k === 'isoNull') return null;
    if (spec.k === 'iso') throw new SnapshotFormatError(msgBadIso(v), v);
    throw bad();
  }
  switch (spec.k) {
    case 'text':
      if (typeof v !== 'string') throw bad();
      return v;
    case 'int':
      if (typeof v !== 'number' || !Number.isSafeInteger(v)) throw bad();
      return v;
    case 'num':
      if (typeof v !== 'number' || !Number.isFinite(v)) throw bad();
      return v;
    case 'bool':
      if (v === true || v === 1) return 1;
      if (v === false || v === 0) return 0;
      throw bad();
    case 'iso':
    case 'isoNull':
      return parseIsoTime(v);
    default:
      throw bad();
  }
}

/** A document row as column values, in layout order (slots left out). */
function readRow(array: ArrayName, row: unknown, overrides: Partial<Record<string, FieldSpec>> = {}): Values {
  if (!isObject(row)) throw new SnapshotFormatError(msgBadField(array, '*', '?'), row);
  const out: Values = {};
  for (const spec of LAYOUTS[array] as readonly FieldSpec[]) {
    if (spec.k === 'slot') continue;
    out[spec.f] = readField(array, row, overrides[spec.f] ?? spec);
  }
  return out;
}

function arrayOf(doc: Record<string, unknown>, name: ArrayName): unknown[] {
  const v = doc[name];
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) throw new SnapshotFormatError(msgBadField(name, '*', '-'), name);
  return v;
}

function jsonText(array: string, row: Record<string, unknown>, field: string, fallback: string | null) {
  const v = row[field];
  if (v === undefined || v === null) return fallback;
  if (!isObject(v)) throw new SnapshotFormatError(msgBadField(array, field, row.id), v);
  return JSON.stringify(v);
}

// ---- the checked plan

/** Checks the head of a parsed document: the product word and a 1.x version. */
export function checkDocumentHead(doc: unknown): asserts doc is DataFormatDocument {
  if (!isObject(doc)) throw new SnapshotFormatError(MSG_NOT_A_DOCUMENT);
  if (doc.format !== DATA_FORMAT) throw new SnapshotFormatError(msgNotOurFormat(doc.format), doc.format);
  const version = doc.format_version;
  // Earlier writers may have left the version out; any other major version is not ours to read.
  if (version !== undefined && !(typeof version === 'string' && /^1(\.\d+)*$/.test(version))) {
    throw new SnapshotFormatError(msgUnsupportedVersion(version), version);
  }
}

interface Table {
  table: string;
  columns: string[];
  rows: SqlValue[][];
  verb?: string;
}

interface Plan {
  statementsBeforeWipe: Statement[];
  bookUpsert: Statement;
  tables: Table[];
  categoryParents: [string, string][];
  counterpartyParents: [string, string][];
  mainAccount: Statement | null;
  inserted: number;
}

const SYNC_COLUMNS: readonly string[] = SYNC_ONLY_COLUMNS;
const PASSPORT = [
  'legal_name',
  'inn',
  'ogrn',
  'kpp',
  'tax_regime',
  'vat_enabled',
  'bank_bik',
  'bank_account',
];

function planRestore(
  doc: DataFormatDocument,
  bookId: string,
  ctx: WriteContext,
  currentMainAccount: string | null,
): Plan {
  const d = doc as unknown as Record<string, unknown>;
  const stamps: SqlValue[] = [null, ctx.hlc, ctx.deviceId, ctx.actorMemberId ?? null];

  const books = arrayOf(d, 'books');
  const ids = books.map((b) => (isObject(b) ? String(b.id) : '?'));
  const bookDoc = books.find((b) => isObject(b) && b.id === bookId);
  if (!isObject(bookDoc)) throw new SnapshotFormatError(msgBookMissing(bookId, ids), bookId);

  // Rows of the target book, and ids of other books' rows (a child of those is skipped, a
  // child of a row found nowhere is refused).
  const mine = new Map<ArrayName, Set<string>>();
  const others = new Map<ArrayName, Set<string>>();
  const rowsOf = new Map<ArrayName, Record<string, unknown>[]>();
  for (const name of [
    'book_memberships',
    'account_groups',
    'accounts',
    'categories',
    'tags',
    'counterparties',
    'recurring_transactions',
    'import_batches',
    'transfer_links',
    'transactions',
    'budgets',
    'cashback_rules',
  ] as const) {
    const own: Record<string, unknown>[] = [];
    const ownIds = new Set<string>();
    const otherIds = new Set<string>();
    for (const r of arrayOf(d, name)) {
      if (!isObject(r)) throw new SnapshotFormatError(msgBadField(name, '*', '?'), r);
      if (typeof r.id !== 'string') throw new SnapshotFormatError(msgBadField(name, 'id', r.id), r.id);
      if (r.book_id === bookId) {
        own.push(r);
        ownIds.add(r.id);
      } else otherIds.add(r.id);
    }
    rowsOf.set(name, own);
    mine.set(name, ownIds);
    others.set(name, otherIds);
  }
  const has = (name: ArrayName, id: SqlValue) => typeof id === 'string' && (mine.get(name)?.has(id) ?? false);
  const elsewhere = (name: ArrayName, id: SqlValue) =>
    typeof id === 'string' && (others.get(name)?.has(id) ?? false);
  const foreign = (array: string, field: string, id: unknown) =>
    new SnapshotFormatError(msgForeignRow(array, field, id), id);
  /** A reference that must name a row of the book. */
  const need = (array: string, field: string, row: Values, parent: ArrayName) => {
    if (!has(parent, row[field] ?? null)) throw foreign(array, field, row.id);
  };
  /** An optional reference: a row the document no longer holds reads as none. */
  const soft = (row: Values, field: string, parent: ArrayName) => {
    if (row[field] !== null && !has(parent, row[field] ?? null)) row[field] = null;
  };

  let inserted = 0;
  const tables: Table[] = [];
  const add = (table: string, columns: string[], rows: SqlValue[][], verb?: string, counted = true) => {
    if (counted) inserted += rows.length;
    tables.push({ table, columns, rows, ...(verb ? { verb } : {}) });
  };
  const own = (name: ArrayName) => rowsOf.get(name) ?? [];
  const values = (row: Values, columns: readonly string[]) => [
    ...columns.map((c) => row[c] ?? null),
    ...stamps,
  ];
  const layoutColumns = (name: ArrayName) =>
    (LAYOUTS[name] as readonly FieldSpec[]).filter((s) => s.k !== 'slot').map((s) => s.f);

  // 1, 2: custom currencies and members, kept when they exist.
  const currencyCols = layoutColumns('currencies');
  const currencies = arrayOf(d, 'currencies')
    .map((r) => readRow('currencies', r))
    .filter((c) => c.is_custom === 1);
  const memberCols = layoutColumns('members');
  const members = arrayOf(d, 'members').map((r) => readRow('members', r));
  const statementsBeforeWipe = [
    ...insertSlices(
      'currency',
      [...currencyCols, ...SYNC_COLUMNS],
      currencies.map((c) => values(c, currencyCols)),
      'INSERT OR IGNORE',
    ),
    ...insertSlices(
      'member',
      [...memberCols, ...SYNC_COLUMNS],
      members.map((m) => values(m, memberCols)),
      'INSERT OR IGNORE',
    ),
  ];

  // 4: the book row, updated in place when it exists.
  const book = readRow('books', bookDoc);
  book.kind = book.kind === 'business' ? 'business' : 'personal';
  const carriesPassport = bookDoc.vat_enabled !== undefined;
  const bookCols = [
    'id',
    'name',
    'kind',
    'default_currency',
    'icon',
    'color',
    'archived_at',
    'created_at',
    'updated_at',
  ];
  const updateCols = [
    'name',
    'kind',
    'default_currency',
    'icon',
    'color',
    'archived_at',
    'updated_at',
    ...SYNC_COLUMNS,
  ];
  if (book.kind === 'personal' || carriesPassport) {
    // A personal book carries no passport (the table's check); a document with one sets it whole.
    if (book.kind === 'personal') for (const c of PASSPORT) book[c] = c === 'vat_enabled' ? 0 : null;
    bookCols.push(...PASSPORT, 'main_account_id');
    updateCols.push(...PASSPORT, 'main_account_id');
  }
  const mainAccountId =
    book.kind !== 'business' ? null : carriesPassport ? book.main_account_id : currentMainAccount;
  // The account comes back only with the accounts; until then the reference stays empty.
  book.main_account_id = null;
  const bookUpsert: Statement = {
    sql: `INSERT INTO "book" (${[...bookCols, ...SYNC_COLUMNS].map((c) => `"${c}"`).join(', ')}) VALUES (${[
      ...bookCols,
      ...SYNC_COLUMNS,
    ]
      .map(() => '?')
      .join(
        ', ',
      )}) ON CONFLICT ("id") DO UPDATE SET ${updateCols.map((c) => `"${c}" = excluded."${c}"`).join(', ')}`,
    params: [...bookCols.map((c) => book[c] ?? null), ...stamps],
  };
  inserted += 1;

  // 5: memberships.
  const membershipCols = layoutColumns('book_memberships');
  add(
    'book_membership',
    [...membershipCols, ...SYNC_COLUMNS],
    own('book_memberships').map((r) => values(readRow('book_memberships', r), membershipCols)),
  );

  // 6, 7: account groups and accounts.
  const groupCols = layoutColumns('account_groups');
  add(
    'account_group',
    [...groupCols, ...SYNC_COLUMNS],
    own('account_groups').map((r) => values(readRow('account_groups', r), groupCols)),
  );
  const accountCols = layoutColumns('accounts');
  add(
    'account',
    [...accountCols, ...SYNC_COLUMNS],
    own('accounts').map((r) => {
      const row = readRow('accounts', r);
      soft(row, 'group_id', 'account_groups');
      return values(row, accountCols);
    }),
  );
  const mainAccount =
    mainAccountId !== null && mainAccountId !== undefined && has('accounts', mainAccountId)
      ? { sql: 'UPDATE "book" SET "main_account_id" = ? WHERE "id" = ?', params: [mainAccountId, bookId] }
      : null;

  // 8, 9: categories as roots, then their parents.
  const categoryCols = layoutColumns('categories');
  const categoryParents: [string, string][] = [];
  add(
    'category',
    [...categoryCols, ...SYNC_COLUMNS],
    own('categories').map((r) => {
      const row = readRow('categories', r);
      soft(row, 'parent_id', 'categories');
      if (row.parent_id !== null) categoryParents.push([String(row.id), String(row.parent_id)]);
      row.parent_id = null;
      return values(row, categoryCols);
    }),
  );

  // 10: tags.
  const tagCols = layoutColumns('tags');
  add(
    'tag',
    [...tagCols, ...SYNC_COLUMNS],
    own('tags').map((r) => values(readRow('tags', r), tagCols)),
  );

  // 11, 12: counterparties as roots, then their parents.
  const cpCols = layoutColumns('counterparties');
  const counterpartyParents: [string, string][] = [];
  add(
    'counterparty',
    [...cpCols, ...SYNC_COLUMNS],
    own('counterparties').map((r) => {
      const row = readRow('counterparties', r);
      soft(row, 'parent_id', 'counterparties');
      if (row.parent_id !== null) counterpartyParents.push([String(row.id), String(row.parent_id)]);
      row.parent_id = null;
      return values(row, cpCols);
    }),
  );

  // 13: recurring operations; `notify` is off only when the document says so.
  const recCols = layoutColumns('recurring_transactions');
  add(
    'recurring_transaction',
    [...recCols, 'template', 'schedule', ...SYNC_COLUMNS],
    own('recurring_transactions').map((r) => {
      const row = readRow('recurring_transactions', r, { notify: { f: 'notify', k: 'bool', d: 1 } });
      return [
        ...recCols.map((c) => row[c] ?? null),
        jsonText('recurring_transactions', r, 'template', '{}'),
        jsonText('recurring_transactions', r, 'schedule', '{"kind":"daily"}'),
        ...stamps,
      ];
    }),
  );

  // 14, 15: import batches and transfer links.
  const batchCols = layoutColumns('import_batches');
  add(
    'import_batch',
    [...batchCols, ...SYNC_COLUMNS],
    own('import_batches').map((r) => values(readRow('import_batches', r), batchCols)),
  );
  const linkCols = layoutColumns('transfer_links');
  add(
    'transfer_link',
    [...linkCols, ...SYNC_COLUMNS],
    own('transfer_links').map((r) => values(readRow('transfer_links', r), linkCols)),
  );

  // 16: operations, each with the search form its insert trigger writes: the trigger checks the
  // form and writes it only when it differs, so a large restore does not write every row twice.
  const opCols = layoutColumns('transactions');
  add(
    'transaction',
    [...opCols, 'attributes', ...SYNC_COLUMNS, 'description_norm'],
    own('transactions').map((r) => {
      const row = readRow('transactions', r);
      need('transactions', 'account_id', row, 'accounts');
      if (row.transfer_link_id !== null) need('transactions', 'transfer_link_id', row, 'transfer_links');
      soft(row, 'category_id', 'categories');
      soft(row, 'counterparty_id', 'counterparties');
      soft(row, 'recurring_source_id', 'recurring_transactions');
      soft(row, 'import_batch_id', 'import_batches');
      return [
        ...opCols.map((c) => row[c] ?? null),
        jsonText('transactions', r, 'attributes', null),
        ...stamps,
        typeof row.description === 'string' ? normalizeSearchText(row.description) : null,
      ];
    }),
  );

  /**
   * The document's rows of a child array whose parent (`field` in `parent`) is a row of the
   * book; children of another book of the document are left out.
   */
  const children = (name: ArrayName, field: string, parent: ArrayName): Values[] => {
    const out: Values[] = [];
    for (const r of arrayOf(d, name)) {
      const row = readRow(name, r);
      if (has(parent, row[field] ?? null)) out.push(row);
      else if (!elsewhere(parent, row[field] ?? null)) throw foreign(name, field, row.id);
    }
    return out;
  };

  // 17: splits, with the book's id.
  const splitCols = layoutColumns('transaction_splits');
  add(
    'transaction_split',
    [...splitCols, 'book_id', ...SYNC_COLUMNS],
    children('transaction_splits', 'transaction_id', 'transactions').map((row) => {
      soft(row, 'category_id', 'categories');
      soft(row, 'tag_id', 'tags');
      return [...splitCols.map((c) => row[c] ?? null), bookId, ...stamps];
    }),
  );

  // 18: operation tags.
  const txTagCols = layoutColumns('transaction_tags');
  add(
    'transaction_tag',
    [...txTagCols, ...SYNC_COLUMNS],
    children('transaction_tags', 'transaction_id', 'transactions').map((row) => {
      need('transaction_tags', 'tag_id', row, 'tags');
      return values(row, txTagCols);
    }),
  );

  // 19: attachment rows; the digest names a file, so it must be a digest and nothing else.
  const attCols = layoutColumns('attachments');
  add(
    'attachment',
    [...attCols, ...SYNC_COLUMNS],
    children('attachments', 'transaction_id', 'transactions').map((row) => {
      if (!isSha256Hex(row.sha256) || row.storage_uri !== `local:${row.sha256}`) {
        throw new SnapshotFormatError(msgBadDigest(row.id), row.sha256);
      }
      return values(row, attCols);
    }),
  );

  // 20-22: budgets and their subjects.
  const budgetCols = layoutColumns('budgets');
  add(
    'budget',
    [...budgetCols, ...SYNC_COLUMNS],
    own('budgets').map((r) => values(readRow('budgets', r), budgetCols)),
  );
  const bcCols = layoutColumns('budget_categories');
  add(
    'budget_category',
    [...bcCols, 'book_id', ...SYNC_COLUMNS],
    children('budget_categories', 'budget_id', 'budgets').map((row) => {
      need('budget_categories', 'category_id', row, 'categories');
      return [...bcCols.map((c) => row[c] ?? null), bookId, ...stamps];
    }),
  );
  const btCols = layoutColumns('budget_tags');
  add(
    'budget_tag',
    [...btCols, ...SYNC_COLUMNS],
    children('budget_tags', 'budget_id', 'budgets').map((row) => {
      need('budget_tags', 'tag_id', row, 'tags');
      return values(row, btCols);
    }),
  );

  // 23: cashback rules; a counterparty rule keeps no category.
  const cbCols = layoutColumns('cashback_rules');
  add(
    'cashback_rule',
    [...cbCols, ...SYNC_COLUMNS],
    own('cashback_rules').map((r) => {
      const row = readRow('cashback_rules', r);
      need('cashback_rules', 'account_id', row, 'accounts');
      if (row.counterparty_id !== null) {
        need('cashback_rules', 'counterparty_id', row, 'counterparties');
        row.category = null;
      }
      return values(row, cbCols);
    }),
  );

  // What the first layouts left out: counterparty subjects, import records, plan links and
  // cross-book links (the last kept when present: the other book holds the same row).
  const bcpCols = layoutColumns('budget_counterparties');
  add(
    'budget_counterparty',
    [...bcpCols, ...SYNC_COLUMNS],
    children('budget_counterparties', 'budget_id', 'budgets').map((row) => {
      need('budget_counterparties', 'counterparty_id', row, 'counterparties');
      return values(row, bcpCols);
    }),
  );
  const recordCols = layoutColumns('import_records');
  add(
    'import_record',
    [...recordCols, ...SYNC_COLUMNS],
    children('import_records', 'import_batch_id', 'import_batches').map((row) => {
      soft(row, 'transaction_id', 'transactions');
      return values(row, recordCols);
    }),
  );
  const planCols = layoutColumns('planned_transaction_links');
  add(
    'planned_transaction_link',
    [...planCols, ...SYNC_COLUMNS],
    children('planned_transaction_links', 'planned_transaction_id', 'transactions').map((row) => {
      need('planned_transaction_links', 'actual_transaction_id', row, 'transactions');
      return values(row, planCols);
    }),
  );
  const cbLinkCols = layoutColumns('cross_book_transfer_links');
  add(
    'cross_book_transfer_link',
    [...cbLinkCols, ...SYNC_COLUMNS],
    arrayOf(d, 'cross_book_transfer_links')
      .map((r) => readRow('cross_book_transfer_links', r))
      .filter((row) => {
        const source =
          row.source_book_id === bookId && has('transactions', row.source_transaction_id ?? null);
        const target =
          row.target_book_id === bookId && has('transactions', row.target_transaction_id ?? null);
        if (source || target) return true;
        if (row.source_book_id !== bookId && row.target_book_id !== bookId) return false;
        throw foreign('cross_book_transfer_links', 'transaction_id', row.id);
      })
      .map((row) => values(row, cbLinkCols)),
    'INSERT OR IGNORE',
  );

  return {
    statementsBeforeWipe,
    bookUpsert,
    tables,
    categoryParents,
    counterpartyParents,
    mainAccount,
    inserted,
  };
}

// ---- the wipe

/**
 * What the wipe removes, children first: every table of the book's rows but the book's own row
 * (kept, and written over) and the cross-book links (the other book's too, put back by the
 * restore's own relink). Read from the schema, so a new table of the book is wiped with the rest.
 */
const WIPED: readonly { table: TableName; where: string; owners: number; selfParents: string[] }[] = [
  ...INSERT_TABLE_ORDER,
]
  .reverse()
  .filter((t) => isBookTable(t) && t !== 'book' && t !== 'cross_book_transfer_link')
  .map((name) => {
    const table = name as TableName;
    const owners = ROW_OWNERS[table];
    const where = owners
      ? owners
          .map(([column, owner]) => `"${column}" IN (SELECT "id" FROM "${owner}" WHERE "book_id" = ?)`)
          .join(' OR ')
      : '"book_id" = ?';
    // A tree's parents are cleared first: their RESTRICT rule would stop the delete half-way (and
    // the keys are not checked during a restore, so no cascade would do it either).
    const selfParents = getTableConfig(schema[table])
      .foreignKeys.map((k) => k.reference())
      .filter((r) => getTableConfig(r.foreignTable).name === table)
      // A composite key names the book beside the parent; only the parent is cleared.
      .flatMap((r) => r.columns.map((c) => c.name).filter((c) => c !== 'book_id'));
    return { table, where, owners: owners?.length ?? 1, selfParents };
  });

/** The tables the wipe empties, one step each. */
export const WIPE_STEPS = WIPED.length;

/** The statements that remove every row of the book (live or deleted), in the order the keys allow. */
export function wipeStatements(bookId: string): Statement[] {
  return WIPED.flatMap(({ table, where, owners, selfParents }) => [
    ...selfParents.map((column) => ({
      sql: `UPDATE "${table}" SET "${column}" = NULL WHERE "book_id" = ?`,
      params: [bookId],
    })),
    { sql: `DELETE FROM "${table}" WHERE ${where}`, params: Array.from({ length: owners }, () => bookId) },
  ]);
}

/** Removes the book's rows: appended to `collect` when given, else run at once. Gives the step count. */
export async function wipeBookRows(db: Db, bookId: string, collect?: Statement[]): Promise<number> {
  const statements = wipeStatements(bookId);
  if (collect) collect.push(...statements);
  else await runStatements(db, statements);
  return WIPE_STEPS;
}

// ---- the authors

// The document carries no author: a restore stamps its own member on every row it writes, which
// would credit the restorer with the whole family's rows here and, once the book is published
// again, on every device. So each row keeps the author this device held for it; only a row this
// device no longer had takes the restorer's.

/** The book's tables whose rows name an author, each with where the book's rows are. */
const AUTHORED: readonly { table: string; scope: (bookId: string) => SQL }[] = [
  { table: 'book', scope: (bookId: string) => sql`"id" = ${bookId}` },
  ...WIPED.map(({ table }) => {
    const owners = ROW_OWNERS[table];
    return {
      table: table as string,
      scope: (bookId: string) =>
        owners
          ? sql.join(
              owners.map(
                ([column, owner]) =>
                  sql`${sql.identifier(column)} IN (SELECT "id" FROM ${sql.identifier(owner)} WHERE "book_id" = ${bookId})`,
              ),
              sql` OR `,
            )
          : sql`"book_id" = ${bookId}`,
    };
  }),
].filter(({ table }) => 'actor_member_id' in getTableColumns(schema[table as TableName] as SQLiteTable));

interface HeldAuthors {
  table: string;
  actor: string | null;
  ids: string[];
}

const dialect = new SQLiteAsyncDialect();

/** Ids one statement puts back at once. */
const AUTHOR_IDS = 10_000;

/** Who wrote each of the book's rows here, where it is not the restorer (whom the restore stamps). */
async function heldAuthors(db: Db, bookId: string, restorer: string | null): Promise<HeldAuthors[]> {
  const out: HeldAuthors[] = [];
  for (const { table, scope } of AUTHORED) {
    const groups = await selectRows<{ actor: string | null; ids: string }>(
      db,
      sql`SELECT "actor_member_id", json_group_array("id") FROM ${sql.identifier(table)}
          WHERE (${scope(bookId)}) AND "actor_member_id" IS NOT ${restorer} GROUP BY "actor_member_id"`,
      ['actor', 'ids'],
    );
    for (const g of groups) {
      out.push({ table, actor: g.actor === null ? null : String(g.actor), ids: JSON.parse(String(g.ids)) });
    }
  }
  return out;
}

function authorStatements(bookId: string, held: readonly HeldAuthors[]): Statement[] {
  const scopeOf = new Map(AUTHORED.map((a) => [a.table, a.scope]));
  const statements: Statement[] = [];
  for (const { table, actor, ids } of held) {
    const scope = scopeOf.get(table) as (bookId: string) => SQL;
    for (let i = 0; i < ids.length; i += AUTHOR_IDS) {
      const q = dialect.sqlToQuery(
        sql`UPDATE ${sql.identifier(table)} SET "actor_member_id" = ${actor}
            WHERE (${scope(bookId)}) AND "id" IN (SELECT "value" FROM json_each(${JSON.stringify(ids.slice(i, i + AUTHOR_IDS))}))`,
      );
      statements.push({ sql: q.sql, params: q.params as SqlValue[] });
    }
  }
  return statements;
}

// ---- the restore

export async function restoreBookFromDocument(
  db: Db,
  doc: DataFormatDocument,
  { bookId, ctx }: { bookId: string; ctx: WriteContext },
): Promise<RestoreCounts> {
  checkDocumentHead(doc);
  const current = await selectScalar<string>(
    db,
    sql`SELECT "main_account_id" FROM "book" WHERE "id" = ${bookId}`,
  );
  const plan = planRestore(doc, bookId, ctx, current === null ? null : String(current));
  const authors = await heldAuthors(db, bookId, ctx.actorMemberId ?? null);
  // Made as they are sent: a large book's statements are never all held at once.
  function* statements(): Generator<Statement> {
    yield* plan.statementsBeforeWipe;
    yield* wipeStatements(bookId);
    yield plan.bookUpsert;
    for (const t of plan.tables) {
      yield* insertStatements(t.table, t.columns, t.rows, t.verb);
      if (t.table === 'account' && plan.mainAccount) yield plan.mainAccount;
      if (t.table === 'category') yield* relinkSlices('category', bookId, plan.categoryParents);
      if (t.table === 'counterparty') yield* relinkSlices('counterparty', bookId, plan.counterpartyParents);
    }
    yield* authorStatements(bookId, authors);
  }
  // As the book's restore: the host suspends the index's triggers and the key checks for it, and
  // brings the index back once at the end.
  await runStatementParts(db, statements(), { restoreBook: bookId });
  return { tablesWiped: WIPE_STEPS, rowsInserted: plan.inserted };
}

/**
 * A restore from a backup file the host reads and writes itself, inside the same batch and
 * checks as restoreBookFromDocument, so the document's text and rows never cross to the page:
 * the host is given the layouts and the wipe, and takes the file only when it is sure to write it
 * as that would. Null when the store has no host or the host leaves this file to the page, which
 * then restores it itself (with its own errors).
 */
export async function restoreBookBackupOnHost(
  db: Db,
  path: string,
  { bookId, ctx, onProgress }: { bookId: string; ctx: WriteContext; onProgress?: (fraction: number) => void },
): Promise<RestoreCounts | null> {
  const restore = getBackupRestorer(db);
  if (!restore) return null;
  const authors = await heldAuthors(db, bookId, ctx.actorMemberId ?? null);
  const written = await restore({
    bookId,
    path,
    layouts: LAYOUTS,
    stamps: { hlc: ctx.hlc, deviceId: ctx.deviceId, actorMemberId: ctx.actorMemberId ?? null },
    wipe: wipeStatements(bookId),
    ...(onProgress && {
      onProgress: (done: number, total: number) => onProgress(total > 0 ? done / total : 1),
    }),
  });
  if (written === null) return null;
  // After the host's own transaction: a failure here leaves the restorer as the author, as before.
  const back = authorStatements(bookId, authors);
  if (back.length > 0) await runStatements(db, back);
  return { tablesWiped: WIPE_STEPS, rowsInserted: written };
}
