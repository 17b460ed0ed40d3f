// A shared book between two accounts' devices through the cloud stand-in: a viewer's edits stay
// on the viewer's device, whether or not the cloud still lets the viewer write.
import { setCurrentMemberId } from '@repositories/books';
import type { CloudConnection } from '@repositories/change-journal';
import { createMember } from '@repositories/members';
import { addBookMembership } from '@repositories/memberships';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { runCloudBookDiscovery } from '../cloud/discovery';
import { createSyncEngine } from '../create-engine';
import { type Device, startDevices, stopDevices } from '../testing';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices(['owner-1', 'viewer-1', 'owner-2', 'viewer-2']);
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const ctxOf = (d: Device, actorMemberId: string | null = null): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const connectionOf = (token: string): CloudConnection => ({
  provider: 'quorva-cloud',
  config: { apiBase: cloud.url, accessToken: token },
  connectedAt: Date.now(),
});
const engineOf = (d: Device, bookId: string, token: string) =>
  createSyncEngine({
    db: d.db,
    bookId,
    connection: connectionOf(token),
    deviceId: d.deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: '0.0.0',
  });
const spend = (d: Device, bookId: string, accountId: string, description: string, actor: string | null) =>
  createTransaction(
    d.db,
    {
      bookId,
      accountId,
      kind: 'expense',
      amountMinor: -1_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description,
    },
    ctxOf(d, actor),
  );

test.each([
  { cloudRole: 'editor' as const, pair: 0 },
  { cloudRole: 'viewer' as const, pair: 2 },
])(
  "a viewer's edit is not applied on the owner's device (the cloud says $cloudRole)",
  async ({ cloudRole, pair }) => {
    const owner = devices[pair] as Device;
    const viewer = devices[pair + 1] as Device;
    const anna = cloud.hooks.createUser(`anna-${cloudRole}@family.test`);
    const vera = cloud.hooks.createUser(`vera-${cloudRole}@family.test`);
    const seeded = await ensureDefaultBook(
      owner.db,
      () => ctxOf(owner),
      { id: owner.deviceId, name: owner.name, kind: 'desktop', os: null },
      'ru',
    );
    const bookId = seeded.book.id;
    const accountId = seeded.account?.id as string;
    const annaMember = await createMember(
      owner.db,
      { displayName: 'Анна', cloudUserId: anna.userId },
      ctxOf(owner),
    );
    await setCurrentMemberId(owner.db, annaMember.id, Date.now());
    await addBookMembership(owner.db, { bookId, memberId: annaMember.id, role: 'owner' }, ctxOf(owner));
    const veraMember = await createMember(
      owner.db,
      { displayName: 'Вера', cloudUserId: vera.userId },
      ctxOf(owner),
    );
    await addBookMembership(owner.db, { bookId, memberId: veraMember.id, role: 'viewer' }, ctxOf(owner));
    await spend(owner, bookId, accountId, 'Продукты', annaMember.id);
    await engineOf(owner, bookId, anna.accessToken).syncOnce();
    cloud.hooks.addMember(bookId, vera.userId, cloudRole);

    // The viewer's device takes the book from the cloud and edits it as Вера.
    await ensureDefaultBook(
      viewer.db,
      () => ctxOf(viewer),
      { id: viewer.deviceId, name: viewer.name, kind: 'desktop', os: null },
      'ru',
    );
    const found = await runCloudBookDiscovery({
      db: viewer.db,
      deviceId: viewer.deviceId,
      apiBase: cloud.url,
      accessToken: vera.accessToken,
      buildEngine: ({ bookId: id }) => engineOf(viewer, id, vera.accessToken),
    });
    expect(found.survivedNewBookIds).toEqual([bookId]);
    expect(await countRows(viewer.db, 'transaction', sql`"book_id" = ${bookId}`)).toBe(1);
    await setCurrentMemberId(viewer.db, veraMember.id, Date.now());
    await spend(viewer, bookId, accountId, 'Правка наблюдателя', veraMember.id);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // The log makes Вера a viewer: her device publishes nothing and takes the edit back.
    const pushed = engineOf(viewer, bookId, vera.accessToken).syncOnce();
    await expect(pushed).resolves.toMatchObject({ push: { pushedEvents: 0 } });
    expect(
      await countRows(viewer.db, 'transaction', sql`"book_id" = ${bookId} AND "deleted_at" IS NULL`),
    ).toBe(1);
    warn.mockRestore();

    const pulled = await engineOf(owner, bookId, anna.accessToken).syncOnce();
    expect(pulled.pull.appliedEnvelopes).toBe(0);
    expect(pulled.pull.skippedEnvelopes).toBe(0);
    const owners = await owner.db.all<[string | null]>(
      sql`SELECT "description" FROM "transaction" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    );
    expect(owners.flat()).toEqual(['Продукты']);
  },
);
