// A member who compacts a copy of the book he bent himself, through the real snapshot codec.
import type { WriteContext } from '@data/store';
import { getMemberRoles } from '@repositories/books';
import { createCounterparty } from '@repositories/counterparty-writes';
import { updateMemberHintEmail } from '@repositories/member-writes';
import { addBookMembership, removeBookMembership, setMembershipRole } from '@repositories/membership-writes';
import { selectRows } from '@repositories/statements';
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
/** The service's user id of Анна, whose token every device here holds. */
let annaId: string;
beforeAll(async () => {
  cloud = await startCloudStandin();
  const anna = cloud.hooks.createUser('attack@example.test');
  token = anna.accessToken;
  annaId = anna.userId;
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

/** The id of a member's membership row, as the device holds it. */
const membershipIdOf = async (d: Device, bookId: string, member: string) => {
  const [row] = await selectRows<{ id: string }>(
    d.db,
    sql`SELECT "id" FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = ${member}`,
    ['id'],
  );
  return String(row?.id);
};
const rolesOf = async (d: Device, bookId: string) => Object.fromEntries(await getMemberRoles(d.db, bookId));

/** A device new to the book starts from its snapshot: the roles it then holds. */
async function rolesOfNewDevice(name: string, bookId: string) {
  const laptop = await addDevice(name);
  await seedTestCurrencies(laptop.db, ctxOf(laptop));
  await engine(laptop, bookId).pull();
  return rolesOf(laptop, bookId);
}

/** `writer` compacts its copy; `reader`, behind it, resets to it: the roles it then holds. */
async function rolesAfterReset(
  writer: Device,
  reader: Device,
  bookId: string,
  member?: string,
  deviceId?: string,
) {
  await engine(writer, bookId, member, deviceId).pushSnapshotAsCompaction();
  expect((await engine(reader, bookId).pull()).resetTriggered).toBe(true);
  return rolesOf(reader, bookId);
}

/**
 * Five members, Дэйв removed; Борис's copy brings Дэйв back, makes Кэрол an editor and drops Эрин.
 * `before`: the roles as Анна holds them.
 */
async function bentByBoris() {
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
  return { anna, boris, bookId, before };
}

// P16
test("an editor's snapshot brings back a removed member, makes a viewer an editor and drops another editor", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { anna, boris, bookId, before } = await bentByBoris();
  const after = await rolesAfterReset(boris, anna, bookId);
  console.log(JSON.stringify({ before, after }));
  expect(after).toEqual(before);
});

// P16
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
  // Carol has no account the cloud lists: she keeps the snapshot's role, but is no owner beside Анна.
  expect(await rolesOfNewDevice(`atk-laptop-${n}`, bookId)).toEqual({
    anna: 'owner',
    boris: 'editor',
    carol: 'editor',
    dora: 'viewer',
  });
});

// Every device but one stays online; Борис bends his copy, and a device behind him resets to it.
// P16
test("an editor's snapshot over members the cloud lists: what the list vouches for comes through, nothing else", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const k = n + 1;
  const user = (name: string) => cloud.hooks.createUser(`${name}-${k}@example.test`);
  const [borisUser, doraUser, erinUser, glebUser] = ['boris', 'dora', 'erin', 'gleb'].map(user);
  user('frank');
  const { anna, boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${k}@example.test`],
    ['dora', 'viewer', `dora-${k}@example.test`],
    ['erin', 'editor', `erin-${k}@example.test`],
    ['frank', 'editor', `frank-${k}@example.test`],
  ]);
  for (const u of [borisUser, doraUser, erinUser, glebUser])
    cloud.hooks.addMember(bookId, String(u?.userId), 'editor');
  // Фрэнк left the book on the cloud; the log has not removed him yet.
  const set = (member: string, assignments: ReturnType<typeof sql>) =>
    boris.db.run(
      sql`UPDATE "book_membership" SET ${assignments} WHERE "book_id" = ${bookId} AND "member_id" = ${member}`,
    );
  await set('anna', sql`"role" = 'viewer'`);
  await set('boris', sql`"role" = 'owner'`);
  await set('dora', sql`"role" = 'editor'`);
  await set('erin', sql`"deleted_at" = 5`);
  await set('frank', sql`"deleted_at" = 5`);
  for (const [member, email] of [
    ['gleb', `gleb-${k}@example.test`],
    ['ghost', `ghost-${k}@example.test`],
  ] as const) {
    await boris.db.run(
      sql`INSERT INTO "book_membership" ("id", "book_id", "member_id", "role", "joined_at", "member_hint_email", "created_at", "updated_at", "hlc", "device_id")
          VALUES (${`ms-${member}-${k}`}, ${bookId}, ${member}, 'owner', 1, ${email}, 1, 1, ${boris.hlc.next()}, ${boris.deviceId})`,
    );
  }
  expect(await rolesAfterReset(boris, anna, bookId)).toEqual({
    // An owner this device holds stays; nobody rises above the list's role.
    anna: 'owner',
    boris: 'editor',
    // A viewer the list names as an editor may come back as one: the list cannot show a demotion.
    dora: 'editor',
    // Эрин, still on the list, stays; Фрэнк, off it, is removed.
    erin: 'editor',
    // On the list, he joins at its role; a member the list does not name does not come in.
    gleb: 'editor',
  });
});

// What the list vouches for comes through a compaction, whoever wrote it: Карина, whom the list names
// as an editor, becomes a viewer; Carol, whom it does not name, keeps the role this device holds.
// P16
test('a snapshot carries a role change of a member the cloud lists to a device behind it', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const karina = cloud.hooks.createUser(`karina-${n + 1}@example.test`);
  const { anna, boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor'],
    ['carol', 'editor'],
    ['karina', 'editor', `karina-${n + 1}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, karina.userId, 'editor');
  for (const member of ['carol', 'karina']) {
    const row = await membershipIdOf(anna, bookId, member);
    await setMembershipRole(anna.db, row, 'viewer', ctxOf(anna)());
  }
  await engine(anna, bookId, 'anna').syncOnce();
  // Her pass issued her membership and Карина's again under their user ids.
  expect(await rolesAfterReset(anna, boris, bookId, 'anna')).toEqual({
    [annaId]: 'owner',
    boris: 'editor',
    carol: 'editor',
    [karina.userId]: 'viewer',
  });
});

// The snapshot names its writer's device itself (exported_by.device_id), and the manifest's
// members, which any member's token rewrites, bound that device to its member: an editor who named
// the owner's device passed for her. Its writer no longer matters: nobody here is on the list.
// P16
test("an editor's snapshot that names the owner's device as its writer changes nobody's role", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { anna, boris, bookId, before } = await bentByBoris();
  expect(await rolesAfterReset(boris, anna, bookId, undefined, anna.deviceId)).toEqual(before);
});

// The service's list names accounts by email and older memberships name theirs only by the hint
// the snapshot carries, which its writer wrote: he gives his row the owner's email and hers his own,
// and the list does not contradict such a swap (each of its members is claimed once). Анна's device
// issues the memberships again under the user ids the list names at its next pass, and a device
// that starts from his snapshot then matches them by id. What stays open: his copy may name the old
// ids again (and swap the hints back); only the owner's statement in the manifest, where keys are in
// use, vouches for a snapshot. What is mended without the re-issue is the swap that leaves both rows
// on her email (the test below).
async function swappedHints(k: number, hers: (k: number) => string) {
  const borisUser = cloud.hooks.createUser(`boris-${k}@example.test`);
  const { anna, boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${k}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  await engine(anna, bookId, 'anna').syncOnce();
  await engine(boris, bookId, 'boris').syncOnce();
  expect(await rolesOf(boris, bookId)).toEqual({ [annaId]: 'owner', [borisUser.userId]: 'editor' });
  // His copy: he the owner with her email as his hint, she a viewer under the email he gives her.
  await boris.db.run(
    sql`UPDATE "book_membership" SET
          "role" = CASE "member_id" WHEN ${annaId} THEN 'viewer' ELSE 'owner' END,
          "member_hint_email" = CASE "member_id" WHEN ${annaId} THEN ${hers(k)} ELSE 'attack@example.test' END
        WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
  );
  await engine(boris, bookId).pushSnapshotAsCompaction();
  return { roles: await rolesOfNewDevice(`atk-laptop-e-${k}`, bookId), boris: borisUser.userId };
}

test("a device that starts from an editor's snapshot whose email hints he swapped keeps the owner's role hers", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { roles, boris } = await swappedHints(n + 1, (k) => `boris-${k}@example.test`);
  expect(roles).toEqual({ [annaId]: 'owner', [boris]: 'editor' });
});

// Two members' memberships on her email: hints moved, and nobody becomes an owner through them;
// her membership, under her user id, is the list's owner by id.
// Two members' memberships on her email: hints moved, and nobody becomes an owner through them.
// P16
test("a device that starts from an editor's snapshot that puts her email on his row too makes him no owner", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { roles, boris } = await swappedHints(n + 1, () => 'attack@example.test');
  expect(roles).toEqual({ [annaId]: 'owner', [boris]: 'editor' });
});

// Nobody bent anything: after her compaction Анна removed Борис (the cloud no longer lists him) and
// Вера accepted an invitation (it lists her; her own membership is not written yet). The list and
// the snapshot's hints disagree as a swap makes them disagree, and the device that starts now must
// still read the log as the others do: her removal of him is an owner's.
// P16
test('a device that starts from a snapshot before a removal and an accepted invitation keeps the owner hers', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const k = n + 1;
  const borisUser = cloud.hooks.createUser(`boris-${k}@example.test`);
  const veraUser = cloud.hooks.createUser(`vera-${k}@example.test`);
  const { anna, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${k}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  await engine(anna, bookId, 'anna').pushSnapshotAsCompaction();
  const row = await membershipIdOf(anna, bookId, 'boris');
  await removeBookMembership(anna.db, row, ctxOf(anna)());
  cloud.hooks.removeMember(bookId, borisUser.userId);
  cloud.hooks.addMember(bookId, veraUser.userId, 'editor');
  await engine(anna, bookId, 'anna').syncOnce();
  const roles = await rolesOfNewDevice(`atk-laptop-h-${k}`, bookId);
  expect(roles).toEqual(await rolesOf(anna, bookId));
  expect(roles).toEqual({ [annaId]: 'owner' });
});

// Nobody bent anything either: Анна removed Борис, compacted, and invited him again. Her second
// device, behind the compaction, holds his old membership; the list names him, so the snapshot's
// removal of it is not vouched for, and that device kept it. Her new invitation, an owner's row of
// his in the log, shows the removal was hers: the old row goes, and her devices hold the same one.
test("an owner's new membership of a member this device kept against a snapshot's removal replaces it", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const k = n + 1;
  const borisUser = cloud.hooks.createUser(`boris-${k}@example.test`);
  const { anna, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${k}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  const second = await addDevice(`atk-anna-second-${k}`);
  await seedTestCurrencies(second.db, ctxOf(second));
  await engine(second, bookId, 'anna').pull();
  const row = await membershipIdOf(anna, bookId, 'boris');
  await removeBookMembership(anna.db, row, ctxOf(anna)());
  cloud.hooks.removeMember(bookId, borisUser.userId);
  await engine(anna, bookId, 'anna').syncOnce();
  await engine(anna, bookId, 'anna').pushSnapshotAsCompaction();
  await addBookMembership(
    anna.db,
    { bookId, memberId: 'boris', role: 'editor', memberHintEmail: `boris-${k}@example.test` },
    ctxOf(anna)(),
  );
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  await engine(anna, bookId, 'anna').syncOnce();
  expect((await engine(second, bookId, 'anna').pull()).resetTriggered).toBe(true);
  const live = (d: Device) =>
    selectRows(
      d.db,
      sql`SELECT "id", "member_id", "role" FROM "book_membership" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "id"`,
      ['id', 'member_id', 'role'],
    );
  expect(await live(second)).toEqual(await live(anna));
});

// Nobody bent a snapshot: Борис only gave his own membership her email as its hint, a change of his
// own row that every device takes, and Анна compacted. A device that starts from her snapshot found
// two memberships on her email and made nobody the owner, so it refused her later changes of
// memberships that every other device takes. Her device's pass issued her membership again under her
// user id, which the list names as the owner whatever the hints say (his stays under his old id:
// with his hint on her email his own account is claimed by no row, and nothing moves by e-mail).
test("an editor's own email hint on the owner's email keeps a device that starts after her compaction from taking her changes", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const k = n + 1;
  const borisUser = cloud.hooks.createUser(`boris-${k}@example.test`);
  const karinaUser = cloud.hooks.createUser(`karina-${k}@example.test`);
  const { anna, boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${k}@example.test`],
    ['karina', 'editor', `karina-${k}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  cloud.hooks.addMember(bookId, karinaUser.userId, 'editor');
  await updateMemberHintEmail(boris.db, 'boris', 'attack@example.test', ctxOf(boris)());
  await engine(boris, bookId, 'boris').syncOnce();
  await engine(anna, bookId, 'anna').syncOnce();
  await engine(anna, bookId, 'anna').pushSnapshotAsCompaction();
  const row = await membershipIdOf(anna, bookId, 'karina');
  await setMembershipRole(anna.db, row, 'viewer', ctxOf(anna)());
  await engine(anna, bookId, 'anna').syncOnce();
  await engine(boris, bookId, 'boris').syncOnce();
  expect(await rolesOf(boris, bookId)).toEqual({ [annaId]: 'owner', boris: 'editor', karina: 'viewer' });
  expect(await rolesOfNewDevice(`atk-laptop-i-${k}`, bookId)).toEqual(await rolesOf(anna, bookId));
});

// Nobody bent anything: Анна invites Дора, which writes a membership of a member with no account
// and no email yet (the invitation's own), or withdraws that invitation, and compacts; her laptop,
// behind the compaction, resets. The service's list can say nothing of a membership no email names,
// and the laptop dropped the new one and kept the withdrawn one, for good, unlike every other device.
// A new one now comes in as the snapshot has it (never as owner): it gives a compactor nothing that
// joining does not. A withdrawn one is gone where every account the list names holds its membership
// under its user id (her pass issued hers again): a row under any other id that names no email is
// then no account's, and its removal takes nothing from a member the list vouches for. In an older
// book not issued again, it stays: it may be an account's the owner added by its name.
async function invitationAcrossCompaction(kind: 'invite' | 'withdraw') {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { anna, bookId } = await bookOf([['anna', 'owner', 'Attack@example.test']]);
  const pending = await addBookMembership(
    anna.db,
    { bookId, memberId: 'dora', role: 'editor', memberHintDisplayName: 'Приглашённый' },
    ctxOf(anna)(),
  );
  await engine(anna, bookId, 'anna').syncOnce();
  const laptop = await addDevice(`atk-anna-laptop-${n}-${kind}`);
  await seedTestCurrencies(laptop.db, ctxOf(laptop));
  if (kind === 'withdraw') {
    await engine(laptop, bookId, 'anna').pull();
    await removeBookMembership(anna.db, pending.id, ctxOf(anna)());
  } else {
    await engine(laptop, bookId, 'anna').pull();
    await addBookMembership(
      anna.db,
      { bookId, memberId: 'erin', role: 'viewer', memberHintDisplayName: 'Приглашённая' },
      ctxOf(anna)(),
    );
  }
  await engine(anna, bookId, 'anna').syncOnce();
  expect((await engine(anna, bookId, 'anna').compactify()).compactionSeq).toBeGreaterThan(0);
  expect((await engine(laptop, bookId, 'anna').pull()).resetTriggered).toBe(true);
  expect(await rolesOf(laptop, bookId)).toEqual(await rolesOf(anna, bookId));
}

test('an invitation the laptop had not read when Анна compacted is in its book as in hers', () =>
  invitationAcrossCompaction('invite'));

test('an invitation withdrawn that the laptop had not read when Анна compacted is gone from its book too', () =>
  invitationAcrossCompaction('withdraw'));

// Nobody bent anything: Анна makes Борис a viewer and has not pushed it when he compacts and then
// writes a counterparty, which the log takes from him as an editor. Her device resets to his
// snapshot and must judge his counterparty by the roles the log made before it, not by her own
// change that comes after it: it refused it alone, and her books lacked it for good.
// P4
test("the owner's device, reset with her role change not pushed yet, judges the envelopes before it by the log", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const k = n + 1;
  const borisUser = cloud.hooks.createUser(`boris-${k}@example.test`);
  const { anna, boris, bookId } = await bookOf([
    ['anna', 'owner', 'Attack@example.test'],
    ['boris', 'editor', `boris-${k}@example.test`],
  ]);
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  await createCounterparty(boris.db, { bookId, name: 'ООО Ромашка' }, ctxOf(boris)());
  await engine(boris, bookId, 'boris').syncOnce();
  await engine(boris, bookId, 'boris').pushSnapshotAsCompaction();
  const row = await membershipIdOf(anna, bookId, 'boris');
  await setMembershipRole(anna.db, row, 'viewer', ctxOf(anna)());
  await createCounterparty(boris.db, { bookId, name: 'ИП Петров' }, ctxOf(boris)());
  await engine(boris, bookId, 'boris').push();
  await engine(anna, bookId, 'anna').syncOnce();
  await engine(boris, bookId, 'boris').syncOnce();
  const laptop = await addDevice(`atk-laptop-j-${k}`);
  await seedTestCurrencies(laptop.db, ctxOf(laptop));
  await engine(laptop, bookId, 'anna').pull();
  const names = (d: Device) =>
    selectRows<{ name: string }>(
      d.db,
      sql`SELECT "name" FROM "counterparty" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "name"`,
      ['name'],
    ).then((rows) => rows.map((r) => r.name));
  expect(await names(laptop)).toEqual(['ИП Петров', 'ООО Ромашка']);
  for (const d of [anna, boris]) expect(await names(d), d.name).toEqual(await names(laptop));
  const issued = { [annaId]: 'owner', [borisUser.userId]: 'viewer' };
  expect(await rolesOf(anna, bookId)).toEqual(issued);
  expect(await rolesOf(laptop, bookId)).toEqual(issued);
});
