// A hostile member who writes his own envelopes before the others pull, over the memory storage.
// Faults a review found and that are not mended yet are marked `fails`: each expects the sound
// behaviour, so it starts failing (and is to become a plain test) once its mend lands.
import { HybridLogicalClock } from '@data/hlc';
import fc from 'fast-check';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { manifestEnvelopeUri, packEnvelope } from './envelope';
import { writeHostile, writeRawEnvelope } from './hostile/testing';
import {
  annaOwnsBorisEdits,
  BOOK,
  envelopeAt,
  MemoryBook,
  MemoryStorage,
  manifestOf,
} from './memory-harness';
import type { Envelope } from './protocol';
import { heldOfCursor } from './screen/held-changes';

const HOUR = 3_600_000;

const DAY = 24 * 3_600_000;
const FAR = 3000 * DAY;
const owned = (b: MemoryBook) => {
  b.roles = new Map([
    ['anna', 'owner'],
    ['boris', 'editor'],
  ]);
  b.rows.set('book_membership:ms-anna', { fields: { member_id: 'anna', role: 'owner' }, deleted: false });
  b.rows.set('book_membership:ms-boris', { fields: { member_id: 'boris', role: 'editor' }, deleted: false });
};
const far = (id: string) => new HybridLogicalClock(id, () => Date.now() + FAR);

afterEach(() => {
  vi.restoreAllMocks();
});

describe('a member who freezes the others', () => {
  test.each([
    ['an editor writes a second editor membership of his own', 'boris'],
    ['an editor signs as a member the book never had, joining', 'mallory'],
  ])('%s with a clock years ahead: the owner edit after it waits for years', async (_n, actor) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const boris = new MemoryBook('dev-b', far('dev-b'));
    boris.edit('book_membership', `ms-${actor}-2`, { member_id: actor, role: 'editor' });
    await boris
      .engine(storage, { actorMemberId: actor, deviceId: actor === 'boris' ? 'dev-b' : 'dev-m' })
      .push();
    const anna = new MemoryBook('dev-a');
    anna.edit('tag', 'rent', { name: 'Аренда, Анна' });
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    const third = new MemoryBook('dev-c');
    owned(third);
    const r = await third.engine(storage).pull();
    console.log(actor, JSON.stringify({ pull: r.heldEnvelopes, held: third.cursor.held }));
    // The owner's edit touches nothing of his: it should not wait behind him.
    expect(third.live()['tag:rent']).toEqual({ name: 'Аренда, Анна' });
  });

  // From a device id the log has not bound Борис signs as the owner. Her change of his membership
  // holds only his envelopes and later changes of memberships until it applies: hers and anyone
  // else's are judged alike before or after it.
  // P7, P9, P10
  test('an editor who signs as the owner, with a clock years ahead, changes a membership: the owner edit after it applies', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const boris = new MemoryBook('dev-m', far('dev-m'));
    boris.edit('book_membership', 'ms-boris', { role: 'viewer' });
    await boris.engine(storage, { actorMemberId: 'anna' }).push();
    const anna = new MemoryBook('dev-a');
    anna.edit('tag', 'rent', { name: 'Аренда, Анна' });
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    const third = new MemoryBook('dev-c');
    owned(third);
    await third.engine(storage).pull();
    expect(third.live()['tag:rent']).toEqual({ name: 'Аренда, Анна' });
  });

  // P10
  test("a joining id with a clock years ahead holds its own later envelopes, not another member's joining", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const m = new MemoryBook('dev-m', far('dev-m'));
    m.edit('book_membership', 'ms-mallory', { member_id: 'mallory', role: 'editor' });
    await m.engine(storage, { actorMemberId: 'mallory' }).push();
    const mNow = new MemoryBook('dev-m2');
    mNow.edit('tag', 'mallory-later', { name: 'после' });
    await mNow.engine(storage, { actorMemberId: 'mallory' }).push();
    const carol = new MemoryBook('dev-k');
    carol.edit('book_membership', 'ms-carol', { member_id: 'carol', role: 'editor' });
    carol.edit('tag', 'carol', { name: 'Карина' });
    await carol.engine(storage, { actorMemberId: 'carol' }).push();
    const c = new MemoryBook('dev-c');
    owned(c);
    const r = await c.engine(storage).pull();
    // Карина joins; Mallory's later edit waits behind his join instead of being refused.
    expect(r).toMatchObject({ appliedEnvelopes: 1, skippedEnvelopes: 0, heldEnvelopes: 2 });
    expect(c.live()['tag:carol']).toEqual({ name: 'Карина' });
    expect(c.live()['tag:mallory-later']).toBeUndefined();
  });

  // P10 and its bounds
  test('a hundred member ids that each join escape the per-member bound of the held list', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const h = new MemoryBook('dev-h', far('dev-h'));
    for (let i = 0; i < 100; i++) {
      h.edit('book_membership', `ms-x${i}`, { member_id: `x${i}`, role: 'editor' });
      h.edit('tag', `h${i}`, { name: `h${i}` });
      await h.engine(storage, { deviceId: `dev-x${i}`, actorMemberId: `x${i}` }).push();
    }
    const c = new MemoryBook('dev-c');
    owned(c);
    await c.engine(storage).pull();
    const runs = c.cursor.held ?? [];
    console.log('runs', runs.length, 'holders', new Set(runs.map((r) => r.memberId)).size);
    // One account (Борис's token) wrote them all: the bound should hold whatever he names himself.
    expect(runs.length).toBeLessThanOrEqual(64);
  });
});

// Борис, with his own token, writes envelopes whose clocks are years ahead, over a row Анна edits:
// they wait on every device for ever, her later edits of that row wait behind them, and no cursor
// reaches the head, so nobody compacts. Once two other members' envelopes after them carry today's
// clocks, every device refuses them as a clock too far ahead, as a device that reads the log later.
describe('envelopes that wait for ever', () => {
  const annaKarinaBoris = (b: MemoryBook) => {
    annaOwnsBorisEdits(b);
    b.roles.set('karina', 'editor');
  };
  const farEvent = (clock: HybridLogicalClock, rowId: string, name: string) => {
    const hlc = clock.next();
    return {
      id: `far-${hlc}`,
      hlc,
      kind: 'upsert' as const,
      table: 'tag',
      row_id: rowId,
      fields: { name },
      field_clocks: { name: hlc },
    };
  };

  test('a member whose clock is years ahead holds nobody for ever: honest devices refuse him alike, converge and compact', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const karina = new MemoryBook('dev-k');
    for (const d of [anna, karina]) annaKarinaBoris(d);
    const sync = (d: MemoryBook) =>
      d.engine(storage, { actorMemberId: d === anna ? 'anna' : 'karina' }).syncOnce();
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await sync(anna);
    await sync(karina);
    const clock = far('dev-b');
    const hostile: number[] = [];
    for (const [row, name] of [
      ['rent', 'Борис навсегда'],
      ['junk', 'x'],
    ] as const)
      hostile.push(
        await writeHostile(storage, BOOK, {
          actor: 'boris',
          deviceId: 'dev-b',
          events: [farEvent(clock, row, name)],
        }),
      );
    anna.edit('tag', 'rent', { name: 'Аренда квартиры' });
    await sync(anna);
    // One other member's envelope is not yet enough: a device whose clock runs slow may be hers.
    expect(anna.cursor.held?.length ?? 0).toBeGreaterThan(0);
    karina.edit('tag', 'food', { name: 'Еда' });
    await sync(karina);
    await sync(anna);
    await sync(karina);
    await sync(anna);
    const late = new MemoryBook('dev-l');
    annaKarinaBoris(late);
    await late.engine(storage).pull();
    // The pass that found them shown too far ahead reads them again at the next.
    await late.engine(storage).pull();
    const head = manifestOf(storage).head_seq;
    for (const d of [anna, karina, late]) {
      expect(d.cursor.held ?? [], d.deviceId).toEqual([]);
      expect(d.cursor.appliedSeq, d.deviceId).toBe(head);
      expect(d.live(), d.deviceId).toEqual({
        'tag:rent': { name: 'Аренда квартиры' },
        'tag:food': { name: 'Еда' },
      });
      expect(d.dead.map((x) => x.seq).sort(), d.deviceId).toEqual(hostile);
    }
    const compacted = await anna.engine(storage, { actorMemberId: 'anna' }).compactify();
    expect(compacted.compactionSeq).toBe(head);
    const fresh = new MemoryBook('dev-f');
    annaKarinaBoris(fresh);
    await fresh.engine(storage).pull();
    expect(fresh.live()).toEqual(anna.live());
  });

  test('an envelope a month and a day ahead, then two members writing today: refused; one a day ahead waits as before', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const karina = new MemoryBook('dev-k');
    for (const d of [anna, karina]) annaKarinaBoris(d);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const ahead = (days: number) => new HybridLogicalClock('dev-b', () => Date.now() + days * DAY);
    const month = await writeHostile(storage, BOOK, {
      actor: 'boris',
      deviceId: 'dev-b',
      events: [farEvent(ahead(31), 'm', 'месяц')],
    });
    await writeHostile(storage, BOOK, {
      actor: 'boris',
      deviceId: 'dev-b',
      events: [farEvent(ahead(1), 'd', 'день')],
    });
    for (const [d, m, row] of [
      [anna, 'anna', 'a'],
      [karina, 'karina', 'k'],
      [anna, 'anna', 'a2'],
    ] as const) {
      d.edit('tag', row, { name: row });
      await d.engine(storage, { actorMemberId: m }).syncOnce();
    }
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.dead.map((x) => x.seq)).toEqual([month]);
    expect((anna.cursor.held ?? []).map((h) => h.reason)).toEqual(['clock-ahead']);
  });

  // Whatever Борис writes weeks or years ahead, and whenever the honest devices read: they end with
  // one book and the same refusals, a device that reads the whole log later too, and nothing waits.
  test('honest devices decide his far-ahead envelopes alike, whenever each reads', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ROWS = ['rent', 'food', 'junk'] as const;
    type Step =
      | { kind: 'edit'; who: 'anna' | 'karina'; row: (typeof ROWS)[number] }
      | { kind: 'sync'; who: 'anna' | 'karina' }
      | { kind: 'far'; row: (typeof ROWS)[number]; days: 45 | 3000 };
    const step: fc.Arbitrary<Step> = fc.oneof(
      fc.record({
        kind: fc.constant('edit' as const),
        who: fc.constantFrom('anna' as const, 'karina' as const),
        row: fc.constantFrom(...ROWS),
      }),
      fc.record({
        kind: fc.constant('sync' as const),
        who: fc.constantFrom('anna' as const, 'karina' as const),
      }),
      fc.record({
        kind: fc.constant('far' as const),
        row: fc.constantFrom(...ROWS),
        days: fc.constantFrom(45 as const, 3000 as const),
      }),
    );
    await fc.assert(
      fc.asyncProperty(fc.array(step, { minLength: 1, maxLength: 12 }), async (steps) => {
        const storage = new MemoryStorage();
        const devices = { anna: new MemoryBook('dev-a'), karina: new MemoryBook('dev-k') };
        for (const d of Object.values(devices)) annaKarinaBoris(d);
        const sync = (who: 'anna' | 'karina') =>
          devices[who].engine(storage, { actorMemberId: who }).syncOnce();
        devices.anna.edit('tag', 'start', { name: 'start' });
        await sync('anna');
        const far: { seq: number; days: number }[] = [];
        let n = 0;
        for (const s of steps) {
          n += 1;
          if (s.kind === 'edit') devices[s.who].edit('tag', s.row, { name: `${s.who} ${n}` });
          else if (s.kind === 'sync') await sync(s.who);
          else {
            const clock = new HybridLogicalClock('dev-b', () => Date.now() + s.days * DAY);
            const seq = await writeHostile(storage, BOOK, {
              actor: 'boris',
              deviceId: 'dev-b',
              events: [farEvent(clock, s.row, `Борис ${n}`)],
            });
            far.push({ seq, days: s.days });
          }
        }
        // Both write again today, on rows of their own, and read.
        for (const who of ['anna', 'karina', 'anna', 'karina'] as const) {
          devices[who].edit('tag', `${who}-own`, { name: `${who} ${n}` });
          await sync(who);
        }
        for (const who of ['anna', 'karina', 'anna', 'karina'] as const) await sync(who);
        const late = new MemoryBook('dev-l');
        annaKarinaBoris(late);
        await late.engine(storage).pull();
        await late.engine(storage).pull();
        const refused = (d: MemoryBook) => d.dead.map((x) => x.seq).sort((a, b) => a - b);
        for (const d of [devices.karina, late]) {
          expect(d.live()).toEqual(devices.anna.live());
          expect(refused(d)).toEqual(refused(devices.anna));
        }
        expect(refused(devices.anna)).toEqual(far.map((f) => f.seq));
        for (const d of [devices.anna, devices.karina, late]) expect(d.cursor.held ?? []).toEqual([]);
      }),
      { seed: 6505, numRuns: 40 },
    );
  });
});

// P13
describe('an envelope that names another device', () => {
  test("Борис writes as Анна's device: her device takes it for its own refused edit", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    owned(anna);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    // Анна edits offline; before her next sync Борис writes an envelope in her device's name.
    anna.edit('tag', 'salary', { name: 'Зарплата, Анна, не отправлено' });
    const boris = new MemoryBook('dev-b');
    boris.edit('tag', 'junk', { name: 'x' });
    await boris.engine(storage, { deviceId: 'dev-a', actorMemberId: 'boris' }).push();
    const r = await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const stored = Array.from({ length: manifestOf(storage).head_seq }, (_, i) => envelopeAt(storage, i + 1));
    const published = stored.some((e) => e.events.some((x) => x.row_id === 'salary'));
    console.log(
      JSON.stringify({
        refusedOwn: anna.cursor.refusedOwn,
        backups: anna.backups,
        resetTriggered: r.pull.resetTriggered,
        published,
        annaHas: anna.live()['tag:salary'] ?? null,
      }),
    );
    // Nothing Анна wrote was refused: no note, no reset, and her edit goes out.
    expect(anna.cursor.refusedOwn).toBeUndefined();
    expect(published).toBe(true);
  });
});

// P5
describe("the manifest's device binding, written by a member", () => {
  test("Борис binds Анна's device to himself in the manifest: her envelopes are refused everywhere", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    owned(anna);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    // With his own token he rewrites the manifest's member entry of her device.
    const m = manifestOf(storage);
    for (const x of m.members) if (x.device_id === 'dev-a') x.actor_member_id = 'boris';
    storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    anna.edit('tag', 'salary', { name: 'Зарплата' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const third = new MemoryBook('dev-c');
    owned(third);
    const r = await third.engine(storage).pull();
    console.log(
      JSON.stringify({
        third: { applied: r.appliedEnvelopes, skipped: r.skippedEnvelopes, live: third.live() },
        annaRefusedOwn: anna.cursor.refusedOwn ?? null,
        annaBackups: anna.backups,
      }),
    );
    expect(third.live()['tag:rent']).toEqual({ name: 'Аренда' });
    expect(third.live()['tag:salary']).toEqual({ name: 'Зарплата' });
  });
});

// P9
describe('the 5-minute edge', () => {
  const T = 1_800_000_000_000;
  const clockAt = (ms: number) => `${ms.toString(16).padStart(16, '0')}:0000:devicea0`;
  test.each([
    ['exactly 5 minutes ahead applies', 0, 0],
    ['5 minutes and 1 ms ahead waits 1 ms', 1, 1],
    ['5 minutes less 1 ms ahead applies', -1, 0],
  ])('%s', async (_n, delta, held) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(Date, 'now').mockReturnValue(T);
    const storage = new MemoryStorage();
    const a = new MemoryBook('dev-a');
    a.edit('tag', 't1', { name: 'one' });
    await a.engine(storage).push();
    const env = envelopeAt(storage, 1) as Envelope;
    const e0 = env.events[0] as { hlc: string; field_clocks: Record<string, string> };
    e0.hlc = clockAt(T + 5 * 60_000 + delta);
    e0.field_clocks.name = e0.hlc;
    const packed = packEnvelope(env);
    storage.blobs.set(manifestEnvelopeUri(1), packed.blob);
    const m = manifestOf(storage);
    (m.events_index[0] as { plaintext_hash: string }).plaintext_hash = packed.plaintextHash;
    storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    const b = new MemoryBook('dev-b');
    expect((await b.engine(storage).pull()).heldEnvelopes).toBe(held);
    vi.spyOn(Date, 'now').mockReturnValue(T + 1);
    expect((await b.engine(storage).pull()).heldEnvelopes).toBe(0);
    expect(b.live()['tag:t1']).toEqual({ name: 'one' });
  });
});

describe('the cursor', () => {
  // P10 and its bounds
  test('held row keys are bounded in count, not in bytes: long row ids grow it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const h = new MemoryBook('dev-h', far('dev-h'));
    for (let i = 0; i < 40; i++) {
      h.edit('tag', `${i}-${'x'.repeat(100_000)}`, { name: `h${i}` });
      await h.engine(storage, { actorMemberId: 'boris' }).push();
    }
    const c = new MemoryBook('dev-c');
    owned(c);
    await c.engine(storage).pull();
    const size = JSON.stringify(c.cursor).length;
    console.log('cursor bytes', size);
    // 40 envelopes of about 100 KB each: a cursor of a few KB would be bounded.
    expect(size).toBeLessThan(64 * 1024);
  });
});

// P4, P9
describe('a role change whose clock is ahead', () => {
  test('a viewer made editor by an owner 10 minutes fast: the edit after it is refused on one device and taken on another', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    let fast = 0;
    const anna = new MemoryBook('dev-a', new HybridLogicalClock('dev-a', () => Date.now() + fast));
    const carol = new MemoryBook('dev-k');
    const early = new MemoryBook('dev-1');
    const late = new MemoryBook('dev-2');
    for (const d of [anna, carol, early, late]) d.rolesFromRows = true;
    anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    anna.edit('book_membership', 'ms-carol', { member_id: 'carol', role: 'viewer' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    for (const d of [carol, early, late]) await d.engine(storage).pull();
    // Анна's computer runs 10 minutes fast when she makes Карина an editor.
    fast = 10 * 60_000;
    anna.edit('book_membership', 'ms-carol', { role: 'editor' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    // Карина's computer runs as fast: she sees it at once, and spends.
    carol.clockOffset = 10 * 60_000;
    await carol.engine(storage, { actorMemberId: 'carol' }).pull();
    carol.edit('tag', 'spent', { name: 'Карина, редактор' });
    await carol.engine(storage, { actorMemberId: 'carol' }).syncOnce();
    expect(manifestOf(storage).head_seq).toBe(3);
    // One device pulls now, the other a quarter of an hour later; then both again, later still.
    await early.engine(storage).pull();
    late.clockOffset = 15 * 60_000;
    await late.engine(storage).pull();
    early.clockOffset = 15 * 60_000;
    await early.engine(storage).pull();
    await late.engine(storage).pull();
    console.log(
      JSON.stringify({ early: early.live()['tag:spent'] ?? null, late: late.live()['tag:spent'] ?? null }),
    );
    expect(early.live()).toEqual(late.live());
  });
});

// P4, P9, P10
describe('a demotion whose clock is ahead, racing an edit', () => {
  test('devices that pull at other times agree on the demoted editor edit', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    let fast = 0;
    const anna = new MemoryBook('dev-a', new HybridLogicalClock('dev-a', () => Date.now() + fast));
    const boris = new MemoryBook('dev-b');
    const early = new MemoryBook('dev-1');
    const late = new MemoryBook('dev-2');
    for (const d of [anna, boris, early, late]) d.rolesFromRows = true;
    anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    for (const d of [boris, early, late]) await d.engine(storage).pull();
    fast = 10 * 60_000;
    anna.edit('book_membership', 'ms-boris', { role: 'viewer' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    boris.edit('tag', 'spent', { name: 'Борис, до того как узнал' });
    await boris.engine(storage, { actorMemberId: 'boris' }).push();
    await early.engine(storage).pull();
    late.clockOffset = 15 * 60_000;
    await late.engine(storage).pull();
    early.clockOffset = 15 * 60_000;
    await early.engine(storage).pull();
    expect(early.live()).toEqual(late.live());
    expect(late.live()['tag:spent']).toBeUndefined();
  });
});

// P3
describe('envelopes with clocks that are no clocks', () => {
  async function log(bad: number, heldFirst: boolean) {
    const storage = new MemoryStorage();
    const h = new MemoryBook('dev-h', heldFirst ? far('dev-h') : undefined);
    if (heldFirst) {
      h.edit('tag', 'first', { name: 'far' });
      await h.engine(storage, { actorMemberId: 'boris' }).push();
    }
    const b = new MemoryBook('dev-b2');
    for (let i = 0; i < bad; i++) {
      b.edit('tag', `bad${i}`, { name: 'x' });
      await b.engine(storage, { actorMemberId: 'boris' }).push();
      const seq = manifestOf(storage).head_seq;
      const env = envelopeAt(storage, seq);
      (env.events[0] as { hlc: string }).hlc = 'not-a-clock';
      const packed = packEnvelope(env);
      storage.blobs.set(manifestEnvelopeUri(seq), packed.blob);
      const m = manifestOf(storage);
      (m.events_index.find((e) => e.seq === seq) as { plaintext_hash: string }).plaintext_hash =
        packed.plaintextHash;
      storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    }
    return storage;
  }

  test('twenty bad envelopes in a row: how many passes before the owner edit after them arrives', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // The chain after each bent envelope is left broken too: each is bad twice over.
    const storage = await log(20, false);
    const anna = new MemoryBook('dev-a');
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    const c = new MemoryBook('dev-c');
    owned(c);
    // A new engine each pass, as the app builds one per sync.
    let passes = 0;
    while (c.live()['tag:rent'] === undefined && passes < 500) {
      passes += 1;
      await c
        .engine(storage)
        .pull()
        .catch(() => {});
    }
    console.log('passes', passes);
    expect(passes).toBeLessThanOrEqual(5);
  });

  test('dead letters above a clock no device reaches stay in the cursor for good', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = await log(30, true);
    const c = new MemoryBook('dev-c');
    owned(c);
    for (let p = 0; p < 200; p++)
      await c
        .engine(storage)
        .pull()
        .catch(() => {});
    console.log('deadSeqs', c.cursor.deadSeqs?.length, 'cursor bytes', JSON.stringify(c.cursor).length);
    expect(c.cursor.deadSeqs?.length ?? 0).toBeLessThan(30);
  });
});

// P11
describe('envelopes the manifest lists and the storage lacks', () => {
  test('every other one missing: stored envelopes between them are never applied, and the held list grows', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const h = new MemoryBook('dev-h');
    for (let i = 0; i < 400; i++) {
      h.edit('tag', `h${i}`, { name: `h${i}` });
      await h.engine(storage, { actorMemberId: 'boris' }).push();
    }
    // Listed, never stored: every odd seq.
    for (let s = 1; s < 400; s += 2) storage.blobs.delete(manifestEnvelopeUri(s));
    const c = new MemoryBook('dev-c');
    owned(c);
    const seen: number[] = [];
    for (let p = 0; p < 30; p++) {
      await c.engine(storage).pull();
      seen.push(Object.keys(c.live()).length - 2);
    }
    const runs = c.cursor.held ?? [];
    const lacking = Array.from({ length: 200 }, (_, i) => 2 * i + 2).filter(
      (q) => !c.live()[`tag:h${q - 1}`],
    );
    console.log(
      'stored seqs never applied:',
      lacking.length,
      lacking.slice(0, 8).join(','),
      '…',
      lacking.slice(-4).join(','),
      'index from',
      manifestOf(storage).events_index[0]?.seq,
    );
    console.log('stored envelopes applied after each of 30 passes (of 200):', seen.join(', '));
    // A stored envelope waits at most one pass behind the missing ones before it.
    expect(lacking).toEqual([]);
    expect(seen[1]).toBe(200);
    console.log('missing runs', runs.length, 'cursor bytes', JSON.stringify(c.cursor).length);
    expect(runs.length).toBeLessThanOrEqual(64);
  });
  // Борис lists an envelope and stores it only after a device has read past it. The final log is
  // the same for every device, every envelope stored and matching its hash, yet what the late one
  // decides for the envelopes after it (the member a device id is bound to, a role) was decided
  // without it on the device that read past it: that device reads the log again from its start.
  // A device with a change of its own not sent yet reads the log again once it went out, and keeps it.
  test.each([
    ['the member a device id is bound to', 'device', false],
    ['a demotion', 'role', false],
    ['a demotion, on a device with a change not sent yet,', 'role', true],
  ])(
    '%s in an envelope stored late: devices that read before and after it end alike',
    async (_, kind, unsent) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const storage = new MemoryStorage();
      const anna = new MemoryBook('dev-a');
      anna.rolesFromRows = true;
      anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
      anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
      await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
      const late = new MemoryBook('dev-z');
      if (kind === 'device') {
        late.edit('tag', 'z1', { name: 'Борис' });
        await late.engine(storage, { actorMemberId: 'boris' }).push();
        late.edit('tag', 'z2', { name: 'Борис как Анна' });
        await late.engine(storage, { actorMemberId: 'anna' }).push();
      } else {
        anna.edit('book_membership', 'ms-boris', { role: 'viewer' });
        await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
        late.edit('tag', 'z2', { name: 'Борис' });
        await late.engine(storage, { actorMemberId: 'boris' }).push();
      }
      const name = manifestEnvelopeUri(2);
      const bytes = storage.blobs.get(name) as Uint8Array;
      storage.blobs.delete(name);
      const before = new MemoryBook('dev-c');
      before.rolesFromRows = true;
      await before.engine(storage).pull();
      storage.blobs.set(name, bytes);
      if (unsent) {
        before.edit('tag', 'mine', { name: 'Анна, с другого устройства' });
        await before.engine(storage, { actorMemberId: 'anna' }).syncOnce();
      }
      await before.engine(storage).pull();
      const after = new MemoryBook('dev-d');
      after.rolesFromRows = true;
      await after.engine(storage).pull();
      expect(before.cursor.held).toBeUndefined();
      expect(before.live()).toEqual(after.live());
      if (unsent) expect(after.live()['tag:mine']).toEqual({ name: 'Анна, с другого устройства' });
    },
  );
});

// P3
describe('ids a member writes himself', () => {
  test.each([
    ['a member id', { actorMemberId: 'b'.repeat(10_000) }],
    ['a device id', { actorMemberId: 'boris', deviceId: 'd'.repeat(10_000) }],
  ])(
    '%s of 10,000 characters is refused on every device, and the cursor keeps none of it',
    async (_n, who) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const storage = new MemoryStorage();
      const h = new MemoryBook('dev-h', far('dev-h'));
      h.edit('tag', 'h', { name: 'far' });
      await h.engine(storage, who).push();
      const anna = new MemoryBook('dev-a');
      anna.edit('tag', 'rent', { name: 'Аренда' });
      await anna.engine(storage, { actorMemberId: 'anna' }).push();
      const c = new MemoryBook('dev-c');
      owned(c);
      const r = await c.engine(storage).pull();
      expect(r).toMatchObject({ appliedEnvelopes: 1, deadLetteredRows: 1, heldEnvelopes: 0 });
      expect(c.live()['tag:h']).toBeUndefined();
      expect(JSON.stringify(c.cursor).length).toBeLessThan(1_000);
    },
  );
});

// P2
describe('envelopes no reader takes', () => {
  // A value nested 20,000 deep is 40 kB: the name's digest ran out of stack on every device that
  // read it, and none read past it.
  const deep = `${'['.repeat(20_000)}${']'.repeat(20_000)}`;
  const upsert = (fields: string, kind = 'upsert') =>
    `{"id":"e1","hlc":"${new HybridLogicalClock('dev-b').next()}","kind":"${kind}","table":"tag","row_id":"bad","fields":${fields},"field_clocks":{}}`;
  test.each([
    ['a tag name nested 20,000 deep', upsert(`{"name":${deep}}`), ''],
    ['another field nested 20,000 deep', upsert(`{"color":${deep}}`), ''],
    ['an event of a kind no reader knows', upsert('{"name":"x"}', 'merge'), ''],
    ['a key that is no key', upsert('{"name":"x"}'), ',"key":"x"'],
  ])('%s is refused on every device, and the edit after it applies', async (_n, event, extra) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    owned(anna);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await writeRawEnvelope(storage, BOOK, (seq, previous) =>
      new TextEncoder().encode(
        `{"envelope_version":1,"envelope_seq":${seq},"device_id":"dev-b","actor_member_id":"boris","previous_hash":"${previous}","events":[${event}]${extra}}`,
      ),
    );
    anna.edit('tag', 'after', { name: 'После' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const fresh = new MemoryBook('dev-f');
    owned(fresh);
    await fresh.engine(storage).pull();
    for (const d of [anna, fresh]) {
      expect(d.live()['tag:bad'], d.deviceId).toBeUndefined();
      expect(d.live()['tag:after'], d.deviceId).toEqual({ name: 'После' });
    }
  });
});

// P9
describe('a snapshot written by a device whose clock is a day fast', () => {
  // Борис's laptop runs 25 h fast and compacts; Анна's second device, behind the compaction, waits
  // for the snapshot and everything above it. Her sync screen read only the held runs of the cursor
  // and said nothing of this wait.
  test("Анна's second device names Борис, until when, and every envelope that waits", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const phone = new MemoryBook('dev-a2');
    const boris = new MemoryBook('dev-b', new HybridLogicalClock('dev-b', () => Date.now() + 25 * HOUR));
    for (const d of [anna, phone, boris]) annaOwnsBorisEdits(d);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    boris.edit('tag', 'food', { name: 'Еда' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).compactify();
    anna.edit('tag', 'rent', { name: 'Аренда квартиры' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const result = await phone.engine(storage, { actorMemberId: 'anna' }).pull();
    expect(result.held?.byDevice).toEqual([
      expect.objectContaining({ deviceId: 'dev-b', memberId: 'boris', reason: 'clock-ahead', envelopes: 2 }),
    ]);
    const shown = heldOfCursor(phone.cursor);
    expect(shown.waiting).toBe(2);
    expect(shown.byDevice).toEqual([
      expect.objectContaining({ deviceId: 'dev-b', memberId: 'boris', reason: 'clock-ahead', envelopes: 2 }),
    ]);
    expect(shown.byDevice[0]?.until).toBeGreaterThan(Date.now() + 24 * HOUR);
  });
});

// P9
describe('envelopes above a snapshot that waits for its time', () => {
  // Борис's laptop runs 25 h fast and compacts. Анна's laptop and desktop both wait for the
  // snapshot; a row it does not hold comes through meanwhile, one it holds waits with it.
  test("Анна's desktop gets her laptop's new row during the wait; after it every device ends alike", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const laptop = new MemoryBook('dev-a');
    const desktop = new MemoryBook('dev-a2');
    const boris = new MemoryBook('dev-b', new HybridLogicalClock('dev-b', () => Date.now() + 25 * HOUR));
    for (const d of [laptop, desktop, boris]) annaOwnsBorisEdits(d);
    const as = (d: MemoryBook, actorMemberId: string) => d.engine(storage, { actorMemberId });
    laptop.edit('tag', 'rent', { name: 'Аренда' });
    await as(laptop, 'anna').syncOnce();
    await as(desktop, 'anna').syncOnce();
    await as(boris, 'boris').syncOnce();
    boris.edit('tag', 'food', { name: 'Еда' });
    await as(boris, 'boris').syncOnce();
    await as(boris, 'boris').compactify();
    laptop.edit('tag', 'flat', { name: 'Квартира' });
    await as(laptop, 'anna').syncOnce();
    laptop.edit('tag', 'rent', { name: 'Аренда квартиры' });
    laptop.edit('tag', 'car', { name: 'Машина' });
    await as(laptop, 'anna').syncOnce();
    laptop.edit('tag', 'car', { name: 'Машина, бензин' });
    await as(laptop, 'anna').syncOnce();

    const during = await as(desktop, 'anna').pull();
    // The new row came; the edit of the snapshot's row and all with it wait, named as the snapshot's.
    expect(desktop.live()['tag:flat']).toEqual({ name: 'Квартира' });
    expect(desktop.live()['tag:rent']).toEqual({ name: 'Аренда' });
    expect(desktop.live()['tag:car']).toBeUndefined();
    expect(during).toMatchObject({ resetTriggered: false, heldEnvelopes: 3 });
    expect(during.held?.byDevice[0]).toMatchObject({
      deviceId: 'dev-b',
      memberId: 'boris',
      reason: 'clock-ahead',
    });
    expect(desktop.backups).toBe(0);
    // A second pass during the wait applies nothing twice and loses nothing.
    expect(await as(desktop, 'anna').pull()).toMatchObject({ appliedEnvelopes: 0, heldEnvelopes: 3 });
    expect(heldOfCursor(desktop.cursor).waiting).toBe(3);
    // The laptop is past every envelope, yet its book lacks the snapshot: it does not compact it.
    expect(laptop.cursor.appliedSeq).toBe(manifestOf(storage).head_seq);
    const compaction = manifestOf(storage).compaction_seq;
    expect(await as(laptop, 'anna').compactify()).toMatchObject({
      compactionSeq: compaction,
      snapshotBytes: 0,
    });

    for (const d of [laptop, desktop]) d.clockOffset = 25 * HOUR;
    const fresh = new MemoryBook('dev-c');
    annaOwnsBorisEdits(fresh);
    fresh.clockOffset = 25 * HOUR;
    for (const d of [laptop, desktop, fresh]) await as(d, 'anna').pull();
    const expected = {
      'tag:rent': { name: 'Аренда квартиры' },
      'tag:food': { name: 'Еда' },
      'tag:flat': { name: 'Квартира' },
      'tag:car': { name: 'Машина, бензин' },
    };
    for (const d of [laptop, desktop, fresh]) expect(d.live()).toEqual(expected);
    expect(desktop.cursor.snapshotWait).toBeUndefined();
  });
});
