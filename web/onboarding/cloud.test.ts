// The onboarding's cloud way against the cloud stand-in: a device signs in and gets the
// account's books, or a default book when the account has none or discovery fails.
import type { Store } from '@data/store';
import { getCurrentBookId, listActiveBooks } from '@repositories/books';
import { getCloudConnection, getCloudSession } from '@repositories/change-journal';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/shared';
import { countRows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transactions';
import { AuthClient } from '@sync/cloud/auth-client';
import { createSyncEngine } from '@sync/create-engine';
import { type Device, startDevices, stopDevices } from '@sync/testing';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { createOnboardingCloudWays } from './cloud';
import { overallProgress } from './run';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices(['owner', 'second', 'third', 'fourth']);
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const ctxOf = (d: Device) => (): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const storeOf = (d: Device): Store =>
  ({
    db: d.db,
    deviceId: d.deviceId,
    hlc: d.hlc,
    currentMemberId: null,
    ctx: ctxOf(d),
    closeDb: async () => {},
  }) as Store;
const env = (d: Device) => ({ handle: storeOf(d), locale: 'ru' });

async function signIn(email: string) {
  cloud.hooks.createUser(email, 'secret-pass');
  return new AuthClient({ apiBase: cloud.url }).login(email, 'secret-pass');
}

describe('onboarding cloud way', () => {
  it('a device signs in and opens the account book with its operations; the session is stored', async () => {
    const [owner, second] = devices as [Device, Device];
    const session = await signIn('anna@example.test');
    const mine = await ensureDefaultBook(
      owner.db,
      ctxOf(owner),
      { id: owner.deviceId, name: 'o', kind: 'desktop', os: null },
      'ru',
    );
    await createTransaction(
      owner.db,
      {
        bookId: mine.book.id,
        accountId: mine.account?.id as string,
        kind: 'expense',
        amountMinor: -12_300,
        currency: 'RUB',
        occurredAt: Date.now(),
      },
      ctxOf(owner)(),
    );
    await createSyncEngine({
      db: owner.db,
      bookId: mine.book.id,
      connection: {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: session.tokens.accessToken },
        connectedAt: Date.now(),
      },
      deviceId: owner.deviceId,
      deviceName: 'o',
      hlc: owner.hlc,
      appVersion: '0.0.0',
    }).syncOnce();

    const overall: number[] = [];
    const result = await createOnboardingCloudWays(storeOf(second), '0.0.0').runCloudLogin(
      env(second),
      { path: 'cloud-login', apiBase: cloud.url, session },
      (p) => overall.push(overallProgress(p)),
    );
    expect(result.book?.id).toBe(mine.book.id);
    expect(result.bootstrapped).toBe(false);
    expect(result.account?.id).toBe(mine.account?.id);
    expect(await getCurrentBookId(second.db)).toBe(mine.book.id);
    expect(await countRows(second.db, 'transaction', sql`"book_id" = ${mine.book.id}`)).toBe(1);
    expect((await getCloudSession(second.db))?.user.email).toBe('anna@example.test');
    expect((await getCloudConnection(second.db))?.config.accessToken).toBe(session.tokens.accessToken);
    expect(overall.at(-1)).toBe(1);
    expect([...overall].sort((a, b) => a - b)).toEqual(overall);
  });

  it('an account without books gets a default book on this device', async () => {
    const third = devices[2] as Device;
    const session = await signIn('empty@example.test');
    const result = await createOnboardingCloudWays(storeOf(third), '0.0.0').runCloudLogin(
      env(third),
      { path: 'cloud-login', apiBase: cloud.url, session },
      () => {},
    );
    expect(result.bootstrapped).toBe(true);
    expect(result.discoveryFailed).toBe(false);
    expect((await listActiveBooks(third.db)).map((b) => b.id)).toEqual([result.book?.id]);
    expect(await getCurrentBookId(third.db)).toBe(result.book?.id);
  });

  it('a failing discovery still leaves a default book to work in', async () => {
    const fourth = devices[3] as Device;
    const session = await signIn('offline@example.test');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const result = await createOnboardingCloudWays(storeOf(fourth), '0.0.0', {
      discover: async () => {
        throw new Error('Сеть недоступна');
      },
    }).runCloudLogin(env(fourth), { path: 'cloud-login', apiBase: cloud.url, session }, () => {});
    expect(result).toMatchObject({ bootstrapped: true, discoveryFailed: true });
    expect(result.book).not.toBeNull();
    expect(log).toHaveBeenCalledWith('[onboarding] cloud discovery failed', expect.any(Error));
    log.mockRestore();
  });
});
