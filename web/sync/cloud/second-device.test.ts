// A member's second computer, signed in through the account client against the stand-in: the
// member it writes the shared book as comes from the book's memberships and the account, so what
// it writes reaches the first computer.

import { ensureSelfMembership, setCurrentMemberId } from '@repositories/books';
import { createMember } from '@repositories/members';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { humanizeError } from '@ui/humanize';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { type Device, startDevices, stopDevices } from '../testing';
import { type CloudSync, type CloudSyncState, createCloudSync } from './orchestrator';
import { stateStore } from './testing';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices(['anna-desk', 'anna-laptop']);
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const ctxOf =
  (d: Device, actorMemberId: string | null = null) =>
  (): WriteContext => ({
    deviceId: d.deviceId,
    actorMemberId,
    now: Date.now(),
    hlc: d.hlc.next(),
  });

interface App {
  sync: CloudSync;
  state: CloudSyncState;
  book: { id: string; name: string };
  accountId: string;
  device: Device;
}

async function app(device: Device): Promise<App> {
  const first = await ensureDefaultBook(
    device.db,
    ctxOf(device),
    { id: device.deviceId, name: device.name, kind: 'desktop', os: null },
    'ru',
  );
  const state = stateStore();
  const book = { id: first.book.id, name: first.book.name };
  const sync = createCloudSync({
    state,
    store: () => ({ db: device.db, deviceId: device.deviceId, hlc: device.hlc, book }),
    appVersion: () => '0.0.0',
    refreshAll: async () => {},
    reloadBooks: async () => {},
    materializeDueRecurrences: async () => {},
    showBanner: () => {},
    switchBook: (id) => {
      book.id = id;
    },
    humanize: (e, action) => humanizeError(e, { action }),
    log: { warn: () => {}, error: () => {}, info: () => {} },
  });
  return { sync, state, book, accountId: first.account?.id as string, device };
}

const spend = (a: App, description: string) =>
  createTransaction(
    a.device.db,
    {
      bookId: a.book.id,
      accountId: a.accountId,
      kind: 'expense',
      amountMinor: -1_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description,
    },
    ctxOf(a.device)(),
  );
const spends = (a: App, description: string) =>
  countRows(a.device.db, 'transaction', sql`"book_id" = ${a.book.id} AND "description" = ${description}`);

test("a second computer signed in afresh writes as its account's member, and the first reads it", async () => {
  const desk = await app(devices[0] as Device);
  await desk.sync.register('anna@example.test', 'пароль-надёжный', cloud.url);
  await desk.sync.verifyEmail(
    'anna@example.test',
    cloud.hooks.lastMailedCode('anna@example.test') as string,
    cloud.url,
  );
  // The family screen makes her the book's owner on this computer.
  const anna = await createMember(desk.device.db, { displayName: 'Анна' }, ctxOf(desk.device)());
  await setCurrentMemberId(desk.device.db, anna.id, Date.now());
  await ensureSelfMembership(desk.device.db, desk.book.id, ctxOf(desk.device, anna.id)(), {
    currentMemberId: anna.id,
    role: 'owner',
    displayName: 'Анна',
    email: 'anna@example.test',
  });
  await desk.sync.runSync();

  // Her laptop: no current member of its own; the book comes with her membership.
  const laptop = await app(devices[1] as Device);
  await laptop.sync.signInWithPassword('Anna@Example.test', 'пароль-надёжный', cloud.url);
  expect(laptop.book.id).toBe(desk.book.id);
  laptop.accountId = desk.accountId;
  await spend(laptop, 'с ноутбука');
  await laptop.sync.runSync();
  expect(laptop.state.get().syncStatus.kind).toBe('idle');
  await desk.sync.runSync();
  expect(await spends(desk, 'с ноутбука')).toBe(1);

  await spend(desk, 'со стола');
  await desk.sync.runSync();
  await laptop.sync.runSync();
  expect(await spends(laptop, 'со стола')).toBe(1);
});
