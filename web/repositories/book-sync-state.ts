// The sync state of each book on this device, kept in settings: active or paused and why, the
// time of a restore, the last owner.

import { NEVER_SYNCED_HLC } from '@data/hlc';
import { parseJsonObject } from '@data/json';
import { sql } from 'drizzle-orm';
import { deleteSetting, readSetting, upsertSetting } from './app-settings';
import { listActiveBooks } from './book-rows';
import type { BookRow } from './rows';
import { type Db, selectOne, selectScalar } from './statements';
import { clearPullCursors, dropClocksOfRemovedRows } from './sync-events';

// ---- book sync state

export const stateKey = (bookId: string) => `sync.book.state.${bookId}`;
export const legacyKey = (bookId: string) => `sync.book.${bookId}`;
export const restoredKey = (bookId: string) => `sync.book.restored_at.${bookId}`;
export const lastOwnerKey = (bookId: string) => `sync.book.last_owner.${bookId}`;
export const pendingLeaveKey = (bookId: string) => `sync.pending_leave.${bookId}`;

export type BookSyncState = 'active' | 'paused_manual' | 'paused_cloud_access_lost' | 'paused_after_restore';
const SYNC_STATES = new Set<string>([
  'active',
  'paused_manual',
  'paused_cloud_access_lost',
  'paused_after_restore',
]);

async function liveMembershipCount(db: Db, bookId: string): Promise<number> {
  const n = await selectScalar<number>(
    db,
    sql`SELECT count(*) FROM "book_membership" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
  );
  return Number(n ?? 0);
}

export const isSharedBook = async (db: Db, bookId: string) => (await liveMembershipCount(db, bookId)) > 1;

// The stored state, the legacy flag and the live members in one read: a start waits for it.
export async function getBookSyncState(db: Db, bookId: string): Promise<BookSyncState> {
  const row = await selectOne<{ state: unknown; legacy: unknown; members: unknown }>(
    db,
    sql`SELECT (SELECT "value" FROM "app_setting" WHERE "key" = ${stateKey(bookId)}) AS "state",
        (SELECT "value" FROM "app_setting" WHERE "key" = ${legacyKey(bookId)}) AS "legacy",
        (SELECT count(*) FROM "book_membership" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL) AS "members"`,
    ['state', 'legacy', 'members'],
  );
  const text = (v: unknown) => (v === null || v === undefined ? null : String(v));
  const stored = text(row?.state);
  if (stored !== null && SYNC_STATES.has(stored)) return stored as BookSyncState;
  if (text(row?.legacy) === '1') return 'active';
  return Number(row?.members ?? 0) > 1 ? 'active' : 'paused_manual';
}

export async function setBookSyncState(
  db: Db,
  bookId: string,
  state: BookSyncState,
  now: number,
): Promise<void> {
  // A restore pauses a shared book too: until its user chooses, the cloud would overwrite it. And
  // one the cloud refuses this account (it left on another device) must not go on saying it syncs.
  const kept = state === 'active' || state === 'paused_after_restore' || state === 'paused_cloud_access_lost';
  if (!kept && (await isSharedBook(db, bookId))) {
    console.warn(`[book-sync] setBookSyncState(${bookId}, ${state}) ignored: shared books always sync.`);
    return;
  }
  await upsertSetting(db, stateKey(bookId), state, now);
  await upsertSetting(db, legacyKey(bookId), state === 'active' ? '1' : '0', now);
}

export const isBookSyncActive = async (db: Db, bookId: string) =>
  (await getBookSyncState(db, bookId)) === 'active';

export const setBookSyncEnabled = (db: Db, bookId: string, enabled: boolean, now: number) =>
  setBookSyncState(db, bookId, enabled ? 'active' : 'paused_manual', now);

/** A book this account left on the cloud: shared here or not, it syncs no more on this device. */
export async function setBookLeft(db: Db, bookId: string, now: number): Promise<void> {
  await upsertSetting(db, stateKey(bookId), 'paused_manual', now);
  await upsertSetting(db, legacyKey(bookId), '0', now);
}

export async function getBookRestoredAt(db: Db, bookId: string): Promise<number | null> {
  const v = await readSetting(db, restoredKey(bookId));
  if (v === null || v.trim() === '') return null;
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export async function setBookRestoredAt(
  db: Db,
  bookId: string,
  ms: number | null,
  now: number,
): Promise<void> {
  if (ms === null) {
    await deleteSetting(db, restoredKey(bookId));
    return;
  }
  await upsertSetting(db, restoredKey(bookId), String(Math.floor(ms)), now);
}

/**
 * After a restore from a backup: the book's sync pauses (shared or not), and its pull cursor goes,
 * so whichever way out its user takes reads the cloud's book anew instead of only what came after
 * the cursor the restored copy no longer matches.
 */
export async function markBookRestored(db: Db, bookId: string, ms: number): Promise<void> {
  await setBookRestoredAt(db, bookId, ms, ms);
  await clearPullCursors(db, bookId);
  await dropClocksOfRemovedRows(db);
  if ((await getBookSyncState(db, bookId)) === 'active') {
    await setBookSyncState(db, bookId, 'paused_after_restore', ms);
  }
}

export interface BookLastOwner {
  userId: string | null;
  email: string | null;
}

export async function getBookLastOwner(db: Db, bookId: string): Promise<BookLastOwner> {
  const v = await readSetting(db, lastOwnerKey(bookId));
  const p = parseJsonObject(v);
  return {
    userId: typeof p?.userId === 'string' ? p.userId : null,
    email: typeof p?.email === 'string' ? p.email : null,
  };
}

export const setBookLastOwner = (db: Db, bookId: string, owner: BookLastOwner, now: number) =>
  upsertSetting(db, lastOwnerKey(bookId), JSON.stringify({ userId: owner.userId, email: owner.email }), now);

export async function initBookSyncStates(db: Db, now: number): Promise<void> {
  for (const book of await listActiveBooks(db)) {
    const state = await readSetting(db, stateKey(book.id));
    const legacy = await readSetting(db, legacyKey(book.id));
    if (state === null && legacy === null) {
      await setBookSyncState(db, book.id, 'active', now);
      continue;
    }
    if (
      (await getBookSyncState(db, book.id)) === 'paused_manual' &&
      book.hlc === NEVER_SYNCED_HLC &&
      (await liveMembershipCount(db, book.id)) >= 1
    ) {
      await setBookSyncState(db, book.id, 'active', now);
    }
  }
}

export async function listSyncActiveBooks(db: Db): Promise<BookRow[]> {
  const out: BookRow[] = [];
  for (const book of await listActiveBooks(db)) {
    if ((await getBookSyncState(db, book.id)) === 'active') out.push(book);
  }
  return out;
}
