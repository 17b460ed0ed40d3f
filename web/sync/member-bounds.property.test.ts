// Whatever changes of roles a member proposes, those the list lets through keep the roles within it.
import fc from 'fast-check';
import { expect, test } from 'vitest';
import type { CloudMemberRole } from './contracts';
import { beyondList, matchList, ROLE_RANK } from './member-bounds';
import type { MemberRole } from './protocol';

const ROLES: MemberRole[] = ['viewer', 'editor', 'owner'];
const role = fc.constantFrom(...ROLES);
// Members under the accounts' ids (u*) and by older names (n*); hints from a small set of e-mails.
const member = fc.constantFrom('u0', 'u1', 'u2', 'n0', 'n1');
const email = fc.constantFrom('', 'a@x.test', 'b@x.test', 'c@x.test');

test('a sequence of proposed role changes never leaves a listed owner without the book nor anyone above the list', () => {
  fc.assert(
    fc.property(
      fc.tuple(role, role),
      fc.array(fc.tuple(member, email), { maxLength: 6 }),
      fc.array(fc.dictionary(member, fc.option(role, { nil: undefined })), { maxLength: 8 }),
      ([r1, r2], hintList, proposals) => {
        const cloud: CloudMemberRole[] = [
          { userId: 'u0', email: 'a@x.test', role: 'owner' },
          { userId: 'u1', email: 'b@x.test', role: r1 === 'owner' ? 'editor' : r1 },
          { userId: 'u2', email: 'c@x.test', role: r2 === 'owner' ? 'viewer' : r2 },
        ];
        // As the callers give it: every member the book holds, with the hints its rows name.
        const everyone = ['u0', 'u1', 'u2', 'n0', 'n1'].map((m) => ({ member: m, email: '' }));
        const bounds = matchList(cloud, [
          ...hintList.map(([m, e]) => ({ member: m, email: e })),
          ...everyone,
        ]);
        let roles = new Map<string, MemberRole>([['u0', 'owner']]);
        for (const proposal of proposals) {
          const next = new Map(roles);
          for (const [m, r] of Object.entries(proposal)) {
            if (r === undefined) next.delete(m);
            else next.set(m, r);
          }
          if (beyondList(bounds, roles, next) === null) roles = next;
          // The list's owner by id stays owner; nobody the list names by id is above its role.
          expect(roles.get('u0')).toBe('owner');
          for (const m of cloud) {
            const held = roles.get(m.userId);
            if (held) expect(ROLE_RANK[held]).toBeLessThanOrEqual(ROLE_RANK[m.role]);
          }
          // Nobody else is an owner beside her.
          for (const [m, r] of roles) if (m !== 'u0') expect(r).not.toBe('owner');
        }
      },
    ),
    { seed: 6501, numRuns: 500 },
  );
});

test.each([
  // Her account named by id, his row on her e-mail: he is no owner the list keeps.
  ['u0', 'n0', true],
  // Her row known by her e-mail alone: a copy of it on his row keeps him too, so none strips her.
  ['n1', 'n0', false],
])(
  'a member under the owner %s may demote %s, whose hint copies her e-mail: %s',
  (owner, copier, allowed) => {
    const cloud: CloudMemberRole[] = [{ userId: 'u0', email: 'a@x.test', role: 'owner' }];
    const bounds = matchList(cloud, [
      { member: owner, email: 'a@x.test' },
      { member: copier, email: 'a@x.test' },
    ]);
    const before = new Map<string, MemberRole>([
      [owner, 'owner'],
      [copier, 'owner'],
    ]);
    const after = new Map<string, MemberRole>([
      [owner, 'owner'],
      [copier, 'editor'],
    ]);
    expect(beyondList(bounds, before, after) === null).toBe(allowed);
  },
);
