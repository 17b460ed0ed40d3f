// The owner brings the book back for everyone from her copy: what the others wrote that her copy
// does not hold yet must not go with the envelopes the new snapshot replaces.
import { HybridLogicalClock } from '@data/hlc';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { RepublishWouldDrop } from './engine';
import { annaOwnsBorisEdits, MemoryBook, MemoryStorage } from './memory-harness';

const DAY = 24 * 3_600_000;

afterEach(() => {
  vi.restoreAllMocks();
});

const DEVICES = async (ahead: number) => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const storage = new MemoryStorage();
  const anna = new MemoryBook('dev-a');
  annaOwnsBorisEdits(anna);
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
  const boris = new MemoryBook('dev-b', new HybridLogicalClock('dev-b', () => Date.now() + ahead));
  annaOwnsBorisEdits(boris);
  boris.clockOffset = ahead;
  await boris.engine(storage, { actorMemberId: 'boris' }).pull();
  boris.edit('tag', 'fuel', { name: 'Бензин, Борис' });
  await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
  return { storage, anna, boris };
};

describe("the owner's republish", () => {
  test("Борис's edit pushed after her last pass stays in the book", async () => {
    const { storage, anna, boris } = await DEVICES(0);
    await anna.engine(storage, { actorMemberId: 'anna' }).republishOwnCopy({ consentedHeld: 0 });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.live()['tag:fuel']).toEqual({ name: 'Бензин, Борис' });
    expect(boris.live()).toEqual(anna.live());
  });

  test('an envelope of another id than the one she follows is not read into her copy', async () => {
    const { storage, anna, boris } = await DEVICES(0);
    // Борис compacts under a new id; his edit after it belongs to the log she undoes.
    await boris.engine(storage, { actorMemberId: 'boris' }).pushSnapshotAsCompaction();
    boris.edit('tag', 'rent', { name: 'Аренда, по-моему' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).republishOwnCopy({ consentedHeld: 0 });
    expect(anna.live()['tag:rent']).toEqual({ name: 'Аренда' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    expect(boris.live()['tag:rent']).toEqual({ name: 'Аренда' });
  });

  // An envelope held for a clock a day ahead cannot be in her copy, and another member's envelope
  // cannot go out again under her device; republishing drops it, so it only goes with her consent:
  // the confirm names the held changes and whose they are (SyncScreen.test.tsx).
  test('an envelope held for its clock is dropped only with consent, and the refusal names it', async () => {
    const ahead = DAY + 10 * 60_000;
    const { storage, anna } = await DEVICES(ahead);
    expect((await anna.engine(storage, { actorMemberId: 'anna' }).pull()).heldEnvelopes).toBe(1);
    const before = await storage.getManifest();
    const refused = await anna
      .engine(storage, { actorMemberId: 'anna' })
      .republishOwnCopy({ consentedHeld: 0 })
      .catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(RepublishWouldDrop);
    expect((refused as RepublishWouldDrop).held).toMatchObject({
      waiting: 1,
      byDevice: [{ deviceId: 'dev-b', memberId: 'boris', reason: 'clock-ahead', envelopes: 1 }],
    });
    expect(await storage.getManifest()).toEqual(before);
    await anna.engine(storage, { actorMemberId: 'anna' }).republishOwnCopy({ consentedHeld: 1 });
    anna.clockOffset = ahead;
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.live()['tag:fuel']).toBeUndefined();
  });
});
