// A member who writes membership envelopes in the owner's name with his own token, over the
// stand-in: the roles stay within the service's list on every device.
import type { WriteContext } from '@data/store';
import { getMemberRoles } from '@repositories/books';
import { createCounterparty } from '@repositories/counterparty-writes';
import { addBookMembership, setMembershipRole } from '@repositories/membership-writes';
import { selectRows } from '@repositories/statements';
import { bookWithAccounts, seedTestCurrencies } from '@repositories/testing';
import { sql } from 'drizzle-orm';
import { v7 as uuidv7 } from 'uuid';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from './cloud-adapter';
import { createSyncEngine } from './create-engine';
import { manifestEnvelopeUri, packEnvelope } from './envelope';
import { FetchHttpClient } from './http';
import type { Envelope, EnvelopeEvent, MemberRole } from './protocol';
import { addDevice, type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
beforeAll(async () => {
  cloud = await startCloudStandin();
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
const engine = (d: Device, bookId: string, token: string, memberId?: string, deviceId = d.deviceId) =>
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

const rolesOf = async (d: Device, bookId: string) => Object.fromEntries(await getMemberRoles(d.db, bookId));
const membershipIdOf = async (d: Device, bookId: string, member: string) => {
  const [row] = await selectRows<{ id: string }>(
    d.db,
    sql`SELECT "id" FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = ${member}`,
    ['id'],
  );
  return String(row?.id);
};
const names = (d: Device, bookId: string) =>
  selectRows<{ name: string }>(
    d.db,
    sql`SELECT "name" FROM "counterparty" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL ORDER BY "name"`,
    ['name'],
  ).then((rows) => rows.map((r) => r.name));

let n = 0;
/** Анна owns the book on the service, Борис and Карина are its editors; each device holds it. */
async function family(underAccounts = false) {
  n += 1;
  const user = (name: string) => cloud.hooks.createUser(`${name}-${n}@bounds.test`);
  const [annaUser, borisUser, karinaUser] = ['anna', 'boris', 'karina'].map(user) as [
    ReturnType<typeof user>,
    ReturnType<typeof user>,
    ReturnType<typeof user>,
  ];
  const anna = await addDevice(`mb-anna-${n}`);
  await seedTestCurrencies(anna.db, ctxOf(anna));
  const { book } = await bookWithAccounts(anna.db, ctxOf(anna));
  const bookId = book.id;
  // Members by name, as older books have them, or by the account's user id.
  const ids = underAccounts
    ? { anna: annaUser.userId, boris: borisUser.userId, karina: karinaUser.userId }
    : { anna: 'anna', boris: 'boris', karina: 'karina' };
  for (const [member, role] of [
    ['anna', 'owner'],
    ['boris', 'editor'],
    ['karina', 'editor'],
  ] as const)
    await addBookMembership(
      anna.db,
      { bookId, memberId: ids[member], role, memberHintEmail: `${member}-${n}@bounds.test` },
      ctxOf(anna)(),
    );
  await engine(anna, bookId, annaUser.accessToken, ids.anna).syncOnce();
  cloud.hooks.addMember(bookId, borisUser.userId, 'editor');
  cloud.hooks.addMember(bookId, karinaUser.userId, 'editor');
  const boris = await addDevice(`mb-boris-${n}`);
  await seedTestCurrencies(boris.db, ctxOf(boris));
  await engine(boris, bookId, borisUser.accessToken, ids.boris).syncOnce();
  const accounts = { anna: annaUser.userId, boris: borisUser.userId, karina: karinaUser.userId };
  return {
    anna,
    boris,
    bookId,
    ids,
    accounts,
    tokens: { anna: annaUser.accessToken, boris: borisUser.accessToken },
  };
}

/**
 * Writes one envelope at the head as plain HTTP with `token` would: `actor` and `deviceId` are
 * whatever the writer says, each membership row set to the role given.
 */
async function forge(
  token: string,
  bookId: string,
  by: Device,
  actor: string,
  deviceId: string,
  roles: Record<string, MemberRole>,
) {
  const adapter = new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken: token });
  const entry = await adapter.getManifest(bookId);
  if (!entry) throw new Error('no manifest');
  const m = entry.manifest;
  const seq = m.head_seq + 1;
  const events: EnvelopeEvent[] = [];
  for (const [member, role] of Object.entries(roles)) {
    const hlc = by.hlc.next();
    events.push({
      id: uuidv7(),
      hlc,
      kind: 'upsert',
      table: 'book_membership',
      row_id: await membershipIdOf(by, bookId, member),
      fields: { role },
      field_clocks: { role: hlc },
    });
  }
  const previous = m.events_index.find((e) => e.seq === m.head_seq)?.plaintext_hash ?? '';
  const envelope: Envelope = {
    envelope_version: 1,
    envelope_seq: seq,
    device_id: deviceId,
    actor_member_id: actor,
    previous_hash: previous,
    events,
  };
  const packed = packEnvelope(envelope);
  await adapter.putEvent(bookId, seq, packed.blob);
  const clocks = events.map((e) => e.hlc).sort();
  m.events_index.push({
    seq,
    uri: manifestEnvelopeUri(seq),
    device_id: deviceId,
    size_bytes: packed.blob.byteLength,
    hlc_min: clocks[0] as string,
    hlc_max: clocks[clocks.length - 1] as string,
    event_count: events.length,
    plaintext_hash: packed.plaintextHash,
  });
  m.head_seq = seq;
  await adapter.putManifest(bookId, m, entry.etag);
}

test.each([
  ['makes her viewer, him owner and Карина viewer', { anna: 'viewer', boris: 'owner', karina: 'viewer' }],
  ['makes him owner beside her', { boris: 'owner' }],
  ['removes her ownership only', { anna: 'editor' }],
] as const)(
  "an editor's envelope in the owner's name from a device the log never saw %s: refused on every device",
  async (_n, roles) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { anna, boris, bookId, accounts, tokens } = await family();
    // With his own token, in her name, from a new device id, with a right clock.
    await forge(tokens.boris, bookId, boris, 'anna', uuidv7(), roles);
    await engine(anna, bookId, tokens.anna, 'anna').syncOnce();
    await engine(boris, bookId, tokens.boris, 'boris').pull();
    const third = await addDevice(`mb-third-${n}`);
    await seedTestCurrencies(third.db, ctxOf(third));
    await engine(third, bookId, tokens.anna, 'anna').pull();
    // Her pass, after the forged envelope was refused, issued the memberships again under the
    // accounts' user ids.
    const listed = { [accounts.anna]: 'owner', [accounts.boris]: 'editor', [accounts.karina]: 'editor' };
    for (const d of [anna, boris, third]) expect(await rolesOf(d, bookId), d.name).toEqual(listed);
    // Her next change is an owner's on every device, and so is her own change of a role.
    await createCounterparty(anna.db, { bookId, name: 'ООО Ромашка' }, ctxOf(anna)());
    const karinaRow = await membershipIdOf(anna, bookId, accounts.karina);
    await setMembershipRole(anna.db, karinaRow, 'viewer', ctxOf(anna)());
    await engine(anna, bookId, tokens.anna, 'anna').syncOnce();
    for (const d of [boris, third]) await engine(d, bookId, tokens.boris, 'boris').pull();
    const after = { ...listed, [accounts.karina]: 'viewer' };
    for (const d of [anna, boris, third]) {
      expect(await names(d, bookId), d.name).toEqual(['ООО Ромашка']);
      expect(await rolesOf(d, bookId), d.name).toEqual(after);
    }
    // Her copy for everyone keeps them.
    await engine(anna, bookId, tokens.anna, 'anna').republishOwnCopy({ consentedHeld: 0 });
    await engine(boris, bookId, tokens.boris, 'boris').pull();
    expect(await rolesOf(boris, bookId)).toEqual(after);
  },
);

// Memberships under the accounts' user ids: a device new to the book matches the list by id, so
// hints an editor swapped in the copy he compacted name nobody's role.
// P16
test("a device that starts from an editor's snapshot of members under their user ids, hints and roles swapped, takes the list's roles", async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { boris, bookId, ids, tokens } = await family(true);
  await boris.db.run(
    sql`UPDATE "book_membership" SET
          "role" = CASE "member_id" WHEN ${ids.anna} THEN 'viewer' ELSE 'owner' END,
          "member_hint_email" = CASE "member_id" WHEN ${ids.anna} THEN ${`boris-${n}@bounds.test`} ELSE ${`anna-${n}@bounds.test`} END
        WHERE "book_id" = ${bookId}`,
  );
  await engine(boris, bookId, tokens.boris, ids.boris).pushSnapshotAsCompaction();
  const fresh = await addDevice(`mb-fresh-${n}`);
  await seedTestCurrencies(fresh.db, ctxOf(fresh));
  await engine(fresh, bookId, tokens.anna, ids.anna).pull();
  expect(await rolesOf(fresh, bookId)).toEqual({
    [ids.anna]: 'owner',
    [ids.boris]: 'editor',
    [ids.karina]: 'editor',
  });
});
