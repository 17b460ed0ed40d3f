// The onboarding's cloud way against the cloud stand-in: a device signs in and gets the
// account's books, or a default book when the account has none or discovery fails.
import type { Store } from '@data/store';
import { overallProgress } from '@onboarding/run';
import { readSetting } from '@repositories/app-settings';
import { getCurrentBookId, getCurrentMemberId, listActiveBooks } from '@repositories/books';
import { getCloudConnection, getCloudSession } from '@repositories/change-journal';
import { ensureCloudMember } from '@repositories/members';
import { addBookMembership, listBookMemberships } from '@repositories/memberships';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { AuthClient } from '@sync/cloud/auth-client';
import { createSyncEngine, ownKeyFingerprintAsOwner } from '@sync/create-engine';
import { CloudFamilyClient } from '@sync/family/client';
import { formatInviteCode, InvalidInviteError } from '@sync/family/invite-code';
import { keyFingerprint, newDeviceSecret, signerFromSecret } from '@sync/signing';
import { type Device, startDevices, stopDevices } from '@sync/testing';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { createOnboardingCloudWays } from './onboarding-cloud';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices([
    'owner',
    'second',
    'third',
    'fourth',
    'guest',
    'inviter',
    'signer',
    'joiner',
    'stranger',
  ]);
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

  it('an invitation brings the shared book with its operations, the member and its role', async () => {
    const [, , , , guest, owner] = devices as [Device, Device, Device, Device, Device, Device];
    const ownerSession = await signIn('owner-invite@example.test');
    const shared = await ensureDefaultBook(
      owner.db,
      ctxOf(owner),
      { id: owner.deviceId, name: 'o', kind: 'desktop', os: null },
      'ru',
    );
    const ownerMember = await ensureCloudMember(
      owner.db,
      { cloudUserId: ownerSession.user.id, displayName: 'Анна' },
      ctxOf(owner)(),
    );
    await addBookMembership(
      owner.db,
      { bookId: shared.book.id, memberId: ownerMember.id, role: 'owner' },
      { ...ctxOf(owner)(), actorMemberId: ownerMember.id },
    );
    await createTransaction(
      owner.db,
      {
        bookId: shared.book.id,
        accountId: shared.account?.id as string,
        kind: 'income',
        amountMinor: 50_000,
        currency: 'RUB',
        occurredAt: Date.now(),
      },
      { ...ctxOf(owner)(), actorMemberId: ownerMember.id },
    );
    await createSyncEngine({
      memberId: ownerMember.id,
      db: owner.db,
      bookId: shared.book.id,
      connection: {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: ownerSession.tokens.accessToken },
        connectedAt: Date.now(),
      },
      deviceId: owner.deviceId,
      deviceName: 'o',
      hlc: owner.hlc,
      appVersion: '0.0.0',
      bookNameHint: 'Семья Ивановых',
    }).syncOnce();
    const family = new CloudFamilyClient({
      apiBase: cloud.url,
      accessToken: ownerSession.tokens.accessToken,
    });
    const code = formatInviteCode((await family.createInvite(shared.book.id, { role: 'editor' })).token);

    const session = await signIn('guest-invite@example.test');
    const ways = createOnboardingCloudWays(storeOf(guest), '0.0.0');
    await expect(
      ways.runInvite(
        env(guest),
        { path: 'invite', apiBase: cloud.url, session, inviteCode: 'XYZ-1', displayName: 'Марина' },
        () => {},
      ),
    ).rejects.toBeInstanceOf(InvalidInviteError);
    const result = await ways.runInvite(
      env(guest),
      {
        path: 'invite',
        apiBase: cloud.url,
        session,
        inviteCode: ` ${code.toLowerCase().slice(0, 7)}${code.slice(7)} `,
        displayName: 'Марина',
      },
      () => {},
    );
    expect(result.invitedBookId).toBe(shared.book.id);
    expect(result.book?.id).toBe(shared.book.id);
    expect(await countRows(guest.db, 'transaction', sql`"book_id" = ${shared.book.id}`)).toBe(1);
    const memberships = await listBookMemberships(guest.db, shared.book.id);
    expect(memberships.find((m) => m.member_id === result.invitedMember?.id)).toMatchObject({
      role: 'editor',
      member_hint_display_name: 'Марина',
      member_hint_email: 'guest-invite@example.test',
    });
    expect(await getCurrentMemberId(guest.db)).toBe(result.invitedMember?.id);
    expect(await getCurrentBookId(guest.db)).toBe(shared.book.id);

    // The invitee's first change reaches the owner, whose devices did not know the new member.
    const guestMember = result.invitedMember?.id as string;
    const engineOf = (d: Device, token: string, memberId: string) =>
      createSyncEngine({
        memberId,
        db: d.db,
        bookId: shared.book.id,
        connection: {
          provider: 'quorva-cloud',
          config: { apiBase: cloud.url, accessToken: token },
          connectedAt: Date.now(),
        },
        deviceId: d.deviceId,
        deviceName: d.name,
        hlc: d.hlc,
        appVersion: '0.0.0',
      });
    await createTransaction(
      guest.db,
      {
        bookId: shared.book.id,
        accountId: shared.account?.id as string,
        kind: 'expense',
        amountMinor: -7_000,
        currency: 'RUB',
        occurredAt: Date.now(),
      },
      { ...ctxOf(guest)(), actorMemberId: guestMember },
    );
    await engineOf(guest, session.tokens.accessToken, guestMember).syncOnce();
    await engineOf(owner, ownerSession.tokens.accessToken, ownerMember.id).syncOnce();
    expect(await countRows(owner.db, 'transaction', sql`"book_id" = ${shared.book.id}`)).toBe(2);
    expect((await listBookMemberships(owner.db, shared.book.id)).map((m) => m.role).sort()).toEqual([
      'editor',
      'owner',
    ]);
  });

  it("an invitation carries the signing owner's fingerprint: the joiner keeps it and reads her book, a wrong one reads nothing", async () => {
    const [owner, joiner, stranger] = devices.slice(6) as [Device, Device, Device];
    const ownerSession = await signIn('owner-keys@example.test');
    const shared = await ensureDefaultBook(
      owner.db,
      ctxOf(owner),
      { id: owner.deviceId, name: 'o', kind: 'desktop', os: null },
      'ru',
    );
    const bookId = shared.book.id;
    const ownerMember = await ensureCloudMember(
      owner.db,
      { cloudUserId: ownerSession.user.id, displayName: 'Анна' },
      ctxOf(owner)(),
    );
    await addBookMembership(
      owner.db,
      { bookId, memberId: ownerMember.id, role: 'owner' },
      { ...ctxOf(owner)(), actorMemberId: ownerMember.id },
    );
    const signer = signerFromSecret(newDeviceSecret());
    const ownerEngine = () =>
      createSyncEngine({
        memberId: ownerMember.id,
        signer,
        db: owner.db,
        bookId,
        connection: {
          provider: 'quorva-cloud',
          config: { apiBase: cloud.url, accessToken: ownerSession.tokens.accessToken },
          connectedAt: Date.now(),
        },
        deviceId: owner.deviceId,
        deviceName: 'o',
        hlc: owner.hlc,
        appVersion: '0.0.0',
      });
    // Before her key is bound, a code carries no fingerprint; her passes bind it and state it.
    expect(await ownKeyFingerprintAsOwner(owner.db, bookId, signer)).toBeNull();
    await ownerEngine().syncOnce();
    await ownerEngine().syncOnce();
    // A joiner starts from her snapshot: its statement is what the fingerprint checks.
    await ownerEngine().compactify();
    const fingerprint = await ownKeyFingerprintAsOwner(owner.db, bookId, signer);
    expect(fingerprint).toBe(keyFingerprint(signer.publicKey));
    const family = new CloudFamilyClient({
      apiBase: cloud.url,
      accessToken: ownerSession.tokens.accessToken,
    });
    const codeWith = async (print: string) =>
      formatInviteCode((await family.createInvite(bookId, { role: 'editor' })).token, print);

    const join = async (d: Device, email: string, code: string) =>
      createOnboardingCloudWays(storeOf(d), '0.0.0').runInvite(
        env(d),
        {
          path: 'invite',
          apiBase: cloud.url,
          session: await signIn(email),
          inviteCode: code,
          displayName: 'Борис',
        },
        () => {},
      );
    const result = await join(joiner, 'joiner-keys@example.test', await codeWith(fingerprint as string));
    expect(result.book?.id).toBe(bookId);
    expect(await readSetting(joiner.db, `sync.owner-key.${bookId}`)).toBe(fingerprint);
    expect(await listBookMemberships(joiner.db, bookId)).toContainEqual(
      expect.objectContaining({ member_id: ownerMember.id, role: 'owner' }),
    );

    const other = keyFingerprint(signerFromSecret(newDeviceSecret()).publicKey);
    await expect(join(stranger, 'stranger-keys@example.test', await codeWith(other))).rejects.toThrow(
      'not vouched for',
    );
    expect(await listBookMemberships(stranger.db, bookId)).toEqual([]);
  });
});
