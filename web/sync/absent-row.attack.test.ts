// A change of a row the receiving device does not hold yet, over headless hosts and the stand-in:
// it is settled only where no earlier envelope may still make the row.
import { newId } from '@data/ids';
import type { WriteContext } from '@data/store';
import { addBookMembership } from '@repositories/books';
import { countDeadLetters } from '@repositories/remote-apply';
import { selectRows } from '@repositories/statements';
import { bookWithAccounts, seedTestCurrencies, sql } from '@repositories/testing';
import { createTransaction, updateTransaction } from '@repositories/transaction-writes';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from './cloud-adapter';
import { createSyncEngine } from './create-engine';
import { FetchHttpClient } from './http';
import { addDevice, type Device, startDevices, stopDevices } from './testing';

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
const storage = () =>
  new QuorvaCloudAdapter(
    new FetchHttpClient(),
    { apiBase: cloud.url, accessToken: token },
    { sleep: async () => {} },
  );
const amounts = (d: Device, bookId: string) =>
  selectRows<{ amount_minor: number }>(
    d.db,
    sql`SELECT "amount_minor" FROM "transaction" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['amount_minor'],
  );

// P11
test('a change of a row made in an envelope the storage does not hand out yet waits for it on a new device', async () => {
  const [desk, boris] = (await startDevices(['desk-absent', 'boris-absent'])) as [Device, Device];
  for (const d of [desk, boris]) await seedTestCurrencies(d.db, ctxOf(d, 'anna'));
  const { book, card } = await bookWithAccounts(desk.db, ctxOf(desk, 'anna'), 'Семья absent');
  for (const [memberId, role] of [
    ['anna', 'owner'],
    ['boris', 'editor'],
  ] as const)
    await addBookMembership(desk.db, { bookId: book.id, memberId, role }, ctxOf(desk, 'anna')());
  await engine(desk, book.id, 'anna').syncOnce();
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
  const cloudBook = storage();
  const made = (await cloudBook.getManifest(book.id))?.manifest.head_seq as number;
  await engine(boris, book.id, 'boris').syncOnce();
  await updateTransaction(boris.db, String(rent.id), { amountMinor: -3_200_000 }, ctxOf(boris, 'boris')());
  await engine(boris, book.id, 'boris').syncOnce();
  await engine(desk, book.id, 'anna').syncOnce();
  // The storage lists the envelope that made the rent but does not hand it out for a while.
  const bytes = await cloudBook.getEvent(book.id, made);
  await cloudBook.deleteEvents(book.id, made, made);
  const fresh = await addDevice(`fresh-${newId()}`);
  await seedTestCurrencies(fresh.db, ctxOf(fresh, 'anna'));
  await engine(fresh, book.id, 'anna').pull();
  await cloudBook.putEvent(book.id, made, bytes);
  for (let pass = 0; pass < 3; pass++) await engine(fresh, book.id, 'anna').pull();
  const want = [{ amount_minor: -3_200_000 }];
  for (const d of [desk, boris, fresh]) expect(await amounts(d, book.id), d.name).toEqual(want);
  expect(await countDeadLetters(fresh.db, book.id)).toBe(0);
});
