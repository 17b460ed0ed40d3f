// A member who compacts a copy of the book he bent himself, through the real snapshot codec.
import type { WriteContext } from '@data/store';
import { getMemberRoles } from '@repositories/books';
import { addBookMembership, removeBookMembership, setMembershipRole } from '@repositories/membership-writes';
import { selectRows } from '@repositories/shared';
import { bookWithAccounts, seedTestCurrencies } from '@repositories/testing';
import { sql } from 'drizzle-orm';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from './cloud-adapter';
import { createSyncEngine } from './create-engine';
import { FetchHttpClient } from './http';
import { addDevice, type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
let token: string;
beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('attack@example.test').accessToken;
  await startDevices([]);
});
afterAll(async () => {
  await stopDevices();
  await cloud.stop();
});

const ctxOf = (d: Device) => (): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const engine = (d: Device, bookId: string, memberId?: string, deviceId = d.deviceId) =>
  createSyncEngine({
    ...(memberId ? { memberId } : {}),
    db: d.db,
    bookId,
    connection: {
      provider: 'quorva-cloud',
      config: { apiBase: cloud.url, accessToken: token },
      connectedAt: 0,
    },
    adapter: new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken: token }),
    deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: 'test',
  });

let n = 0;
type Role = 'owner' | 'editor' | 'viewer';
async function bookOf(roles: [string, Role, email?: string][], removed: string[] = []) {
  n += 1;
  const anna = await addDevice(`atk-anna-${n}`);
  await seedTestCurrencies(anna.db, ctxOf(anna));
  const { book } = await bookWithAccounts(anna.db, ctxOf(anna));
  for (const [member, role, email] of roles) {
    const m = await addBookMembership(
      anna.db,
      { bookId: book.id, memberId: member, role, memberHintEmail: email ?? null },
      ctxOf(anna)(),
    );
    if (removed.includes(member)) await removeBookMembership(anna.db, m.id, ctxOf(anna)());
  }
  await engine(anna, book.id, 'anna').syncOnce();
  const boris = await addDevice(`atk-boris-${n}`);
  await seedTestCurrencies(boris.db, ctxOf(boris));
  await engine(boris, book.id).pull();
  return { anna, boris, bookId: book.id };
}

const rolesOf = async (d: Device, bookId: string) => Object.fromEntries(await getMemberRoles(d.db, bookId));

test("an editor's snapshot brings back a removed member, makes a viewer an editor and drops another editor", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { anna, boris, bookId } = await bookOf(
    [
      ['anna', 'owner'],
      ['boris', 'editor'],
      ['carol', 'viewer'],
      ['erin', 'editor'],
      ['dave', 'editor'],
    ],
    ['dave'],
  );
  const before = await rolesOf(anna, bookId);
  await boris.db.run(
    sql`UPDATE "book_membership" SET "deleted_at" = NULL, "role" = 'editor' WHERE "book_id" = ${bookId} AND "member_id" = 'dave'`,
  );
  await boris.db.run(
    sql`UPDATE "book_membership" SET "role" = 'editor' WHERE "book_id" = ${bookId} AND "member_id" = 'carol'`,
  );
  await boris.db.run(sql`DELETE FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = 'erin'`);
  await engine(boris, bookId).pushSnapshotAsCompaction();
  expect((await engine(anna, bookId).pull()).resetTriggered).toBe(true);
  const after = await rolesOf(anna, bookId);
  console.log(JSON.stringify({ before, after }));
  expect(after).toEqual(before);
});

test("a device that starts from an editor's snapshot takes the roles the cloud lists", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  // The cloud lists Анна (this token's account) as the book's owner, Борис and Дора as editors;
  // the log made Дора a viewer since, which the list does not show.
  const borisUser = cloud.hooks.createUser(`boris-${n + 1}@example.test`);
  const doraUser = cloud.hooks.createUser(`dora-${n + 1}@example.test`);
  const { boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${n + 1}@example.test`],
    ['carol', 'editor'],
    ['dora', 'viewer', `dora-${n + 1}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  cloud.hooks.addMember(bookId, doraUser.userId, 'editor');
  await boris.db.run(
    sql`UPDATE "book_membership" SET "role" = CASE "member_id" WHEN 'anna' THEN 'viewer' ELSE 'owner' END WHERE "book_id" = ${bookId} AND "member_id" != 'dora'`,
  );
  await engine(boris, bookId).pushSnapshotAsCompaction();
  const laptop = await addDevice(`atk-laptop-${n}`);
  await seedTestCurrencies(laptop.db, ctxOf(laptop));
  await engine(laptop, bookId).pull();
  // Carol has no account the cloud lists: she keeps the snapshot's role, but is no owner beside Анна.
  expect(await rolesOf(laptop, bookId)).toEqual({
    anna: 'owner',
    boris: 'editor',
    carol: 'editor',
    dora: 'viewer',
  });
});

test("the owner's snapshot carries the role change a device behind it had not read", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { anna, boris, bookId } = await bookOf([
    ['anna', 'owner'],
    ['boris', 'editor'],
    ['carol', 'editor'],
  ]);
  const [carol] = await selectRows<{ id: string }>(
    anna.db,
    sql`SELECT "id" FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = 'carol'`,
    ['id'],
  );
  await setMembershipRole(anna.db, String(carol?.id), 'viewer', ctxOf(anna)());
  await engine(anna, bookId, 'anna').syncOnce();
  await engine(anna, bookId, 'anna').pushSnapshotAsCompaction();
  expect((await engine(boris, bookId).pull()).resetTriggered).toBe(true);
  expect(await rolesOf(boris, bookId)).toEqual({ anna: 'owner', boris: 'editor', carol: 'viewer' });
});

// Not mended: the snapshot names its writer's device itself (exported_by.device_id), and the
// manifest's members, which any member's token rewrites, bind that device to its member; an
// editor who names the owner's device passes for her, and his snapshot changes every role but
// the owners'. What would prove the writer is a signature the format does not carry.
test.fails("an editor's snapshot that names the owner's device as its writer changes the others' roles", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { anna, boris, bookId } = await bookOf(
    [
      ['anna', 'owner'],
      ['boris', 'editor'],
      ['carol', 'viewer'],
      ['erin', 'editor'],
      ['dave', 'editor'],
    ],
    ['dave'],
  );
  const before = await rolesOf(anna, bookId);
  await boris.db.run(
    sql`UPDATE "book_membership" SET "deleted_at" = NULL, "role" = 'editor' WHERE "book_id" = ${bookId} AND "member_id" = 'dave'`,
  );
  await boris.db.run(
    sql`UPDATE "book_membership" SET "role" = 'editor' WHERE "book_id" = ${bookId} AND "member_id" = 'carol'`,
  );
  await boris.db.run(sql`DELETE FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = 'erin'`);
  await engine(boris, bookId, undefined, anna.deviceId).pushSnapshotAsCompaction();
  expect((await engine(anna, bookId).pull()).resetTriggered).toBe(true);
  expect(await rolesOf(anna, bookId)).toEqual(before);
});

// Not mended: the service's list names accounts by email and the book's memberships name theirs
// only by the hint the snapshot carries, which its writer wrote: he gives his row the owner's
// email and hers one nobody has, and the laptop makes him the owner and leaves her his viewer.
// A sound match needs a member id the service vouches for (its user id), which memberships lack.
test.fails("a device that starts from an editor's snapshot whose email hints he swapped takes the owner's cloud role for him", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const borisUser = cloud.hooks.createUser(`boris-${n + 1}@example.test`);
  const { boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${n + 1}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  // His copy: he the owner with her email as his hint, she a viewer under an email nobody has.
  await boris.db.run(
    sql`UPDATE "book_membership" SET
          "role" = CASE "member_id" WHEN 'anna' THEN 'viewer' ELSE 'owner' END,
          "member_hint_email" = CASE "member_id" WHEN 'anna' THEN 'nobody@example.test' ELSE 'attack@example.test' END
        WHERE "book_id" = ${bookId}`,
  );
  await engine(boris, bookId).pushSnapshotAsCompaction();
  const laptop = await addDevice(`atk-laptop-e-${n}`);
  await seedTestCurrencies(laptop.db, ctxOf(laptop));
  await engine(laptop, bookId).pull();
  expect(await rolesOf(laptop, bookId)).toEqual({ anna: 'owner', boris: 'editor' });
});
