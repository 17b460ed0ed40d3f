// The engine's decisions against a storage and a local store kept in memory.
import { HybridLogicalClock } from '@data/hlc';
import { describe, expect, test } from 'vitest';
import type { ApplyPlan, ApplyResult, FailedRow } from './apply-plan';
import {
  createLocalSyncStore,
  type LocalSyncStore,
  type PendingEvent,
  type RowIdMap,
  type SyncStorageAdapter,
} from './contracts';
import { SyncEngine } from './engine';
import { hashBytes, manifestEnvelopeUri, packEnvelope, unpackEnvelope } from './envelope';
import { fieldKey, rowKey } from './merge';
import {
  ConflictError,
  type Envelope,
  EnvelopeApplyError,
  emptyPullCursor,
  type Manifest,
  type ManifestEntry,
  type MemberRole,
  type PullCursor,
} from './protocol';

const BOOK = 'book-1';

class MemoryStorage implements SyncStorageAdapter {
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
    if (!b) throw new Error(`no envelope ${seq}`);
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
class MemoryBook {
  rows = new Map<string, MemoryRow>();
  clocks = new Map<string, string>();
  journal: PendingEvent[] = [];
  pushed = 0;
  cursor: PullCursor = emptyPullCursor();
  roles = new Map<string, MemberRole>();
  dead: { seq: number; rows: FailedRow[] }[] = [];
  failRows: (plan: ApplyPlan) => FailedRow[] = () => [];
  backups = 0;
  constructor(
    readonly deviceId: string,
    readonly hlc = new HybridLogicalClock(deviceId),
  ) {}

  edit(table: string, rowId: string, fields: Record<string, unknown> | null) {
    const hlc = this.hlc.next();
    const key = rowKey(table, rowId);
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
      op: fields === null ? 'delete' : 'update',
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
      listPendingEvents: async (after) => this.journal.filter((e) => e.seq > after),
      getLastPushedSeq: async () => this.pushed,
      setLastPushedSeq: async (_t, seq) => {
        this.pushed = seq;
      },
      getPullCursor: async () => ({ ...this.cursor }),
      setPullCursor: async (_t, c) => {
        this.cursor = { ...c };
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
      recordDeadLetters: async (seq, rows) => {
        this.dead.push({ seq, rows });
      },
      countDeadLetters: async () => this.dead.length,
      clearDeadLetters: async () => {
        this.dead = [];
      },
      getMemberRoles: async () => new Map(this.roles),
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

const envelopeAt = (storage: MemoryStorage, seq: number): Envelope =>
  unpackEnvelope(storage.blobs.get(manifestEnvelopeUri(seq)) as Uint8Array, { seq });
const manifestOf = (storage: MemoryStorage) => JSON.parse(storage.manifest?.text ?? 'null') as Manifest;

describe('push', () => {
  test('a first push creates the manifest, writes envelope 1 after an empty hash, and records the device', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    expect(await a.engine(storage).pull()).toMatchObject({ appliedEnvelopes: 0, manifestEntry: null });
    expect(a.cursor).toEqual(emptyPullCursor());
    a.edit('tag', 't1', { name: 'Еда' });
    storage.calls = [];
    const r = await a.engine(storage).push();
    expect(r).toMatchObject({ pushedEvents: 1, envelopeSeq: 1, retries: 0, cursorAdvanced: true });
    expect(storage.calls.slice(0, 4)).toEqual(['getManifest', 'init', 'putManifest', 'putEvent 1']);
    expect(envelopeAt(storage, 1).previous_hash).toBe('');
    expect(manifestOf(storage)).toMatchObject({
      head_seq: 1,
      members: [{ device_id: 'dev-a', last_seen_seq: 1 }],
    });
  });

  test('a conflict at the same seq is resolved by pull, then the push lands at the next seq after it', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const b = new MemoryBook('dev-b');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage).syncOnce();
    b.edit('tag', 't2', { name: 'B' });
    // B read the manifest before A's write reached it.
    storage.staleManifestReads = 1;
    const r = await b.engine(storage).syncOnce();
    expect(r.push.envelopeSeq).toBe(2);
    expect(envelopeAt(storage, 2).previous_hash).toBe(manifestOf(storage).events_index[0]?.plaintext_hash);
    await a.engine(storage).syncOnce();
    expect(a.live()).toEqual(b.live());
  });

  test('an own envelope whose manifest write failed is reclaimed and written again', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage).syncOnce();
    a.edit('tag', 't1', { name: 'A2' });
    storage.failPutManifest = 1;
    const r = await a.engine(storage).push();
    expect(r).toMatchObject({ envelopeSeq: 2, retries: 2 });
    expect(manifestOf(storage).head_seq).toBe(2);
    expect(envelopeAt(storage, 2).device_id).toBe('dev-a');
  });

  test("another device's orphan envelope that continues the chain is adopted before the push", async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const b = new MemoryBook('dev-b');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage).syncOnce();
    const head = manifestOf(storage).events_index[0]?.plaintext_hash as string;
    // Device C died between its envelope and its manifest write.
    const orphan = packEnvelope({
      envelope_version: 1,
      envelope_seq: 2,
      device_id: 'dev-c',
      previous_hash: head,
      events: [
        {
          id: 'c1',
          hlc: b.hlc.next(),
          kind: 'upsert',
          table: 'tag',
          row_id: 't3',
          fields: { name: 'C' },
          field_clocks: {},
        },
      ],
    });
    storage.blobs.set(manifestEnvelopeUri(2), orphan.blob);
    b.edit('tag', 't2', { name: 'B' });
    const r = await b.engine(storage).syncOnce();
    expect(r.push.envelopeSeq).toBe(3);
    expect(manifestOf(storage).events_index.map((e) => e.device_id)).toEqual(['dev-a', 'dev-c', 'dev-b']);
    expect(b.live()).toHaveProperty('tag:t3');
  });

  test("without a given actor the engine asks for this device's member before it pushes", async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage, { resolveActorMemberId: async () => 'm-owner' }).push();
    expect(envelopeAt(storage, 1).actor_member_id).toBe('m-owner');
  });

  test('a large push is cut into envelopes of at most 2,000 events', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    for (let i = 0; i < 4500; i++) a.edit('tag', `t${i}`, { name: `n${i}` });
    const r = await a.engine(storage).push();
    expect(r).toMatchObject({ pushedEvents: 4500, envelopeSeq: 3 });
    expect(manifestOf(storage).events_index.map((e) => e.event_count)).toEqual([2000, 2000, 500]);
  });
});

describe('pull', () => {
  async function logOf(n: number) {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    for (let i = 0; i < n; i++) {
      a.edit('tag', `t${i}`, { name: `n${i}` });
      await a.engine(storage).push();
    }
    return { storage, a };
  }

  test('an unchanged manifest costs one conditional read', async () => {
    const { storage } = await logOf(2);
    const b = new MemoryBook('dev-b');
    await b.engine(storage).pull();
    storage.calls = [];
    expect(await b.engine(storage).pull()).toMatchObject({ appliedEnvelopes: 0, manifestEntry: null });
    expect(storage.calls).toEqual(['getManifestIfChanged']);
  });

  test('a hole in a batch run fails the pull; an empty run falls back to single reads', async () => {
    const { storage, a } = await logOf(3);
    const b = new MemoryBook('dev-b');
    storage.onGetEvents = (_f, _t, run) => {
      run.delete(2);
      return run;
    };
    await expect(b.engine(storage).pull()).rejects.toThrow('батч вернул дыру на seq=2');
    expect(b.cursor.lastError).toContain('дыру');
    storage.onGetEvents = () => new Map();
    storage.calls = [];
    expect((await b.engine(storage).pull()).appliedEnvelopes).toBe(3);
    expect(storage.calls.filter((c) => c.startsWith('getEvent '))).toEqual([
      'getEvent 1',
      'getEvent 2',
      'getEvent 3',
    ]);
    expect(b.live()).toEqual(a.live());
  });

  test('a failing envelope is retried by later passes and dead-lettered at the fifth attempt', async () => {
    const { storage } = await logOf(2);
    const b = new MemoryBook('dev-b');
    b.failRows = (plan) =>
      plan.inserts
        .filter((i) => i.row_id === 't0')
        .map((i) => ({ table: i.table, row_id: i.row_id, op: 'insert', error: 'boom' }));
    for (let attempt = 1; attempt <= 4; attempt++) {
      const e = await b
        .engine(storage)
        .pull()
        .catch((x: unknown) => x);
      expect(e).toBeInstanceOf(EnvelopeApplyError);
      expect((e as EnvelopeApplyError).message).toBe(
        `envelope seq=1: 1 строк не применились (попытка ${attempt}/5)`,
      );
      expect(b.cursor).toMatchObject({ appliedSeq: 0, failStreak: { seq: 1, count: attempt } });
    }
    const r = await b.engine(storage).pull();
    expect(r).toMatchObject({ appliedEnvelopes: 2, deadLetteredRows: 1 });
    expect(b.dead).toEqual([{ seq: 1, rows: [expect.objectContaining({ row_id: 't0' })] }]);
  });

  test('applying is grouped up to 32 envelopes; a membership envelope is applied alone', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    for (let i = 0; i < 45; i++) {
      if (i === 9) a.edit('book_membership', 'ms1', { member_id: 'm1', role: 'editor' });
      else a.edit('tag', `t${i}`, { name: `n${i}` });
      await a.engine(storage, { actorMemberId: 'm1' }).push();
    }
    const b = new MemoryBook('dev-b');
    const store = b.store();
    const sizes: number[] = [];
    const alone: number[] = [];
    const applyPlans = store.applyPlans!;
    const applyPlan = store.applyPlan;
    store.applyPlans = async (items) => {
      sizes.push(items.length);
      return applyPlans(items);
    };
    store.applyPlan = async (plan, ctx, o) => {
      alone.push(plan.inserts[0]?.row_id === 'ms1' ? 10 : -1);
      return applyPlan(plan, ctx, o);
    };
    expect((await b.engine(storage, { store }).pull()).appliedEnvelopes).toBe(45);
    // Envelopes 1-9 together, 10 (the membership) alone, 11-42 together, then 43-45.
    expect(sizes).toEqual([9, 32, 3]);
    expect(alone).toEqual([10]);
  });

  test.each([
    ['a tampered envelope', 'tamper', 'SHA-256 differs from the manifest index'],
    ['a malformed clock', 'clock:zz', 'malformed clock'],
    ['a clock far in the future', 'clock:future', 'too far ahead'],
  ])('%s is not applied', async (_name, kind, message) => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const b = new MemoryBook('dev-b');
    a.edit('tag', 't1', { name: 'ok' });
    await a.engine(storage).push();
    a.edit('tag', 't2', { name: 'bad' });
    await a.engine(storage).push();
    const name = manifestEnvelopeUri(2);
    const env = envelopeAt(storage, 2);
    if (kind === 'tamper') {
      (env.events[0] as { fields: Record<string, unknown> }).fields.name = 'forged';
      storage.blobs.set(name, packEnvelope(env).blob);
    } else {
      const hlc =
        kind === 'clock:zz'
          ? 'zz'
          : `${(Date.now() + 3_600_000).toString(16).padStart(16, '0')}:0000:devicea0`;
      (env.events[0] as { hlc: string }).hlc = hlc;
      const packed = packEnvelope(env);
      storage.blobs.set(name, packed.blob);
      const m = manifestOf(storage);
      (m.events_index[1] as { plaintext_hash: string }).plaintext_hash = packed.plaintextHash;
      storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    }
    await expect(b.engine(storage).pull()).rejects.toThrow(message);
    expect(b.live()).toEqual({ 'tag:t1': { name: 'ok' } });
    expect(b.cursor.appliedSeq).toBe(1);
    const hash = hashBytes(storage.blobs.get(name) as Uint8Array);
    expect(hash).toHaveLength(64);
  });

  test.each([
    { name: "a viewer's envelope", actor: 'm-viewer', skipped: 1 },
    { name: 'an envelope of a member no longer in the book', actor: 'm-gone', skipped: 1 },
    { name: 'an envelope with no actor in a shared book', actor: null, skipped: 1 },
    { name: "an editor's envelope", actor: 'm-editor', skipped: 0 },
  ])('$name: skipped $skipped', async ({ actor, skipped }) => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage, { actorMemberId: actor }).push();
    const b = new MemoryBook('dev-b');
    b.roles = new Map([
      ['m-owner', 'owner'],
      ['m-editor', 'editor'],
      ['m-viewer', 'viewer'],
    ]);
    const r = await b.engine(storage).pull();
    expect(r).toMatchObject({ skippedEnvelopes: skipped, appliedEnvelopes: 1 - skipped });
    expect(b.cursor.appliedSeq).toBe(1);
  });

  test('a reset from a snapshot keeps a backup and the pending local edits, and pushes them', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const b = new MemoryBook('dev-b');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage).syncOnce();
    await b.engine(storage).syncOnce();
    // A publishes a snapshot under a new manifest id while B edits offline.
    await a.engine(storage).pushSnapshotAsCompaction();
    b.edit('tag', 't2', { name: 'B offline' });
    const r = await b.engine(storage).syncOnce();
    expect(r.pull.resetTriggered).toBe(true);
    expect(b.backups).toBe(1);
    expect(b.live()).toHaveProperty('tag:t2');
    await a.engine(storage).syncOnce();
    expect(a.live()).toEqual(b.live());
  });
});

describe('compaction', () => {
  test.each([
    { roles: [], actor: null, backlog: 1000, compacts: true },
    { roles: [], actor: null, backlog: 999, compacts: false },
    { roles: [['m1', 'owner']], actor: 'm1', backlog: 1000, compacts: true },
    { roles: [['m1', 'editor']], actor: 'm1', backlog: 1000, compacts: false },
    { roles: [['m1', 'editor']], actor: 'm1', backlog: 2000, compacts: true },
    { roles: [['m1', 'viewer']], actor: 'm1', backlog: 5000, compacts: false },
    { roles: [['m1', 'owner']], actor: null, backlog: 5000, compacts: false },
  ] as { roles: [string, MemberRole][]; actor: string | null; backlog: number; compacts: boolean }[])(
    'roles $roles, actor $actor, backlog $backlog: compacts $compacts',
    async ({ roles, actor, backlog, compacts }) => {
      const storage = new MemoryStorage();
      const a = new MemoryBook('dev-a');
      a.roles = new Map(roles);
      a.edit('tag', 't1', { name: 'A' });
      const engine = a.engine(storage, { actorMemberId: actor });
      await engine.syncOnce();
      const m = manifestOf(storage);
      m.head_seq = backlog;
      m.events_index = [];
      storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
      a.cursor = { ...a.cursor, appliedSeq: backlog };
      const entry = await storage.getManifest();
      const r = await engine.maybeCompactify(entry);
      expect(r !== null && r.compactionSeq === backlog).toBe(compacts);
      if (compacts) expect(manifestOf(storage)).toMatchObject({ compaction_seq: backlog, events_index: [] });
    },
  );

  test('after a compaction the next envelope starts the chain again and a new device starts from the snapshot', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage).syncOnce();
    await a.engine(storage).compactify();
    a.edit('tag', 't2', { name: 'A2' });
    await a.engine(storage).syncOnce();
    expect(envelopeAt(storage, 2).previous_hash).toBe('');
    const b = new MemoryBook('dev-b');
    const r = await b.engine(storage).pull();
    expect(r).toMatchObject({ resetTriggered: true, appliedEnvelopes: 1 });
    expect(b.live()).toEqual(a.live());
  });
});
