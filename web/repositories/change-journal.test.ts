import { getTransport, setTransport } from '@host/transport';
import { sql } from 'drizzle-orm';
import { beforeEach, describe, expect, it } from 'vitest';
import { readSetting, upsertSetting } from './app-settings';
import {
  type BulkEvent,
  type CloudConnection,
  type CloudSession,
  clearCloudConnection,
  clearCloudSession,
  clearSyncCursors,
  getBookInsertEventSeq,
  getCloudConnection,
  getCloudLastEmail,
  getCloudSession,
  getExistingRowIds,
  getFieldClocksForRows,
  getKnownRowIds,
  getLastPushedSeq,
  getLastSyncAt,
  getPullCursor,
  hasUnpushedEvents,
  listPendingEvents,
  recordBulkSyncEvents,
  recordSyncEvent,
  setCloudConnection,
  setCloudSession,
  setLastPushedSeq,
  setPullCursor,
  summarizePendingEvents,
  upsertRemoteDeviceSeen,
} from './change-journal';
import { insertJournaled, journaled } from './journal';
import { insertStamps } from './row-writes';
import { getSecret } from './secrets';
import type { Db } from './statements';
import { addBook, contexts, counting, freshDb, rows } from './testing';

const clocksOf = (db: Db, rowId: string) =>
  rows<{ field_name: string; hlc: string; device_id: string }>(
    db,
    sql`SELECT "field_name", "hlc", "device_id" FROM "field_clock" WHERE "row_id" = ${rowId} ORDER BY "field_name"`,
    ['field_name', 'hlc', 'device_id'],
  );

describe('change journal', () => {
  let db: Db;
  const { ctx } = contexts();
  let bookA: string;
  let bookB: string;

  beforeEach(async () => {
    db = await freshDb();
    bookA = await addBook(db, ctx(), 'A');
    bookB = await addBook(db, ctx(), 'B');
  });

  it('numbers each book from 1, densely, whatever other books hold', async () => {
    // The book insert itself is event 1 of each book.
    expect((await listPendingEvents(db, bookA, 0)).map((e) => e.seq)).toEqual([1]);
    expect(await getBookInsertEventSeq(db, bookA)).toBe(1);
    for (let i = 0; i < 4; i++) {
      await recordSyncEvent(db, { bookId: bookB, tableName: 'tag', rowId: `b${i}`, op: 'delete' }, ctx());
      await recordSyncEvent(db, { bookId: bookA, tableName: 'tag', rowId: `a${i}`, op: 'delete' }, ctx());
    }
    await recordSyncEvent(db, { bookId: bookA, tableName: 'tag', rowId: 'x', op: 'delete' }, ctx());
    expect((await listPendingEvents(db, bookA, 3)).map((e) => e.seq)).toEqual([4, 5, 6]);
    expect((await listPendingEvents(db, bookB, 0)).map((e) => e.seq)).toEqual([1, 2, 3, 4, 5]);
  });

  it('writes a delete without fields or clocks, and an update with exactly its field clocks', async () => {
    await recordSyncEvent(db, { bookId: bookA, tableName: 'tag', rowId: 't1', op: 'delete' }, ctx());
    const [del] = (await listPendingEvents(db, bookA, 1)).slice(-1);
    expect(del?.payload).toBe('null');
    expect(await clocksOf(db, 't1')).toEqual([]);

    const first = ctx();
    await recordSyncEvent(
      db,
      { bookId: bookA, tableName: 'tag', rowId: 't2', op: 'update', fields: { name: 'old', color: null } },
      first,
    );
    const second = ctx();
    const fields = {
      name: 'new',
      updated_at: second.now,
      hlc: second.hlc,
      device_id: second.deviceId,
      actor_member_id: null,
    };
    await recordSyncEvent(db, { bookId: bookA, tableName: 'tag', rowId: 't2', op: 'update', fields }, second);
    const clocks = await clocksOf(db, 't2');
    expect(clocks.map((c) => c.field_name)).toEqual([
      'actor_member_id',
      'color',
      'device_id',
      'hlc',
      'name',
      'updated_at',
    ]);
    // The five written fields carry the second write's clock; the untouched one keeps the first.
    expect(clocks.filter((c) => c.hlc === second.hlc).map((c) => c.field_name)).toHaveLength(5);
    expect(clocks.find((c) => c.field_name === 'color')?.hlc).toBe(first.hlc);
    const last = (await listPendingEvents(db, bookA, 0)).at(-1);
    expect(JSON.parse(last?.payload ?? '')).toEqual(fields);
    expect(Object.keys(JSON.parse(last?.payload ?? ''))).toEqual(Object.keys(fields));
  });

  it('writes 450 bulk events in one command of three statements with consecutive numbers', async () => {
    const c = ctx();
    const events: BulkEvent[] = Array.from({ length: 450 }, (_, i) => ({
      tableName: 'tag',
      rowId: `r${i}`,
      op: 'update',
      fields: { name: `n${i}`, updated_at: c.now },
    }));
    const counted = counting(db);
    await recordBulkSyncEvents(counted.db, bookA, events, c);
    expect(counted.commands).toHaveLength(1);
    const eventInserts = counted.texts.filter((t) => t.startsWith('INSERT INTO "sync_event"'));
    const clockInserts = counted.texts.filter((t) => t.startsWith('INSERT INTO "field_clock_stored"'));
    expect(eventInserts).toHaveLength(3);
    expect(clockInserts).toHaveLength(5); // 900 clocks, 200 a statement
    const seqs = (await listPendingEvents(db, bookA, 1)).map((e) => e.seq);
    expect(seqs).toEqual(Array.from({ length: 450 }, (_, i) => 2 + i));
  });

  it('keeps numbers dense and unique when changes of one book run side by side', async () => {
    const bulk = (n: number, tag: string): BulkEvent[] =>
      Array.from({ length: n }, (_, i) => ({
        tableName: 'tag',
        rowId: `${tag}${i}`,
        op: 'delete',
        fields: null,
      }));
    await Promise.all([
      recordBulkSyncEvents(db, bookA, bulk(250, 'x'), ctx()),
      recordSyncEvent(db, { bookId: bookA, tableName: 'tag', rowId: 'single', op: 'delete' }, ctx()),
      recordBulkSyncEvents(db, bookA, bulk(3, 'y'), ctx()),
    ]);
    const seqs = (await listPendingEvents(db, bookA, 0)).map((e) => e.seq);
    expect(seqs).toEqual(Array.from({ length: 1 + 250 + 1 + 3 }, (_, i) => i + 1));
    // Each change's events are consecutive: a change commits as a whole.
    const rowsOf = (await listPendingEvents(db, bookA, 0)).map((e) => e.row_id);
    const xs = rowsOf.flatMap((r, i) => (r.startsWith('x') ? [i] : []));
    expect(xs.at(-1)! - xs[0]!).toBe(249);
  });

  it('never lowers a field clock: an older write leaves the newer clock in place', async () => {
    const older = ctx();
    const newer = ctx();
    await recordSyncEvent(
      db,
      { bookId: bookA, tableName: 'tag', rowId: 'c1', op: 'update', fields: { name: 'new' } },
      newer,
    );
    await recordSyncEvent(
      db,
      { bookId: bookA, tableName: 'tag', rowId: 'c1', op: 'update', fields: { name: 'old', color: 'red' } },
      older,
    );
    const clocks = await clocksOf(db, 'c1');
    expect(clocks.map((c) => [c.field_name, c.hlc])).toEqual([
      ['color', older.hlc],
      ['name', newer.hlc],
    ]);
  });

  it('sends a failed change not at all: no row without its event', async () => {
    const counted = counting(db);
    await expect(
      journaled(counted.db, async (change) => {
        await insertJournaled(
          change,
          'tag',
          { id: 'tag-1', book_id: bookA, name: 'Отпуск', ...insertStamps(ctx()) },
          bookA,
          ctx(),
        );
        throw new Error('between the row and the rest');
      }),
    ).rejects.toThrow('between the row and the rest');
    expect(counted.commands.filter((c) => !c[0]?.startsWith('SELECT'))).toEqual([]);
    // A statement the host refuses takes the row and its event down with it.
    await expect(
      journaled(db, async (change) => {
        await insertJournaled(
          change,
          'tag',
          { id: 'tag-2', book_id: bookA, name: 'Дом', ...insertStamps(ctx()) },
          bookA,
          ctx(),
        );
        await change.run(sql`INSERT INTO "tag" ("id") VALUES (NULL)`);
      }),
    ).rejects.toThrow();
    expect(await rows(db, sql`SELECT "id" FROM "tag"`, ['id'])).toEqual([]);
    expect((await listPendingEvents(db, bookA, 0)).map((e) => e.table_name)).toEqual(['book']);
    expect(await clocksOf(db, 'tag-2')).toEqual([]);
  });

  it('lets go of a change’s statements once it is sent or dropped', async () => {
    // A closure made inside the change (an import's row mapper) may outlive it.
    const kept: Db[] = [];
    const write = (name: string) => (change: Db) => {
      kept.push(change);
      return insertJournaled(
        change,
        'tag',
        { id: name, book_id: bookA, name, ...insertStamps(ctx()) },
        bookA,
        ctx(),
      );
    };
    await journaled(db, write('sent'));
    await expect(
      journaled(db, async (change) => {
        await write('dropped')(change);
        throw new Error('dropped');
      }),
    ).rejects.toThrow('dropped');
    expect(kept.map((c) => (c as unknown as { statements: unknown[] }).statements.length)).toEqual([0, 0]);
    expect(await rows(db, sql`SELECT "id" FROM "tag"`, ['id'])).toEqual([{ id: 'sent' }]);
  });

  it("reads a journal past the host's answer cap in pages, each below it, and summarises it without payloads", async () => {
    // 72 changes of 1 MiB: 72 MiB of payloads, more than one answer of the host may hold.
    const big = 'ж'.repeat(1 << 19);
    for (let start = 0; start < 72; start += 8) {
      const events: BulkEvent[] = Array.from({ length: 8 }, (_, i) => ({
        tableName: 'tag',
        rowId: `big-${start + i}`,
        op: i === 3 && start === 16 ? 'delete' : 'update',
        fields: i === 3 && start === 16 ? null : { name: big },
      }));
      await recordBulkSyncEvents(db, bookA, events, ctx());
    }
    await recordSyncEvent(
      db,
      { bookId: bookA, tableName: 'book_membership', rowId: 'm1', op: 'update', fields: { role: 'editor' } },
      ctx(),
    );
    const whole = await listPendingEvents(db, bookA, 0).catch((e: Error) => e);
    expect(String((whole as Error).cause ?? whole)).toMatch(/64 MiB/);
    const seen: number[] = [];
    for (let after = 0; ; ) {
      const page = await listPendingEvents(db, bookA, after, 2000);
      if (page.length === 0) break;
      // Past the first, a page's payloads stay within 8 MiB (7 events of 1 MiB and the one that crosses it).
      expect(page.length).toBeLessThanOrEqual(9);
      seen.push(...page.map((e) => e.seq));
      after = page[page.length - 1]?.seq ?? after;
    }
    expect(seen).toEqual(Array.from({ length: 74 }, (_, i) => i + 1));
    expect(await summarizePendingEvents(db, bookA, 1)).toEqual({
      count: 73,
      lastSeq: 74,
      firstMembershipSeq: 74,
      lastMembershipSeq: 74,
    });
    expect(await summarizePendingEvents(db, bookA, 1, 10)).toMatchObject({
      count: 8,
      lastSeq: 9,
      firstMembershipSeq: null,
    });
    expect(await summarizePendingEvents(db, bookB, 0)).toMatchObject({ count: 1, lastSeq: 1 });
  });

  it('reports unpushed events against the push cursor of each target', async () => {
    expect(await getLastPushedSeq(db, bookA, 'quorva-cloud')).toBe(0);
    await setLastPushedSeq(db, bookA, 'quorva-cloud', 1, 10);
    expect(await hasUnpushedEvents(db, bookA, 'quorva-cloud')).toBe(false);
    expect(await hasUnpushedEvents(db, bookA, 'other')).toBe(true);
    await recordSyncEvent(db, { bookId: bookA, tableName: 'tag', rowId: 'x', op: 'delete' }, ctx());
    expect(await hasUnpushedEvents(db, bookA, 'quorva-cloud')).toBe(true);
  });

  it('clears the cursors of one book only', async () => {
    for (const [book, target] of [
      [bookA, 't1'],
      [bookA, 't2'],
      [bookB, 't1'],
    ] as const) {
      await setLastPushedSeq(db, book, target, 5, 1);
      await setPullCursor(db, book, target, { ...(await getPullCursor(db, book, target)), appliedSeq: 3 }, 1);
    }
    await clearSyncCursors(db, bookA);
    expect(await getLastPushedSeq(db, bookA, 't1')).toBe(0);
    expect((await getPullCursor(db, bookA, 't2')).appliedSeq).toBe(0);
    expect(await getLastPushedSeq(db, bookB, 't1')).toBe(5);
    expect((await getPullCursor(db, bookB, 't1')).appliedSeq).toBe(3);
  });

  it('answers the engine lookups', async () => {
    const known = await getKnownRowIds(db, ['book', 'not_a_table']);
    expect(known.get('book')).toEqual(new Set([bookA, bookB]));
    expect(known.get('not_a_table')).toEqual(new Set());

    const existing = await getExistingRowIds(
      db,
      new Map([
        ['book', new Set([bookA, 'missing'])],
        ['account', new Set(['missing'])],
        ['device', new Set(['x'])],
      ]),
    );
    expect([...existing.keys()]).toEqual(['book']);
    expect(existing.get('book')).toEqual(new Set([bookA]));

    const clocks = await getFieldClocksForRows(db, new Map([['book', new Set([bookA])]]));
    expect(clocks.get(`book:${bookA}:name`)).toMatch(/^[0-9a-f]{16}:/);

    await upsertRemoteDeviceSeen(db, bookA, 'dev-2', 10, 100);
    await upsertRemoteDeviceSeen(db, bookA, 'dev-2', 7, 200);
    expect(
      await rows(db, sql`SELECT "last_seen_seq", "last_seen_at" FROM "sync_cursor"`, ['seq', 'at']),
    ).toEqual([{ seq: 7, at: 200 }]);
  });
});

describe('sync settings read their fallbacks', () => {
  let db: Db;
  beforeEach(async () => {
    db = await freshDb();
  });

  const DEFAULT_CURSOR = {
    manifestId: null,
    appliedSeq: 0,
    lastPullAt: null,
    lastError: null,
    failStreak: null,
    manifestEtag: null,
  };

  it.each([
    ['absent last sync', null, () => getLastSyncAt(db, 'b'), null],
    ['last sync not a number', ['sync.last_at.b', 'soon'], () => getLastSyncAt(db, 'b'), null],
    ['last sync', ['sync.last_at.b', '1700'], () => getLastSyncAt(db, 'b'), 1700],
    ['empty push cursor', ['sync.push_cursor.b.t', ''], () => getLastPushedSeq(db, 'b', 't'), 0],
    ['absent pull cursor', null, () => getPullCursor(db, 'b', 't'), DEFAULT_CURSOR],
    [
      'pull cursor not JSON',
      ['sync.pull_cursor.b.t', '{oops'],
      () => getPullCursor(db, 'b', 't'),
      DEFAULT_CURSOR,
    ],
    [
      'pull cursor kept as stored',
      ['sync.pull_cursor.b.t', '{"appliedSeq":4}'],
      () => getPullCursor(db, 'b', 't'),
      { appliedSeq: 4 },
    ],
    ['absent session', null, () => getCloudSession(db), null],
    ['session "null"', ['sync.cloud_session', 'null'], () => getCloudSession(db), null],
    [
      'session without user id',
      ['sync.cloud_session', '{"user":{"email":"a@b"}}'],
      () => getCloudSession(db),
      null,
    ],
    ['session not JSON', ['sync.cloud_session', '{'], () => getCloudSession(db), null],
    ['connection not JSON', ['sync.cloud_connection', 'x'], () => getCloudConnection(db), null],
    ['last e-mail empty', ['sync.cloud_last_email', ''], () => getCloudLastEmail(db), null],
    ['last e-mail "null"', ['sync.cloud_last_email', 'null'], () => getCloudLastEmail(db), null],
  ] as const)('%s', async (_name, stored, read, expected) => {
    if (stored) await upsertSetting(db, stored[0], stored[1], 1);
    expect(await read()).toEqual(expected);
  });
});

describe('cloud tokens live in the secret store', () => {
  let db: Db;

  beforeEach(async () => {
    db = await freshDb();
  });

  const session: CloudSession = {
    user: { id: 'u1', email: 'a@b.c' },
    tokens: { accessToken: 'AT', refreshToken: 'RT', accessExpiresAt: 10, refreshExpiresAt: 20 },
  };
  const connection: CloudConnection = {
    provider: 'quorva-cloud',
    config: { apiBase: 'https://x', accessToken: 'AT' },
    connectedAt: 5,
  };

  it('stores the records without their tokens and reads them back whole', async () => {
    await setCloudSession(db, session, 1);
    await setCloudConnection(db, connection, 1);
    const storedSession = (await readSetting(db, 'sync.cloud_session')) ?? '';
    const storedConnection = (await readSetting(db, 'sync.cloud_connection')) ?? '';
    expect(storedSession).not.toMatch(/AT|RT/);
    expect(storedConnection).not.toContain('AT');
    expect(await getCloudSession(db)).toEqual(session);
    expect(await getCloudConnection(db)).toEqual(connection);

    await clearCloudSession(db, 2);
    await clearCloudConnection(db, 2);
    expect(await readSetting(db, 'sync.cloud_session')).toBe('null');
    expect(await getCloudSession(db)).toBeNull();
    expect(await getCloudConnection(db)).toBeNull();
    expect(await getSecret('sync.cloud_session')).toBeNull();
    expect(await getSecret('sync.cloud_connection')).toBeNull();
  });

  it('reads a record stored with its tokens inline, and moves them on the next write', async () => {
    await upsertSetting(db, 'sync.cloud_session', JSON.stringify(session), 1);
    expect(await getCloudSession(db)).toEqual(session);
    await setCloudSession(db, session, 2);
    expect(await readSetting(db, 'sync.cloud_session')).not.toContain('RT');
    expect(await getCloudSession(db)).toEqual(session);
  });

  it('keeps the token out of the settings when the secret store fails', async () => {
    const host = getTransport();
    setTransport({
      subscribe: (e, h) => host.subscribe(e, h),
      async invoke(cmd, args) {
        if (cmd.startsWith('plugin:secret|')) throw new Error('no secret store');
        return host.invoke(cmd, args);
      },
    });
    await expect(setCloudConnection(db, connection, 1)).rejects.toThrow('no secret store');
    expect(await readSetting(db, 'sync.cloud_connection')).toBeNull();
  });
});
