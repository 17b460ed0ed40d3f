// A member who writes in another device's name where devices did not read the same stretch of the
// log: one read it from the start, one started from a snapshot.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { MemoryBook, MemoryStorage } from './memory-harness';

const owned = (b: MemoryBook) => {
  b.roles = new Map([
    ['anna', 'owner'],
    ['boris', 'editor'],
  ]);
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a device's member after a compaction", () => {
  // Not mended: the devices that read the log from before the compaction keep dev-a bound to Анна,
  // a device that starts from the snapshot binds it to whoever writes in its name first above it.
  // The laptop takes Борис's envelope and refuses every later one of Анна's own device, for good.
  // Dropping the bindings below the compaction on every device would make them agree, but then
  // Борис's forged envelope fixes dev-a as his on all of them; the snapshot carrying the bindings
  // trusts its writer. Either way a device id is a claim no envelope can prove without signatures.
  test.fails("Борис writes in Анна's device id after her compaction: every device decides his and her envelopes alike", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    owned(anna);
    const boris = new MemoryBook('dev-b');
    owned(boris);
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
    owned(laptop);
    await laptop.engine(storage, { actorMemberId: 'anna' }).pull();
    await boris.engine(storage, { actorMemberId: 'boris' }).pull();
    expect(laptop.live()).toEqual(anna.live());
    expect(boris.live()).toEqual(anna.live());
    // Анна's own edit is hers on every device.
    expect(laptop.live()['tag:salary']).toEqual({ name: 'Зарплата, Анна' });
  });

  // Not mended: a snapshot under a new manifest id (here her own republish) drops every binding
  // on every device alike; whoever writes in dev-a's name first above it owns the id from then on.
  // Every later push of Анна's device is refused on every device and taken back on hers, for good.
  test.fails("after the owner's republish Борис takes her device's id first: her device's edits are refused for good", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    owned(anna);
    const boris = new MemoryBook('dev-b');
    owned(boris);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).pushSnapshotAsCompaction();
    const forger = new MemoryBook('dev-x');
    forger.edit('tag', 'junk', { name: 'x' });
    await forger.engine(storage, { deviceId: 'dev-a', actorMemberId: 'boris' }).push();
    anna.edit('tag', 'salary', { name: 'Зарплата, Анна' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    expect(anna.live()['tag:salary']).toEqual({ name: 'Зарплата, Анна' });
    expect(boris.live()['tag:salary']).toEqual({ name: 'Зарплата, Анна' });
  });
});
