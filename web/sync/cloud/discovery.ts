// Which books the account reaches in the cloud, and the local database made to match: a shell for
// each book the device lacks (pulled at once), shells whose cloud book is gone removed, an
// untouched first book dropped once the account's own books have arrived, and leaves of shared
// books queued locally so that a failure is retried at the next discovery. Nothing here is
// journaled: these rows and settings are this device's own bookkeeping.
import { getBatchExecutor } from '@data/adapter';
import { BOOK_ID_TABLES } from '@data/book-tables';
import { escapeLike } from '@data/search';
import {
  clearPendingLeave,
  ensurePlaceholderBook,
  getBookSyncState,
  getCurrentBookId,
  listActiveBooks,
  listDeletedBookIds,
  listPendingLeaves,
  PLACEHOLDER_BOOK_NAME,
  queuePendingLeave,
  setBookSyncEnabled,
  setBookSyncState,
  setCurrentBookId,
} from '@repositories/books';
import type { CloudConnection } from '@repositories/change-journal';
import type { BookRow } from '@repositories/rows';
import { DEFAULT_PERSONAL_BOOK_NAMES } from '@repositories/seed';
import { type Db, selectRows, selectScalar } from '@repositories/statements';
import { type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import type { SyncEngine } from '../engine';
import { AuthApiError, AuthClient, type CloudBookEntry } from './auth-client';
import { QUORVA_CLOUD } from './session';

export { PLACEHOLDER_BOOK_NAME };
export const LAST_OWNER_LEAVE_TEXT =
  'Нельзя отключить эту книгу — вы её владелец, и в ней есть другие участники. Сначала исключите их или передайте владение.';
/** Seeded rows of a first book are written with it; anything later is the user's. */
const SEED_WINDOW_MS = 60_000;

export type Warn = (message: string, ...rest: unknown[]) => void;

export interface BootstrapCleanup {
  deleted: boolean;
  deletedBookId: string | null;
  switchedCurrentBookTo: string | null;
}

export interface DiscoveryResult {
  allMyBookIds: string[];
  newBookIds: string[];
  survivedNewBookIds: string[];
  purgedBookIds: string[];
  failedCount: number;
  firstError: string | null;
  bootstrapCleanup: BootstrapCleanup;
}

const NOTHING_REMOVED: BootstrapCleanup = {
  deleted: false,
  deletedBookId: null,
  switchedCurrentBookTo: null,
};

export function shouldRunStartupSync(input: {
  hasStore: boolean;
  cloudConnection: CloudConnection | null;
  hasAuthSession: boolean;
  syncing: boolean;
}): boolean {
  const c = input.cloudConnection;
  return (
    input.hasStore && c !== null && (c.provider !== QUORVA_CLOUD || input.hasAuthSession) && !input.syncing
  );
}

const dialect = new SQLiteAsyncDialect();

/** The statements as one host transaction where the bridge offers it. */
async function runAll(db: Db, statements: SQL[]): Promise<void> {
  const executor = getBatchExecutor(db);
  if (!executor) {
    for (const s of statements) await db.run(s);
    return;
  }
  await executor(
    statements.map((s) => {
      const q = dialect.sqlToQuery(s);
      return { sql: q.sql, params: q.params };
    }),
  );
}

// ---- leaving a shared book

export interface LeaveDeps {
  db: Db;
  apiBase: string;
  ensureFreshAccessToken(): Promise<string | null>;
  setBanner?: (text: string) => void;
  warn?: Warn;
  buildClient?: (apiBase: string) => Pick<AuthClient, 'leaveBook'>;
  now?: () => number;
}

const clientFor = (deps: LeaveDeps) =>
  (deps.buildClient ?? ((b) => new AuthClient({ apiBase: b })))(deps.apiBase);
const isLastOwner = (e: unknown) => e instanceof AuthApiError && e.code === 'last_owner_with_members';

export async function leaveBookOnCloud(bookId: string, deps: LeaveDeps): Promise<void> {
  const warn = deps.warn ?? console.warn;
  try {
    await queuePendingLeave(deps.db, bookId, (deps.now ?? Date.now)());
  } catch (e) {
    warn('[quorva-cloud] enqueue pending leave failed', e);
  }
  const token = await deps.ensureFreshAccessToken().catch(() => null);
  if (!token) return;
  try {
    await clientFor(deps).leaveBook(token, bookId);
    await clearPendingLeave(deps.db, bookId);
  } catch (e) {
    if (isLastOwner(e)) {
      await clearPendingLeave(deps.db, bookId).catch(() => {});
      deps.setBanner?.(LAST_OWNER_LEAVE_TEXT);
      return;
    }
    warn('[quorva-cloud] leaveBook failed (queued for retry)', e);
  }
}

export async function drainPendingBookLeaves(
  deps: LeaveDeps,
): Promise<{ resolved: string[]; remaining: string[] }> {
  const warn = deps.warn ?? console.warn;
  let queued: string[];
  try {
    queued = await listPendingLeaves(deps.db);
  } catch (e) {
    warn('[quorva-cloud] list pending leaves failed', e);
    return { resolved: [], remaining: [] };
  }
  if (queued.length === 0) return { resolved: [], remaining: [] };
  const token = await deps.ensureFreshAccessToken().catch(() => null);
  if (!token) return { resolved: [], remaining: queued };
  const client = clientFor(deps);
  const resolved: string[] = [];
  const remaining: string[] = [];
  for (const bookId of queued) {
    try {
      await client.leaveBook(token, bookId);
      await clearPendingLeave(deps.db, bookId);
      resolved.push(bookId);
    } catch (e) {
      if (isLastOwner(e)) {
        await clearPendingLeave(deps.db, bookId).catch(() => {});
        deps.setBanner?.(LAST_OWNER_LEAVE_TEXT);
        resolved.push(bookId);
        continue;
      }
      warn('[quorva-cloud] pending leave retry failed', e);
      remaining.push(bookId);
    }
  }
  return { resolved, remaining };
}

// ---- reconciling the local books with the cloud's list

export async function purgeStalePlaceholderBooks(
  db: Db,
  keepIds: readonly string[],
  _now: number,
): Promise<{ purgedBookIds: string[] }> {
  const keep = new Set(keepIds);
  const shells = await selectRows<{ id: string }>(
    db,
    sql`SELECT "id" FROM "book" WHERE "name" = ${PLACEHOLDER_BOOK_NAME}`,
    ['id'],
  );
  const purged: string[] = [];
  for (const { id } of shells) {
    if (keep.has(id)) continue;
    const stillShell = sql`EXISTS (SELECT 1 FROM "book" WHERE "id" = ${id} AND "name" = ${PLACEHOLDER_BOOK_NAME})`;
    await runAll(db, [
      sql`DELETE FROM "app_setting" WHERE "key" IN (${`sync.book.state.${id}`}, ${`sync.book.${id}`}) AND ${stillShell}`,
      sql`DELETE FROM "sync_event" WHERE "book_id" = ${id} AND ${stillShell}`,
      sql`DELETE FROM "category" WHERE "book_id" = ${id} AND "parent_id" IS NOT NULL AND ${stillShell}`,
      sql`DELETE FROM "category" WHERE "book_id" = ${id} AND ${stillShell}`,
      sql`DELETE FROM "counterparty" WHERE "book_id" = ${id} AND "parent_id" IS NOT NULL AND ${stillShell}`,
      sql`DELETE FROM "book" WHERE "id" = ${id} AND "name" = ${PLACEHOLDER_BOOK_NAME}`,
    ]);
    purged.push(id);
  }
  return { purgedBookIds: purged };
}

/** The entries whose book is neither a live, unarchived local book nor one deleted here. */
export function filterUnknownCloudBooks(
  localBooks: readonly Pick<BookRow, 'id'>[],
  entries: readonly CloudBookEntry[],
  excludedIds: Iterable<string>,
): CloudBookEntry[] {
  const known = new Set([...localBooks.map((b) => b.id), ...excludedIds]);
  return entries.filter((e) => !known.has(e.bookId));
}

export async function createPlaceholderBooks(
  db: Db,
  entries: readonly CloudBookEntry[],
  deviceId: string,
  now: number,
): Promise<string[]> {
  const ids: string[] = [];
  for (const e of entries) {
    await ensurePlaceholderBook(db, {
      id: e.bookId,
      name: PLACEHOLDER_BOOK_NAME,
      kind: 'personal',
      defaultCurrency: 'RUB',
      now,
      deviceId,
    });
    ids.push(e.bookId);
  }
  return ids;
}

export async function reconcileCloudBooks(
  db: Db,
  entries: readonly CloudBookEntry[],
  deviceId: string,
  now: number,
): Promise<{ newBookIds: string[]; allMyBookIds: string[]; purgedBookIds: string[] }> {
  const allMyBookIds = entries.map((e) => e.bookId);
  const { purgedBookIds } = await purgeStalePlaceholderBooks(db, allMyBookIds, now);
  const unknown = filterUnknownCloudBooks(await listActiveBooks(db), entries, await listDeletedBookIds(db));
  const newBookIds = await createPlaceholderBooks(db, unknown, deviceId, now);
  return { newBookIds, allMyBookIds, purgedBookIds };
}

/**
 * A book paused because the cloud refused it syncs again once the account's list holds it anew
 * (another device of the account published it again, or this account was invited back).
 */
export async function resumeRegainedBooks(
  db: Db,
  entries: readonly CloudBookEntry[],
  now: number,
  warn: (...args: unknown[]) => void = console.warn,
): Promise<string[]> {
  const listed = new Set(entries.map((e) => e.bookId));
  const resumed: string[] = [];
  for (const book of await listActiveBooks(db)) {
    if (!listed.has(book.id)) continue;
    try {
      if ((await getBookSyncState(db, book.id)) !== 'paused_cloud_access_lost') continue;
      await setBookSyncState(db, book.id, 'active', now);
      resumed.push(book.id);
    } catch (e) {
      warn('[quorva-cloud] resuming a book the account holds again failed', e);
    }
  }
  return resumed;
}

export async function applyBookNameHint(
  db: Db,
  bookId: string,
  hint: string | null,
  now: number,
): Promise<{ updated: boolean }> {
  if (!hint) return { updated: false };
  const name = hint.slice(0, 200);
  const hit = await selectScalar(
    db,
    sql`SELECT 1 FROM "book" WHERE "id" = ${bookId} AND "name" = ${PLACEHOLDER_BOOK_NAME}`,
  );
  if (hit === null) return { updated: false };
  await db.run(
    sql`UPDATE "book" SET "name" = ${name}, "updated_at" = ${now} WHERE "id" = ${bookId} AND "name" = ${PLACEHOLDER_BOOK_NAME}`,
  );
  return { updated: true };
}

/** What a first book has from the start: its accounts, categories and the owner's membership. */
const SEEDED_TABLES: readonly string[] = ['account', 'category', 'book_membership'];

/**
 * True when no book-scoped table holds a row the user made: no operation at all (deleted ones
 * count), no budget, rule, tag, counterparty, import, recurrence or link, and the seeded accounts
 * and categories untouched since the book was made.
 */
export async function isUntouchedFirstBook(db: Db, book: BookRow): Promise<boolean> {
  const id = book.id;
  const seededUntil = book.created_at + SEED_WINDOW_MS;
  // Every table with the book's id but those the seed fills, asked after below.
  const anyRow = BOOK_ID_TABLES.filter((t) => !SEEDED_TABLES.includes(t));
  for (const table of anyRow) {
    const hit = await selectScalar(
      db,
      sql`SELECT 1 FROM ${sql.identifier(table)} WHERE "book_id" = ${id} LIMIT 1`,
    );
    if (hit !== null) return false;
  }
  const links = await selectScalar(
    db,
    sql`SELECT 1 FROM "cross_book_transfer_link" WHERE "source_book_id" = ${id} OR "target_book_id" = ${id} LIMIT 1`,
  );
  if (links !== null) return false;
  for (const table of ['account', 'category'] as const) {
    const edited = await selectScalar(
      db,
      sql`SELECT 1 FROM ${sql.identifier(table)} WHERE "book_id" = ${id}
            AND ("deleted_at" IS NOT NULL OR "updated_at" != "created_at" OR "created_at" > ${seededUntil}) LIMIT 1`,
    );
    if (edited !== null) return false;
  }
  const members = await selectScalar<number>(
    db,
    sql`SELECT count(*) FROM "book_membership" WHERE "book_id" = ${id} AND "deleted_at" IS NULL`,
  );
  return Number(members ?? 0) <= 1;
}

export async function removeStrandedBootstrapBook(
  db: Db,
  bookIds: readonly string[],
  entries: readonly CloudBookEntry[],
  now: number,
): Promise<BootstrapCleanup> {
  const given = new Set(bookIds);
  const owned = entries.filter((e) => e.role === 'owner' && given.has(e.bookId)).map((e) => e.bookId);
  if (owned.length === 0) return NOTHING_REMOVED;
  const ownedSet = new Set(owned);
  const candidates = (await listActiveBooks(db)).filter(
    (b) => b.kind === 'personal' && DEFAULT_PERSONAL_BOOK_NAMES.has(b.name) && !ownedSet.has(b.id),
  );
  const toRemove: string[] = [];
  for (const b of candidates) if (await isUntouchedFirstBook(db, b)) toRemove.push(b.id);
  if (toRemove.length === 0) return NOTHING_REMOVED;
  const current = await getCurrentBookId(db);
  let switched: string | null = null;
  if (!current || toRemove.includes(current)) {
    switched = owned[0] as string;
    await setCurrentBookId(db, switched, now);
  }
  for (const id of toRemove) {
    const push = `${escapeLike(`sync.push_cursor.${id}.`)}%`;
    const pull = `${escapeLike(`sync.pull_cursor.${id}.`)}%`;
    await runAll(db, [
      sql`DELETE FROM "category" WHERE "book_id" = ${id} AND "parent_id" IS NOT NULL`,
      sql`DELETE FROM "category" WHERE "book_id" = ${id}`,
      sql`DELETE FROM "counterparty" WHERE "book_id" = ${id} AND "parent_id" IS NOT NULL`,
      sql`DELETE FROM "book" WHERE "id" = ${id}`,
      sql`DELETE FROM "app_setting" WHERE "key" IN (${`sync.book.${id}`}, ${`sync.book.state.${id}`}, ${`sync.book.last_owner.${id}`}, ${`sync.last_at.${id}`})
            OR "key" LIKE ${push} ESCAPE '\\' OR "key" LIKE ${pull} ESCAPE '\\'`,
    ]);
  }
  return { deleted: true, deletedBookId: toRemove[0] as string, switchedCurrentBookTo: switched };
}

// ---- discovery

export interface DiscoveryDeps {
  db: Db;
  deviceId: string;
  apiBase: string;
  accessToken: string;
  buildEngine(input: { bookId: string; connection: CloudConnection }): SyncEngine | Pick<SyncEngine, 'pull'>;
  onAfterPurge?: () => void | Promise<void>;
  onAfterNewBooksCreated?: () => void | Promise<void>;
  onBookPullProgress?: (p: { bookId: string; pulled: number; total: number; ok: boolean }) => void;
  onComplete?: () => void | Promise<void>;
  setBanner?: (text: string) => void;
  buildClient?: (apiBase: string) => Pick<AuthClient, 'listMyBooks' | 'leaveBook'>;
  now?: () => number;
  warn?: Warn;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function runCloudBookDiscovery(deps: DiscoveryDeps): Promise<DiscoveryResult> {
  const now = deps.now ?? Date.now;
  const warn = deps.warn ?? console.warn;
  const client = (deps.buildClient ?? ((b) => new AuthClient({ apiBase: b })))(deps.apiBase);
  await drainPendingBookLeaves({
    db: deps.db,
    apiBase: deps.apiBase,
    ensureFreshAccessToken: async () => deps.accessToken,
    buildClient: () => client,
    warn,
    ...(deps.setBanner ? { setBanner: deps.setBanner } : {}),
  });
  const entries = await client.listMyBooks(deps.accessToken);
  await resumeRegainedBooks(deps.db, entries, now(), warn);
  const { newBookIds, allMyBookIds, purgedBookIds } = await reconcileCloudBooks(
    deps.db,
    entries,
    deps.deviceId,
    now(),
  );
  if (purgedBookIds.length > 0) await deps.onAfterPurge?.();
  const result: DiscoveryResult = {
    allMyBookIds,
    newBookIds,
    survivedNewBookIds: [],
    purgedBookIds,
    failedCount: 0,
    firstError: null,
    bootstrapCleanup: NOTHING_REMOVED,
  };
  if (newBookIds.length === 0) {
    await deps.onComplete?.();
    return result;
  }
  for (const id of newBookIds) {
    try {
      await setBookSyncEnabled(deps.db, id, true, now());
    } catch (e) {
      warn('[quorva-cloud] setBookSyncEnabled failed', e);
    }
  }
  await deps.onAfterNewBooksCreated?.();
  const connection: CloudConnection = {
    provider: QUORVA_CLOUD,
    config: { apiBase: deps.apiBase, accessToken: deps.accessToken },
    connectedAt: now(),
  };
  let done = 0;
  for (const bookId of newBookIds) {
    let ok = false;
    try {
      const pull = await deps.buildEngine({ bookId, connection }).pull();
      const manifest = pull.manifestEntry?.manifest ?? null;
      await applyBookNameHint(deps.db, bookId, manifest?.book_name_hint ?? null, now());
      // A book whose manifest does not exist yet has nothing to show: it is not synced yet.
      ok = manifest !== null;
      if (ok) result.survivedNewBookIds.push(bookId);
    } catch (e) {
      warn('[quorva-cloud] initial pull failed, keeping shell-row', e);
      result.failedCount += 1;
      result.firstError ??= `${errorText(e)} (книга ${bookId.slice(0, 8)}…)`;
    }
    done += 1;
    deps.onBookPullProgress?.({ bookId, pulled: done, total: newBookIds.length, ok });
  }
  if (result.survivedNewBookIds.length > 0) {
    const survived = new Set(result.survivedNewBookIds);
    try {
      result.bootstrapCleanup = await removeStrandedBootstrapBook(
        deps.db,
        result.survivedNewBookIds,
        entries.filter((e) => survived.has(e.bookId)),
        now(),
      );
    } catch (e) {
      warn('[quorva-cloud] bootstrap cleanup after login failed', e);
    }
  }
  await deps.onComplete?.();
  return result;
}
