// A member who writes in another device's name where devices did not read the same stretch of the
// log: one read it from the start, one started from a snapshot.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { annaOwnsBorisEdits, MemoryBook, MemoryStorage, takenAfterCompaction } from './memory-harness';

afterEach(() => {
  vi.restoreAllMocks();
});

const taken = (compactor: 'anna' | 'boris') => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  return takenAfterCompaction(compactor);
};

// P5, P13
describe("a device's member after a compaction", () => {
  // Devices that had read the log below the compaction kept dev-a bound to Анна, one that started
  // from the snapshot bound it to Борис, and refused every later envelope of her device for good.
  // Now every device binds a device only by what the log shows above the compaction, so all bind
  // dev-a to him alike, and her device, finding its id taken, writes under a new one.
  test("Борис writes in Анна's device id after her compaction: every device decides his and her envelopes alike", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    annaOwnsBorisEdits(anna);
    const boris = new MemoryBook('dev-b');
    annaOwnsBorisEdits(boris);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).compactify();
    // Борис has seen dev-a in the log before the compaction; above it he writes in its name first.
    const forger = new MemoryBook('dev-x');
    forger.edit('tag', 'junk', { name: 'Борис под чужим устройством' });
    await forger.engine(storage, { deviceId: 'dev-a', actorMemberId: 'boris' }).push();
    anna.edit('tag', 'salary', { name: 'Зарплата, Анна' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    // Анна's laptop starts from the snapshot.
    const laptop = new MemoryBook('dev-c');
    annaOwnsBorisEdits(laptop);
    await laptop.engine(storage, { actorMemberId: 'anna' }).pull();
    await boris.engine(storage, { actorMemberId: 'boris' }).pull();
    expect(laptop.live()).toEqual(anna.live());
    expect(boris.live()).toEqual(anna.live());
    // Анна's own edit is hers on every device.
    expect(laptop.live()['tag:salary']).toEqual({ name: 'Зарплата, Анна' });
  });

  // A snapshot under a new manifest id (here her own republish) drops every binding alike; whoever
  // writes in dev-a's name first above it owns that id. Her device then takes a new one.
  test("after the owner's republish Борис takes her device's id first: her device goes on under a new id", async () => {
    const { storage, anna, boris } = await taken('anna');
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    expect(anna.live()['tag:salary']).toEqual({ name: 'Зарплата, Анна' });
    expect(boris.live()['tag:salary']).toEqual({ name: 'Зарплата, Анна' });
    expect(anna.writer?.id).not.toBe('dev-a');
  });

  // Her cursor still follows the manifest Борис replaced, so her push does not read his envelope
  // in her device's name first: the log refuses hers, and she must not lose it for that.
  test("an edit she pushed before she read that Борис took her device's id goes out again under a new id", async () => {
    const { storage, anna, boris } = await taken('boris');
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    const third = new MemoryBook('dev-c');
    annaOwnsBorisEdits(third);
    await third.engine(storage, { actorMemberId: 'anna' }).pull();
    for (const d of [anna, boris, third])
      expect(d.live()['tag:salary'], d.deviceId).toEqual({ name: 'Зарплата, Анна' });
    expect(boris.live()).toEqual(anna.live());
    expect(third.live()).toEqual(anna.live());
    // Kept, not taken back: no refusal to tell, and the device writes under an id of its own now.
    expect(anna.cursor.refusedOwn).toBeUndefined();
    expect(anna.writer?.id).toMatch(/./);
    expect(anna.writer?.id).not.toBe('dev-a');
  });
});
