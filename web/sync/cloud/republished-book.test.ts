// A book one device of an account turns off (the account leaves it on the cloud) and on again
// (it goes up anew, as a new cloud book): the account's other device, refused meanwhile, takes
// it back, also when its own pass falls between the steps of the new upload (the membership
// there and no manifest yet, the snapshot there and no manifest yet, the manifest just written).
import { getBookSyncState, listSyncActiveBooks, setBookSyncEnabled } from '@repositories/books';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { humanizeError } from '@ui/humanize';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from '../cloud-adapter';
import { createSyncEngine } from '../create-engine';
import { FetchHttpClient } from '../http';
import { type Device, startDevices, stopDevices } from '../testing';
import { leaveBookOnCloud } from './discovery';
import { type CloudSync, type CloudSyncState, createCloudSync } from './orchestrator';
import { republishAsNewCloudBook } from './republish';
import { stateStore } from './testing';

let cloud: CloudStandin;
beforeAll(async () => {
  cloud = await startCloudStandin();
}, 60_000);
afterEach(() => stopDevices());
afterAll(async () => {
  await cloud?.stop();
});

const ctxOf = (d: Device): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});

interface App {
  sync: CloudSync;
  state: CloudSyncState;
  book: { id: string; name: string };
  device: Device;
  warnings: unknown[][];
}

function app(device: Device, book: { id: string; name: string }): App {
  const state = stateStore();
  const warnings: unknown[][] = [];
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
    log: { warn: (...a) => void warnings.push(a), error: (...a) => void warnings.push(a), info: () => {} },
  });
  return { sync, state, book, device, warnings };
}

/** "Обновить сейчас": the account's books are discovered, then the pass runs. */
async function syncNow(a: App): Promise<void> {
  await a.sync.ensureCloudSession({ withDiscovery: true });
  await a.sync.runSync({ manual: true });
}

const descriptions = async (d: Device, bookId: string) =>
  (
    await d.db.all<[string | null]>(
      sql`SELECT "description" FROM "transaction" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "description"`,
    )
  ).map((r) => r[0]);

/** Where the first's pass falls in the second's upload. */
type Point = 'after-init' | 'after-snapshot' | 'after-manifest';
/** "Обновить сейчас" (discovery, then a pass), or the tick's pass alone. */
type Action = 'syncNow' | 'tick';
const CASES = (['after-init', 'after-snapshot', 'after-manifest'] as const).flatMap((p: Point) =>
  (['syncNow', 'tick'] as const).map((a: Action) => [p, a] as const),
);

let n = 0;
describe('a book turned off and on again on one device', () => {
  test.each(CASES)(
    'the other device takes it back (its pass %s, by %s)',
    async (point, action) => {
      n += 1;
      const [firstDevice, secondDevice] = (await startDevices([`first${n}`, `second${n}`])) as [
        Device,
        Device,
      ];
      const made = await ensureDefaultBook(
        firstDevice.db,
        () => ctxOf(firstDevice),
        { id: firstDevice.deviceId, name: 'first', kind: 'desktop', os: null },
        'ru',
      );
      const book = { id: made.book.id, name: made.book.name };
      const account = made.account?.id as string;
      const first = app(firstDevice, { ...book });
      await first.sync.register(`anna${n}@example.test`, 'пароль-надёжный', cloud.url);
      await first.sync.verifyEmail(
        `anna${n}@example.test`,
        cloud.hooks.lastMailedCode(`anna${n}@example.test`) as string,
        cloud.url,
      );
      await createTransaction(
        firstDevice.db,
        {
          bookId: book.id,
          accountId: account,
          kind: 'expense',
          amountMinor: -1_200,
          currency: 'RUB',
          occurredAt: Date.now(),
          description: 'Первая запись',
        },
        ctxOf(firstDevice),
      );
      await first.sync.runSync();

      const own = await ensureDefaultBook(
        secondDevice.db,
        () => ctxOf(secondDevice),
        { id: secondDevice.deviceId, name: 'second', kind: 'desktop', os: null },
        'ru',
      );
      const second = app(secondDevice, { id: own.book.id, name: own.book.name });
      await second.sync.signInWithPassword(`anna${n}@example.test`, 'пароль-надёжный', cloud.url);
      expect(second.book.id).toBe(book.id);
      expect(await descriptions(secondDevice, book.id)).toEqual(['Первая запись']);

      // Off on the second: the account leaves the book on the cloud.
      const token = async () => (await second.sync.ensureCloudSession())?.accessToken ?? null;
      await setBookSyncEnabled(secondDevice.db, book.id, false, Date.now());
      await leaveBookOnCloud(book.id, {
        db: secondDevice.db,
        apiBase: cloud.url,
        ensureFreshAccessToken: token,
      });
      expect(cloud.hooks.books.get(book.id)?.members.size).toBe(0);
      await createTransaction(
        secondDevice.db,
        {
          bookId: book.id,
          accountId: account,
          kind: 'expense',
          amountMinor: -2_500,
          currency: 'RUB',
          occurredAt: Date.now(),
          description: 'Пока на паузе',
        },
        ctxOf(secondDevice),
      );
      await syncNow(first);
      expect(await getBookSyncState(firstDevice.db, book.id)).toBe('paused_cloud_access_lost');

      // On again on the second: up anew.
      const live = second.state.get().cloudConnection;
      if (!live) throw new Error('the second is not connected');
      const engine = createSyncEngine({
        db: secondDevice.db,
        bookId: book.id,
        connection: { ...live, config: { ...live.config, accessToken: (await token()) as string } },
        deviceId: secondDevice.deviceId,
        deviceName: 'Этот компьютер',
        hlc: secondDevice.hlc,
        appVersion: '0.0.0',
        adapter: new QuorvaCloudAdapter(new FetchHttpClient(), {
          apiBase: cloud.url,
          accessToken: (await token()) as string,
        }),
      });
      const at = async (p: Point) => {
        if (p !== point) return;
        if (action === 'syncNow') await syncNow(first);
        else await first.sync.runSyncTick();
      };
      const adapter = engine.adapter as QuorvaCloudAdapter;
      const wrap = <K extends 'initBook' | 'putSnapshot' | 'putManifest'>(k: K, p: Point) => {
        const real = adapter[k].bind(adapter) as (...a: unknown[]) => Promise<unknown>;
        (adapter as unknown as Record<string, unknown>)[k] = async (...a: unknown[]) => {
          const r = await real(...a);
          await at(p);
          return r;
        };
      };
      wrap('initBook', 'after-init');
      wrap('putSnapshot', 'after-snapshot');
      wrap('putManifest', 'after-manifest');
      await republishAsNewCloudBook(engine);
      await setBookSyncEnabled(secondDevice.db, book.id, true, Date.now());
      await second.sync.runSync({ manual: true });
      expect(JSON.parse(cloud.hooks.books.get(book.id)?.manifest?.text ?? '{}').head_snapshot_uri).toBe(
        'snapshots/0000000001.snap',
      );

      await syncNow(first);
      expect(await listSyncActiveBooks(firstDevice.db)).toHaveLength(1);
      expect(await descriptions(firstDevice, book.id)).toEqual(['Первая запись', 'Пока на паузе']);
      expect(first.state.get().syncStatus.kind).toBe('idle');
    },
    60_000,
  );
});
