// A restore from a backup on a shared book, over headless hosts and the stand-in: the book pauses
// (the cloud would overwrite what was restored) until one of its two ways out is taken, and either
// way every device ends with one book.
import { newId } from '@data/ids';
import type { WriteContext } from '@data/store';
import { addBookMembership, getBookSyncState, listSyncActiveBooks } from '@repositories/books';
import { countDeadLetters } from '@repositories/remote-apply';
import { selectRows } from '@repositories/statements';
import { bookWithAccounts, seedTestCurrencies, sql } from '@repositories/testing';
import { createTransaction, updateTransaction } from '@repositories/transaction-writes';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { createSyncEngine } from './create-engine';
import { loadSyncNotes } from './screen/held-changes';
import { addDevice, backupsTab, type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
let token: string;
beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('family@example.test').accessToken;
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const ctxOf = (d: Device, member: string) => (): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: member,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const engine = (d: Device, bookId: string, member: string) =>
  createSyncEngine({
    db: d.db,
    bookId,
    connection: {
      provider: 'quorva-cloud',
      config: { apiBase: cloud.url, accessToken: token },
      connectedAt: 0,
    },
    deviceId: d.deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: '0.0.0',
    memberId: member,
  });
const operations = (d: Device, bookId: string) =>
  selectRows<{ description: string; amount_minor: number }>(
    d.db,
    sql`SELECT "description", "amount_minor" FROM "transaction"
        WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "description"`,
    ['description', 'amount_minor'],
  );

/** Анна's two devices and Борис's; her second restores last week's backup from its backups tab. */
async function restoredFamily(tag: string) {
  const [desk, laptop, boris] = (await startDevices([`desk-${tag}`, `laptop-${tag}`, `boris-${tag}`])) as [
    Device,
    Device,
    Device,
  ];
  for (const d of [desk, laptop, boris]) await seedTestCurrencies(d.db, ctxOf(d, 'anna'));
  const { book, card } = await bookWithAccounts(desk.db, ctxOf(desk, 'anna'), `Семья ${tag}`);
  await addBookMembership(
    desk.db,
    { bookId: book.id, memberId: 'anna', role: 'owner' },
    ctxOf(desk, 'anna')(),
  );
  await addBookMembership(
    desk.db,
    { bookId: book.id, memberId: 'boris', role: 'editor' },
    ctxOf(desk, 'anna')(),
  );
  const rent = await createTransaction(
    desk.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: -3_000_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description: 'аренда',
    },
    ctxOf(desk, 'anna')(),
  );
  await engine(desk, book.id, 'anna').syncOnce();
  await engine(laptop, book.id, 'anna').syncOnce();
  await engine(boris, book.id, 'boris').syncOnce();
  // Her laptop's backups tab: "create a backup" now, "restore" a week later.
  const tab = backupsTab(laptop, book, ctxOf(laptop, 'anna'));
  await tab.handleCreateSnapshotNow();
  const [backup] = await tab.files.list(book.id);
  // The week after the backup.
  await updateTransaction(desk.db, String(rent.id), { amountMinor: -3_200_000 }, ctxOf(desk, 'anna')());
  await createTransaction(
    boris.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: -50_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description: 'Борис: продукты',
    },
    ctxOf(boris, 'boris')(),
  );
  for (const [d, m] of [
    [desk, 'anna'],
    [boris, 'boris'],
    [laptop, 'anna'],
    [desk, 'anna'],
  ] as const)
    await engine(d, book.id, m).syncOnce();
  await tab.handleRestoreSnapshot(String(backup?.id));
  expect(tab.state.get().snapshotRestoreError).toBeNull();
  return { desk, laptop, boris, bookId: book.id };
}

const WEEK_LATER = [
  { description: 'аренда', amount_minor: -3_200_000 },
  { description: 'Борис: продукты', amount_minor: -50_000 },
];

test("a restore on a shared book pauses it; taking the family's book back brings the week back", async () => {
  const { desk, laptop, boris, bookId } = await restoredFamily('back');
  expect(await getBookSyncState(laptop.db, bookId)).toBe('paused_after_restore');
  // A pass syncs only active books: this one neither pushes nor compacts.
  expect((await listSyncActiveBooks(laptop.db)).map((b) => b.id)).not.toContain(bookId);
  expect(await operations(laptop, bookId)).toEqual([{ description: 'аренда', amount_minor: -3_000_000 }]);

  await engine(laptop, bookId, 'anna').takeLogBookBack();
  const want = [...WEEK_LATER].sort((a, b) => a.description.localeCompare(b.description));
  for (const d of [desk, laptop, boris]) {
    await engine(d, bookId, d === boris ? 'boris' : 'anna').syncOnce();
    expect((await operations(d, bookId)).sort((a, b) => a.description.localeCompare(b.description))).toEqual(
      want,
    );
  }
  // A compaction after it still gives a new device the week.
  await engine(laptop, bookId, 'anna').compactify();
  const [fresh] = (await startDevices([`fresh-${newId()}`])) as [Device];
  await seedTestCurrencies(fresh.db, ctxOf(fresh, 'anna'));
  await engine(fresh, bookId, 'anna').pull();
  expect(
    (await operations(fresh, bookId)).sort((a, b) => a.description.localeCompare(b.description)),
  ).toEqual(want);
});

test('the owner makes the restored copy the book for everyone', async () => {
  const { desk, laptop, boris, bookId } = await restoredFamily('publish');
  await engine(laptop, bookId, 'anna').republishOwnCopy({ consentedHeld: 0 });
  for (const [d, m] of [
    [desk, 'anna'],
    [boris, 'boris'],
    [laptop, 'anna'],
  ] as const) {
    await engine(d, bookId, m).syncOnce();
    expect(await operations(d, bookId)).toEqual([{ description: 'аренда', amount_minor: -3_000_000 }]);
  }
});

// The change reached the others as a row without its making: every device failed four passes on
// it, then set it aside. It is settled as a change of a deleted row, and its writer is told.
test('an edit not yet sent when the owner republishes an older copy never stops a new device reading the book', async () => {
  const { desk, laptop, boris, bookId } = await restoredFamily('unsent');
  // Борис changes his purchase, which the copy does not hold, and sends it only after the republish.
  const [mine] = await selectRows<{ id: string }>(
    boris.db,
    sql`SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId} AND "description" = 'Борис: продукты'`,
    ['id'],
  );
  await updateTransaction(boris.db, String(mine?.id), { amountMinor: -60_000 }, ctxOf(boris, 'boris')());
  await engine(laptop, bookId, 'anna').republishOwnCopy({ consentedHeld: 0 });
  for (const [d, m] of [
    [boris, 'boris'],
    [desk, 'anna'],
    [laptop, 'anna'],
    [boris, 'boris'],
  ] as const)
    await engine(d, bookId, m).syncOnce();
  const fresh = await addDevice(`fresh-${newId()}`);
  await seedTestCurrencies(fresh.db, ctxOf(fresh, 'anna'));
  await engine(fresh, bookId, 'anna').pull();
  const want = await operations(laptop, bookId);
  for (const d of [desk, boris, fresh]) expect(await operations(d, bookId), d.name).toEqual(want);
  for (const d of [desk, laptop, boris, fresh]) expect(await countDeadLetters(d.db, bookId), d.name).toBe(0);
  // Борис's sync screen says his change was not accepted, and why; Анна's say nothing.
  expect((await loadSyncNotes(boris.db, bookId, '')).refused).toMatchObject({
    changes: 1,
    reason: 'not-in-book',
  });
  for (const d of [desk, laptop]) expect((await loadSyncNotes(d.db, bookId, '')).refused, d.name).toBeNull();
});

test('what the owner writes after making the restored copy the book reaches every device', async () => {
  const { desk, laptop, boris, bookId } = await restoredFamily('after');
  await engine(laptop, bookId, 'anna').republishOwnCopy({ consentedHeld: 0 });
  const [card] = await selectRows<{ id: string }>(
    laptop.db,
    sql`SELECT "id" FROM "account" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['id'],
  );
  await createTransaction(
    laptop.db,
    {
      bookId,
      accountId: String(card?.id),
      kind: 'expense',
      amountMinor: -70_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description: 'после возврата',
    },
    ctxOf(laptop, 'anna')(),
  );
  for (const [d, m] of [
    [laptop, 'anna'],
    [desk, 'anna'],
    [boris, 'boris'],
  ] as const)
    await engine(d, bookId, m).syncOnce();
  const fresh = await addDevice(`fresh-${newId()}`);
  await seedTestCurrencies(fresh.db, ctxOf(fresh, 'anna'));
  await engine(fresh, bookId, 'anna').pull();
  const want = [
    { description: 'аренда', amount_minor: -3_000_000 },
    { description: 'после возврата', amount_minor: -70_000 },
  ];
  for (const d of [laptop, desk, boris, fresh]) expect(await operations(d, bookId), d.name).toEqual(want);
});
