// Envelopes that wait for their clock, refused once two other members' later envelopes show it far
// ahead: against honest devices whose clocks run fast or that come back after weeks offline.
import { HybridLogicalClock } from '@data/hlc';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { MemoryBook, MemoryStorage } from './memory-harness';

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

// Cause: only a device that still holds the envelope when the witnesses come refuses it; one whose
// clock passed it first (its writer, one that reads it a day later) applied it. All honest here.
test.fails('a day-fast device’s edit, then two members back from six weeks offline: every device decides it alike', async () => {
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
