// Envelopes that wait for their clock, refused once two other members' later envelopes show it far
// ahead: against honest devices whose clocks run fast or that come back after weeks offline.
import { HybridLogicalClock } from '@data/hlc';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { upsertEvent, writeHostile } from './hostile/testing';
import { BOOK, MemoryBook, MemoryStorage, manifestOf } from './memory-harness';
import { newDeviceSecret, signerFromSecret } from './signing';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const DAY = 24 * 3_600_000;

/** A device whose clock (its edits' and its reads') runs `offset.ms` from the real one. */
const device = (id: string, offset: { ms: number }) => {
  const d = new MemoryBook(id, new HybridLogicalClock(id, () => Date.now() + offset.ms));
  d.rolesFromRows = true;
  Object.defineProperty(d, 'clockOffset', { get: () => offset.ms });
  return d;
};

// All honest: a device that holds her edit when the witnesses come and one whose clock passed it
// first (her own, one that reads a day later) must not part.
test('a day-fast device’s edit, then two members back from six weeks offline: every device decides it alike', async () => {
  const storage = new MemoryStorage();
  const at = { anna: { ms: -42 * DAY }, boris: { ms: -42 * DAY }, karina: { ms: -42 * DAY } };
  const anna = device('dev-a', at.anna);
  const boris = device('dev-b', at.boris);
  const karina = device('dev-k', at.karina);
  const sync = (d: MemoryBook, m: string) => d.engine(storage, { actorMemberId: m }).syncOnce();
  for (const [m, role] of [
    ['anna', 'owner'],
    ['boris', 'editor'],
    ['karina', 'editor'],
  ] as const)
    anna.edit('book_membership', `ms-${m}`, { member_id: m, role });
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await sync(anna, 'anna');
  await sync(boris, 'boris');
  await sync(karina, 'karina');
  // Six weeks ago, Борис and Карина edit offline; today Анна's clock runs a day fast.
  boris.edit('tag', 'food', { name: 'Еда' });
  karina.edit('tag', 'cafe', { name: 'Кафе' });
  at.anna.ms = DAY;
  at.boris.ms = 0;
  at.karina.ms = 0;
  anna.edit('tag', 'rent', { name: 'Аренда квартиры' });
  await sync(anna, 'anna');
  await sync(karina, 'karina');
  await sync(boris, 'boris');
  await sync(karina, 'karina');
  await sync(boris, 'boris');
  // Two days later every clock has passed her edit.
  for (const o of Object.values(at)) o.ms += 2 * DAY;
  const late = device('dev-l', { ms: 2 * DAY });
  await late.engine(storage).pull();
  for (const [d, m] of [
    [anna, 'anna'],
    [boris, 'boris'],
    [karina, 'karina'],
  ] as const)
    await sync(d, m);
  for (const d of [boris, karina, late]) expect(d.live(), d.deviceId).toEqual(anna.live());
});

// Cause: witnesses are two members other than the one who waits, and a book of two has one.
test.fails('a book of two: Борис years ahead does not hold Анна’s compaction for ever', async () => {
  const storage = new MemoryStorage();
  const anna = device('dev-a', { ms: 0 });
  const sync = () => anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
  anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
  anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
  await sync();
  await writeHostile(storage, BOOK, {
    actor: 'boris',
    deviceId: 'dev-b',
    events: [upsertEvent('dev-b', 'tag', 'junk', { name: 'x' }, () => Date.now() + 3000 * DAY)],
  });
  for (const name of ['Аренда', 'Еда', 'Кафе']) {
    anna.edit('tag', name, { name });
    await sync();
    await sync();
  }
  expect(anna.cursor.appliedSeq).toBe(manifestOf(storage).head_seq);
  expect((await anna.engine(storage, { actorMemberId: 'anna' }).compactify()).compactionSeq).toBe(
    manifestOf(storage).head_seq,
  );
});

// A member who joins names himself, so Борис alone is two witnesses, signed or not.
test('Борис and a member he made up, writing six weeks back: Анна’s day-fast edit stands on every device', async () => {
  const storage = new MemoryStorage();
  const at = { anna: { ms: 0 }, karina: { ms: 0 } };
  const anna = device('dev-a', at.anna);
  const karina = device('dev-k', at.karina);
  const keys = { a: signerFromSecret(newDeviceSecret()), k: signerFromSecret(newDeviceSecret()) };
  const boris = signerFromSecret(newDeviceSecret());
  const mallory = signerFromSecret(newDeviceSecret());
  const sync = {
    anna: () => anna.engine(storage, { actorMemberId: 'anna', signer: keys.a }).syncOnce(),
    karina: () => karina.engine(storage, { actorMemberId: 'karina', signer: keys.k }).syncOnce(),
  };
  for (const [m, role] of [
    ['anna', 'owner'],
    ['boris', 'editor'],
    ['karina', 'editor'],
  ] as const)
    anna.edit('book_membership', `ms-${m}`, { member_id: m, role });
  await sync.anna();
  await sync.karina();
  at.anna.ms = DAY;
  anna.edit('tag', 'rent', { name: 'Аренда квартиры' });
  await sync.anna();
  await sync.karina();
  const old = () => Date.now() - 42 * DAY;
  await writeHostile(storage, BOOK, {
    actor: 'boris',
    deviceId: 'dev-b',
    events: [upsertEvent('dev-b', 'tag', 'b', { name: 'b' }, old)],
    signer: boris,
    key: boris.publicKey,
  });
  await writeHostile(storage, BOOK, {
    actor: 'mallory',
    deviceId: 'dev-m',
    events: [
      upsertEvent(
        'dev-m',
        'book_membership',
        'ms-mallory',
        { member_id: 'mallory', role: 'editor', deleted_at: null },
        old,
      ),
    ],
    signer: mallory,
    key: mallory.publicKey,
  });
  await sync.karina();
  await sync.karina();
  await sync.anna();
  // A day later her edit is due on every clock.
  for (const o of Object.values(at)) o.ms += 2 * DAY;
  await sync.karina();
  await sync.anna();
  expect(karina.dead).toEqual([]);
  expect(karina.live()['tag:rent']).toEqual({ name: 'Аренда квартиры' });
  expect(anna.live()['tag:rent']).toEqual({ name: 'Аренда квартиры' });
});

test('a member made up years ahead, joining: refused alike once two members write, and Анна compacts', async () => {
  const storage = new MemoryStorage();
  const anna = device('dev-a', { ms: 0 });
  const karina = device('dev-k', { ms: 0 });
  const sync = (d: MemoryBook) =>
    d.engine(storage, { actorMemberId: d === anna ? 'anna' : 'karina' }).syncOnce();
  for (const [m, role] of [
    ['anna', 'owner'],
    ['karina', 'editor'],
  ] as const)
    anna.edit('book_membership', `ms-${m}`, { member_id: m, role });
  await sync(anna);
  await sync(karina);
  const far = () => Date.now() + 3000 * DAY;
  const joined = await writeHostile(storage, BOOK, {
    actor: 'x',
    deviceId: 'dev-x',
    events: [
      upsertEvent(
        'dev-x',
        'book_membership',
        'ms-x',
        { member_id: 'x', role: 'editor', deleted_at: null },
        far,
      ),
      upsertEvent('dev-x', 'tag', 'rent', { name: 'x' }, far),
    ],
  });
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await sync(anna);
  karina.edit('tag', 'food', { name: 'Еда' });
  for (let i = 0; i < 2; i += 1) {
    await sync(karina);
    await sync(anna);
  }
  const head = manifestOf(storage).head_seq;
  for (const d of [anna, karina]) {
    expect(
      d.dead.map((x) => x.seq),
      d.deviceId,
    ).toEqual([joined]);
    expect(d.cursor.appliedSeq, d.deviceId).toBe(head);
    expect(d.live()['tag:rent'], d.deviceId).toEqual({ name: 'Аренда' });
  }
  expect((await anna.engine(storage, { actorMemberId: 'anna' }).compactify()).compactionSeq).toBe(head);
});
