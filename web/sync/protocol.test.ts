import { describe, expect, test } from 'vitest';
import { encodeEventBatch, parseEventBatch } from './cloud-adapter';
import {
  appendEnvelopeEntry,
  createManifest,
  manifestEnvelopeUri,
  packEnvelope,
  unpackEnvelope,
  verifyChain,
} from './envelope';
import { parseRetryAfter, withRetry } from './http';
import { FieldClockIndex, resolveEvents } from './merge';
import { type Envelope, type EnvelopeEvent, TransientError } from './protocol';

const H = (n: number) => `${n.toString(16).padStart(16, '0')}:0000:device01`;
const up = (row: string, hlc: string, fields: Record<string, unknown>): EnvelopeEvent => ({
  id: `e-${row}-${hlc}`,
  hlc,
  kind: 'upsert',
  table: 'tag',
  row_id: row,
  fields,
  field_clocks: Object.fromEntries(Object.keys(fields).map((k) => [k, hlc])),
});
const del = (row: string, hlc: string): EnvelopeEvent => ({
  id: `d-${row}`,
  hlc,
  kind: 'delete',
  table: 'tag',
  row_id: row,
});

describe('merge', () => {
  test.each([
    {
      name: 'equal clocks keep the local value',
      known: ['a'],
      clocks: [['tag:a:name', H(5)]],
      events: [up('a', H(5), { name: 'remote' })],
      expected: { inserts: 0, updates: 0, deletes: 0 },
    },
    {
      name: 'a newer field wins',
      known: ['a'],
      clocks: [['tag:a:name', H(5)]],
      events: [up('a', H(6), { name: 'remote' })],
      expected: { inserts: 0, updates: 1, deletes: 0 },
    },
    {
      name: 'a delete not newer than the row maximum is dropped',
      known: ['a'],
      clocks: [['tag:a:name', H(7)]],
      events: [del('a', H(7))],
      expected: { inserts: 0, updates: 0, deletes: 0 },
    },
    {
      name: 'an insert then a delete in one envelope arrives as a deleted row',
      known: [],
      clocks: [],
      events: [up('b', H(1), { name: 'x' }), del('b', H(2))],
      expected: { inserts: 1, updates: 0, deletes: 1 },
      insertedName: 'x',
    },
    {
      name: 'an insert, a delete and a newer write in one envelope arrives live',
      known: [],
      clocks: [],
      events: [up('b', H(1), { name: 'x' }), del('b', H(2)), up('b', H(3), { name: 'y' })],
      expected: { inserts: 1, updates: 0, deletes: 0 },
      insertedName: 'y',
    },
    {
      name: 'an upsert of a row pending in the plan merges into its insert',
      known: [],
      clocks: [],
      events: [up('b', H(1), { name: 'x' }), up('b', H(2), { name: 'y' })],
      expected: { inserts: 1, updates: 0, deletes: 0 },
      insertedName: 'y',
    },
  ] as {
    name: string;
    known: string[];
    clocks: string[][];
    events: EnvelopeEvent[];
    expected: { inserts: number; updates: number; deletes: number };
    insertedName?: string;
  }[])('$name', ({ known, clocks, events, expected, insertedName }) => {
    const plan = resolveEvents(events, {
      knownRows: new Map([['tag', new Set(known)]]),
      clockIndex: FieldClockIndex.fromSnapshot(clocks as [string, string][]),
    });
    expect({
      inserts: plan.inserts.length,
      updates: plan.fieldUpdates.length,
      deletes: plan.deletes.length,
    }).toEqual(expected);
    if (insertedName) expect(plan.inserts[0]?.fields.name).toBe(insertedName);
  });

  test('a write newer than a delete brings the row back; an older one does not', () => {
    const index = FieldClockIndex.fromSnapshot([['tag:a:deleted_at', H(5)]]);
    index.addTombstones(['tag:a']);
    const older = resolveEvents([up('a', H(4), { name: 'old' })], {
      knownRows: new Map([['tag', new Set(['a'])]]),
      clockIndex: index,
    });
    expect(older.fieldUpdates.map((u) => u.field)).toEqual(['name']);
    const newer = resolveEvents([up('a', H(6), { name: 'new' })], {
      knownRows: new Map([['tag', new Set(['a'])]]),
      clockIndex: index,
    });
    expect(newer.fieldUpdates.map((u) => [u.field, u.value])).toEqual([
      ['deleted_at', null],
      ['name', 'new'],
    ]);
  });
});

describe('envelopes and manifest', () => {
  const envelope = (seq: number, previous: string): Envelope => ({
    envelope_version: 1,
    envelope_seq: seq,
    device_id: 'dev',
    previous_hash: previous,
    events: [up('a', H(seq), { name: `n${seq}` })],
  });

  test('pack and unpack keep the bytes, the hash and the chain', () => {
    const e1 = envelope(1, '');
    const p1 = packEnvelope(e1);
    const e2 = envelope(2, p1.plaintextHash);
    const p2 = packEnvelope(e2);
    expect(unpackEnvelope(p1.blob, { seq: 1 })).toEqual(e1);
    let m = createManifest({ bookId: 'b', schemaVersion: 1, formatVersion: '1.0' });
    for (const [seq, p] of [
      [1, p1],
      [2, p2],
    ] as const) {
      m = appendEnvelopeEntry(m, {
        seq,
        uri: manifestEnvelopeUri(seq),
        device_id: 'dev',
        size_bytes: p.blob.byteLength,
        hlc_min: H(seq),
        hlc_max: H(seq),
        event_count: 1,
        plaintext_hash: p.plaintextHash,
      });
    }
    expect(() => verifyChain(m, [e1, e2])).not.toThrow();
    expect(() => verifyChain(m, [e1, envelope(2, 'bad')])).toThrow('Chain broken at seq=2');
    expect(manifestEnvelopeUri(7)).toBe('events/0000000007.evt');
  });

  test.each([
    [
      'a seq other than requested',
      JSON.stringify({ envelope_version: 1, envelope_seq: 3 }),
      'Envelope seq mismatch: blob says 3, requested 2',
    ],
    ['not JSON', '{"envelope_seq":', 'malformed'],
    [
      'events that are not objects',
      JSON.stringify({
        envelope_version: 1,
        envelope_seq: 2,
        device_id: 'd',
        previous_hash: '',
        events: [1],
      }),
      'malformed',
    ],
  ])('unpack refuses %s', (_name, text, message) => {
    expect(() => unpackEnvelope(new TextEncoder().encode(text), { seq: 2 })).toThrow(message);
  });
});

describe('transport', () => {
  test('batch frames round-trip; cut headers and bodies are transient', () => {
    const body = encodeEventBatch([
      [4, new Uint8Array([1, 2, 3])],
      [5, new Uint8Array([9])],
    ]);
    expect([...parseEventBatch(body).keys()]).toEqual([4, 5]);
    expect(parseEventBatch(new Uint8Array()).size).toBe(0);
    expect(() => parseEventBatch(body.slice(0, 5))).toThrow(TransientError);
    expect(() => parseEventBatch(body.slice(0, 10))).toThrow('усечённое тело кадра');
  });

  test.each([
    [{ 'retry-after': '2' }, '', 2000],
    [{ 'retry-after': new Date(Date.now() - 5000).toUTCString() }, '{"retry_after_sec":1.5}', 1500],
    [{}, 'oops', null],
  ])('retry-after %o %s', (headers, body, expected) => {
    expect(parseRetryAfter({ status: 503, headers, body: new Uint8Array() }, body)).toBe(expected);
  });

  test('four transient failures are raised after waits of 0.5, 1 and 2 s; a wait over a minute is not waited', async () => {
    const waits: number[] = [];
    const failing = () => Promise.reject(new TransientError('down'));
    await expect(
      withRetry(failing, { sleep: async (ms) => void waits.push(ms), random: () => 0 }),
    ).rejects.toThrow('down');
    expect(waits).toEqual([500, 1000, 2000]);
    waits.length = 0;
    await expect(
      withRetry(() => Promise.reject(new TransientError('busy', 120_000)), {
        sleep: async (ms) => void waits.push(ms),
      }),
    ).rejects.toThrow('server asked to wait');
    expect(waits).toEqual([]);
  });
});
