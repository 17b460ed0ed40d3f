// What a pass decides of this device's own envelopes must outlive the pass: it saves its cursor past
// each envelope it decides, and a later failure in the same pass (no answer, an envelope that does
// not apply yet) must not lose the refusal it found.
import { HybridLogicalClock } from '@data/hlc';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  annaOwnsBorisEdits,
  demotedBoris,
  MemoryBook,
  MemoryStorage,
  manifestOf,
  takenAfterCompaction,
} from './memory-harness';
import { TransientError } from './protocol';

const HOUR = 3_600_000;

afterEach(() => {
  vi.restoreAllMocks();
});

/** The next read of envelope `seq` gets no answer, once. */
function dropOnce(storage: MemoryStorage, seq: number) {
  let dropped = false;
  const get = storage.getEvent.bind(storage);
  storage.onGetEvents = (_from, _to, run) => {
    if (!dropped) run.delete(seq);
    return run;
  };
  storage.getEvent = async (book, s) => {
    if (s === seq && !dropped) {
      dropped = true;
      throw new TransientError('fetch failed');
    }
    return get(book, s);
  };
}

// P13
describe('a refusal of its own envelope, in a pass that fails after it', () => {
  // Борис compacts under a new manifest id and writes first in her device's id; her edit, pushed
  // before she read it, is refused for that binding alone. The pass that finds it meets no answer
  // for the envelope after hers, or an envelope that does not apply yet: then her push goes on,
  // reads the binding the pass kept and writes under a new id before the refusal is acted on.
  test.each([
    ['no answer', 'fetch failed'],
    ['an envelope that does not apply yet', 'не применились'],
  ])("Анна's edit refused for her device's id goes out again under a new id: %s", async (_, error) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { storage, anna, boris } = await takenAfterCompaction('boris');
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    boris.edit('tag', 'food', { name: 'Еда' });
    await boris.engine(storage, { actorMemberId: 'boris' }).push();
    if (error === 'fetch failed') dropOnce(storage, manifestOf(storage).head_seq);
    else {
      let failed = false;
      anna.failRows = (plan) => {
        if (failed || !plan.inserts.some((i) => i.row_id === 'food')) return [];
        failed = true;
        return [{ table: 'tag', row_id: 'food', op: 'insert', error: 'no parent yet' }];
      };
      anna.edit('tag', 'later', { name: 'Анна, позже' });
    }
    await expect(anna.engine(storage, { actorMemberId: 'anna' }).syncOnce()).rejects.toThrow(error);
    for (let i = 0; i < 2; i++) await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    const third = new MemoryBook('dev-c');
    annaOwnsBorisEdits(third);
    await third.engine(storage, { actorMemberId: 'anna' }).pull();
    for (const d of [anna, boris, third])
      expect(d.live()['tag:salary'], d.deviceId).toEqual({ name: 'Зарплата, Анна' });
    expect(boris.live()).toEqual(anna.live());
    expect(third.live()).toEqual(anna.live());
    expect(anna.cursor.refusedOwn).toBeUndefined();
    expect(anna.cursor.refusedPending).toBeUndefined();
    expect(anna.writer).toMatchObject({ changes: 1 });
  });

  // Her edit waits behind her other device's change of a membership (its clock an hour ahead of
  // this one's) while the pass binds her id to Борис: her device takes a new id before the log
  // decides her edit, and that decision must still send it out again, not take it back.
  test("Анна's edit decided after her device took a new id goes out again", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const boris = new MemoryBook('dev-b');
    for (const d of [anna, boris]) annaOwnsBorisEdits(d);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).pushSnapshotAsCompaction();
    const forger = new MemoryBook('dev-x');
    forger.edit('tag', 'junk', { name: 'x' });
    await forger.engine(storage, { deviceId: 'dev-a', actorMemberId: 'boris' }).push();
    const phone = new MemoryBook('dev-p', new HybridLogicalClock('dev-p', () => Date.now() + HOUR));
    phone.edit('book_membership', 'ms-carol', { member_id: 'carol', role: 'viewer' });
    await phone.engine(storage, { actorMemberId: 'anna' }).push();
    anna.edit('tag', 'salary', { name: 'Зарплата, Анна' });
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.writer?.id).not.toBe('dev-a');
    anna.clockOffset = HOUR;
    for (let i = 0; i < 2; i++) await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    boris.clockOffset = HOUR;
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    for (const d of [anna, boris])
      expect(d.live()['tag:salary'], d.deviceId).toEqual({ name: 'Зарплата, Анна' });
    expect(boris.live()).toEqual(anna.live());
    expect(anna.cursor.refusedOwn).toBeUndefined();
    expect(anna.backups).toBe(1);
    expect(anna.writer).toMatchObject({ changes: 1 });
  });

  // Карина compacts her copy under a new manifest id and writes first in the id of Анна's laptop,
  // which pushes before it reads that; then the log is replaced again before the laptop reads it
  // (Карина compacts again, or Анна's phone gives the book back to everyone): the log that refused
  // the laptop's edit is gone, and the copy that replaced it could not hold it.
  test.each([
    ['Карина compacts again', 'karina'],
    ["Анна's phone gives the book back", 'phone'],
  ])("Анна's edit in a log replaced before she read it goes out again: %s", async (_, second) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const phone = new MemoryBook('dev-p');
    const karina = new MemoryBook('dev-k');
    for (const d of [anna, phone, karina]) annaOwnsBorisEdits(d);
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    for (const d of [phone, karina]) await d.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const takeAfter = async (compact: () => Promise<unknown>) => {
      await compact();
      const forger = new MemoryBook('dev-x');
      forger.edit('tag', `junk-${manifestOf(storage).manifest_id}`, { name: 'x' });
      await forger.engine(storage, { deviceId: 'dev-a', actorMemberId: 'boris' }).push();
    };
    anna.edit('tag', 'salary', { name: 'Зарплата, Анна' });
    await takeAfter(() => karina.engine(storage, { actorMemberId: 'boris' }).pushSnapshotAsCompaction());
    await anna.engine(storage, { actorMemberId: 'anna' }).push();
    if (second === 'karina')
      await takeAfter(() => karina.engine(storage, { actorMemberId: 'boris' }).pushSnapshotAsCompaction());
    else await phone.engine(storage, { actorMemberId: 'anna' }).republishOwnCopy({ consentedHeld: 0 });
    for (let i = 0; i < 2; i++) await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    for (const d of [phone, karina]) await d.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    const third = new MemoryBook('dev-c');
    annaOwnsBorisEdits(third);
    await third.engine(storage, { actorMemberId: 'anna' }).pull();
    for (const d of [anna, phone, karina, third])
      expect(d.live()['tag:salary'], d.deviceId).toEqual({ name: 'Зарплата, Анна' });
    expect(third.live()).toEqual(anna.live());
  });

  // His read of the log before his push gets no answer, so his edit goes out after her demotion
  // and the others refuse it; the pass that refuses it meets no answer for the envelope after it.
  // P6, P13
  test("Борис's edit refused for his demotion is taken back from his book", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { storage, anna, boris } = await demotedBoris();
    boris.edit('tag', 'spent', { name: 'Борис, до того как узнал' });
    dropOnce(storage, manifestOf(storage).head_seq);
    await boris.engine(storage, { actorMemberId: 'boris' }).push();
    anna.edit('tag', 'rent', { name: 'Аренда' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    dropOnce(storage, manifestOf(storage).head_seq);
    await expect(boris.engine(storage, { actorMemberId: 'boris' }).syncOnce()).rejects.toThrow(
      'fetch failed',
    );
    for (let i = 0; i < 2; i++) await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.live()['tag:spent']).toBeUndefined();
    expect(boris.live()).toEqual(anna.live());
    expect(boris.cursor.refusedOwn).toMatchObject({ reason: 'viewer' });
  });
});

// P7, P13
describe('an ordinary accept', () => {
  // Борис's only change is his own membership, which Анна's device takes as his joining; his own
  // device, reading it back, judged it by the row it already held and noted it refused.
  test("Борис's own membership, taken by Анна, is no refusal on his device", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const boris = new MemoryBook('dev-b');
    for (const d of [anna, boris]) d.rolesFromRows = true;
    anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    boris.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.live()['book_membership:ms-boris']).toMatchObject({ role: 'editor' });
    expect(boris.cursor.refusedOwn).toBeUndefined();
    expect(boris.live()).toEqual(anna.live());
  });

  // A cursor that keeps no memberships (an older one, or one a reset left so) reads them from the
  // book, where his own row already stands; the pass that pushed it then reads it back.
  test('nor on a device whose cursor keeps no memberships, in the pass that pushed it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const anna = new MemoryBook('dev-a');
    const boris = new MemoryBook('dev-b');
    for (const d of [anna, boris]) d.rolesFromRows = true;
    anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    delete boris.cursor.members;
    boris.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
    expect(boris.cursor.refusedOwn).toBeUndefined();
    await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
    expect(anna.live()['book_membership:ms-boris']).toMatchObject({ role: 'editor' });
    expect(boris.live()).toEqual(anna.live());
  });
});
