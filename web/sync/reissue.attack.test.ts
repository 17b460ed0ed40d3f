// Борис, an editor with his own token, against the owner's re-issue of older memberships under the
// service's user ids: every honest device ends alike, roles within the list, honest edits applied.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { CloudMemberRole } from './contracts';
import { upsertEvent, writeHostile } from './hostile/testing';
import { BOOK, MemoryBook, MemoryStorage } from './memory-harness';
import { newDeviceSecret, signerFromSecret } from './signing';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

class ListedStorage extends MemoryStorage {
  list: CloudMemberRole[] = [];
  async listMembers() {
    return this.list.map((m) => ({ ...m }));
  }
}

const LIST: CloudMemberRole[] = [
  { userId: 'u-anna', email: 'anna@example.test', role: 'owner' },
  { userId: 'u-boris', email: 'boris@example.test', role: 'editor' },
  { userId: 'u-karina', email: 'karina@example.test', role: 'editor' },
];

const roles = async (d: MemoryBook) => Object.fromEntries(await d.store().getMemberRoles());

/** Анна owns a book of older memberships (ids before user ids), Борис and Карина edit; all synced. */
async function olderBook(signed = false) {
  const storage = new ListedStorage();
  const keys = { anna: signerFromSecret(newDeviceSecret()), karina: signerFromSecret(newDeviceSecret()) };
  const anna = new MemoryBook('dev-a');
  const karina = new MemoryBook('dev-k');
  for (const d of [anna, karina]) d.rolesFromRows = true;
  const sync = {
    anna: () =>
      anna.engine(storage, { actorMemberId: 'anna', ...(signed ? { signer: keys.anna } : {}) }).syncOnce(),
    karina: () =>
      karina
        .engine(storage, { actorMemberId: 'karina', ...(signed ? { signer: keys.karina } : {}) })
        .syncOnce(),
  };
  for (const [m, role] of [
    ['anna', 'owner'],
    ['boris', 'editor'],
    ['karina', 'editor'],
  ] as const)
    anna.edit('book_membership', `ms-${m}`, { member_id: m, role, member_hint_email: `${m}@example.test` });
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await sync.anna();
  await sync.karina();
  return { storage, anna, karina, sync };
}

/** Both honest devices read everything twice, with a fresh one that starts from the log. */
async function settle(b: Awaited<ReturnType<typeof olderBook>>) {
  for (let i = 0; i < 3; i += 1) {
    await b.sync.anna();
    await b.sync.karina();
  }
}

describe('a membership written under Анна’s user id before her re-issue', () => {
  test.each([
    ['unsigned', false],
    ['every honest device signs', true],
  ])('%s: she stays the owner and her edits apply', async (_n, signed) => {
    const b = await olderBook(signed);
    const boris = signerFromSecret(newDeviceSecret());
    // He joins as her account before she reads the list: her old row is no longer matched to it.
    await writeHostile(b.storage, BOOK, {
      actor: 'u-anna',
      deviceId: 'dev-x',
      events: [
        upsertEvent('dev-x', 'book_membership', 'ms-x', {
          member_id: 'u-anna',
          role: 'editor',
          deleted_at: null,
        }),
      ],
      ...(signed ? { signer: boris, key: boris.publicKey } : {}),
    });
    // Then, in her old id from a device the log never saw: her old row down, his copy up.
    await writeHostile(b.storage, BOOK, {
      actor: 'anna',
      deviceId: 'dev-y',
      events: [
        upsertEvent('dev-y', 'book_membership', 'ms-anna', { role: 'viewer' }),
        upsertEvent('dev-y', 'book_membership', 'ms-x', { role: 'owner' }),
      ],
    });
    b.storage.list = LIST;
    await settle(b);
    b.anna.edit('tag', 'rent', { name: 'Аренда квартиры' });
    b.karina.edit('tag', 'food', { name: 'Еда' });
    await settle(b);
    for (const d of [b.anna, b.karina]) {
      const r = await roles(d);
      // Whoever holds her account's row, no row but hers is the owner.
      expect(r.anna === 'owner' || r['u-anna'] === 'owner', d.deviceId).toBe(true);
      expect(
        Object.values(r).filter((x) => x === 'owner'),
        d.deviceId,
      ).toHaveLength(1);
      expect(d.live()['tag:rent'], d.deviceId).toEqual({ name: 'Аренда квартиры' });
      expect(d.live()['tag:food'], d.deviceId).toEqual({ name: 'Еда' });
    }
    expect(await roles(b.anna)).toEqual(await roles(b.karina));
  });
});

describe('a copy of Карина’s row that Борис writes himself', () => {
  test.each([
    ['unsigned', false],
    ['every honest device signs', true],
  ])('%s: the owner does not drop her row for it, and her edits apply', async (_n, signed) => {
    const b = await olderBook(signed);
    const boris = signerFromSecret(newDeviceSecret());
    b.storage.list = LIST;
    // He joins as her account under the row id a copy of hers takes: the owner's pass would read
    // it as a move cut short and drop her row, her devices then writing as the account he holds.
    await writeHostile(b.storage, BOOK, {
      actor: 'u-karina',
      deviceId: 'dev-x',
      events: [
        upsertEvent('dev-x', 'book_membership', 'reissued:karina', {
          member_id: 'u-karina',
          role: 'editor',
          deleted_at: null,
        }),
      ],
      ...(signed ? { signer: boris, key: boris.publicKey } : {}),
    });
    await settle(b);
    b.karina.edit('tag', 'food', { name: 'Еда' });
    await settle(b);
    for (const d of [b.anna, b.karina]) {
      expect(d.live()['tag:food'], d.deviceId).toEqual({ name: 'Еда' });
    }
    expect(await roles(b.anna)).toEqual(await roles(b.karina));
  });
});

/** Борис, in the owner's name: Карина's row copied under his own old id, her old row dropped. */
async function karinaMovedToBoris(signed: boolean) {
  const b = await olderBook(signed);
  b.storage.list = LIST;
  const drop = upsertEvent('dev-y', 'book_membership', 'ms-karina', {});
  await writeHostile(b.storage, BOOK, {
    actor: 'anna',
    deviceId: 'dev-y',
    events: [
      upsertEvent('dev-y', 'book_membership', 'reissued:karina', {
        member_id: 'boris',
        role: 'editor',
        deleted_at: null,
      }),
      { id: drop.id, hlc: drop.hlc, kind: 'delete', table: 'book_membership', row_id: 'ms-karina' },
    ],
  });
  await settle(b);
  b.karina.edit('tag', 'food', { name: 'Еда' });
  await settle(b);
  for (const d of [b.anna, b.karina]) {
    const r = await roles(d);
    expect(d.live()['tag:food'], d.deviceId).toEqual({ name: 'Еда' });
    expect(r['u-karina'] ?? r.karina, d.deviceId).toBe('editor');
    expect(Object.keys(r), d.deviceId).not.toContain('boris');
  }
}

describe('the owner’s copy of Карина’s row, written by Борис in her name', () => {
  // Cause: unsigned, an envelope in the owner's name is hers, and its copy takes Карина's devices.
  test.fails('unsigned: she keeps her membership and her devices', () => karinaMovedToBoris(false));
  test('every honest device signs: refused, she keeps her membership and her devices', () =>
    karinaMovedToBoris(true));
});

// Cause: the copy's envelope removes her old row, and a removal wins over a later change of it.
test.fails('the owner’s second computer makes Карина a viewer while the first issues her row again: she is a viewer', async () => {
  const b = await olderBook();
  const laptop = new MemoryBook('dev-a2');
  laptop.rolesFromRows = true;
  const onLaptop = () => laptop.engine(b.storage, { actorMemberId: 'anna' }).syncOnce();
  await onLaptop();
  laptop.edit('book_membership', 'ms-karina', { role: 'viewer' });
  // The service changes no role in place: its list still says editor.
  b.storage.list = LIST;
  await b.sync.anna();
  await onLaptop();
  await settle(b);
  await onLaptop();
  for (const d of [b.anna, b.karina, laptop]) {
    const r = await roles(d);
    expect(r['u-karina'] ?? r.karina, d.deviceId).toBe('viewer');
  }
});

// Cause: his made-up member's hint is the only claim on her account, so the owner's pass moves it
// there, and her own joining is then a second membership of a member the book has.
test.fails('a member Борис made up, on the e-mail of an account that has not joined yet: she joins and writes', async () => {
  const b = await olderBook();
  const vera = new MemoryBook('dev-v');
  vera.rolesFromRows = true;
  b.storage.list = [...LIST, { userId: 'u-vera', email: 'vera@example.test', role: 'editor' }];
  await writeHostile(b.storage, BOOK, {
    actor: 'x',
    deviceId: 'dev-x',
    events: [
      upsertEvent('dev-x', 'book_membership', 'ms-x', {
        member_id: 'x',
        role: 'editor',
        deleted_at: null,
        member_hint_email: 'vera@example.test',
      }),
    ],
  });
  await settle(b);
  // Вера accepts her invitation: her own editor membership under her user id, then an edit.
  vera.edit('book_membership', 'ms-vera', {
    member_id: 'u-vera',
    role: 'editor',
    deleted_at: null,
    member_hint_email: 'vera@example.test',
  });
  vera.edit('tag', 'gift', { name: 'Подарок' });
  await vera.engine(b.storage, { actorMemberId: 'u-vera' }).syncOnce();
  await settle(b);
  for (const d of [b.anna, b.karina]) {
    expect(d.live()['tag:gift'], d.deviceId).toEqual({ name: 'Подарок' });
    expect(d.live()['book_membership:ms-vera'], d.deviceId).toBeDefined();
  }
});
