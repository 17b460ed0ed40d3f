// The engine bound to the local database: the change journal and sync settings, remote apply,
// the book's memberships, and the book's snapshot through a codec (the book data format).
import type { QueryDb } from '@data/adapter';
import type { HybridLogicalClock } from '@data/hlc';
import { getSetting, SETTING_CURRENT_MEMBER_ID } from '@data/settings';
import { deleteSetting, listSettingKeys, readSetting, upsertSetting } from '@repositories/app-settings';
import { getMemberRoles } from '@repositories/books';
import {
  type CloudConnection,
  getBookInsertEventSeq,
  getCloudAccount,
  getCloudAccountEmail,
  getCloudSession,
  getExistingRowIds,
  getFieldClocksForRows,
  getKnownRowIds,
  getLastPushedSeq,
  getPullCursor,
  isJournaledTable,
  listPendingEvents,
  setLastPushedSeq,
  setPullCursor,
  summarizePendingEvents,
  upsertRemoteDeviceSeen,
} from '@repositories/change-journal';
import { raiseClocksSql } from '@repositories/field-clocks';
import { reissueMembership, removeBookMembership, resolveBookMember } from '@repositories/memberships';
import { moveLinksOfSetAsideRows } from '@repositories/merged-links';
import {
  applyPlans,
  applyResolvedPlan,
  clearDeadLetters,
  countDeadLetters,
  recordDeadLetters,
  recordLogPositions,
} from '@repositories/remote-apply';
import { type Db, ident, list, selectRows } from '@repositories/statements';
import { SET_ASIDE_AT } from '@repositories/unique-pairs';
import { sql } from 'drizzle-orm';
import type { ApplyContext, ApplyPlan } from './apply-plan';
import { createSyncAdapter } from './cloud-adapter';
import {
  createLocalSyncStore,
  type RowIdMap,
  type SnapshotCodec,
  type SyncStorageAdapter,
} from './contracts';
import { SyncEngine, type SyncEngineOptions } from './engine';
import { mayWrite } from './may-write';
import { fieldKey, LOG_NAME_FIELD, TOMBSTONE_FIELD } from './merge';
import {
  isMemberRole,
  type MemberRole,
  type PullCursor,
  parseWriterNote,
  type SyncProgress,
  writerKey,
} from './protocol';
import { type DeviceSigner, KeyRing, keyBindingsOf, keyFingerprint } from './signing';
import { dataFormatSnapshotCodec, wipeBookForReplay } from './snapshot-codec';
import {
  readMemberships,
  settleMemberships,
  takeCloudRoles,
  unlistedMemberships,
} from './snapshot-memberships';

/** The members' public keys the log bound, as this device read it. */
export const keysKey = (bookId: string, target: string) => `sync.keys.${bookId}.${target}`;
/** The owner's key fingerprint from the invitation this device joined the book by. */
const ownerKeyKey = (bookId: string) => `sync.owner-key.${bookId}`;
const FINGERPRINT_FORM = /^[0-9a-f]{4}(?:-[0-9a-f]{4}){7}$/;

/**
 * The fingerprint an invitation of this book carries: this device's key where the log binds it to
 * an owner of the book. Null before that: a joiner holding a fingerprint reads only what her
 * signed statement vouches for, which a manifest lacks until her key is bound.
 */
export async function ownKeyFingerprintAsOwner(
  db: Db,
  bookId: string,
  signer: DeviceSigner | null,
): Promise<string | null> {
  if (!signer) return null;
  const roles = await getMemberRoles(db, bookId);
  for (const key of await listSettingKeys(db, `sync.keys.${bookId}.`)) {
    const ring = new KeyRing(keyBindingsOf(parseJson(await readSetting(db, key))), '', bookId);
    for (const [member, role] of roles) {
      if (role === 'owner' && ring.keysOf(member, Number.POSITIVE_INFINITY)?.includes(signer.publicKey))
        return keyFingerprint(signer.publicKey);
    }
  }
  return null;
}

/** Keeps the fingerprint an accepted invitation carried: the book's first pull, and any after a failed one, trust keys by it. */
export async function rememberOwnerKeyFingerprint(
  db: QueryDb,
  bookId: string,
  fingerprint: string | null | undefined,
): Promise<void> {
  if (!fingerprint || !FINGERPRINT_FORM.test(fingerprint)) return;
  await upsertSetting(db, ownerKeyKey(bookId), fingerprint, Date.now());
}
const parseJson = (text: string | null): unknown => {
  try {
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
};

export const SYNC_APPLICATION_NAME = 'квор.ва Desktop';
export const SYNC_SCHEMA_VERSION = 1;
export const SYNC_FORMAT_VERSION = '1.0';

export type { SnapshotCodec, SnapshotMetadata } from './contracts';

export interface CreateSyncEngineOptions {
  db: QueryDb;
  /** Signs the envelopes this device writes: `loadDeviceSigner` for the device's own key. */
  signer?: SyncEngineOptions['signer'];
  /** The owner's key fingerprint an invitation carried; else the one kept for the book. */
  ownerKeyFingerprint?: string | null;
  bookId: string;
  connection: CloudConnection;
  refreshAccessToken?: () => Promise<string | null>;
  deviceId: string;
  deviceName: string;
  hlc: HybridLogicalClock;
  appVersion: string;
  bookNameHint?: string | null;
  onProgress?: (progress: SyncProgress) => void;
  /** This device's member in the book; envelopes of a book with members name it as their actor. */
  memberId?: string | null;
  /** The book data format unless another is given; null: this engine neither writes nor reads snapshots. */
  snapshotCodec?: SnapshotCodec | null;
  /** Keeps a local copy of the book before a snapshot from the cloud replaces it. */
  backupBeforeReset?: () => Promise<void>;
  /** Another storage than the connection's (peer transport, tests). */
  adapter?: SyncStorageAdapter;
  now?: () => number;
  /** Waits between push conflicts; tests shorten it. */
  sleep?: (ms: number) => Promise<void>;
}

const IN_SLICE = 500;

// A dropped membership's delete clock rises; the clock keeps the device it had.
const [TOMBSTONE_HEAD, TOMBSTONE_TAIL] = raiseClocksSql(
  `SELECT 'book_membership' AS "table_name", "column1" AS "row_id", "column2" AS "field_name",
          "column3" AS "hlc", "column4" AS "device_id" FROM (VALUES (@))`,
  { keepDevice: true },
).split('@') as [string, string];

async function rowsIn<T>(
  ids: readonly string[],
  fn: (slice: readonly string[]) => Promise<T[]>,
): Promise<T[]> {
  const out: T[] = [];
  for (let i = 0; i < ids.length; i += IN_SLICE) out.push(...(await fn(ids.slice(i, i + IN_SLICE))));
  return out;
}

/** Of the given rows, those soft-deleted here. */
export async function getDeletedRowIds(db: Db, ids: RowIdMap): Promise<RowIdMap> {
  const out: RowIdMap = new Map();
  for (const [table, set] of ids) {
    if (!isJournaledTable(table) || set.size === 0) continue;
    const found = await rowsIn([...set], (slice) =>
      selectRows<{ id: string }>(
        db,
        sql`SELECT "id" FROM ${ident(table)} WHERE "id" IN (${list(slice)}) AND "deleted_at" IS NOT NULL AND "deleted_at" != ${SET_ASIDE_AT}`,
        ['id'],
      ),
    );
    if (found.length > 0) out.set(table, new Set(found.map((r) => String(r.id))));
  }
  return out;
}

/**
 * Field clocks of the rows, with the clock of each row's newest delete as its tombstone field:
 * remote deletes leave it as a field clock, this device's own deletes only in the journal.
 * A live row keeps no tombstone: a snapshot may have brought it back after this device deleted it.
 */
export async function getClocksWithTombstones(
  db: Db,
  bookId: string,
  ids: RowIdMap,
): Promise<Map<string, string>> {
  const clocks = await getFieldClocksForRows(db, ids);
  // Only rows deleted now: a snapshot may have brought back a row this device deleted earlier.
  for (const [table, set] of await getDeletedRowIds(db, ids)) {
    if (set.size === 0) continue;
    const rows = await rowsIn([...set], (slice) =>
      selectRows<{ row_id: string; hlc: string }>(
        db,
        sql`SELECT "row_id", max("hlc") FROM "sync_event"
            WHERE "book_id" = ${bookId} AND "table_name" = ${table} AND "op" = 'delete' AND "row_id" IN (${list(slice)})
            GROUP BY "row_id"`,
        ['row_id', 'hlc'],
      ),
    );
    for (const r of rows) {
      const key = fieldKey(table, String(r.row_id), TOMBSTONE_FIELD);
      const have = clocks.get(key);
      if (have === undefined || have < String(r.hlc)) clocks.set(key, String(r.hlc));
    }
  }
  return clocks;
}

/** Every winning delete also records its clock, so that later merges here still know it. */
export function withTombstoneClocks(plan: ApplyPlan, ctx: ApplyContext): ApplyPlan {
  if (plan.deletes.length === 0) return plan;
  return {
    ...plan,
    fieldUpdates: [
      ...plan.fieldUpdates,
      ...plan.deletes.map((d) => ({
        table: d.table,
        row_id: d.row_id,
        field: TOMBSTONE_FIELD,
        value: ctx.now,
        hlc: d.hlc,
      })),
    ],
  };
}

/** The setting that keeps the memberships a reset kept against its snapshot's removal: member -> row. */
export const keptMembershipsKey = (bookId: string) => `sync.kept_memberships.${bookId}`;

async function readKept(db: Db, bookId: string): Promise<Map<string, string>> {
  try {
    const v = JSON.parse((await readSetting(db, keptMembershipsKey(bookId))) ?? '{}') as unknown;
    const out = new Map<string, string>();
    if (v && typeof v === 'object' && !Array.isArray(v))
      for (const [member, row] of Object.entries(v)) if (typeof row === 'string') out.set(member, row);
    return out;
  } catch {
    return new Map();
  }
}

async function writeKept(db: Db, bookId: string, kept: Map<string, string>, now: number) {
  if (kept.size === 0) await deleteSetting(db, keptMembershipsKey(bookId));
  else await upsertSetting(db, keptMembershipsKey(bookId), JSON.stringify(Object.fromEntries(kept)), now);
}

/** Members with a deleted membership in the book and no live one. */
export async function getFormerMembers(db: Db, bookId: string): Promise<Set<string>> {
  const rows = await selectRows<{ member_id: string }>(
    db,
    sql`SELECT DISTINCT "member_id" FROM "book_membership" WHERE "book_id" = ${bookId}
        AND "deleted_at" IS NOT NULL AND "deleted_at" != ${SET_ASIDE_AT}
        AND "member_id" NOT IN (SELECT "member_id" FROM "book_membership" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL)`,
    ['member_id'],
  );
  return new Set(rows.map((r) => String(r.member_id)));
}

export function createSyncEngine(options: CreateSyncEngineOptions): SyncEngine {
  const { db, bookId, deviceId, hlc } = options;
  const now = options.now ?? (() => Date.now());
  // The member of this book, found afresh for every pass: the device's current member is one
  // setting for all its books, and a second computer starts with none.
  const bookMember = async () =>
    resolveBookMember(
      db,
      bookId,
      await getSetting(db, SETTING_CURRENT_MEMBER_ID),
      await getCloudAccountEmail(db),
      (await getCloudSession(db))?.user.id ?? null,
    );
  // After the other devices' rows land, the links of the tags and counterparties they set aside
  // move to the rows kept; a viewer leaves that to the members who may write. The rows landed
  // whatever the move does: a failed move is logged and tried again after the next apply.
  const moveLinks = () =>
    moveLinksOfSetAsideRows(db, bookId, {
      deviceId,
      actorMemberId: null,
      now: now(),
      nextHlc: () => hlc.next(),
      mayWrite: async () =>
        mayWrite({
          kind: 'rows',
          roles: await getMemberRoles(db, bookId),
          member: (await bookMember()) || null,
          unnamed: 'refused',
        }),
    }).catch((e: unknown) => {
      console.error('[quorva-sync] moving the links of set-aside rows failed', bookId, e);
      return 0;
    });
  const adapter = options.adapter ?? createSyncAdapter(options.connection, options.refreshAccessToken);
  const codec = options.snapshotCodec === undefined ? dataFormatSnapshotCodec : options.snapshotCodec;
  const store = createLocalSyncStore({
    bookId,
    listPendingEvents: (after, limit) => listPendingEvents(db, bookId, after, limit),
    summarizePending: (after, before) => summarizePendingEvents(db, bookId, after, before),
    getLastPushedSeq: (target) => getLastPushedSeq(db, bookId, target),
    setLastPushedSeq: (target, seq) => setLastPushedSeq(db, bookId, target, seq, now()),
    getBookInsertEventSeq: () => getBookInsertEventSeq(db, bookId),
    getPullCursor: async (target) => (await getPullCursor(db, bookId, target)) as PullCursor,
    setPullCursor: (target, cursor) => setPullCursor(db, bookId, target, cursor, now()),
    getKeyBindings: async (target) =>
      keyBindingsOf(parseJson(await readSetting(db, keysKey(bookId, target)))),
    setKeyBindings: (target, bindings) =>
      upsertSetting(db, keysKey(bookId, target), JSON.stringify(bindings), now()),
    getOwnerKeyFingerprint: async () => {
      const kept = await readSetting(db, ownerKeyKey(bookId));
      return kept !== null && FINGERPRINT_FORM.test(kept) ? kept : null;
    },
    getWriter: async (target) => parseWriterNote(await readSetting(db, writerKey(bookId, target))),
    setWriter: (target, note) => upsertSetting(db, writerKey(bookId, target), JSON.stringify(note), now()),
    upsertRemoteDeviceSeen: (device, seq) => upsertRemoteDeviceSeen(db, bookId, device, seq, now()),
    getKnownRowIds: (tables) => getKnownRowIds(db, tables),
    getExistingRowIds: (ids) => getExistingRowIds(db, ids),
    getDeletedRowIds: (ids) => getDeletedRowIds(db, ids),
    getFieldClocksForRows: (ids) => getClocksWithTombstones(db, bookId, ids),
    applyPlan: async (plan, ctx, o) => {
      const result = await applyResolvedPlan(db, withTombstoneClocks(plan, ctx), ctx, o ?? {});
      await moveLinks();
      return result;
    },
    applyPlans: async (items) => {
      const result = await applyPlans(
        db,
        items.map((i) => ({ plan: withTombstoneClocks(i.plan, i.ctx), ctx: i.ctx })),
      );
      await moveLinks();
      return result;
    },
    recordDeadLetters: (seq, rows) => recordDeadLetters(db, bookId, seq, rows, now()),
    recordLogOrder: async (positions) => {
      await recordLogPositions(db, bookId, deviceId, positions);
      await moveLinks();
    },
    recordLogNames: async (names) => {
      for (let at = 0; at < names.length; at += 200) {
        const slice = names.slice(at, at + 200);
        // A name's clock has no column, so never a base clock: it is always stored.
        await db.run(
          sql`INSERT INTO "field_clock_stored" ("table_name", "row_id", "field_name", "hlc", "device_id") VALUES ${sql.join(
            slice.map((n) => sql`(${n.table}, ${n.row_id}, ${LOG_NAME_FIELD}, ${n.hlc}, ${deviceId})`),
            sql`, `,
          )} ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = excluded."hlc"
              WHERE excluded."hlc" > "field_clock_stored"."hlc"`,
        );
      }
    },
    getKeptMemberships: () => readKept(db, bookId),
    dropKeptMembership: async (rowId, hlc) => {
      const at = now();
      await db.run(
        sql`UPDATE "book_membership" SET "deleted_at" = ${at}, "updated_at" = ${at}, "hlc" = ${hlc}
            WHERE "id" = ${rowId} AND "book_id" = ${bookId} AND "deleted_at" IS NULL`,
      );
      await db.run(
        sql`${sql.raw(TOMBSTONE_HEAD)}${rowId}, ${TOMBSTONE_FIELD}, ${hlc}, ${deviceId}${sql.raw(TOMBSTONE_TAIL)}`,
      );
      const kept = await readKept(db, bookId);
      for (const [member, row] of kept) if (row === rowId) kept.delete(member);
      await writeKept(db, bookId, kept, at);
    },
    countDeadLetters: () => countDeadLetters(db, bookId),
    clearDeadLetters: () => clearDeadLetters(db, bookId),
    getMembershipMembers: async (rowIds) => {
      const out = new Map<string, string>();
      for (let at = 0; at < rowIds.length; at += 500) {
        const rows = await selectRows<{ id: string; member_id: string }>(
          db,
          sql`SELECT "id", "member_id" FROM "book_membership" WHERE "book_id" = ${bookId} AND "id" IN (${list(rowIds.slice(at, at + 500))})`,
          ['id', 'member_id'],
        );
        for (const r of rows) out.set(String(r.id), String(r.member_id));
      }
      return out;
    },
    getFormerMembers: () => getFormerMembers(db, bookId),
    getDeviceAccount: () => getCloudAccount(db),
    getMembershipRows: async () => {
      const rows = await selectRows<{
        id: string;
        member_id: string;
        role: string;
        deleted: number;
        email: string | null;
      }>(
        db,
        sql`SELECT "id", "member_id", "role", "deleted_at" IS NOT NULL, "member_hint_email" FROM "book_membership"
            WHERE "book_id" = ${bookId} AND ("deleted_at" IS NULL OR "deleted_at" != ${SET_ASIDE_AT})`,
        ['id', 'member_id', 'role', 'deleted', 'email'],
      );
      return rows.map((r) => ({
        id: String(r.id),
        member_id: String(r.member_id),
        role: String(r.role),
        deleted: Number(r.deleted) === 1,
        email: r.email === null ? null : String(r.email),
      }));
    },
    rebuildBook: () => wipeBookForReplay(db, bookId),
    getMemberRoles: async () => {
      const roles = await getMemberRoles(db, bookId);
      const out = new Map<string, MemberRole>();
      for (const [member, role] of roles) if (isMemberRole(role)) out.set(member, role);
      return out;
    },
    ...(codec
      ? {
          serializeBookSnapshot: () =>
            codec.serialize(db, bookId, {
              deviceId,
              applicationName: SYNC_APPLICATION_NAME,
              applicationVersion: options.appVersion,
            }),
          applyBookSnapshotBlob: (bytes: Uint8Array) => applySnapshot(bytes),
          applyBookSnapshotBlobChecked: (bytes: Uint8Array, clocksUpTo: string) =>
            applySnapshot(bytes, clocksUpTo),
          ...(codec.newestClock
            ? {
                snapshotNewestClock: (bytes: Uint8Array) =>
                  (codec.newestClock as (b: Uint8Array) => Promise<string | null>)(bytes),
              }
            : {}),
          ...(codec.rowKeys
            ? {
                snapshotRowKeys: (bytes: Uint8Array) =>
                  (codec.rowKeys as (b: Uint8Array) => Promise<Set<string> | null>)(bytes),
              }
            : {}),
        }
      : {}),
    ...(options.backupBeforeReset ? { backupBeforeReset: options.backupBeforeReset } : {}),
    getAccountUserId: async () => (await getCloudSession(db))?.user.id ?? null,
    reissueMemberships: async (steps) => {
      const actorMemberId = await bookMember();
      for (const step of steps)
        await reissueMembership(db, step, () => ({ deviceId, actorMemberId, now: now(), hlc: hlc.next() }));
    },
    removeUnlistedMemberships: async (cloud) => {
      // Only the owner changes memberships: the others would refuse another's removal.
      const actorMemberId = await bookMember();
      const owner = async (member: string) =>
        mayWrite({
          kind: 'memberships',
          roles: await getMemberRoles(db, bookId),
          member,
          unnamed: 'refused',
          noRoles: 'refused',
        });
      if (!actorMemberId || !(await owner(actorMemberId))) return 0;
      const ids = await unlistedMemberships(db, bookId, cloud);
      for (const id of ids)
        await removeBookMembership(db, id, { deviceId, actorMemberId, now: now(), hlc: hlc.next() });
      return ids.length;
    },
    now,
  });
  async function applySnapshot(bytes: Uint8Array, clocksUpTo?: string) {
    if (!codec) throw new Error('sync snapshot restore needs a codec');
    console.warn('[quorva-sync] applyBookSnapshotBlob: cloud → local replace', bookId, bytes.byteLength);
    // Whoever compacts writes the snapshot, so its memberships are that member's claim:
    // what the service's list, read first, does not vouch for stays as this device has it.
    const kept = await readMemberships(db, bookId);
    const cloud = adapter.listMembers ? await adapter.listMembers(bookId) : null;
    await codec.restore(
      db,
      bookId,
      bytes,
      { deviceId, actorMemberId: null, now: now(), hlc: hlc.next() },
      clocksUpTo,
    );
    const against = kept
      ? await settleMemberships(db, bookId, kept, cloud, now())
      : new Map<string, string>();
    if (!kept && cloud) await takeCloudRoles(db, bookId, cloud);
    await writeKept(db, bookId, against, now());
  }
  return new SyncEngine({
    adapter,
    store,
    hlc,
    deviceId,
    deviceName: options.deviceName,
    actorMemberId: options.memberId ?? null,
    ...(options.signer !== undefined ? { signer: options.signer } : {}),
    ...(options.ownerKeyFingerprint ? { ownerKeyFingerprint: options.ownerKeyFingerprint } : {}),
    // Without a member given: this book's member of this device (a removed one still signs as
    // itself: the engine then knows it may not publish).
    resolveActorMemberId: bookMember,
    schemaVersion: SYNC_SCHEMA_VERSION,
    formatVersion: SYNC_FORMAT_VERSION,
    bookNameHint: options.bookNameHint ?? null,
    ...(options.onProgress ? { onProgress: options.onProgress } : {}),
    ...(options.sleep ? { sleep: options.sleep } : {}),
  });
}
