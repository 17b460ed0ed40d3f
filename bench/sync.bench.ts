// Sync through the loopback cloud stand-in, each device with its own headless host:
// 10,000 local changes pushed by one device and pulled by another, and a fresh device starting
// from the snapshot of a book of 100,000 operations beside the restore of the same book from its
// backup on a fresh device, in the same run. Prints medians; asserts nothing about time.

import { readFileSync } from 'node:fs';
import { packSnapshotContainerAsync } from '@format/container';
import { exportBookDocument, restoreBookSnapshot } from '@format/index';
import { bookWithAccounts, seedTestCurrencies } from '@repositories/testing';
import { QuorvaCloudAdapter } from '@sync/cloud-adapter';
import { createSyncEngine } from '@sync/create-engine';
import { toEnvelopeEvents } from '@sync/engine';
import { packEnvelope, unpackEnvelope } from '@sync/envelope';
import { FetchHttpClient } from '@sync/http';
import type { Envelope } from '@sync/protocol';
import {
  newDeviceSecret,
  signBlob,
  signBlobAsync,
  signerFromSecret,
  signerOf,
  signerOfAsync,
  splitSigned,
} from '@sync/signing';
import { addDevice, type Device, startDevices, stopDevices } from '@sync/testing';
import { afterAll, it } from 'vitest';
import { startCloudStandin } from '../tools/cloud-standin/server';
import { cpuMs } from './cpu';
import { sized } from './smoke';
import { ctxOf, writeOperations } from './sync-seed';

const RUNS = Number(process.env.QUORVA_BENCH_RUNS ?? sized(3, 1));
const CHANGES = sized(10_000, 500);
const BOOK_OPERATIONS = Number(process.env.QUORVA_BENCH_BOOK_OPS ?? sized(100_000, 2_000));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;
const ms = (t: number) => `${t.toFixed(0)} ms`;

afterAll(() => stopDevices());

/** Signing and verifying one envelope of `events` small changes, beside packing and reading it unsigned. */
async function signingCost(count: number, events: number) {
  const signer = signerFromSecret(newDeviceSecret());
  const envelopes: Envelope[] = Array.from({ length: count }, (_, i) => ({
    envelope_version: 1,
    envelope_seq: i + 1,
    device_id: '01938f6a-0000-7000-8000-000000000001',
    actor_member_id: 'bench-member',
    previous_hash: 'ab'.repeat(32),
    events: toEnvelopeEvents(
      Array.from({ length: events }, (_, j) => ({
        id: `e-${i}-${j}`,
        seq: j + 1,
        hlc: `0000018c${String(i).padStart(8, '0')}:0000:benchdev`,
        device_id: 'bench',
        actor_member_id: null,
        op: 'update' as const,
        table_name: 'transaction',
        row_id: `row-${i}-${j}`,
        payload: JSON.stringify({ amount_minor: -(i * events + j), description: `операция ${j}` }),
      })),
    ),
  }));
  let t0 = performance.now();
  const plain = envelopes.map((e) => packEnvelope(e).blob);
  const pack = performance.now() - t0;
  t0 = performance.now();
  const signed = plain.map((b) => signBlob('envelope', 'bench-book', b, signer));
  const sign = performance.now() - t0;
  t0 = performance.now();
  for (const b of plain) await signBlobAsync('envelope', 'bench-book', b, signer);
  const signWeb = performance.now() - t0;
  t0 = performance.now();
  for (const [i, b] of plain.entries()) unpackEnvelope(b, { seq: i + 1 });
  const read = performance.now() - t0;
  t0 = performance.now();
  for (const b of signed)
    if (signerOf('envelope', 'bench-book', b, [signer.publicKey]) === null) throw new Error('unverified');
  const verify = performance.now() - t0;
  t0 = performance.now();
  for (const b of signed)
    if ((await signerOfAsync('envelope', 'bench-book', b, [signer.publicKey])) === null)
      throw new Error('unverified');
  const verifyWeb = performance.now() - t0;
  const bytes = (signed[0]?.byteLength ?? 0) - (plain[0]?.byteLength ?? 0);
  const per = (t: number) => `${(t / count).toFixed(3)} ms`;
  console.log(
    `envelope of ${events} changes (${plain[0]?.byteLength} bytes unsigned): pack ${per(pack)}, sign ${per(sign)} (WebCrypto ${per(signWeb)}); ` +
      `read ${per(read)}, verify ${per(verify)} (WebCrypto ${per(verifyWeb)}); signature +${bytes} bytes, with the key announced +${bytes + `,"key":"${signer.publicKey}"`.length} (per envelope, ${count} envelopes)`,
  );
}

it('sync benchmark', async () => {
  const cloud = await startCloudStandin();
  const { accessToken } = cloud.hooks.createUser('bench@example.test');
  const signers = new Map<string, ReturnType<typeof signerFromSecret>>();
  const engine = (d: Device, bookId: string, signed = false) =>
    createSyncEngine({
      ...(signed
        ? {
            memberId: `member-${d.name}`,
            signer:
              signers.get(d.name) ?? signers.set(d.name, signerFromSecret(newDeviceSecret())).get(d.name),
          }
        : {}),
      db: d.db,
      bookId,
      connection: { provider: 'quorva-cloud', config: { apiBase: cloud.url, accessToken }, connectedAt: 0 },
      adapter: new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken }),
      deviceId: d.deviceId,
      deviceName: d.name,
      hlc: d.hlc,
      appVersion: 'bench',
    });
  await signingCost(sized(2_000, 50), 1);
  await signingCost(sized(500, 20), 100);
  try {
    const [a, b] = (await startDevices(['bench-a', 'bench-b'])) as [Device, Device];
    for (const d of [a, b]) await seedTestCurrencies(d.db, ctxOf(d));
    const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
    await engine(a, book.id).syncOnce();
    await engine(b, book.id).syncOnce();

    // Unsigned and signed, each on a book of its own, turn about in each run: the baseline and
    // the signed figures come from the same run under the same load.
    const signedBook = await bookWithAccounts(a.db, ctxOf(a), 'Подписанная книга');
    await engine(a, signedBook.book.id, true).syncOnce();
    await engine(b, signedBook.book.id, true).syncOnce();
    const adapter = new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken });
    const headOf = async (bookId: string) => (await adapter.getManifest(bookId))?.manifest.head_seq ?? 0;
    const signerA = signers.get(a.name) as ReturnType<typeof signerFromSecret>;
    const pushes: number[] = [];
    const pulls: number[] = [];
    const signedPushes: number[] = [];
    const signedPulls: number[] = [];
    // Signing and verifying alone the envelopes each signed push wrote: what signing should add.
    const signing: number[] = [];
    const verifying: number[] = [];
    const envelopes: number[] = [];
    const added: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      await writeOperations(a, book.id, card.id, CHANGES);
      let t0 = performance.now();
      const pushed = await engine(a, book.id).push();
      pushes.push(performance.now() - t0);
      if (pushed.pushedEvents !== CHANGES) throw new Error(`pushed ${pushed.pushedEvents}`);
      t0 = performance.now();
      const pulled = await engine(b, book.id).pull();
      pulls.push(performance.now() - t0);
      if (pulled.appliedEnvelopes < 1) throw new Error('nothing pulled');

      const id = signedBook.book.id;
      const before = await headOf(id);
      await writeOperations(a, id, signedBook.card.id, CHANGES);
      t0 = performance.now();
      const signedPush = await engine(a, id, true).push();
      signedPushes.push(performance.now() - t0);
      if (signedPush.pushedEvents !== CHANGES) throw new Error(`pushed ${signedPush.pushedEvents}, signed`);
      t0 = performance.now();
      const signedPull = await engine(b, id, true).pull();
      signedPulls.push(performance.now() - t0);
      if (signedPull.appliedEnvelopes < 1) throw new Error('nothing pulled, signed');
      const blobs: Uint8Array[] = [];
      for (let seq = before + 1; seq <= (signedPush.envelopeSeq ?? before); seq++)
        blobs.push(await adapter.getEvent(id, seq));
      const bodies = blobs.map((blob) => {
        const split = splitSigned(blob);
        if (!split) throw new Error('an envelope of the signed book is unsigned');
        added.push(blob.byteLength - split.body.byteLength - 1);
        const unsigned = new Uint8Array(split.body.byteLength + 1);
        unsigned.set(split.body, 0);
        unsigned[split.body.byteLength] = 0x7d;
        return unsigned;
      });
      envelopes.push(blobs.length);
      t0 = performance.now();
      for (const body of bodies) await signBlobAsync('envelope', id, body, signerA);
      signing.push(performance.now() - t0);
      t0 = performance.now();
      for (const blob of blobs)
        if ((await signerOfAsync('envelope', id, blob, [signerA.publicKey])) === null)
          throw new Error('unverified, signed book');
      verifying.push(performance.now() - t0);
    }
    const plus = (t: number) => `${t < 0 ? '-' : '+'}${ms(Math.abs(t))}`;
    const beyond = (signed: number[], plain: number[], alone: number[], what: string) =>
      `${plus(median(signed) - median(plain))} on the unsigned, ${what} alone ${ms(median(alone))}, the rest ${plus(median(signed) - median(plain) - median(alone))}`;
    console.log(
      `push of ${CHANGES} local changes: median ${ms(median(pushes))} (${pushes.map(ms).join(', ')}); ` +
        `signed ${ms(median(signedPushes))} (${signedPushes.map(ms).join(', ')}): ${beyond(signedPushes, pushes, signing, 'signing')}`,
    );
    console.log(
      `pull of ${CHANGES} remote changes: median ${ms(median(pulls))} (${pulls.map(ms).join(', ')}); ` +
        `signed ${ms(median(signedPulls))} (${signedPulls.map(ms).join(', ')}): ${beyond(signedPulls, pulls, verifying, 'verifying')}`,
    );
    console.log(
      `signed push of ${CHANGES} changes: ${median(envelopes)} envelopes, each signed in ${(median(signing) / median(envelopes)).toFixed(3)} ms and verified in ${(median(verifying) / median(envelopes)).toFixed(3)} ms, the signature adding ${Math.max(...added)} bytes`,
    );

    // A book of BOOK_OPERATIONS operations, compacted into one snapshot.
    const big = await bookWithAccounts(a.db, ctxOf(a), 'Большая книга');
    await writeOperations(a, big.book.id, big.card.id, BOOK_OPERATIONS);
    let t0 = performance.now();
    await engine(a, big.book.id).syncOnce();
    const bigPush = performance.now() - t0;
    t0 = performance.now();
    const compaction = await engine(a, big.book.id).compactify();
    const compactTime = performance.now() - t0;
    console.log(
      `book of ${BOOK_OPERATIONS} operations: pushed in ${ms(bigPush)}, compacted in ${ms(compactTime)}, snapshot ${(compaction.snapshotBytes / 1024 / 1024).toFixed(1)} MiB`,
    );
    // Where each side's time went: the page's work (inflating, parsing, checking, making the
    // statements) and the host's (writing the rows and clocks).
    const cpu = {
      fresh: { page: [] as number[], host: [] as number[] },
      restore: { page: [] as number[], host: [] as number[] },
    };
    const spent = (side: keyof typeof cpu, before: { page: number; host: number }) => {
      const after = cpuMs();
      cpu[side].page.push(after.page - before.page);
      cpu[side].host.push(after.host - before.host);
    };
    const starts: number[] = [];
    // The host's own account of each snapshot it wrote (a host that logs none prints nothing).
    const hostTimes: string[] = [];
    for (let run = 0; run < RUNS; run++) {
      const fresh = await addDevice(`bench-fresh-${run}`);
      await seedTestCurrencies(fresh.db, ctxOf(fresh));
      const c0 = cpuMs();
      t0 = performance.now();
      const r = await engine(fresh, big.book.id).pull();
      starts.push(performance.now() - t0);
      spent('fresh', c0);
      if (!r.resetTriggered) throw new Error('the fresh device did not start from the snapshot');
      const logged = /sync snapshot of \d+ bytes written in .*/.exec(fresh.host.stderr());
      if (logged) hostTimes.push(logged[0]);
      await fresh.host.stop();
    }
    // The baseline: the same book restored from its backup on a fresh device.
    const { snapshotJson } = await exportBookDocument(a.db, {
      bookId: big.book.id,
      meta: { deviceId: a.deviceId, appName: 'bench', appVersion: 'bench' },
    });
    const { blob } = await packSnapshotContainerAsync(snapshotJson, []);
    const restores: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const fresh = await addDevice(`bench-restore-${run}`);
      await seedTestCurrencies(fresh.db, ctxOf(fresh));
      const c0 = cpuMs();
      t0 = performance.now();
      await restoreBookSnapshot(fresh.db, blob, { bookId: big.book.id, ctx: ctxOf(fresh)() });
      restores.push(performance.now() - t0);
      spent('restore', c0);
      await fresh.host.stop();
    }
    console.log(
      `fresh device from the snapshot of ${BOOK_OPERATIONS} operations: median ${ms(median(starts))} (${starts.map(ms).join(', ')}); ` +
        `the book's restore from its backup on a fresh device: median ${ms(median(restores))} (${restores.map(ms).join(', ')}); ` +
        `ratio ${(median(starts) / median(restores)).toFixed(2)} (target <= 1); load ${readFileSync('/proc/loadavg', 'utf8').trim()}`,
    );
    for (const line of hostTimes) console.log(`host: ${line}`);
    console.log(
      `CPU, median: fresh device page ${ms(median(cpu.fresh.page))}, host ${ms(median(cpu.fresh.host))}; ` +
        `restore page ${ms(median(cpu.restore.page))}, host ${ms(median(cpu.restore.host))}; ` +
        `snapshot ${(compaction.snapshotBytes / 1024 / 1024).toFixed(1)} MiB, backup ${(blob.byteLength / 1024 / 1024).toFixed(1)} MiB`,
    );
  } finally {
    await cloud.stop();
  }
});
