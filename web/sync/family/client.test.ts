// The family client against the cloud stand-in: every answer an invitation can get.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { AuthApiError } from '../cloud/auth-client';
import { CloudFamilyClient } from './client';
import { formatInviteCode, parseInviteCode } from './invite-code';

let cloud: CloudStandin;
beforeAll(async () => {
  cloud = await startCloudStandin();
});
afterAll(() => cloud?.stop());

const clientOf = (accessToken: string) => new CloudFamilyClient({ apiBase: `${cloud.url}/`, accessToken });
const codeOf = (e: unknown) => (e instanceof AuthApiError ? e.code : String(e));

describe('CloudFamilyClient', () => {
  it('an invitation is accepted once; the roles merge; the owner removes the member', async () => {
    const owner = cloud.hooks.createUser('owner@family.test');
    const guest = cloud.hooks.createUser('guest@family.test');
    cloud.hooks.addMember('book-a', owner.userId, 'owner');
    const ownerClient = clientOf(owner.accessToken);
    const { token } = await ownerClient.createInvite('book-a', { role: 'editor' });
    const code = formatInviteCode(token);
    const accepted = await clientOf(guest.accessToken).acceptInvite(parseInviteCode(code).token);
    expect(accepted).toEqual({ bookId: 'book-a', alreadyMember: false, role: 'editor' });
    expect((await ownerClient.listMembers('book-a')).members).toEqual([
      { userId: owner.userId, email: 'owner@family.test', role: 'owner' },
      { userId: guest.userId, email: 'guest@family.test', role: 'editor' },
    ]);
    await ownerClient.removeMember('book-a', guest.userId);
    expect((await ownerClient.listMembers('book-a')).members.map((m) => m.userId)).toEqual([owner.userId]);
  });

  it('each refusal of the service comes back as its code', async () => {
    const owner = cloud.hooks.createUser('owner2@family.test');
    const guest = cloud.hooks.createUser('guest2@family.test');
    const member = cloud.hooks.createUser('member2@family.test');
    cloud.hooks.addMember('book-b', owner.userId, 'owner');
    cloud.hooks.addMember('book-b', member.userId, 'viewer');
    const invite = () => clientOf(owner.accessToken).createInvite('book-b', { role: 'editor' });

    const used = (await invite()).token;
    await clientOf(guest.accessToken).acceptInvite(used);
    const expired = (await invite()).token;
    cloud.hooks.expireInvite(expired);
    const own = (await invite()).token;
    const again = (await invite()).token;

    const answers = await Promise.all([
      clientOf(guest.accessToken).acceptInvite('x'.repeat(32)).catch(codeOf),
      clientOf(member.accessToken).acceptInvite(used).catch(codeOf),
      clientOf(member.accessToken).acceptInvite(expired).catch(codeOf),
      clientOf(owner.accessToken).acceptInvite(own).catch(codeOf),
    ]);
    expect(answers).toEqual([
      'invite_not_found',
      'invite_already_used',
      'invite_expired',
      'cannot_accept_own_invite',
    ]);
    expect(await clientOf(member.accessToken).acceptInvite(again)).toEqual({
      bookId: 'book-b',
      alreadyMember: true,
      role: 'viewer',
    });
    expect(await clientOf(guest.accessToken).createInvite('book-b', { role: 'editor' }).catch(codeOf)).toBe(
      'not_owner',
    );
  });
});
