// A member with a modified client writes envelopes in another's name once keys are bound: every
// device refuses them alike, and the honest members' edits keep applying.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { hashBytes, manifestEnvelopeUri } from './envelope';
import { replayEnvelope, upsertEvent, writeHostile } from './hostile/testing';
import { BOOK, MemoryBook, MemoryStorage } from './memory-harness';
import {
  type DeviceSigner,
  keyFingerprint,
  markConfirmed,
  newDeviceSecret,
  signerFromSecret,
  signKeyStatement,
  waitingKeysOf,
} from './signing';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const keyA = signerFromSecret(newDeviceSecret());
const keyB = signerFromSecret(newDeviceSecret());

const device = (id: string) => {
  const d = new MemoryBook(id);
  d.rolesFromRows = true;
  return d;
};

/** Анна the owner and Борис an editor, each on a device that signs, both synced twice. */
async function signedBook() {
  const storage = new MemoryStorage();
  const anna = device('dev-a');
  const boris = device('dev-b');
  const sync = {
    anna: () => anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).syncOnce(),
    boris: () => boris.engine(storage, { actorMemberId: 'boris', signer: keyB }).syncOnce(),
  };
  anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
  anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
  anna.edit('book_membership', 'ms-carina', { member_id: 'carina', role: 'editor' });
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await sync.anna();
  boris.edit('tag', 'food', { name: 'Еда' });
  await sync.boris();
  await sync.anna();
  // His key waits for her: she confirms it, as her sync screen does.
  anna.keyBindings = markConfirmed(anna.keyBindings, 'boris', keyB.publicKey);
  await sync.anna();
  await sync.boris();
  return { storage, anna, boris, sync };
}

const tag = (deviceId: string, name: string) => [upsertEvent(deviceId, 'tag', 'forged', { name })];
const ownerBoris = (deviceId: string) => [
  upsertEvent(deviceId, 'book_membership', 'ms-boris', { role: 'owner' }),
  upsertEvent(deviceId, 'book_membership', 'ms-anna', { role: 'viewer' }),
];

type Storage = MemoryStorage;
const cases: [string, (s: Storage) => Promise<unknown>][] = [
  [
    'unsigned, naming Анна',
    (s) => writeHostile(s, BOOK, { actor: 'anna', deviceId: 'dev-x', events: tag('dev-x', 'x') }),
  ],
  [
    "signed by Борис's key, naming Анна",
    (s) =>
      writeHostile(s, BOOK, { actor: 'anna', deviceId: 'dev-a', events: tag('dev-x', 'x'), signer: keyB }),
  ],
  [
    "naming Анна and announcing Борис's key as hers",
    (s) =>
      writeHostile(s, BOOK, {
        actor: 'anna',
        deviceId: 'dev-new',
        events: tag('dev-new', 'x'),
        signer: keyB,
        key: keyB.publicKey,
      }),
  ],
  ["Анна's own envelope replayed at the head", (s) => replayEnvelope(s, BOOK, 1)],
  [
    'a change of roles in her name, unsigned',
    (s) => writeHostile(s, BOOK, { actor: 'anna', deviceId: 'dev-x', events: ownerBoris('dev-x') }),
  ],
  [
    'a change of roles in his own name, signed by him',
    (s) =>
      writeHostile(s, BOOK, { actor: 'boris', deviceId: 'dev-b', events: ownerBoris('dev-b'), signer: keyB }),
  ],
  [
    "his own key made Анна's, signed by him",
    (s) =>
      writeHostile(s, BOOK, {
        actor: 'boris',
        deviceId: 'dev-b',
        events: [],
        signer: keyB,
        keys: { anna: [keyB.publicKey] },
      }),
  ],
];

// P8
describe('envelopes in another member’s name once keys are bound', () => {
  test.each(cases)('%s: refused on every device alike', async (_why, write) => {
    const { storage, anna, boris, sync } = await signedBook();
    const before = anna.live();
    await write(storage);
    anna.edit('tag', 'salary', { name: 'Зарплата' });
    await sync.anna();
    boris.edit('tag', 'taxi', { name: 'Такси' });
    await sync.boris();
    await sync.anna();
    const fresh = device('dev-c');
    await fresh.engine(storage, { actorMemberId: 'carina' }).pull();
    for (const d of [anna, boris, fresh]) {
      expect(d.live()['tag:forged'], d.deviceId).toBeUndefined();
      expect(d.live()['book_membership:ms-anna'], d.deviceId).toEqual(before['book_membership:ms-anna']);
      expect(d.live()['book_membership:ms-boris'], d.deviceId).toEqual(before['book_membership:ms-boris']);
      expect(d.live()['tag:salary'], d.deviceId).toEqual({ name: 'Зарплата' });
      expect(d.live()['tag:taxi'], d.deviceId).toEqual({ name: 'Такси' });
    }
    expect(boris.live()).toEqual(anna.live());
    expect(fresh.live()).toEqual(anna.live());
  });

  test('the owner re-keys Борис after a reinstall: his new key writes, the old one no longer does', async () => {
    const { storage, anna, sync } = await signedBook();
    const reinstalled: DeviceSigner = signerFromSecret(newDeviceSecret());
    const laptop = device('dev-b2');
    const asNew = () => laptop.engine(storage, { actorMemberId: 'boris', signer: reinstalled }).syncOnce();
    await asNew();
    laptop.edit('tag', 'early', { name: 'до подтверждения' });
    // Bound to his old key, the new one waits for the owner: nothing goes out.
    await expect(asNew()).rejects.toThrow('не подтверждён');
    const owner = anna.engine(storage, { actorMemberId: 'anna', signer: keyA });
    owner.setMemberKeys('boris', [reinstalled.publicKey]);
    anna.edit('tag', 'rekey', { name: 'ключ Бориса' });
    await owner.syncOnce();
    await asNew();
    await writeHostile(storage, BOOK, {
      actor: 'boris',
      deviceId: 'dev-b',
      events: tag('dev-b', 'old'),
      signer: keyB,
    });
    await sync.anna();
    expect(anna.live()['tag:early']).toEqual({ name: 'до подтверждения' });
    expect(anna.live()['tag:forged']).toBeUndefined();
    expect(laptop.live()).toEqual(anna.live());
  });

  // Карина's device had pushed nothing, so it took any refused envelope in its id for its own and
  // took back her unsent edit.
  // P13
  test('a refused envelope in the id of a device that has pushed nothing takes none of its edits back', async () => {
    const { storage, anna, sync } = await signedBook();
    const carina = device('dev-k');
    const asCarina = () =>
      carina
        .engine(storage, { actorMemberId: 'carina', signer: signerFromSecret(newDeviceSecret()) })
        .syncOnce();
    await asCarina();
    await writeHostile(storage, BOOK, { actor: 'anna', deviceId: 'dev-k', events: tag('dev-x', 'x') });
    carina.edit('tag', 'gift', { name: 'Подарок' });
    await asCarina();
    await sync.anna();
    for (const d of [carina, anna]) expect(d.live()['tag:gift'], d.deviceId).toEqual({ name: 'Подарок' });
    expect(carina.backups).toBe(0);
  });

  // P5, P8
  describe('a device that starts after a compaction', () => {
    /** Анна compacts; above it Борис writes in her name unsigned; the others read it. */
    async function compactedThenForged() {
      const book = await signedBook();
      await book.sync.anna();
      await book.anna.engine(book.storage, { actorMemberId: 'anna', signer: keyA }).compactify();
      await writeHostile(book.storage, BOOK, { actor: 'anna', deviceId: 'dev-x', events: tag('dev-x', 'x') });
      await book.sync.anna();
      await book.sync.boris();
      return book;
    }
    const newDevice = (storage: MemoryStorage, fingerprint: string) => {
      const d = device('dev-n');
      return {
        d,
        pull: () => d.engine(storage, { actorMemberId: 'carina', ownerKeyFingerprint: fingerprint }).pull(),
      };
    };

    // It had no keys, so it took the unsigned envelope in her name that every other device refused.
    test("takes the keys from the owner's statement its invitation vouches for, and refuses what the others refuse", async () => {
      const { storage, anna, boris } = await compactedThenForged();
      const fresh = newDevice(storage, keyFingerprint(keyA.publicKey));
      await fresh.pull();
      expect(anna.live()['tag:forged']).toBeUndefined();
      expect(fresh.d.live()).toEqual(anna.live());
      expect(boris.live()).toEqual(anna.live());
    });

    test.each([
      ['a fingerprint of another key', async () => keyFingerprint(keyB.publicKey)],
      [
        "Борис's own statement in the manifest",
        async (storage: MemoryStorage) => {
          const m = JSON.parse(storage.manifest?.text as string);
          m.key_bindings = signKeyStatement(
            BOOK,
            [{ member: 'anna', keys: [keyB.publicKey], manifestId: m.manifest_id, seq: 0 }],
            keyB,
          );
          storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
          return keyFingerprint(keyA.publicKey);
        },
      ],
      [
        'the statement dropped from the manifest',
        async (storage: MemoryStorage) => {
          const m = JSON.parse(storage.manifest?.text as string);
          delete m.key_bindings;
          storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
          return keyFingerprint(keyA.publicKey);
        },
      ],
    ])('with %s it reads nothing rather than decide otherwise', async (_why, bend) => {
      const { storage } = await compactedThenForged();
      const fresh = newDevice(storage, await bend(storage));
      await expect(fresh.pull()).rejects.toThrow('not vouched for');
      expect(fresh.d.live()['tag:forged']).toBeUndefined();
    });
  });

  // A snapshot is whoever compacted: his held a row none of the others has, and a device that
  // started from it, or read it behind the compaction, took it.
  test("a snapshot of Борис's own is refused by a new device and by one behind it", async () => {
    const { storage, anna, boris, sync } = await signedBook();
    const behind = device('dev-k');
    const asBehind = () =>
      behind
        .engine(storage, { actorMemberId: 'carina', ownerKeyFingerprint: keyFingerprint(keyA.publicKey) })
        .pull();
    await asBehind();
    anna.edit('tag', 'salary', { name: 'Зарплата' });
    await sync.anna();
    await sync.boris();
    boris.rows.set('tag:forged', { fields: { name: 'x' }, deleted: false });
    await boris.engine(storage, { actorMemberId: 'boris', signer: keyB }).compactify();
    const fresh = device('dev-n');
    const asFresh = () =>
      fresh
        .engine(storage, { actorMemberId: 'carina', ownerKeyFingerprint: keyFingerprint(keyA.publicKey) })
        .pull();
    for (const pull of [asFresh, asBehind])
      await expect(pull()).rejects.toThrow('not the one the owner vouches for');
    for (const d of [fresh, behind]) expect(d.live()['tag:forged'], d.deviceId).toBeUndefined();
    // Her own compaction is vouched for: both start from it.
    anna.edit('tag', 'taxi', { name: 'Такси' });
    await sync.anna();
    await anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).compactify();
    for (const pull of [asFresh, asBehind]) await pull();
    for (const d of [fresh, behind]) expect(d.live(), d.deviceId).toEqual(anna.live());
  });

  // An announcement stored only after the devices read past its place, in the name of a member
  // whose own first envelope came after it: the devices that read it late and one that reads the
  // log from its start must bind her alike.
  // P8, P14
  test("Борис's key announced as Карина's, stored after her own first envelope: every device decides alike", async () => {
    const { storage, anna, sync } = await signedBook();
    const carina = device('dev-k');
    const keyK = signerFromSecret(newDeviceSecret());
    const asCarina = () => carina.engine(storage, { actorMemberId: 'carina', signer: keyK }).syncOnce();
    const seq = await writeHostile(storage, BOOK, {
      actor: 'carina',
      deviceId: 'dev-new',
      events: tag('dev-new', 'late'),
      signer: keyB,
      key: keyB.publicKey,
    });
    // His own envelope above it is stored: the one below is read past as missing, not as the head.
    await writeHostile(storage, BOOK, { actor: 'boris', deviceId: 'dev-b', events: [], signer: keyB });
    const name = manifestEnvelopeUri(seq);
    const withheld = storage.blobs.get(name) as Uint8Array;
    storage.blobs.delete(name);
    await sync.anna();
    carina.edit('tag', 'gift', { name: 'Подарок' });
    await asCarina();
    await sync.anna();
    storage.blobs.set(name, withheld);
    await sync.anna();
    carina.edit('tag', 'gift2', { name: 'Цветы' });
    await asCarina().catch(() => {});
    await sync.anna();
    await asCarina().catch(() => {});
    const fresh = device('dev-f');
    await fresh.engine(storage, { actorMemberId: 'boris' }).pull();
    expect(fresh.live()).toEqual(anna.live());
    expect(carina.live()).toEqual(anna.live());
  });

  // Each member id he makes up binds his key by its first announcement; once the bindings a device
  // keeps were full, the owner's change of keys bound nothing, and her revocation was lost.
  // P8
  test("after Борис binds his key to a thousand made-up members, Анна's revocation of his key still holds", async () => {
    const { storage, anna, boris, sync } = await signedBook();
    for (let i = 0; i < 1030; i++) {
      const id = `x${i}`;
      await writeHostile(storage, BOOK, {
        actor: id,
        deviceId: `dev-${id}`,
        // Joining as an editor: a member the book has none of may write its own membership.
        events: [upsertEvent(`dev-${id}`, 'book_membership', `ms-${id}`, { member_id: id, role: 'editor' })],
        signer: keyB,
        key: keyB.publicKey,
      });
    }
    await sync.anna();
    const owner = anna.engine(storage, { actorMemberId: 'anna', signer: keyA });
    owner.setMemberKeys('boris', []);
    anna.edit('tag', 'revoke', { name: 'без ключа Бориса' });
    await owner.syncOnce();
    await writeHostile(storage, BOOK, {
      actor: 'boris',
      deviceId: 'dev-b',
      events: tag('dev-b', 'after'),
      signer: keyB,
    });
    await sync.anna();
    const fresh = device('dev-f');
    await fresh.engine(storage, { actorMemberId: 'carina' }).pull();
    for (const d of [anna, fresh]) {
      expect(d.live()['tag:revoke'], d.deviceId).toEqual({ name: 'без ключа Бориса' });
      expect(d.live()['tag:forged'], d.deviceId).toBeUndefined();
    }
    void boris;
  }, 60_000);

  test('the keys stay public: no device keeps or writes a private key', async () => {
    const secret = newDeviceSecret();
    const signer = signerFromSecret(secret);
    const storage = new MemoryStorage();
    const d = device('dev-a');
    d.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    await d.engine(storage, { actorMemberId: 'anna', signer }).syncOnce();
    const hex = Buffer.from(secret).toString('hex');
    const b64 = Buffer.from(secret).toString('base64');
    const written = [
      ...[...storage.blobs.values()].map((b) => Buffer.from(b).toString('latin1')),
      storage.manifest?.text ?? '',
      JSON.stringify(d.keyBindings),
      JSON.stringify(d.cursor),
      JSON.stringify({ signer }),
    ].join('\n');
    expect(written).toContain(signer.publicKey);
    for (const form of [hex, b64]) expect(written).not.toContain(form);
  });
});

// A key announced in a member's name binds nothing until the owner confirms it: the member's
// envelopes are judged as an unsigned member's meanwhile, so a forged first key locks nobody out.
// P8
describe('first keys', () => {
  async function unsignedBook() {
    const storage = new MemoryStorage();
    const anna = device('dev-a');
    const carina = device('dev-k');
    const sync = {
      anna: () => anna.engine(storage, { actorMemberId: 'anna' }).syncOnce(),
      carina: () => carina.engine(storage, { actorMemberId: 'carina' }).syncOnce(),
    };
    anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
    anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
    anna.edit('book_membership', 'ms-carina', { member_id: 'carina', role: 'editor' });
    await sync.anna();
    await sync.carina();
    return { storage, anna, carina, sync };
  }

  async function forgedFirstKey(victim: 'anna' | 'carina') {
    const { storage, anna, carina, sync } = await unsignedBook();
    await writeHostile(storage, BOOK, {
      actor: victim,
      deviceId: 'dev-new',
      events: tag('dev-new', 'x'),
      signer: keyB,
      key: keyB.publicKey,
    });
    await sync.anna();
    await sync.carina();
    anna.edit('tag', 'salary', { name: 'Зарплата' });
    carina.edit('tag', 'taxi', { name: 'Такси' });
    await sync.anna().catch(() => {});
    await sync.carina().catch(() => {});
    await sync.anna().catch(() => {});
    const fresh = device('dev-f');
    await fresh.engine(storage, { actorMemberId: 'boris' }).pull();
    for (const d of [anna, carina, fresh]) {
      expect(d.live()['tag:salary'], d.deviceId).toEqual({ name: 'Зарплата' });
      expect(d.live()['tag:taxi'], d.deviceId).toEqual({ name: 'Такси' });
    }
    return { anna };
  }

  test("Борис announcing his key as Карина's: her edits still reach every device, and his key waits for Анна", async () => {
    const { anna } = await forgedFirstKey('carina');
    expect(waitingKeysOf(anna.keyBindings, BOOK)).toEqual([
      { member: 'carina', key: keyB.publicKey, device: 'dev-new', joining: false, confirm: false },
    ]);
  });

  // Fails: the owner's first key binds by her own announcement (nobody is above her to confirm
  // it), so one announced first in her name, by anyone, binds. Closing it needs the service to
  // refuse a push whose actor is not its token's account.
  test.fails("Борис announcing his key as Анна's before she signs: her edits still reach every device", async () => {
    await forgedFirstKey('anna');
  });

  test("a member's second computer waits for the owner's confirmation, then sends what it kept", async () => {
    const { storage, anna, boris, sync } = await signedBook();
    const keyB2 = signerFromSecret(newDeviceSecret());
    const laptop = device('dev-b2');
    const asLaptop = () => laptop.engine(storage, { actorMemberId: 'boris', signer: keyB2 }).syncOnce();
    laptop.edit('tag', 'laptop', { name: 'с ноутбука' });
    await expect(asLaptop()).rejects.toThrow('не подтверждён');
    await expect(asLaptop()).rejects.toThrow('не подтверждён');
    await sync.anna();
    expect(anna.live()['tag:laptop']).toBeUndefined();
    // The log heard its key once, from its own device id, with nothing else in it.
    expect(waitingKeysOf(anna.keyBindings, BOOK)).toEqual([
      { member: 'boris', key: keyB2.publicKey, device: 'dev-b2', joining: false, confirm: false },
    ]);
    anna.keyBindings = markConfirmed(anna.keyBindings, 'boris', keyB2.publicKey);
    await sync.anna();
    expect(waitingKeysOf(anna.keyBindings, BOOK)).toEqual([]);
    await asLaptop();
    await sync.anna();
    // Both his computers write: the confirmation added the laptop's key to his desktop's.
    boris.edit('tag', 'desk', { name: 'с компьютера' });
    await sync.boris();
    await sync.anna();
    expect(anna.live()['tag:laptop']).toEqual({ name: 'с ноутбука' });
    expect(anna.live()['tag:desk']).toEqual({ name: 'с компьютера' });
    await asLaptop();
    expect(laptop.live()).toEqual(anna.live());
    expect(laptop.backups).toBe(0);
  });

  // Her statement rides in the manifests she writes: one her key was bound only after (her own first
  // key is read back after her push), or a manifest another wrote without it, left a device that
  // starts from her invitation reading nothing.
  test.each([
    ['a manifest without her statement', (m: Record<string, unknown>) => delete m.key_bindings],
    [
      'a statement that names no snapshot',
      (m: Record<string, unknown>) => {
        delete (m.key_bindings as Record<string, unknown>).snapshot;
      },
    ],
  ])(
    "with %s, the owner's next pass states it again and a joiner by her invitation reads the book",
    async (_w, bend) => {
      const { storage, anna, sync } = await signedBook();
      await anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).compactify();
      const m = JSON.parse(storage.manifest?.text as string);
      bend(m);
      storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
      await sync.anna();
      await sync.anna();
      const fresh = device('dev-n');
      await fresh
        .engine(storage, { actorMemberId: 'carina', ownerKeyFingerprint: keyFingerprint(keyA.publicKey) })
        .pull();
      expect(fresh.live()).toEqual(anna.live());
    },
  );

  // It started from her snapshot without an invitation, so it knew no key bound below it: its own
  // announcement bound her there while her desktop refused it, and the two wrote over each other.
  test("the owner's second computer, started from her snapshot, takes her keys from the service's owner and waits", async () => {
    const { storage, anna, sync } = await signedBook();
    await anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).compactify();
    Object.assign(storage, {
      listMembers: async () => [
        { userId: 'anna', email: 'a@x', role: 'owner' },
        { userId: 'boris', email: 'b@x', role: 'editor' },
      ],
    });
    const keyA2 = signerFromSecret(newDeviceSecret());
    const laptop = device('dev-a2');
    const asLaptop = () => laptop.engine(storage, { actorMemberId: 'anna', signer: keyA2 }).syncOnce();
    await laptop.engine(storage, { actorMemberId: 'anna', signer: keyA2 }).pull();
    laptop.edit('tag', 'laptop', { name: 'с ноутбука' });
    await expect(asLaptop()).rejects.toThrow('не подтверждён');
    await sync.anna();
    expect(waitingKeysOf(anna.keyBindings, BOOK).map((w) => w.key)).toEqual([keyA2.publicKey]);
    anna.keyBindings = markConfirmed(anna.keyBindings, 'anna', keyA2.publicKey);
    await sync.anna();
    await asLaptop();
    await sync.anna();
    expect(anna.live()['tag:laptop']).toEqual({ name: 'с ноутбука' });
    await asLaptop();
    expect(laptop.live()).toEqual(anna.live());
  });

  // Its members predate user ids: the list names accounts no binding names, so it vouches for no
  // statement, and the device refused every snapshot of the book.
  test('a device started from nothing reads a book whose members the service lists under other ids', async () => {
    const { storage, anna } = await signedBook();
    await anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).compactify();
    Object.assign(storage, {
      listMembers: async () => [
        { userId: 'u-1', email: 'a@x', role: 'owner' },
        { userId: 'u-2', email: 'b@x', role: 'editor' },
      ],
    });
    const fresh = device('dev-n');
    await fresh.engine(storage, { actorMemberId: null }).pull();
    expect(fresh.live()).toEqual(anna.live());
  });

  // Emptied to be read again, her book named no owner, so her device took the statement of
  // whoever the service lists as owner: Борис's, binding his key to her, over his own snapshot.
  test("the owner's device that takes the book back refuses Борис's snapshot stated in her name", async () => {
    const { storage, anna, boris } = await signedBook();
    Object.assign(storage, {
      listMembers: async () => [
        { userId: 'anna', email: 'a@x', role: 'owner' },
        { userId: 'boris', email: 'b@x', role: 'editor' },
      ],
    });
    boris.rows.set('tag:forged', { fields: { name: 'x' }, deleted: false });
    await boris.engine(storage, { actorMemberId: 'boris', signer: keyB }).compactify();
    const m = JSON.parse(storage.manifest?.text as string);
    const bytes = await storage.getSnapshot(BOOK, m.compaction_seq);
    m.key_bindings = signKeyStatement(
      BOOK,
      [{ member: 'anna', keys: [keyB.publicKey], manifestId: m.manifest_id, seq: 0 }],
      keyB,
      { seq: m.compaction_seq, sha256: hashBytes(bytes) },
    );
    storage.manifest = { text: JSON.stringify(m), etag: (storage.manifest?.etag ?? 0) + 1 };
    const taking = anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).takeLogBookBack();
    await expect(taking).rejects.toThrow('not vouched for');
    expect(anna.live()['tag:forged']).toBeUndefined();
  });

  describe("a joiner's key", () => {
    /** Анна signs; Дина joins with her own membership, listed by the service or not. */
    async function join(listed: boolean) {
      const { storage, anna, sync } = await signedBook();
      const members = [
        { userId: 'anna', email: 'a@x', role: 'owner' as const },
        { userId: 'boris', email: 'b@x', role: 'editor' as const },
        ...(listed ? [{ userId: 'dina', email: 'd@x', role: 'editor' as const }] : []),
      ];
      Object.assign(storage, { listMembers: async () => members });
      const keyD = signerFromSecret(newDeviceSecret());
      const dina = device('dev-d');
      const asDina = () => dina.engine(storage, { actorMemberId: 'dina', signer: keyD }).syncOnce();
      await asDina();
      dina.edit('book_membership', 'ms-dina', { member_id: 'dina', role: 'editor' });
      await asDina();
      await sync.anna();
      await sync.anna();
      return { anna, keyD };
    }
    const bound = (anna: MemoryBook, key: string) =>
      anna.keyBindings.some((b) => !b.waiting && b.member === 'dina' && b.keys.includes(key));

    test.each([
      ['listed by the service', true],
      ['not listed', false],
    ])(
      "%s: the owner's device confirms it by itself only for a joiner the service lists",
      async (_w, confirmed) => {
        const { anna, keyD } = await join(confirmed);
        expect(bound(anna, keyD.publicKey)).toBe(confirmed);
        expect(waitingKeysOf(anna.keyBindings, BOOK).some((w) => w.key === keyD.publicKey)).toBe(!confirmed);
      },
    );
  });
});

// A key that waits for the owner rides in the first envelope of a push alone: each envelope that
// carries it is read back, so a large push would read the log back once an envelope.
test("a waiting member's push of several envelopes announces his key in the first alone, and every change arrives", async () => {
  const storage = new MemoryStorage();
  const anna = device('dev-a');
  const boris = device('dev-b');
  anna.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
  anna.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
  await anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).syncOnce();
  const before = new Set(storage.blobs.keys());
  for (let i = 0; i < 4100; i += 1) boris.edit('tag', `t${i}`, { name: `Метка ${i}` });
  await boris.engine(storage, { actorMemberId: 'boris', signer: keyB }).syncOnce();
  const announcing = [...storage.blobs.entries()]
    .filter(([name]) => !before.has(name))
    .map(([, blob]) => Buffer.from(blob).toString('utf8'))
    .filter((text) => text.includes(`"key":"${keyB.publicKey}"`));
  expect(announcing).toHaveLength(1);
  await anna.engine(storage, { actorMemberId: 'anna', signer: keyA }).syncOnce();
  expect(Object.keys(anna.live()).filter((k) => k.startsWith('tag:'))).toHaveLength(4100);
});
