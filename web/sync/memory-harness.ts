// A storage and a local store kept in memory, for the engine's tests and the attack repros.
import { HybridLogicalClock } from '@data/hlc';

import type { ApplyPlan, ApplyResult, FailedRow } from './apply-plan';
import {
  createLocalSyncStore,
  type DeviceAccount,
  type LocalSyncStore,
  type MembershipReissue,
  type PendingEvent,
  type RowIdMap,
  type SyncStorageAdapter,
} from './contracts';
import { SyncEngine } from './engine';
import { manifestEnvelopeUri, unpackEnvelope } from './envelope';
import { fieldKey, LOG_NAME_FIELD, rowKey } from './merge';
import {
  ConflictError,
  type Envelope,
  EnvelopeMissingError,
  emptyPullCursor,
  type Manifest,
  type ManifestEntry,
  type MemberRole,
  type PullCursor,
  type WriterNote,
} from './protocol';
import type { KeyBinding } from './signing';

export const BOOK = 'book-1';

export class MemoryStorage implements SyncStorageAdapter {
  readonly id = 'memory';
  manifest: { text: string; etag: number } | null = null;
  blobs = new Map<string, Uint8Array>();
  calls: string[] = [];
  batch = true;
  /** Hooks a test sets to bend one call. */
  onGetEvents?: (from: number, to: number, run: Map<number, Uint8Array>) => Map<number, Uint8Array>;
  failPutManifest = 0;
  staleManifestReads = 0;
  private stale: ManifestEntry | null = null;

  async initBook() {
    this.calls.push('init');
  }
  private entry(): ManifestEntry | null {
    return this.manifest
      ? { manifest: JSON.parse(this.manifest.text) as Manifest, etag: String(this.manifest.etag) }
      : null;
  }
  async getManifest() {
    this.calls.push('getManifest');
    if (this.staleManifestReads > 0 && this.stale) {
      this.staleManifestReads -= 1;
      return this.stale;
    }
    return this.entry();
  }
  async getManifestIfChanged(_book: string, etag: string) {
    this.calls.push('getManifestIfChanged');
    if (this.manifest && String(this.manifest.etag) === etag) return 'not_modified' as const;
    return this.entry();
  }
  async putManifest(_book: string, manifest: Manifest, etag: string | null) {
    this.calls.push('putManifest');
    if (this.failPutManifest > 0) {
      this.failPutManifest -= 1;
      throw new ConflictError();
    }
    if (etag === null ? this.manifest !== null : this.manifest?.etag !== Number(etag))
      throw new ConflictError();
    this.stale = this.entry();
    const next = (this.manifest?.etag ?? 0) + 1;
    this.manifest = { text: JSON.stringify(manifest), etag: next };
    return { etag: String(next) };
  }
  async getEvent(_book: string, seq: number) {
    this.calls.push(`getEvent ${seq}`);
    const b = this.blobs.get(manifestEnvelopeUri(seq));
    if (!b) throw new EnvelopeMissingError(seq);
    return b;
  }
  async getEvents(_book: string, from: number, to: number) {
    this.calls.push(`getEvents ${from}..${to}`);
    const run = new Map<number, Uint8Array>();
    if (!this.batch) return run;
    for (let s = from; s <= to; s++) {
      const b = this.blobs.get(manifestEnvelopeUri(s));
      if (!b) break;
      run.set(s, b);
    }
    return this.onGetEvents ? this.onGetEvents(from, to, run) : run;
  }
  async putEvent(_book: string, seq: number, bytes: Uint8Array) {
    this.calls.push(`putEvent ${seq}`);
    const name = manifestEnvelopeUri(seq);
    if (this.blobs.has(name)) throw new ConflictError('exists');
    this.blobs.set(name, bytes);
  }
  async deleteEvent(_book: string, seq: number) {
    this.blobs.delete(manifestEnvelopeUri(seq));
  }
  async putSnapshot(_book: string, seq: number, bytes: Uint8Array) {
    this.blobs.set(`snap/${seq}`, bytes);
  }
  async getSnapshot(_book: string, seq: number) {
    return this.blobs.get(`snap/${seq}`) as Uint8Array;
  }
  async deleteSnapshot(_book: string, seq: number) {
    this.blobs.delete(`snap/${seq}`);
  }
}

interface MemoryRow {
  fields: Record<string, unknown>;
  deleted: boolean;
}

/** A device's book in memory: rows, field clocks, journal, cursors. */
export class MemoryBook {
  rows = new Map<string, MemoryRow>();
  clocks = new Map<string, string>();
  journal: PendingEvent[] = [];
  pushed = 0;
  cursor: PullCursor = emptyPullCursor();
  /** The id it writes the log under when its own was taken. */
  writer: WriterNote | null = null;
  roles = new Map<string, MemberRole>();
  /** Roles read from the membership rows, as the real store does, instead of `roles`. */
  rolesFromRows = false;
  former = new Set<string>();
  dead: { seq: number; rows: FailedRow[] }[] = [];
  failRows: (plan: ApplyPlan) => FailedRow[] = () => [];
  backups = 0;
  /** How far this device's clock runs ahead of the real one (ms). */
  clockOffset = 0;
  /** The members' keys the log bound, as this device read it. */
  keyBindings: KeyBinding[] = [];
  /** The cloud account it is signed in to. */
  account: DeviceAccount | null = null;
  constructor(
    readonly deviceId: string,
    readonly hlc = new HybridLogicalClock(deviceId),
  ) {}

  edit(table: string, rowId: string, fields: Record<string, unknown> | null) {
    const hlc = this.hlc.next();
    const key = rowKey(table, rowId);
    const existed = this.rows.has(key);
    if (fields === null) {
      const row = this.rows.get(key);
      if (row) row.deleted = true;
    } else {
      const row = this.rows.get(key) ?? { fields: {}, deleted: false };
      Object.assign(row.fields, fields);
      this.rows.set(key, row);
      for (const f of Object.keys(fields)) this.clocks.set(fieldKey(table, rowId, f), hlc);
    }
    this.journal.push({
      id: `${this.deviceId}-${this.journal.length + 1}`,
      seq: this.journal.length + 1,
      hlc,
      device_id: this.deviceId,
      actor_member_id: null,
      // As the real journal: a row's first write is its insert.
      op: fields === null ? 'delete' : existed ? 'update' : 'insert',
      table_name: table,
      row_id: rowId,
      payload: fields === null ? 'null' : JSON.stringify(fields),
    });
  }

  apply(plan: ApplyPlan): ApplyResult {
    const failed = this.failRows(plan);
    if (failed.length > 0) return { failedRows: failed };
    for (const i of plan.inserts) {
      this.rows.set(rowKey(i.table, i.row_id), { fields: { ...i.fields }, deleted: false });
      for (const [f, c] of Object.entries(i.field_clocks)) this.clocks.set(fieldKey(i.table, i.row_id, f), c);
    }
    for (const u of plan.fieldUpdates) {
      const row = this.rows.get(rowKey(u.table, u.row_id));
      if (!row) continue;
      if (u.field === 'deleted_at') row.deleted = u.value !== null;
      else row.fields[u.field] = u.value;
      this.clocks.set(fieldKey(u.table, u.row_id, u.field), u.hlc);
    }
    for (const d of plan.deletes) {
      const row = this.rows.get(rowKey(d.table, d.row_id));
      if (row) row.deleted = true;
      this.clocks.set(fieldKey(d.table, d.row_id, 'deleted_at'), d.hlc);
    }
    return { failedRows: [] };
  }

  store(): LocalSyncStore {
    const pick = (ids: RowIdMap, deleted?: boolean) => {
      const out: RowIdMap = new Map();
      for (const [t, set] of ids) {
        for (const id of set) {
          const row = this.rows.get(rowKey(t, id));
          if (!row || (deleted !== undefined && row.deleted !== deleted)) continue;
          out.set(t, out.get(t) ?? new Set());
          out.get(t)?.add(id);
        }
      }
      return out;
    };
    return createLocalSyncStore({
      bookId: BOOK,
      listPendingEvents: async (after, limit) =>
        this.journal.filter((e) => e.seq > after).slice(0, limit ?? this.journal.length),
      getLastPushedSeq: async () => this.pushed,
      setLastPushedSeq: async (_t, seq) => {
        this.pushed = seq;
      },
      getPullCursor: async () => ({ ...this.cursor }),
      setPullCursor: async (_t, c) => {
        this.cursor = { ...c };
      },
      getKeyBindings: async () => this.keyBindings.map((b) => ({ ...b })),
      setKeyBindings: async (_t, list) => {
        this.keyBindings = list.map((b) => ({ ...b }));
      },
      getWriter: async () => this.writer,
      setWriter: async (_t, note) => {
        this.writer = { ...note };
      },
      upsertRemoteDeviceSeen: async () => {},
      getKnownRowIds: async () => new Map(),
      getExistingRowIds: async (ids) => pick(ids),
      getDeletedRowIds: async (ids) => pick(ids, true),
      getFieldClocksForRows: async (ids) => {
        const out = new Map<string, string>();
        for (const [k, v] of this.clocks) {
          const [t, r] = k.split(':');
          if (ids.get(t as string)?.has(r as string)) out.set(k, v);
        }
        return out;
      },
      applyPlan: async (plan) => this.apply(plan),
      applyPlans: async (items) => {
        for (const { plan } of items) if (this.failRows(plan).length > 0) return null;
        for (const { plan } of items) this.apply(plan);
        return { failedRows: [] };
      },
      recordLogNames: async (names) => {
        for (const n of names) {
          const key = fieldKey(n.table, n.row_id, LOG_NAME_FIELD);
          if (!((this.clocks.get(key) ?? '') >= n.hlc)) this.clocks.set(key, n.hlc);
        }
      },
      recordDeadLetters: async (seq, rows) => {
        this.dead.push({ seq, rows });
      },
      countDeadLetters: async () => this.dead.length,
      clearDeadLetters: async () => {
        this.dead = [];
      },
      getMemberRoles: async () => {
        if (!this.rolesFromRows) return new Map(this.roles);
        const out = new Map<string, MemberRole>();
        for (const [k, r] of this.rows) {
          if (k.startsWith('book_membership:') && !r.deleted)
            out.set(r.fields.member_id as string, r.fields.role as MemberRole);
        }
        return out;
      },
      getFormerMembers: async () => new Set(this.former),
      getDeviceAccount: async () => this.account,
      ...(this.rolesFromRows
        ? {
            // As the real store: the memberships kept beside the cursor are read from these.
            getMembershipRows: async () =>
              [...this.rows]
                .filter(([k]) => k.startsWith('book_membership:'))
                .map(([k, r]) => ({
                  id: k.slice('book_membership:'.length),
                  member_id: String(r.fields.member_id),
                  role: String(r.fields.role),
                  deleted: r.deleted,
                  email: typeof r.fields.member_hint_email === 'string' ? r.fields.member_hint_email : null,
                })),
            reissueMemberships: async (steps: readonly MembershipReissue[]) => {
              const at = (row: string) => this.rows.get(rowKey('book_membership', row));
              for (const step of steps) {
                const row = at(step.row);
                if (!row || row.deleted) continue;
                if (step.kind === 'move' || step.kind === 'copy-own') {
                  this.edit('book_membership', step.id, { ...row.fields, member_id: step.to });
                  if (step.kind === 'copy-own') continue;
                }
                this.edit('book_membership', step.row, null);
              }
            },
          }
        : {}),
      rebuildBook: async () => {
        this.rows.clear();
        this.clocks.clear();
      },
      getMembershipMembers: async (ids) => {
        const out = new Map<string, string>();
        for (const id of ids) {
          const member = this.rows.get(rowKey('book_membership', id))?.fields.member_id;
          if (typeof member === 'string') out.set(id, member);
        }
        return out;
      },
      serializeBookSnapshot: async () =>
        new TextEncoder().encode(JSON.stringify({ rows: [...this.rows], clocks: [...this.clocks] })),
      applyBookSnapshotBlob: async (bytes) => {
        const doc = JSON.parse(new TextDecoder().decode(bytes));
        this.rows = new Map(doc.rows);
        this.clocks = new Map(doc.clocks);
      },
      backupBeforeReset: async () => {
        this.backups += 1;
      },
      snapshotNewestClock: async (bytes) => {
        const doc = JSON.parse(new TextDecoder().decode(bytes)) as { clocks: [string, string][] };
        let newest: string | null = null;
        for (const [, c] of doc.clocks) if (newest === null || c > newest) newest = c;
        return newest;
      },
      snapshotRowKeys: async (bytes) => {
        const doc = JSON.parse(new TextDecoder().decode(bytes)) as { rows: [string, unknown][] };
        return new Set(doc.rows.map(([key]) => key));
      },
      now: () => Date.now() + this.clockOffset,
    });
  }

  engine(storage: SyncStorageAdapter, extra: Partial<ConstructorParameters<typeof SyncEngine>[0]> = {}) {
    return new SyncEngine({
      adapter: storage,
      store: this.store(),
      hlc: this.hlc,
      deviceId: this.deviceId,
      deviceName: this.deviceId,
      schemaVersion: 1,
      formatVersion: '1.0',
      sleep: async () => {},
      ...extra,
    });
  }

  live(): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const [k, r] of [...this.rows].sort()) if (!r.deleted) out[k] = r.fields;
    return out;
  }
}

export const envelopeAt = (storage: MemoryStorage, seq: number): Envelope =>
  unpackEnvelope(storage.blobs.get(manifestEnvelopeUri(seq)) as Uint8Array, { seq });
export const manifestOf = (storage: MemoryStorage) =>
  JSON.parse(storage.manifest?.text ?? 'null') as Manifest;

/**
 * Анна (owner, `dev-a`) and Борис (editor, `dev-b`) with their roles read from the membership rows,
 * both synced once, and then Борис made a viewer on her device and pushed: the start of every case
 * of an edit made before its writer learnt of the demotion.
 */
export async function demotedBoris(storage = new MemoryStorage()) {
  const anna = new MemoryBook('dev-a');
  const boris = new MemoryBook('dev-b');
  for (const d of [anna, boris]) d.rolesFromRows = true;
  anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
  anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
  await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
  await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
  anna.edit('book_membership', 'ms-boris', { role: 'viewer' });
  await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
  return { storage, anna, boris };
}

/** Анна the owner and Борис an editor, as the cloud lists them. */
export const annaOwnsBorisEdits = (b: MemoryBook) => {
  b.roles = new Map([
    ['anna', 'owner'],
    ['boris', 'editor'],
  ]);
};

/**
 * Анна and Борис synced, one of them compacts, and a forger writes first in Анна's device id above
 * the snapshot; then Анна writes an edit she has not pushed yet.
 */
export async function takenAfterCompaction(compactor: 'anna' | 'boris', storage = new MemoryStorage()) {
  const anna = new MemoryBook('dev-a');
  annaOwnsBorisEdits(anna);
  const boris = new MemoryBook('dev-b');
  annaOwnsBorisEdits(boris);
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
  await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
  await (compactor === 'anna' ? anna : boris)
    .engine(storage, { actorMemberId: compactor })
    .pushSnapshotAsCompaction();
  const forger = new MemoryBook('dev-x');
  forger.edit('tag', 'junk', { name: 'x' });
  await forger.engine(storage, { deviceId: 'dev-a', actorMemberId: 'boris' }).push();
  anna.edit('tag', 'salary', { name: 'Зарплата, Анна' });
  return { storage, anna, boris };
}
