// A shared book on three devices over a cloud stand-in that turns hostile or unlucky: envelopes
// with bad clocks, envelopes it lost, and an editor that tries to take the book over.
import { HybridLogicalClock } from '@data/hlc';
import { getMemberRoles, setCurrentMemberId } from '@repositories/books';
import { type CloudConnection, countHeldEnvelopes } from '@repositories/change-journal';
import { createMember } from '@repositories/members';
import { addBookMembership, setMembershipRole } from '@repositories/memberships';
import { countDeadLetters } from '@repositories/remote-apply';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { runCloudBookDiscovery } from './cloud/discovery';
import { createSyncEngine } from './create-engine';
import { packEnvelope, unpackEnvelope } from './envelope';
import type { Envelope, Manifest } from './protocol';
import { heldOfCursor, loadSyncNotes } from './screen/held-changes';
import { type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices([
    ...['anna', 'boris', 'anna-laptop', 'anna-2', 'boris-2', 'anna-laptop-2'],
    ...['anna-3', 'boris-3', 'anna-laptop-3', 'anna-4', 'boris-4', 'anna-laptop-4'],
    ...['anna-5', 'boris-5', 'anna-laptop-5'],
  ]);
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const HOUR = 3_600_000;
const ctxOf = (d: Device, actorMemberId: string | null, hlc = d.hlc): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId,
  now: Date.now(),
  hlc: hlc.next(),
});
const connectionOf = (token: string): CloudConnection => ({
  provider: 'quorva-cloud',
  config: { apiBase: cloud.url, accessToken: token },
  connectedAt: Date.now(),
});
const engineOf = (d: Device, bookId: string, token: string, hlc = d.hlc) =>
  createSyncEngine({
    db: d.db,
    bookId,
    connection: connectionOf(token),
    deviceId: d.deviceId,
    deviceName: d.name,
    hlc,
    appVersion: '0.0.0',
  });

interface Family {
  bookId: string;
  accountId: string;
  owner: Device;
  editor: Device;
  third: Device;
  anna: { accessToken: string };
  boris: { accessToken: string };
  annaMember: string;
  borisMember: string;
  annaMembership: string;
  borisMembership: string;
}

let families = 0;
/** Анна owns a book, Борис edits it; Анна's second device has it too. */
async function family(owner: Device, editor: Device, third: Device): Promise<Family> {
  families += 1;
  const anna = cloud.hooks.createUser(`anna-${families}@family.test`);
  const boris = cloud.hooks.createUser(`boris-${families}@family.test`);
  const device = (d: Device) => ({ id: d.deviceId, name: d.name, kind: 'desktop' as const, os: null });
  const seeded = await ensureDefaultBook(owner.db, () => ctxOf(owner, null), device(owner), 'ru');
  const bookId = seeded.book.id;
  const annaMember = await createMember(
    owner.db,
    { displayName: 'Анна', cloudUserId: anna.userId },
    ctxOf(owner, null),
  );
  await setCurrentMemberId(owner.db, annaMember.id, Date.now());
  const annaMembership = await addBookMembership(
    owner.db,
    { bookId, memberId: annaMember.id, role: 'owner' },
    ctxOf(owner, annaMember.id),
  );
  const borisMember = await createMember(
    owner.db,
    { displayName: 'Борис', cloudUserId: boris.userId },
    ctxOf(owner, annaMember.id),
  );
  const borisMembership = await addBookMembership(
    owner.db,
    { bookId, memberId: borisMember.id, role: 'editor' },
    ctxOf(owner, annaMember.id),
  );
  await engineOf(owner, bookId, anna.accessToken).syncOnce();
  cloud.hooks.addMember(bookId, boris.userId, 'editor');
  for (const [d, user, member] of [
    [editor, boris, borisMember.id],
    [third, anna, annaMember.id],
  ] as const) {
    await ensureDefaultBook(d.db, () => ctxOf(d, null), device(d), 'ru');
    const found = await runCloudBookDiscovery({
      db: d.db,
      deviceId: d.deviceId,
      apiBase: cloud.url,
      accessToken: user.accessToken,
      buildEngine: ({ bookId: id }) => engineOf(d, id, user.accessToken),
    });
    expect(found.survivedNewBookIds).toEqual([bookId]);
    await setCurrentMemberId(d.db, member, Date.now());
  }
  return {
    bookId,
    accountId: seeded.account?.id as string,
    owner,
    editor,
    third,
    anna,
    boris,
    annaMember: annaMember.id,
    borisMember: borisMember.id,
    annaMembership: annaMembership.id,
    borisMembership: borisMembership.id,
  };
}

const spend = (d: Device, f: Family, description: string, actor: string, hlc = d.hlc) =>
  createTransaction(
    d.db,
    {
      bookId: f.bookId,
      accountId: f.accountId,
      kind: 'expense',
      amountMinor: -1_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description,
    },
    ctxOf(d, actor, hlc),
  );

const descriptions = async (d: Device, bookId: string) =>
  (
    await d.db.all<[string | null]>(
      sql`SELECT "description" FROM "transaction" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "description"`,
    )
  ).flat();

/** Rewrites envelope `seq` in the stand-in's storage and the chain after it, as if so written. */
function rewriteStored(bookId: string, seq: number, bend: (e: Envelope) => void) {
  const book = cloud.hooks.books.get(bookId);
  if (!book?.manifest) throw new Error('no book');
  const manifest = JSON.parse(book.manifest.text) as Manifest;
  let previous = '';
  for (let s = seq; s <= manifest.head_seq; s++) {
    const name = `events/${String(s).padStart(10, '0')}.evt`;
    const env = unpackEnvelope(book.blobs.get(name) as Uint8Array, { seq: s });
    if (s === seq) bend(env);
    else env.previous_hash = previous;
    const packed = packEnvelope(env);
    book.blobs.set(name, packed.blob);
    const entry = manifest.events_index.find((e) => e.seq === s);
    if (entry) entry.plaintext_hash = packed.plaintextHash;
    previous = packed.plaintextHash;
  }
  const text = JSON.stringify(manifest, null, 2);
  book.manifest = { text, etag: `${book.manifest.etag}x` };
}

const headOf = (bookId: string) =>
  (JSON.parse(cloud.hooks.books.get(bookId)?.manifest?.text ?? '{}') as Manifest).head_seq;

test("a member whose clock runs 3 hours fast, a forged clock and a lost envelope stop nobody's sync", async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const f = await family(devices[0] as Device, devices[1] as Device, devices[2] as Device);
  // Борис's computer runs 3 hours fast: every clock of his is 3 hours ahead.
  const fast = new HybridLogicalClock(f.editor.deviceId, () => Date.now() + 3 * HOUR);
  await spend(f.editor, f, 'Борис, спешащие часы', f.borisMember, fast);
  await engineOf(f.editor, f.bookId, f.boris.accessToken, fast).syncOnce();

  await spend(f.owner, f, 'Анна, после', f.annaMember);
  const held = await engineOf(f.owner, f.bookId, f.anna.accessToken).syncOnce();
  expect(held.pull.heldEnvelopes).toBe(1);
  // What the sync screen shows.
  expect(await countHeldEnvelopes(f.owner.db, f.bookId)).toBe(1);
  await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce();
  // Анна's edit went out and arrived; Борис's waits until the clocks meet.
  expect(await descriptions(f.third, f.bookId)).toEqual(['Анна, после']);
  expect(await descriptions(f.owner, f.bookId)).toEqual(['Анна, после']);

  // A forged clock that is no clock at all: a bad envelope, which stops nothing either.
  await spend(f.editor, f, 'Борис, подделка', f.borisMember);
  await engineOf(f.editor, f.bookId, f.boris.accessToken).syncOnce();
  rewriteStored(f.bookId, headOf(f.bookId), (e) => {
    (e.events[0] as { hlc: string }).hlc = 'not-a-clock';
  });
  await spend(f.owner, f, 'Анна, ещё', f.annaMember);
  const forged = headOf(f.bookId);
  // Every device reads it alike: dead-lettered at the first pass, and Анна's edit went out.
  expect(await engineOf(f.owner, f.bookId, f.anna.accessToken).syncOnce()).toMatchObject({
    pull: { deadLetteredRows: 1 },
  });
  expect(headOf(f.bookId)).toBe(forged + 1);
  expect(await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce()).toMatchObject({
    pull: { deadLetteredRows: 1 },
  });
  expect(await descriptions(f.third, f.bookId)).toEqual(['Анна, ещё', 'Анна, после']);
  expect(await countDeadLetters(f.third.db, f.bookId)).toBe(1);

  // The storage loses an envelope the manifest lists: the passes go on around it.
  await spend(f.owner, f, 'Анна, потеряно', f.annaMember);
  await engineOf(f.owner, f.bookId, f.anna.accessToken)
    .syncOnce()
    .catch(() => {});
  const lost = headOf(f.bookId);
  cloud.hooks.books.get(f.bookId)?.blobs.delete(`events/${String(lost).padStart(10, '0')}.evt`);
  await spend(f.owner, f, 'Анна, последнее', f.annaMember);
  await engineOf(f.owner, f.bookId, f.anna.accessToken)
    .syncOnce()
    .catch(() => {});
  const after = await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce();
  expect(after.pull.heldEnvelopes).toBeGreaterThanOrEqual(2);
  expect(await descriptions(f.third, f.bookId)).toEqual(['Анна, ещё', 'Анна, после', 'Анна, последнее']);
  warn.mockRestore();
}, 120_000);

test('an editor that makes itself owner and the owner a viewer is refused on every device', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const f = await family(devices[3] as Device, devices[4] as Device, devices[5] as Device);
  await setMembershipRole(f.editor.db, f.borisMembership, 'owner', ctxOf(f.editor, f.borisMember));
  await setMembershipRole(f.editor.db, f.annaMembership, 'viewer', ctxOf(f.editor, f.borisMember));
  await spend(f.editor, f, 'Борис, захват', f.borisMember);
  await engineOf(f.editor, f.bookId, f.boris.accessToken).syncOnce();

  const expected = new Map([
    [f.annaMember, 'owner'],
    [f.borisMember, 'editor'],
  ]);
  for (const d of [f.owner, f.third]) {
    const r = await engineOf(d, f.bookId, f.anna.accessToken).syncOnce();
    expect(r.pull.skippedEnvelopes).toBe(1);
    expect(await getMemberRoles(d.db, f.bookId)).toEqual(expected);
  }
  // The real owner's edits still count everywhere.
  await spend(f.owner, f, 'Анна, после захвата', f.annaMember);
  await engineOf(f.owner, f.bookId, f.anna.accessToken).syncOnce();
  await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce();
  expect(await descriptions(f.third, f.bookId)).toEqual(['Анна, после захвата']);
  warn.mockRestore();
}, 120_000);

/** One PUT of the manifest with Борис's token, bent as given. */
async function putBent(f: Family, bend: (m: Manifest) => Manifest) {
  const url = `${cloud.url}/v1/books/${f.bookId}/manifest`;
  const got = await fetch(url, { headers: { Authorization: `Bearer ${f.boris.accessToken}` } });
  const put = await fetch(url, {
    method: 'PUT',
    headers: {
      Authorization: `Bearer ${f.boris.accessToken}`,
      'If-Match': got.headers.get('etag') ?? '',
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(bend((await got.json()) as Manifest)),
  });
  expect(put.status).toBe(200);
}

let forgedBooks = 0;
const FORGED_HEADS: [string, (m: Manifest) => Manifest][] = [
  ['its head alone', (m) => ({ ...m, head_seq: m.head_seq + 2_000 })],
  ['its head and an empty index', (m) => ({ ...m, head_seq: m.head_seq + 2_000, events_index: [] })],
];

test.each(FORGED_HEADS)(
  'a manifest whose head the storage lacks (%s) stops neither pulls nor pushes, and the owner’s copy for all corrects it',
  async (_, bend) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const [owner, editor, third] = devices.slice(6 + 3 * forgedBooks++) as [Device, Device, Device];
    const f = await family(owner, editor, third);
    await spend(f.owner, f, 'Анна, до', f.annaMember);
    await engineOf(f.owner, f.bookId, f.anna.accessToken).syncOnce();
    const real = headOf(f.bookId);
    await putBent(f, bend);

    cloud.hooks.requests.length = 0;
    await spend(f.editor, f, 'Борис, после', f.borisMember);
    await engineOf(f.editor, f.bookId, f.boris.accessToken).syncOnce();
    const reads = cloud.hooks.requests.filter((r) => r.startsWith(`GET /books/${f.bookId}/events/`)).length;
    expect(reads).toBeLessThan(40);
    // His change went out above the real head, and the manifest names it as the head.
    expect(headOf(f.bookId)).toBe(real + 1);
    await spend(f.third, f, 'Анна, с ноутбука', f.annaMember);
    await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce();
    await engineOf(f.owner, f.bookId, f.anna.accessToken).syncOnce();
    const all = ['Анна, до', 'Анна, с ноутбука', 'Борис, после'];
    for (const d of [f.owner, f.third]) expect(await descriptions(d, f.bookId)).toEqual(all);

    // Bent again before anyone writes: the owner's copy for all writes a manifest whose head is stored.
    await putBent(f, bend);
    await engineOf(f.owner, f.bookId, f.anna.accessToken).republishOwnCopy({ consentedHeld: 0 });
    const book = cloud.hooks.books.get(f.bookId);
    const fixed = JSON.parse(book?.manifest?.text ?? '{}') as Manifest;
    const name = (seq: number) => `events/${String(seq).padStart(10, '0')}.evt`;
    expect(
      book?.blobs.has(name(fixed.head_seq)) ||
        (fixed.head_seq === fixed.compaction_seq && book?.blobs.has(fixed.head_snapshot_uri ?? '')),
    ).toBe(true);
    await spend(f.editor, f, 'Борис, потом', f.borisMember);
    await engineOf(f.editor, f.bookId, f.boris.accessToken).syncOnce();
    await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce();
    expect(await descriptions(f.third, f.bookId)).toEqual([...all, 'Борис, потом']);
    warn.mockRestore();
  },
  120_000,
);

test('a copy for all written with a clock 3,000 days ahead waits on the others, replacing nothing, and names its writer and until when', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const [owner, editor, third] = devices.slice(12) as [Device, Device, Device];
  const f = await family(owner, editor, third);
  await spend(f.owner, f, 'Анна, до', f.annaMember);
  await engineOf(f.owner, f.bookId, f.anna.accessToken).syncOnce();
  await engineOf(f.third, f.bookId, f.anna.accessToken).syncOnce();
  const DAY = 24 * HOUR;
  const far = new HybridLogicalClock(f.editor.deviceId, () => Date.now() + 3_000 * DAY);
  await engineOf(f.editor, f.bookId, f.boris.accessToken, far).syncOnce();
  await spend(f.editor, f, 'Борис, из будущего', f.borisMember, far);
  const before = (JSON.parse(cloud.hooks.books.get(f.bookId)?.manifest?.text ?? '{}') as Manifest)
    .manifest_id;
  await engineOf(f.editor, f.bookId, f.boris.accessToken, far).republishOwnCopy({ consentedHeld: 0 });
  expect(
    (JSON.parse(cloud.hooks.books.get(f.bookId)?.manifest?.text ?? '{}') as Manifest).manifest_id,
  ).not.toBe(before);
  const pass = await engineOf(f.third, f.bookId, f.anna.accessToken).pull();
  expect(pass.resetTriggered).toBe(false);
  expect(await descriptions(f.third, f.bookId)).toEqual(['Анна, до']);
  // Named as its writer, Борис, not as Анна, who pushed the head it was written at.
  const [cursor] = await f.third.db.all<[string]>(
    sql`SELECT "value" FROM "app_setting" WHERE "key" LIKE ${`sync.pull_cursor.${f.bookId}.%`}`,
  );
  expect(heldOfCursor(JSON.parse(cursor?.[0] ?? 'null')).byDevice).toEqual([
    expect.objectContaining({ deviceId: f.editor.deviceId, memberId: f.borisMember, reason: 'clock-ahead' }),
  ]);
  const notes = await loadSyncNotes(f.third.db, f.bookId, '?');
  expect(notes.held?.people).toEqual([expect.objectContaining({ reason: 'clock-ahead', envelopes: 1 })]);
  expect(notes.held?.people[0]?.until).toBeGreaterThan(Date.now() + 2_999 * DAY);
  warn.mockRestore();
}, 120_000);
