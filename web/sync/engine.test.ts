// The engine's decisions against a storage and a local store kept in memory.
import { HybridLogicalClock } from '@data/hlc';
import { describe, expect, test, vi } from 'vitest';
import { createLocalSyncStore } from './contracts';
import { SyncEngine } from './engine';
import { manifestEnvelopeUri, packEnvelope } from './envelope';
import { envelopeAt, MemoryBook, MemoryStorage, manifestOf } from './memory-harness';
import { fieldKey } from './merge';
import {
  BadManifestError,
  BookAccessLostError,
  type Envelope,
  EnvelopeApplyError,
  emptyPullCursor,
  type MemberRole,
  summarizeHeld,
  TransientError,
} from './protocol';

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

  test('a push of many changes reads the journal in pages, each change about twice, not once per envelope', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const b = new MemoryBook('dev-b');
    const N = 10_000;
    for (let i = 0; i < N; i++) a.edit('tag', `t${i}`, { name: `n${i}` });
    const reads: number[] = [];
    const counted = (book: MemoryBook) => {
      const store = book.store();
      return {
        ...store,
        // The real store has memberships to read at the head; its pending reads are what is counted.
        getMembershipRows: async () => [],
        listPendingEvents: async (after: number, limit?: number) => {
          const got = await store.listPendingEvents(after, limit);
          reads.push(got.length);
          return got;
        },
      };
    };
    const pushed = await a.engine(storage, { store: counted(a) }).push();
    expect(pushed).toMatchObject({ pushedEvents: N, envelopeSeq: 5, cursorAdvanced: true });
    expect(Math.max(...reads)).toBeLessThanOrEqual(2000);
    // Once to count them, once to send them (before: the rest again after each of 5 envelopes).
    expect(reads.reduce((x, y) => x + y, 0)).toBeLessThanOrEqual(2 * N);
    await b.engine(storage).pull();
    expect(b.live()).toEqual(a.live());
  });

  test('a device that knows no member of a book the log gave members sends nothing and says so', async () => {
    const storage = new MemoryStorage();
    const owner = new MemoryBook('dev-a');
    owner.edit('book_membership', 'ms-a', { member_id: 'anna', role: 'owner' });
    await owner.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const laptop = new MemoryBook('dev-laptop');
    laptop.rolesFromRows = true;
    await laptop.engine(storage).pull();
    laptop.edit('tag', 't1', { name: 'с ноутбука' });
    const head = manifestOf(storage).head_seq;
    await expect(laptop.engine(storage).push()).rejects.toMatchObject({
      name: 'NoBookMemberError',
      pending: 1,
    });
    expect(manifestOf(storage).head_seq).toBe(head);
    expect(laptop.pushed).toBe(0);
    // Once it knows its member, the change goes out.
    expect(await laptop.engine(storage, { actorMemberId: 'anna' }).push()).toMatchObject({ pushedEvents: 1 });
  });

  // Its clock two days slow: the log's envelopes all wait, so it cannot know its member; its edit
  // stays unsent, and the push says why, for the sync screen.
  test('a device that knows no member while the log waits behind its slow clock says its changes are unsent', async () => {
    const storage = new MemoryStorage();
    const owner = new MemoryBook('dev-a');
    owner.edit('book_membership', 'ms-a', { member_id: 'anna', role: 'owner' });
    await owner.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const laptop = new MemoryBook('dev-laptop');
    laptop.rolesFromRows = true;
    laptop.clockOffset = -46 * 60 * 60_000;
    expect((await laptop.engine(storage).pull()).heldEnvelopes).toBeGreaterThan(0);
    laptop.edit('tag', 't1', { name: 'с ноутбука' });
    const looking = laptop.engine(storage, { resolveActorMemberId: async () => null });
    await expect(looking.push()).rejects.toMatchObject({
      name: 'MemberNotReadError',
      pending: 1,
      message: expect.stringContaining('участники книги ещё не прочитаны'),
    });
    expect(laptop.pushed).toBe(0);
  });

  // No row of its own in a book that has members: the service's list tells a removed account (its
  // changes are refused as a removed member's, shown, the book brought back) from one whose member
  // is only not read yet, or nothing to tell by (both keep the changes unsent and say so).
  test.each([
    {
      list: 'names the account by id',
      listed: [{ userId: 'u-boris', email: 'x@example.test' }],
      outcome: 'MemberNotReadError',
    },
    {
      list: 'names its e-mail',
      listed: [{ userId: 'u-other', email: ' Boris@Example.test' }],
      outcome: 'MemberNotReadError',
    },
    { list: 'is not readable', listed: null, outcome: 'NoBookMemberError' },
    {
      list: 'names others only',
      listed: [{ userId: 'u-anna', email: 'anna@example.test' }],
      outcome: 'removed',
    },
  ])('a device of no member whose account the list $list: $outcome', async ({ listed, outcome }) => {
    const base = new MemoryStorage();
    let readable = true;
    const storage = Object.assign(base, {
      listMembers: async () => {
        if (!readable) throw new TransientError('members not readable');
        return [
          { userId: 'u-anna', email: 'anna@example.test', role: 'owner' as const },
          ...(listed ?? []).map((m) => ({ ...m, role: 'editor' as const })),
        ];
      },
    });
    const owner = new MemoryBook('dev-a');
    owner.rolesFromRows = true;
    owner.edit('book_membership', 'ms-a', { member_id: 'anna', role: 'owner' });
    await owner.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const boris = new MemoryBook('dev-b');
    boris.rolesFromRows = true;
    boris.account = { userId: 'u-boris', email: 'boris@example.test' };
    await boris.engine(storage).pull();
    readable = listed !== null;
    boris.edit('tag', 't1', { name: 'от Бориса' });
    const head = manifestOf(base).head_seq;
    const push = boris.engine(storage, { resolveActorMemberId: async () => null }).push();
    if (outcome === 'removed') {
      expect(await push).toMatchObject({ pushedEvents: 0 });
      expect(boris.cursor.refusedOwn).toMatchObject({ changes: 1, reason: 'removed' });
      expect(boris.live()).toEqual(owner.live());
      expect(boris.pushed).toBe(boris.journal.length);
    } else {
      await expect(push).rejects.toMatchObject({ name: outcome, pending: 1 });
      expect(boris.pushed).toBe(0);
    }
    expect(manifestOf(base).head_seq).toBe(head);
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

  test('a hole in a batch run is read alone; an empty run falls back to single reads', async () => {
    const { storage, a } = await logOf(3);
    const b = new MemoryBook('dev-b');
    storage.onGetEvents = (_f, _t, run) => {
      run.delete(2);
      return run;
    };
    expect((await b.engine(storage).pull()).appliedEnvelopes).toBe(3);
    expect(storage.calls.filter((c) => c.startsWith('getEvent '))).toEqual(['getEvent 2']);
    expect(b.live()).toEqual(a.live());
    const c = new MemoryBook('dev-c');
    storage.onGetEvents = () => new Map();
    storage.calls = [];
    expect((await c.engine(storage).pull()).appliedEnvelopes).toBe(3);
    expect(storage.calls.filter((c) => c.startsWith('getEvent '))).toEqual([
      'getEvent 1',
      'getEvent 2',
      'getEvent 3',
    ]);
    expect(c.live()).toEqual(a.live());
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

  test('a tampered envelope is not applied', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const b = new MemoryBook('dev-b');
    a.edit('tag', 't1', { name: 'ok' });
    await a.engine(storage).push();
    a.edit('tag', 't2', { name: 'bad' });
    await a.engine(storage).push();
    const env = envelopeAt(storage, 2);
    (env.events[0] as { fields: Record<string, unknown> }).fields.name = 'forged';
    storage.blobs.set(manifestEnvelopeUri(2), packEnvelope(env).blob);
    // The manifest vouches for other bytes: refused at once, as on every device.
    expect(await b.engine(storage).pull()).toMatchObject({ appliedEnvelopes: 1, deadLetteredRows: 1 });
    expect(b.dead[0]?.rows[0]?.error).toContain('SHA-256 differs from the manifest index');
    expect(b.live()).toEqual({ 'tag:t1': { name: 'ok' } });
    expect(b.cursor.appliedSeq).toBe(2);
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

describe("memberships are the owner's to change", () => {
  type Edit = [row: string, fields: Record<string, unknown> | null];
  test.each<[string, string, Edit, boolean]>([
    ['its own role to owner', 'm-editor', ['ms-editor', { role: 'owner' }], true],
    ["the owner's role to viewer", 'm-editor', ['ms-owner', { role: 'viewer' }], true],
    ["the owner's row to itself", 'm-editor', ['ms-owner', { member_id: 'm-editor' }], true],
    ['its own row to another member', 'm-editor', ['ms-editor', { member_id: 'm-friend' }], true],
    ['its own row to another book', 'm-editor', ['ms-editor', { book_id: 'book-2' }], true],
    ['its own joining time', 'm-editor', ['ms-editor', { joined_at: 1 }], true],
    ['its own row back from deleted', 'm-editor', ['ms-editor', { deleted_at: null }], true],
    ['its own creation time', 'm-editor', ['ms-editor', { created_at: 1 }], true],
    ["the owner's name hint", 'm-editor', ['ms-owner', { member_hint_display_name: 'x' }], true],
    ["the owner's e-mail hint", 'm-editor', ['ms-owner', { member_hint_email: 'x@x.test' }], true],
    ["a delete of the owner's membership", 'm-editor', ['ms-owner', null], true],
    ['a delete of its own membership', 'm-editor', ['ms-editor', null], true],
    [
      "another member's new membership",
      'm-editor',
      ['ms-new', { member_id: 'm-friend', role: 'editor' }],
      true,
    ],
    [
      'a second membership of its own as owner',
      'm-editor',
      ['ms-new', { member_id: 'm-editor', role: 'owner' }],
      true,
    ],
    ['a joining member as owner', 'm-new', ['ms-new', { member_id: 'm-new', role: 'owner' }], true],
    ['a joining member as viewer', 'm-new', ['ms-new', { member_id: 'm-new', role: 'viewer' }], true],
    ['its own name hint', 'm-editor', ['ms-editor', { member_hint_display_name: 'Борис' }], false],
    ['its own e-mail hint', 'm-editor', ['ms-editor', { member_hint_email: 'b@x.test' }], false],
    [
      'a joining member as editor',
      'm-new',
      ['ms-new', { member_id: 'm-new', role: 'editor', joined_at: 1 }],
      false,
    ],
    ["the owner: an editor's role", 'm-owner', ['ms-editor', { role: 'viewer' }], false],
    ['the owner: a delete of a membership', 'm-owner', ['ms-editor', null], false],
  ])('%s (written by %s): refused %s', async (_name, actor, [row, fields], refused) => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'beside it' });
    a.edit('book_membership', row, fields);
    await a.engine(storage, { actorMemberId: actor }).push();
    const b = new MemoryBook('dev-b');
    b.roles = new Map([
      ['m-owner', 'owner'],
      ['m-editor', 'editor'],
    ]);
    b.rows.set('book_membership:ms-owner', {
      fields: { member_id: 'm-owner', role: 'owner' },
      deleted: false,
    });
    b.rows.set('book_membership:ms-editor', {
      fields: { member_id: 'm-editor', role: 'editor' },
      deleted: false,
    });
    const before = b.live();
    const r = await b.engine(storage).pull();
    expect(r).toMatchObject({ skippedEnvelopes: refused ? 1 : 0, appliedEnvelopes: refused ? 0 : 1 });
    // Refused as a viewer's edit is: nothing of the envelope applies.
    if (refused) expect(b.live()).toEqual(before);
    else expect(b.live()['tag:t1']).toEqual({ name: 'beside it' });
  });
});

describe('envelopes a pass cannot apply yet', () => {
  const HOUR = 3_600_000;
  const clockAt = (ms: number) => `${ms.toString(16).padStart(16, '0')}:0000:devicea0`;

  /**
   * Device a writes t1 (seq 1), t2 (seq 2), t2 again (seq 3) and t3 (seq 4); `bend` rewrites
   * envelope 2 as a hostile or unlucky writer would, and the manifest's hash follows it.
   */
  async function bentLog(bend: (e: Envelope) => void) {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    for (const [row, name] of [
      ['t1', 'one'],
      ['t2', 'two'],
      ['t2', 'two again'],
      ['t3', 'three'],
    ] as const) {
      a.edit('tag', row, { name });
      await a.engine(storage).push();
    }
    rewrite(storage, 2, bend);
    return storage;
  }

  /** Rewrites envelope `seq`, and the chain after it, as its writer would have stored them. */
  function rewrite(storage: MemoryStorage, seq: number, bend: (e: Envelope) => void) {
    const m = manifestOf(storage);
    let previous = '';
    for (let s = seq; s <= m.head_seq; s++) {
      const env = envelopeAt(storage, s);
      if (s === seq) bend(env);
      else env.previous_hash = previous;
      const packed = packEnvelope(env);
      storage.blobs.set(manifestEnvelopeUri(s), packed.blob);
      (m.events_index.find((e) => e.seq === s) as { plaintext_hash: string }).plaintext_hash =
        packed.plaintextHash;
      previous = packed.plaintextHash;
    }
    storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
  }

  const setClock =
    (hlc: string, field = false) =>
    (e: Envelope) => {
      const event = e.events[0] as { hlc: string; field_clocks: Record<string, string> };
      if (field) event.field_clocks.name = hlc;
      else event.hlc = hlc;
    };

  test.each([
    ['an event clock that is no clock', setClock('zz')],
    ['a field clock that is no clock', setClock('1:2:3', true)],
  ])(
    '%s is a bad envelope: dead-lettered at the first pass; the device pushes all along',
    async (_n, bend) => {
      const storage = await bentLog(bend);
      const b = new MemoryBook('dev-b');
      b.edit('tag', 'b1', { name: 'from b' });
      const r = await b.engine(storage).syncOnce();
      expect(r.pull.deadLetteredRows).toBe(1);
      // Its own edit went out beside the envelope it could not take.
      expect(manifestOf(storage).head_seq).toBe(5);
      expect(envelopeAt(storage, 5).device_id).toBe('dev-b');
      expect(b.dead).toEqual([
        {
          seq: 2,
          rows: [
            expect.objectContaining({ row_id: 't2', error: expect.stringContaining('malformed clock') }),
          ],
        },
      ]);
      expect(b.live()).toEqual({
        'tag:b1': { name: 'from b' },
        'tag:t1': { name: 'one' },
        'tag:t2': { name: 'two again' },
        'tag:t3': { name: 'three' },
      });
    },
  );

  test.each([
    ['an event clock 3 hours ahead', 3 * HOUR, false],
    ['a field clock 3 hours ahead', 3 * HOUR, true],
  ])(
    '%s is held: the rest applies, the push goes, and it applies once the clock is reached',
    async (_n, ahead, field) => {
      const at = Date.now() + ahead;
      const storage = await bentLog(setClock(clockAt(at), field));
      const b = new MemoryBook('dev-b');
      b.edit('tag', 'b1', { name: 'from b' });
      const r = await b.engine(storage).syncOnce();
      // Envelope 2 is held, and 3 behind it (the same row); 4 touches another row and applies.
      expect(r.pull).toMatchObject({ appliedEnvelopes: 2, heldEnvelopes: 2, deadLetteredRows: 0 });
      expect(b.live()).toEqual({
        'tag:b1': { name: 'from b' },
        'tag:t1': { name: 'one' },
        'tag:t3': { name: 'three' },
      });
      expect(envelopeAt(storage, 5).device_id).toBe('dev-b');
      expect(b.cursor).toMatchObject({
        appliedSeq: 1,
        manifestEtag: null,
        held: [
          expect.objectContaining({ from: 2, to: 2, reason: 'clock-ahead', deviceId: 'dev-a' }),
          expect.objectContaining({ from: 3, to: 3, reason: 'behind', deviceId: 'dev-a' }),
        ],
      });
      expect(b.hlc.next() < clockAt(at)).toBe(true);
      // The next pass waits too; once this device's clock is there, it applies in order.
      expect((await b.engine(storage).pull()).heldEnvelopes).toBe(2);
      b.clockOffset = ahead;
      expect(await b.engine(storage).pull()).toMatchObject({ heldEnvelopes: 0, deadLetteredRows: 0 });
      expect(b.cursor.held).toBeUndefined();
      expect(b.cursor.appliedSeq).toBe(5);
      // Field by field the newer clock wins: with a forged event clock the name of envelope 3 is newer.
      expect(b.live()['tag:t2']).toEqual({ name: field ? 'two' : 'two again' });
    },
  );

  test('a clock no device reaches waits on every device alike: never dropped, named, and not read again', async () => {
    const storage = await bentLog(setClock(clockAt(281_474_976_710_000), true));
    const b = new MemoryBook('dev-b');
    expect((await b.engine(storage).pull()).heldEnvelopes).toBe(2);
    for (const offset of [24 * HOUR, 400 * 24 * HOUR]) {
      b.clockOffset = offset;
      storage.calls = [];
      const r = await b.engine(storage).pull();
      expect(r).toMatchObject({ heldEnvelopes: 2, skippedEnvelopes: 0, deadLetteredRows: 0 });
      // Its time has not come: the pass does not read it, nor the one behind it.
      expect(storage.calls).toEqual(['getManifest']);
      expect(r.held?.byDevice).toEqual([
        expect.objectContaining({ deviceId: 'dev-a', reason: 'clock-ahead', envelopes: 1 }),
        expect.objectContaining({ deviceId: 'dev-a', reason: 'behind', envelopes: 1 }),
      ]);
    }
    expect(b.live()['tag:t2']).toBeUndefined();
    expect(b.cursor.appliedSeq).toBe(1);
  });

  test('a clock a day and ten minutes ahead applies alike on a device online at once and one off for two hours', async () => {
    const ahead = 24 * HOUR + 10 * 60_000;
    const storage = await bentLog(setClock(clockAt(Date.now() + ahead)));
    const online = new MemoryBook('dev-b');
    const later = new MemoryBook('dev-c');
    await online.engine(storage).pull();
    later.clockOffset = 2 * HOUR;
    await later.engine(storage).pull();
    // A day after the first saw it, still nine minutes ahead: it waits on both.
    for (const d of [online, later]) {
      d.clockOffset = 24 * HOUR;
      expect(await d.engine(storage).pull()).toMatchObject({ heldEnvelopes: 2, deadLetteredRows: 0 });
    }
    for (const d of [online, later]) {
      d.clockOffset = 24 * HOUR + 6 * 60_000;
      expect(await d.engine(storage).pull()).toMatchObject({ heldEnvelopes: 0, deadLetteredRows: 0 });
    }
    expect(online.live()).toEqual(later.live());
    expect(online.live()['tag:t2']).toEqual({ name: 'two again' });
  });

  test('an envelope the storage lacks: the pass goes on, it is tried again, and it waits for good', async () => {
    const storage = await bentLog(() => {});
    const bytes = storage.blobs.get(manifestEnvelopeUri(2)) as Uint8Array;
    storage.blobs.delete(manifestEnvelopeUri(2));
    const b = new MemoryBook('dev-b');
    b.edit('tag', 'b1', { name: 'from b' });
    const r = await b.engine(storage).syncOnce();
    // Its rows are unknown, so nothing waits behind it.
    expect(r.pull).toMatchObject({ appliedEnvelopes: 3, heldEnvelopes: 1 });
    expect(b.cursor).toMatchObject({ appliedSeq: 1, held: [{ from: 2, to: 2, reason: 'missing' }] });
    expect(envelopeAt(storage, 5).device_id).toBe('dev-b');
    // It comes back: the next pass takes it, and nothing applied before is applied again.
    storage.blobs.set(manifestEnvelopeUri(2), bytes);
    expect(await b.engine(storage).pull()).toMatchObject({ heldEnvelopes: 0, appliedEnvelopes: 1 });
    expect(b.cursor).toMatchObject({ appliedSeq: 5 });
    // Gone for good: a day later it still waits, as on every device.
    const c = new MemoryBook('dev-c');
    storage.blobs.delete(manifestEnvelopeUri(2));
    await c.engine(storage).pull();
    c.clockOffset = 30 * 24 * HOUR;
    expect(await c.engine(storage).pull()).toMatchObject({ heldEnvelopes: 1, deadLetteredRows: 0 });
    expect(c.dead).toEqual([]);
  });

  // The screen says why nothing of the book came only when the book was refused: a failure on the
  // way to the cloud is the pass's own error, said once.
  test.each([
    ['no answer', new TransientError('fetch failed'), null],
    ['no access', new BookAccessLostError('book-1'), null],
    ['a manifest it refuses', new BadManifestError('the manifest is refused'), 'the manifest is refused'],
  ])('a pull that meets %s keeps for the screen only a refusal of the book', async (_, error, kept) => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't', { name: 'n' });
    await a.engine(storage).push();
    storage.getManifest = async () => {
      throw error;
    };
    storage.getManifestIfChanged = async () => {
      throw error;
    };
    const b = new MemoryBook('dev-b');
    await expect(b.engine(storage).pull()).rejects.toBe(error);
    expect(b.cursor.lastError ?? null).toBe(kept);
  });

  test('a head 2,000 above what is stored: a few reads find the real one, and the next edit goes above it', async () => {
    const { storage, a } = await (async () => {
      const st = new MemoryStorage();
      const w = new MemoryBook('dev-a');
      for (let i = 0; i < 3; i++) {
        w.edit('tag', `t${i}`, { name: `n${i}` });
        await w.engine(st).push();
      }
      return { storage: st, a: w };
    })();
    const m = manifestOf(storage);
    m.head_seq = 2003;
    m.events_index = [];
    storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    const b = new MemoryBook('dev-b');
    storage.calls = [];
    await b.engine(storage).pull();
    expect(Object.keys(b.live())).toEqual(['tag:t0', 'tag:t1', 'tag:t2']);
    expect(b.cursor.lastError ?? null).toBeNull();
    expect(storage.calls.filter((c) => c.startsWith('getEvent')).length).toBeLessThan(30);
    a.edit('tag', 'anna', { name: 'после' });
    await a.engine(storage).push();
    expect(manifestOf(storage).head_seq).toBe(4);
    const r = await b.engine(storage).pull();
    expect(r).toMatchObject({ appliedEnvelopes: 1, heldEnvelopes: 0 });
    expect(b.live()['tag:anna']).toEqual({ name: 'после' });
  });

  test('a device that starts from a snapshot under a head 2,000 too high resets once and reads to the real head', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'A' });
    await a.engine(storage).syncOnce();
    await a.engine(storage).compactify();
    a.edit('tag', 't2', { name: 'A2' });
    await a.engine(storage).syncOnce();
    const m = manifestOf(storage);
    m.head_seq += 2_000;
    m.events_index = [];
    storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    const b = new MemoryBook('dev-b');
    const read = vi.spyOn(storage, 'getSnapshot');
    const r = await b.engine(storage).pull();
    expect(r.resetTriggered).toBe(true);
    expect(read).toHaveBeenCalledTimes(1);
    expect(b.live()).toEqual(a.live());
  });

  test('a held membership change holds back every envelope after it; the count names them all', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('book_membership', 'm1', { member_id: 'x', role: 'editor' });
    await a.engine(storage).push();
    for (const t of ['t1', 't2', 't3', 't4']) {
      a.edit('tag', t, { name: t });
      await a.engine(storage).push();
    }
    rewrite(storage, 1, setClock(clockAt(Date.now() + HOUR)));
    const b = new MemoryBook('dev-b');
    expect(await b.engine(storage).pull()).toMatchObject({ appliedEnvelopes: 0, heldEnvelopes: 5 });
    expect(summarizeHeld(b.cursor).waiting).toBe(5);
    expect(b.live()).toEqual({});
  });

  test('a name hint held for a clock 3 hours fast holds only what touches its row', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('book_membership', 'm1', { member_id: 'x', role: 'editor' });
    await a.engine(storage).push();
    a.edit('book_membership', 'm1', { member_hint_display_name: 'Борис' });
    await a.engine(storage).push();
    for (const t of ['t1', 't2', 't3']) {
      a.edit('tag', t, { name: t });
      await a.engine(storage).push();
    }
    a.edit('book_membership', 'm1', { member_hint_email: 'b@x.test' });
    await a.engine(storage).push();
    rewrite(storage, 2, setClock(clockAt(Date.now() + 3 * HOUR)));
    const b = new MemoryBook('dev-b');
    expect(await b.engine(storage).pull()).toMatchObject({ appliedEnvelopes: 4, heldEnvelopes: 2 });
    expect(Object.keys(b.live())).toEqual(['book_membership:m1', 'tag:t1', 'tag:t2', 'tag:t3']);
  });

  test('thousands of far-ahead envelopes of one member: a bounded cursor, nothing applied twice, a flat pass', async () => {
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    const h = new MemoryBook('dev-h', new HybridLogicalClock('dev-h', () => Date.now() + 3000 * 24 * HOUR));
    for (let i = 0; i < 150; i++) {
      h.edit('tag', `h${i}`, { name: `h${i}` });
      await h.engine(storage).push();
      a.edit('tag', `a${i}`, { name: `a${i}` });
      await a.engine(storage).push();
    }
    const b = new MemoryBook('dev-b');
    let applied = 0;
    const store = b.store();
    const counting = {
      ...store,
      applyPlan: async (...x: Parameters<typeof store.applyPlan>) => {
        applied += 1;
        return store.applyPlan(...x);
      },
      applyPlans: undefined,
    };
    const engine = () =>
      new SyncEngine({
        adapter: storage,
        store: createLocalSyncStore(counting),
        hlc: b.hlc,
        deviceId: 'dev-b',
        deviceName: 'b',
        schemaVersion: 1,
        formatVersion: '1.0',
      });
    expect(await engine().pull()).toMatchObject({ appliedEnvelopes: 150, heldEnvelopes: 150 });
    expect(applied).toBe(150);
    expect(b.cursor.held?.length).toBeLessThanOrEqual(64);
    expect(JSON.stringify(b.cursor).length).toBeLessThan(64 * 200);
    storage.calls = [];
    expect(await engine().pull()).toMatchObject({ appliedEnvelopes: 0, heldEnvelopes: 150 });
    expect(applied).toBe(150);
    expect(storage.calls).toEqual(['getManifest']);
  });
});

test('a member writing far ahead from a hundred device ids keeps a bounded cursor', async () => {
  const storage = new MemoryStorage();
  const h = new MemoryBook(
    'dev-h',
    new HybridLogicalClock('dev-h', () => Date.now() + 3000 * 24 * 3_600_000),
  );
  for (let i = 0; i < 100; i++) {
    h.edit('tag', `h${i}`, { name: `h${i}` });
    await h.engine(storage, { deviceId: `dev-h${i}`, actorMemberId: 'boris' }).push();
  }
  const b = new MemoryBook('dev-b');
  b.roles = new Map([['boris', 'editor']]);
  expect(await b.engine(storage).pull()).toMatchObject({ appliedEnvelopes: 0, heldEnvelopes: 100 });
  expect(b.cursor.held?.length).toBe(1);
  expect(summarizeHeld(b.cursor).byDevice).toEqual([
    expect.objectContaining({ memberId: 'boris', reason: 'clock-ahead', envelopes: 100 }),
  ]);
});

describe('a snapshot cannot forge clocks', () => {
  test.each([
    ['a clock in the year 10889 waits, and the book stays', 'ffffffffffff0000:0000:deadbeef', false],
    ['a clock that is no clock refuses the snapshot', 'not-a-clock', true],
  ])('%s', async (_n, forged, refused) => {
    const storage = new MemoryStorage();
    const boris = new MemoryBook('dev-b');
    const anna = new MemoryBook('dev-a');
    anna.edit('tag', 'rent', { name: '30 000,00' });
    await anna.engine(storage).syncOnce();
    await boris.engine(storage).syncOnce();
    boris.rows.set('tag:rent', { fields: { name: '300,00' }, deleted: false });
    boris.clocks.set(fieldKey('tag', 'rent', 'name'), forged);
    await boris.engine(storage).pushSnapshotAsCompaction();
    const pass = anna.engine(storage).pull();
    if (refused) await expect(pass).rejects.toThrow('no clock');
    else expect(await pass).toMatchObject({ heldEnvelopes: 1, resetTriggered: false });
    expect(anna.live()['tag:rent']).toEqual({ name: '30 000,00' });
    expect(anna.backups).toBe(0);
    if (refused) return;
    anna.clockOffset = 365 * 24 * 3_600_000;
    storage.calls = [];
    expect(await anna.engine(storage).pull()).toMatchObject({ heldEnvelopes: 1 });
    expect(anna.live()['tag:rent']).toEqual({ name: '30 000,00' });
    // The owner brings the book back for everyone: her own copy as the next snapshot.
    await anna.engine(storage).pushSnapshotAsCompaction();
    anna.edit('tag', 'rent', { name: '30 000,00 ₽' });
    await anna.engine(storage).syncOnce();
    await boris.engine(storage).pull();
    expect(boris.live()).toEqual(anna.live());
  });
});

describe('who may write, by what the log made', () => {
  const owned = (b: MemoryBook) => {
    b.roles = new Map([
      ['anna', 'owner'],
      ['boris', 'editor'],
    ]);
  };

  test.each([
    ['a member the book never had joins as editor', 'carol', false],
    ['a member whose membership was deleted does not write itself back in', 'boris-gone', true],
  ])('%s', async (_n, actor, refused) => {
    const storage = new MemoryStorage();
    const w = new MemoryBook('dev-w');
    w.edit('book_membership', 'ms-new', { member_id: actor, role: 'editor', joined_at: 1 });
    w.edit('tag', 't1', { name: 'после исключения' });
    await w.engine(storage, { actorMemberId: actor }).push();
    const c = new MemoryBook('dev-c');
    owned(c);
    c.former = new Set(['boris-gone']);
    const r = await c.engine(storage).pull();
    expect(r).toMatchObject({ skippedEnvelopes: refused ? 1 : 0 });
    expect(c.live()['tag:t1']).toEqual(refused ? undefined : { name: 'после исключения' });
  });

  // The device id is the one its first envelope fixed to boris: signed as anna, an envelope in it is
  // refused. This engine writes the book under a new id then, which binds to anna as any new device.
  test.each([
    { name: 'a client that keeps its device id is refused', renews: false },
    { name: 'this engine writes under a new device id', renews: true },
  ])('a device that wrote as one member and then signs as the owner: $name', async ({ renews }) => {
    const storage = new MemoryStorage();
    const b = new MemoryBook('dev-b');
    b.edit('tag', 't1', { name: 'as boris' });
    await b.engine(storage, { actorMemberId: 'boris' }).push();
    b.edit('tag', 't2', { name: 'as anna' });
    const store = b.store();
    if (!renews) delete store.setWriter;
    await b.engine(storage, { actorMemberId: 'anna', store }).push();
    const c = new MemoryBook('dev-c');
    owned(c);
    expect(await c.engine(storage).pull()).toMatchObject({
      appliedEnvelopes: renews ? 2 : 1,
      skippedEnvelopes: renews ? 0 : 1,
    });
    expect(c.live()).toEqual({
      'tag:t1': { name: 'as boris' },
      ...(renews ? { 'tag:t2': { name: 'as anna' } } : {}),
    });
    expect(envelopeAt(storage, 2).device_id === 'dev-b').toBe(!renews);
  });

  // He spends and pushes before he pulls: the cloud still lets him write. Read first, the log
  // makes him a viewer and nothing goes out; only a demotion his device must still wait for (its
  // clock an hour behind) lets the edit out once, and then it is taken back where it was made.
  test.each([
    { name: 'the log read before the push', behind: 0, published: 2 },
    { name: 'a demotion his clock must wait for', behind: 3_600_000, published: 3 },
  ])('an edit made before the device learnt it became a viewer: $name', async ({ behind, published }) => {
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const boris = new MemoryBook('dev-b');
    for (const d of [anna, boris]) d.rolesFromRows = true;
    anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    anna.edit('book_membership', 'ms-boris', { role: 'viewer' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    boris.clockOffset = -behind;
    boris.edit('tag', 'spent', { name: 'Борис, до того как узнал' });
    await boris.engine(storage, { actorMemberId: 'boris' }).push();
    expect(manifestOf(storage).head_seq).toBe(published);
    boris.clockOffset = 0;
    await boris.engine(storage, { actorMemberId: 'boris' }).pull();
    await anna.engine(storage, { actorMemberId: 'anna' }).pull();
    expect(boris.live()).toEqual(anna.live());
    expect(boris.live()['tag:spent']).toBeUndefined();
    expect(boris.backups).toBe(1);
    expect(boris.cursor.refusedOwn).toMatchObject({ changes: 1, reason: 'viewer' });
    // As a viewer it publishes nothing more: the edit is taken back at once.
    boris.edit('tag', 'again', { name: 'ещё' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    expect(manifestOf(storage).head_seq).toBe(published);
    expect(boris.live()).toEqual(anna.live());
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
      a.edit('tag', 't1', { name: 'A' });
      const engine = a.engine(storage, { actorMemberId: actor });
      await engine.syncOnce();
      a.roles = new Map(roles);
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
