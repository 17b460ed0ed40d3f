// Shell books: the rows cloud discovery makes before a book arrives, the purge that turns a book
// back into one, and the leaves queued for later.
import { NEVER_SYNCED_HLC } from '@data/hlc';
import { type SQL, sql } from 'drizzle-orm';
import { deleteSetting, insertSettingIfAbsent, listSettingKeys } from './app-settings';
import { getBook, getBookAnyState, newBookRow, normalizeBookKind, PLACEHOLDER_BOOK_NAME } from './book-rows';
import { lastOwnerKey, legacyKey, pendingLeaveKey, restoredKey, stateKey } from './book-sync-state';
import { clearSyncCursors } from './change-journal';
import { journaled } from './journal';
import { BOOK_COLUMNS } from './rows';
import { type Db, type Fields, ident, selectScalar } from './statements';

// ---- cloud books (never journaled)

export interface PlaceholderBookInput {
  id: string;
  name: string;
  kind: string | null;
  defaultCurrency: string;
  now: number;
  deviceId: string;
}

export async function ensurePlaceholderBook(db: Db, input: PlaceholderBookInput): Promise<void> {
  const existing = await getBookAnyState(db, input.id);
  if (existing && existing.deleted_at !== null) {
    await purgeBookData(db, input.id, input.now, input.name);
    return;
  }
  const row = newBookRow(
    input.id,
    { name: input.name, kind: normalizeBookKind(input.kind), defaultCurrency: input.defaultCurrency },
    {
      created_at: input.now,
      updated_at: input.now,
      deleted_at: null,
      hlc: NEVER_SYNCED_HLC,
      device_id: input.deviceId,
      actor_member_id: null,
    },
  );
  const cols = BOOK_COLUMNS;
  const fields = row as unknown as Fields;
  await db.run(
    sql`INSERT INTO "book" (${sql.join(
      cols.map((c) => ident(c)),
      sql`, `,
    )}) VALUES (${sql.join(
      cols.map((c) => sql`${fields[c] ?? null}`),
      sql`, `,
    )}) ON CONFLICT ("id") DO NOTHING`,
  );
}

export async function bookHasNoEvents(db: Db, bookId: string): Promise<boolean> {
  const book = await getBook(db, bookId);
  if (!book) return false;
  const hit = await selectScalar(db, sql`SELECT 1 FROM "sync_event" WHERE "book_id" = ${bookId} LIMIT 1`);
  return hit === null;
}

/** Rows of a table that belong to the book, as a condition on the table's own columns. */
export const OF_BOOK = (bookId: string): [table: string, where: SQL][] => {
  const tx = sql`SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId}`;
  const budgets = sql`SELECT "id" FROM "budget" WHERE "book_id" = ${bookId}`;
  const batches = sql`SELECT "id" FROM "import_batch" WHERE "book_id" = ${bookId}`;
  const byBook = sql`"book_id" = ${bookId}`;
  return [
    ['cross_book_transfer_link', sql`"source_book_id" = ${bookId} OR "target_book_id" = ${bookId}`],
    [
      'planned_transaction_link',
      sql`"planned_transaction_id" IN (${tx}) OR "actual_transaction_id" IN (${tx})`,
    ],
    ['attachment', sql`"transaction_id" IN (${tx})`],
    ['transaction_tag', sql`"transaction_id" IN (${tx})`],
    ['transaction_split', sql`"book_id" = ${bookId} OR "transaction_id" IN (${tx})`],
    ['import_record', sql`"import_batch_id" IN (${batches})`],
    ['budget_tag', sql`"budget_id" IN (${budgets})`],
    ['budget_counterparty', sql`"budget_id" IN (${budgets})`],
    ['budget_category', sql`"book_id" = ${bookId} OR "budget_id" IN (${budgets})`],
    ['cashback_rule', byBook],
    ['budget', byBook],
    // Operations go before the transfer links: a transfer without its link breaks the table's check.
    ['transaction', byBook],
    ['transfer_link', byBook],
    ['recurring_transaction', byBook],
    ['import_batch', byBook],
    ['category', byBook],
    ['counterparty', byBook],
    ['tag', byBook],
    ['account', byBook],
    ['account_group', byBook],
    ['book_membership', byBook],
  ];
};

/**
 * Removes every row of the book in every table, its journal, clocks, dead letters, cursors and
 * sync settings in one host transaction, and leaves a shell row. The parent references of
 * categories and counterparties are cleared first (their RESTRICT rule would stop a deeper tree
 * half-way).
 */
export async function purgeBookData(db: Db, bookId: string, now: number, name?: string): Promise<void> {
  const tables = OF_BOOK(bookId);
  const statements: SQL[] = [
    sql`UPDATE "category" SET "parent_id" = NULL WHERE "book_id" = ${bookId} AND "parent_id" IS NOT NULL`,
    sql`UPDATE "counterparty" SET "parent_id" = NULL WHERE "book_id" = ${bookId} AND "parent_id" IS NOT NULL`,
  ];
  // Clocks name rows, not books: they go while the rows still say which book they are in.
  for (const clocks of ['field_clock_stored', 'row_base_clock']) {
    for (const [table, where] of tables) {
      statements.push(
        sql`DELETE FROM ${ident(clocks)} WHERE "table_name" = ${table}
              AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${where})`,
      );
    }
    statements.push(sql`DELETE FROM ${ident(clocks)} WHERE "table_name" = 'book' AND "row_id" = ${bookId}`);
  }
  // The journal first, or each insert read from its row would be written out as the row goes.
  for (const table of ['sync_event', 'sync_dead_letter', 'sync_cursor']) {
    statements.push(sql`DELETE FROM ${ident(table)} WHERE "book_id" = ${bookId}`);
  }
  for (const [table, where] of tables) statements.push(sql`DELETE FROM ${ident(table)} WHERE ${where}`);
  for (const key of [
    legacyKey(bookId),
    stateKey(bookId),
    lastOwnerKey(bookId),
    restoredKey(bookId),
    pendingLeaveKey(bookId),
    `sync.last_at.${bookId}`,
  ]) {
    statements.push(sql`DELETE FROM "app_setting" WHERE "key" = ${key}`);
  }
  statements.push(
    sql`UPDATE "book" SET "deleted_at" = NULL, "archived_at" = NULL, "name" = ${name ?? PLACEHOLDER_BOOK_NAME},
          "hlc" = ${NEVER_SYNCED_HLC}, "updated_at" = ${now}
        WHERE "id" = ${bookId}`,
  );
  await journaled(db, async (change) => {
    for (const s of statements) await change.run(s);
    await clearSyncCursors(change, bookId);
  });
}

export async function resetRediscoveredBook(db: Db, bookId: string, now: number): Promise<void> {
  const book = await getBookAnyState(db, bookId);
  if (!book) return;
  if (book.deleted_at !== null) {
    await purgeBookData(db, bookId, now);
    return;
  }
  if (!(await bookHasNoEvents(db, bookId))) return;
  await db.run(
    sql`UPDATE "book" SET "archived_at" = NULL, "hlc" = ${NEVER_SYNCED_HLC}, "updated_at" = ${now} WHERE "id" = ${bookId}`,
  );
  await deleteSetting(db, stateKey(bookId));
  await deleteSetting(db, legacyKey(bookId));
  await db.run(sql`DELETE FROM "sync_event" WHERE "book_id" = ${bookId}`);
}

export const queuePendingLeave = (db: Db, bookId: string, ms: number) =>
  insertSettingIfAbsent(db, pendingLeaveKey(bookId), String(ms), ms);

export const clearPendingLeave = (db: Db, bookId: string) => deleteSetting(db, pendingLeaveKey(bookId));

export async function listPendingLeaves(db: Db): Promise<string[]> {
  const prefix = 'sync.pending_leave.';
  const ids = (await listSettingKeys(db, prefix))
    .map((k) => k.slice(prefix.length))
    .filter((id) => id !== '');
  return [...new Set(ids)];
}
