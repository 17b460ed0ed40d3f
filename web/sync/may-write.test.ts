// One rule of who may write, asked as each place asks it: the places differ only where they say so.
import { describe, expect, test } from 'vitest';
import { type WriteAsk, writeRefusal } from './may-write';
import type { MemberRole } from './protocol';

const roles = new Map<string, MemberRole>([
  ['anna', 'owner'],
  ['boris', 'editor'],
  ['vera', 'viewer'],
]);
const former = new Set(['gleb']);

// How each place asks; `joins` stands for an envelope that writes its own editor membership.
const asks: Record<string, Omit<WriteAsk, 'roles' | 'member'>> = {
  'the pull, of an envelope that joins': { kind: 'rows', unnamed: 'refused', former, joins: true },
  'the pull, of an envelope that does not join': { kind: 'rows', unnamed: 'refused', former, joins: false },
  'the push, of this device': { kind: 'rows', unnamed: 'allowed', former, joins: true },
  'the moves after an apply, and the compaction': { kind: 'rows', unnamed: 'refused' },
  'a change of memberships, the push': { kind: 'memberships', unnamed: 'refused' },
  'a change of memberships, the pull': { kind: 'memberships', unnamed: 'allowed' },
  'the removal of members the list lacks': { kind: 'memberships', unnamed: 'refused', noRoles: 'refused' },
};

// Answers for: anna (owner), boris (editor), vera (viewer), gleb (removed), dina (never a member),
// no member named, and anyone in a book without roles.
const expected: Record<string, (string | null)[]> = {
  'the pull, of an envelope that joins': [null, null, 'viewer', 'removed', null, 'no member named', null],
  'the pull, of an envelope that does not join': [
    null,
    null,
    'viewer',
    'removed',
    'not a member',
    'no member named',
    null,
  ],
  'the push, of this device': [null, null, 'viewer', 'removed', null, null, null],
  'the moves after an apply, and the compaction': [
    null,
    null,
    'viewer',
    'not a member',
    'not a member',
    'no member named',
    null,
  ],
  'a change of memberships, the push': [
    null,
    'not the owner',
    'not the owner',
    'not the owner',
    'not the owner',
    'no member named',
    null,
  ],
  'a change of memberships, the pull': [
    null,
    'not the owner',
    'not the owner',
    'not the owner',
    'not the owner',
    null,
    null,
  ],
  'the removal of members the list lacks': [
    null,
    'not the owner',
    'not the owner',
    'not the owner',
    'not the owner',
    'no member named',
    'no roles',
  ],
};

describe('who may write', () => {
  test.each(Object.keys(asks))('%s', (place) => {
    const ask = asks[place] as Omit<WriteAsk, 'roles' | 'member'>;
    const answers = [
      ...['anna', 'boris', 'vera', 'gleb', 'dina', null].map((member) =>
        writeRefusal({ ...ask, roles, member }),
      ),
      writeRefusal({ ...ask, roles: new Map(), member: 'dina' }),
    ];
    expect(answers).toEqual(expected[place]);
  });
});
