// The owner brings the book back for everyone from her copy: what the others wrote that her copy
// does not hold yet must not go with the envelopes the new snapshot replaces.
import { HybridLogicalClock } from '@data/hlc';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { MemoryBook, MemoryStorage } from './memory-harness';

const DAY = 24 * 3_600_000;
const owned = (b: MemoryBook) => {
  b.roles = new Map([
    ['anna', 'owner'],
    ['boris', 'editor'],
  ]);
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the owner's republish", () => {
  // Not mended: the republish writes her copy as the snapshot at the manifest's head, read or not,
  // and restarts the chain there, so every envelope up to the head that her copy does not hold is
  // gone for everyone: one pushed since her last pass, and one her device holds for its clock (a
  // day ahead: a delay that becomes a drop). Keeping them needs a snapshot at her cursor with the
  // envelopes above it carried into the new chain, or a republish that waits for them.
  test.fails.each([
    ['pushed after her last pass', 0],
    ['held on her device for a clock a day ahead', DAY + 10 * 60_000],
  ])("Борис's edit %s stays in the book", async (_n, ahead) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    owned(anna);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const boris = new MemoryBook('dev-b', new HybridLogicalClock('dev-b', () => Date.now() + ahead));
    owned(boris);
    boris.clockOffset = ahead;
    await boris.engine(storage, { actorMemberId: 'boris' }).pull();
    boris.edit('tag', 'fuel', { name: 'Бензин, Борис' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    if (ahead > 0)
      expect((await anna.engine(storage, { actorMemberId: 'anna' }).pull()).heldEnvelopes).toBe(1);
    await anna.engine(storage, { actorMemberId: 'anna' }).pushSnapshotAsCompaction();
    // A day on, every clock has reached his.
    anna.clockOffset = ahead;
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.live()['tag:fuel']).toEqual({ name: 'Бензин, Борис' });
    expect(boris.live()).toEqual(anna.live());
  });
});
