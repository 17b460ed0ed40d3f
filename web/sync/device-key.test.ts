// The device's private key over a headless host and the stand-in: kept in the secret store alone,
// never in the book's file, a backup, a log line or an envelope.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import type { WriteContext } from '@data/store';
import { bytesToBase64 } from '@host/bytes';
import { setSecret } from '@host/secret';
import { addBookMembership } from '@repositories/books';
import { bookWithAccounts, seedTestCurrencies } from '@repositories/testing';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { createSyncEngine } from './create-engine';
import { DEVICE_KEY_SECRET, forgetDeviceSignerForTests, loadDeviceSigner } from './device-key';
import { newDeviceSecret, signerFromSecret } from './signing';
import { backupsTab, type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
let token: string;
beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('anna@example.test').accessToken;
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const filesUnder = (dir: string): string[] =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });

const textOf = (bytes: Uint8Array) => {
  const b = Buffer.from(bytes);
  return b[0] === 0x1f && b[1] === 0x8b ? gunzipSync(b).toString('latin1') : b.toString('latin1');
};

test('the private key is in no book file, backup, log line or envelope; the public key signs', async () => {
  const logged: string[] = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logged.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    });
  }
  const [d] = (await startDevices(['key-desk'])) as [Device];
  const ctx = (): WriteContext => ({
    deviceId: d.deviceId,
    actorMemberId: 'anna',
    now: Date.now(),
    hlc: d.hlc.next(),
  });
  await seedTestCurrencies(d.db, ctx);
  const { book } = await bookWithAccounts(d.db, ctx, 'Ключи');
  await addBookMembership(d.db, { bookId: book.id, memberId: 'anna', role: 'owner' }, ctx());
  // Without a keyring the headless host keeps the secret for this run: the device's key as stored.
  const secret = newDeviceSecret();
  await setSecret(DEVICE_KEY_SECRET, bytesToBase64(secret));
  forgetDeviceSignerForTests();
  const engine = createSyncEngine({
    db: d.db,
    bookId: book.id,
    connection: {
      provider: 'quorva-cloud',
      config: { apiBase: cloud.url, accessToken: token },
      connectedAt: 0,
    },
    deviceId: d.deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: '0.0.0',
    memberId: 'anna',
    signer: loadDeviceSigner,
  });
  await engine.syncOnce();
  const tab = backupsTab(d, book, ctx);
  await tab.handleCreateSnapshotNow();
  const [backup] = await tab.files.list(book.id);
  const publicKey = signerFromSecret(secret).publicKey;

  const envelope = textOf(await engine.adapter.getEvent(book.id, 1));
  expect(envelope).toContain(`"key":"${publicKey}"`);
  expect(envelope).toMatch(/,"sig":"ed25519:[A-Za-z0-9+/]{86}=="}$/);
  const places = {
    envelope,
    backup: textOf(await tab.files.read(String(backup?.id))),
    book: filesUnder(d.host.dataHome)
      .map((f) => readFileSync(f).toString('latin1'))
      .join('\n'),
    log: `${logged.join('\n')}\n${d.host.stderr()}`,
  };
  expect(places.book).toContain(publicKey);
  const forms = [
    bytesToBase64(secret),
    Buffer.from(secret).toString('hex'),
    Buffer.from(secret).toString('latin1'),
  ];
  for (const [where, text] of Object.entries(places)) {
    for (const form of forms) expect(text.includes(form), where).toBe(false);
  }
  vi.restoreAllMocks();
}, 60_000);
