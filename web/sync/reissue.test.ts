// The owner's device issues older memberships again under the user ids the service lists: every
// device ends with the same roles and edits, the member's device writes on under its new id, and a
// second pass changes nothing.
import fc from 'fast-check';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { CloudMemberRole } from './contracts';
import { MemoryBook, MemoryStorage } from './memory-harness';
import { planReissue, type ReissueRow, reissuedRowId } from './reissue';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

class ListedStorage extends MemoryStorage {
  list: CloudMemberRole[] = [];
  async listMembers() {
    return this.list.map((m) => ({ ...m }));
  }
}

const LIST: CloudMemberRole[] = [
  { userId: 'u-anna', email: 'anna@example.test', role: 'owner' },
  { userId: 'u-boris', email: 'boris@example.test', role: 'editor' },
];

const roles = async (d: MemoryBook) => Object.fromEntries(await d.store().getMemberRoles());

test('the owner issues old memberships again under the listed user ids, and every device agrees', async () => {
  const storage = new ListedStorage();
  const [anna, boris, fresh] = ['dev-a', 'dev-b', 'dev-c'].map((id) => new MemoryBook(id)) as [
    MemoryBook,
    MemoryBook,
    MemoryBook,
  ];
  for (const d of [anna, boris, fresh]) d.rolesFromRows = true;
  // Engines made with the old ids, as a device that wrote under them goes on being made.
  const sync = (d: MemoryBook, member: string) => d.engine(storage, { actorMemberId: member }).syncOnce();
  anna.edit('book_membership', 'ms-anna', {
    member_id: 'anna',
    role: 'owner',
    member_hint_email: 'Anna@example.test',
  });
  anna.edit('book_membership', 'ms-boris', {
    member_id: 'boris',
    role: 'editor',
    member_hint_email: 'boris@example.test',
  });
  anna.edit('tag', 'rent', { name: 'Аренда' });
  await sync(anna, 'anna');
  await sync(boris, 'boris');
  // Written under his old id before he learns of the re-issue.
  boris.edit('tag', 'food', { name: 'Еда' });
  storage.list = LIST;
  await sync(anna, 'anna');
  expect(await roles(anna)).toEqual({ 'u-anna': 'owner', 'u-boris': 'editor' });
  await sync(boris, 'boris');
  boris.edit('tag', 'cafe', { name: 'Кафе' });
  anna.edit('tag', 'rent', { name: 'Аренда квартиры' });
  await sync(boris, 'boris');
  await sync(anna, 'anna');
  await sync(boris, 'boris');
  await anna.engine(storage, { actorMemberId: 'anna' }).pushSnapshotAsCompaction();
  await fresh.engine(storage).pull();

  const tags = { 'tag:rent': 'Аренда квартиры', 'tag:food': 'Еда', 'tag:cafe': 'Кафе' };
  for (const d of [anna, boris, fresh]) {
    expect(await roles(d), d.deviceId).toEqual({ 'u-anna': 'owner', 'u-boris': 'editor' });
    const live = d.live();
    for (const [key, name] of Object.entries(tags))
      expect(live[key], `${d.deviceId} ${key}`).toEqual({ name });
    expect(live).toEqual(anna.live());
    expect(d.dead, d.deviceId).toEqual([]);
  }
  // Nothing refused, and nobody moved to a new device id: the log bound dev-b to his new id.
  expect(boris.cursor.refusedOwn ?? []).toEqual([]);
  expect([anna.writer, boris.writer]).toEqual([null, null]);
  // The old rows are gone and the copies name the ids they replace.
  expect(Object.keys(anna.live()).filter((k) => k.startsWith('book_membership:'))).toEqual([
    `book_membership:${reissuedRowId('anna')}`,
    `book_membership:${reissuedRowId('boris')}`,
  ]);

  const journal = anna.journal.length;
  await sync(anna, 'anna');
  await sync(anna, 'u-anna');
  expect(anna.journal.length).toBe(journal);
});

const row = (member: string, email: string | null, role = 'editor', deleted = false): ReissueRow => ({
  id: `ms-${member}`,
  member_id: member,
  role,
  deleted,
  email,
});

test.each([
  [
    'her own row is copied first, the others move by their e-mail',
    [row('anna', 'anna@example.test', 'owner'), row('boris', 'BORIS@example.test ')],
    false,
    ['copy-own ms-anna u-anna', 'move ms-boris u-boris'],
  ],
  [
    'her old row goes once the log holds her copy',
    [row('anna', 'anna@example.test', 'owner'), { ...row('u-anna', null, 'owner'), id: 'reissued:anna' }],
    true,
    ['drop-own ms-anna'],
  ],
  [
    'her copy not in the log yet: her old row stays',
    [row('anna', 'anna@example.test', 'owner'), { ...row('u-anna', null, 'owner'), id: 'reissued:anna' }],
    false,
    [],
  ],
  [
    'his hint on her e-mail leaves his own account unclaimed: nothing moves by e-mail',
    [row('anna', 'anna@example.test', 'owner'), row('boris', 'anna@example.test')],
    false,
    ['copy-own ms-anna u-anna'],
  ],
  [
    'his hint on an account no row claims yet: nothing moves',
    [row('anna', null, 'owner'), row('boris', 'vera@example.test'), row('karina', 'karina@example.test')],
    false,
    ['copy-own ms-anna u-anna'],
    'u-anna',
  ],
  [
    'a row above the listed role stays',
    [row('anna', null, 'owner'), row('boris', 'boris@example.test', 'owner')],
    false,
    ['copy-own ms-anna u-anna'],
    'u-anna',
  ],
  ['not the owner: nothing', [row('anna', 'anna@example.test', 'editor')], true, []],
  [
    'a move cut short after his copy: his old row goes',
    [
      row('anna', 'anna@example.test', 'owner'),
      row('boris', 'boris@example.test'),
      { ...row('u-boris', 'boris@example.test'), id: 'reissued:boris' },
    ],
    false,
    ['copy-own ms-anna u-anna', 'drop ms-boris'],
  ],
  [
    "a joiner's row named as another's copy drops nobody",
    [
      row('anna', 'anna@example.test', 'owner'),
      row('boris', 'boris@example.test'),
      { ...row('u-karina', 'karina@example.test'), id: 'reissued:boris' },
    ],
    false,
    ['copy-own ms-anna u-anna'],
  ],
  // A device whose copy of the book makes its member the owner is not the owner's device.
  [
    'the owner in this book, signed in as another account: nothing',
    [row('anna', null, 'owner')],
    true,
    [],
    'u-boris',
  ],
  [
    'the owner in this book, no account known, her row on another e-mail: nothing',
    [row('anna', 'x@example.test', 'owner')],
    true,
    [],
  ],
  [
    'signed in as the listed owner, her row on no e-mail',
    [row('anna', null, 'owner')],
    false,
    ['copy-own ms-anna u-anna'],
    'u-anna',
  ],
])('%s', (_name, rows, logged, expected, account: string | null = null) => {
  const list: CloudMemberRole[] = [
    ...LIST,
    ...(rows.some((r) => r.member_id === 'karina')
      ? [
          { userId: 'u-karina', email: 'karina@example.test', role: 'editor' as const },
          { userId: 'u-vera', email: 'vera@example.test', role: 'editor' as const },
        ]
      : []),
  ];
  const steps = planReissue(list, rows, 'anna', account, logged);
  expect(steps.map((s) => [s.kind, s.row, 'to' in s ? s.to : ''].join(' ').trim())).toEqual(expected);
});

// Whatever the hints say, a re-issue never puts a row on an account another row holds, never puts
// one on the owner's account but her own, and never raises a row above the list's role.
test('a re-issue never gives one account two rows, the owner account to another, or a role past the list', () => {
  const emails = ['anna@example.test', 'boris@example.test', 'karina@example.test', 'x@example.test', null];
  const roleOf = fc.constantFrom('owner', 'editor', 'viewer');
  fc.assert(
    fc.property(
      fc.array(fc.record({ email: fc.constantFrom(...emails), role: roleOf, deleted: fc.boolean() }), {
        maxLength: 6,
      }),
      fc.constantFrom<CloudMemberRole['role']>('editor', 'viewer'),
      (members, karinaRole) => {
        const list = [...LIST, { userId: 'u-karina', email: 'karina@example.test', role: karinaRole }];
        const rows = [
          row('anna', 'anna@example.test', 'owner'),
          ...members.map((m, i) => row(`m${i}`, m.email, m.role, m.deleted)),
        ];
        const steps = planReissue(list, rows, 'anna', null, false);
        const targets = steps.filter((s) => s.kind !== 'drop-own').map((s) => ('to' in s ? s.to : ''));
        expect(new Set(targets).size).toBe(targets.length);
        const rank = { viewer: 0, editor: 1, owner: 2 } as const;
        for (const s of steps) {
          if (s.kind !== 'move') continue;
          const from = rows.find((r) => r.id === s.row) as ReissueRow;
          const to = list.find((m) => m.userId === s.to) as CloudMemberRole;
          expect(to.role).not.toBe('owner');
          expect(from.deleted).toBe(false);
          expect(rank[from.role as 'owner']).toBeLessThanOrEqual(rank[to.role]);
        }
      },
    ),
    { seed: 6565, numRuns: 300 },
  );
});
