// The first push of a book's unsent changes and the first pull of them on another device, at
// 10,000, 30,000, 60,000 and 100,000 changes, each device with its own headless host, through the
// loopback cloud stand-in. Prints the time per thousand changes beside the smallest size's from
// the same run (flat when a push and a pull of N changes cost O(N)); asserts nothing about time.

import { bookWithAccounts, seedTestCurrencies } from '@repositories/testing';
import { QuorvaCloudAdapter } from '@sync/cloud-adapter';
import { createSyncEngine } from '@sync/create-engine';
import { FetchHttpClient } from '@sync/http';
import { type Device, startDevices, stopDevices } from '@sync/testing';
import { afterAll, it } from 'vitest';
import { startCloudStandin } from '../tools/cloud-standin/server';
import { SMOKE } from './smoke';
import { ctxOf, writeOperations } from './sync-seed';

const SIZES = (process.env.QUORVA_BENCH_SCALE ?? (SMOKE ? '1000,2000' : '10000,30000,60000,100000'))
  .split(',')
  .map((s) => Number(s.trim()))
  .filter((n) => Number.isInteger(n) && n > 0);
const ms = (t: number) => `${t.toFixed(0)} ms`;

afterAll(() => stopDevices());

it('first push and first pull by size', async () => {
  const cloud = await startCloudStandin();
  const { accessToken } = cloud.hooks.createUser('scale@example.test');
  const engine = (d: Device, bookId: string) =>
    createSyncEngine({
      db: d.db,
      bookId,
      connection: { provider: 'quorva-cloud', config: { apiBase: cloud.url, accessToken }, connectedAt: 0 },
      adapter: new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken }),
      deviceId: d.deviceId,
      deviceName: d.name,
      hlc: d.hlc,
      appVersion: 'bench',
    });
  const rows: { size: number; push: number; pull: number }[] = [];
  try {
    for (const size of SIZES) {
      const [a, b] = (await startDevices([`scale-a-${size}`, `scale-b-${size}`])) as [Device, Device];
      for (const d of [a, b]) await seedTestCurrencies(d.db, ctxOf(d));
      // A synced book that an import then fills: its changes are all unsent at once.
      const { book, card } = await bookWithAccounts(a.db, ctxOf(a), `Книга ${size}`);
      await engine(a, book.id).syncOnce();
      await engine(b, book.id).syncOnce();
      await writeOperations(a, book.id, card.id, size, { clockPerSlice: true });
      let t0 = performance.now();
      const pushed = await engine(a, book.id).push();
      const push = performance.now() - t0;
      if (pushed.pushedEvents !== size) throw new Error(`pushed ${pushed.pushedEvents} of ${size}`);
      t0 = performance.now();
      const pulled = await engine(b, book.id).pull();
      const pull = performance.now() - t0;
      if (pulled.appliedEnvelopes < Math.ceil(size / 2000))
        throw new Error(`pulled ${pulled.appliedEnvelopes}`);
      rows.push({ size, push, pull });
      console.log(`${size} changes: first push ${ms(push)}, first pull ${ms(pull)}`);
      await a.host.stop();
      await b.host.stop();
    }
  } finally {
    await cloud.stop();
  }
  const base = rows[0];
  if (!base) return;
  const per = (t: number, n: number) => (t / n) * 1000;
  for (const r of rows) {
    console.log(
      `${r.size} changes: push ${per(r.push, r.size).toFixed(1)} ms per 1,000 (ratio ${(per(r.push, r.size) / per(base.push, base.size)).toFixed(2)} to ${base.size}), ` +
        `pull ${per(r.pull, r.size).toFixed(1)} ms per 1,000 (ratio ${(per(r.pull, r.size) / per(base.pull, base.size)).toFixed(2)})`,
    );
  }
});
