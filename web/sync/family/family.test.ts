import { describe, expect, it } from 'vitest';
import { formatInviteCode, INVITE_TTL_MS, InvalidInviteError, parseInviteCode } from './invite-code';
import {
  buildContributions,
  buildInviteShareText,
  canInviteMembers,
  inviteValidityText,
  type LocalMembershipInput,
  mergeFamilyMembers,
  signedRoubles,
} from './people';

const T20 = 'abcdefghijABCDEFGH_-';

describe('invite codes', () => {
  it.each([
    [`qrvlx3-${T20}`, T20],
    [`  QRVLX3-${T20}  `, T20],
    [`QRVLX3-${'x'.repeat(80)}`, 'x'.repeat(80)],
  ])('%j reads as its token', (code, token) => {
    expect(parseInviteCode(code)).toEqual({ token });
  });

  it.each([
    [`QRVLX3-${'x'.repeat(19)}`, 'Невалидный токен'],
    [`QRVLX3-${'x'.repeat(81)}`, 'Невалидный токен'],
    [`QRVLX3-${'x'.repeat(19)}+`, 'Невалидный токен'],
    [`QRVLX3-${'x'.repeat(19)}/`, 'Невалидный токен'],
    [`ABCDEF-${T20}`, 'Код должен начинаться с QRVLX3-'],
    ['', 'Код должен начинаться с QRVLX3-'],
  ])('%j is refused: %s', (code, text) => {
    expect(() => parseInviteCode(code)).toThrow(InvalidInviteError);
    expect(() => parseInviteCode(code)).toThrow(text);
  });

  it('formats a server token and names the length of a bad one', () => {
    expect(formatInviteCode(` ${T20} `)).toBe(`QRVLX3-${T20}`);
    expect(() => formatInviteCode('0123456789')).toThrow('(got 10 chars)');
  });
});

const membership = (
  id: string,
  memberId: string,
  o: Partial<LocalMembershipInput> & { name?: string; cloudUserId?: string } = {},
): LocalMembershipInput => ({
  membershipId: id,
  memberId,
  role: o.role ?? 'editor',
  memberHintDisplayName: o.memberHintDisplayName ?? null,
  memberHintEmail: o.memberHintEmail ?? null,
  member: { id: memberId, displayName: o.name ?? null, cloudUserId: o.cloudUserId ?? null },
});

describe('mergeFamilyMembers', () => {
  it('two members of one cloud user are one person; an e-mail in another case joins the cloud member', () => {
    const { people, actorToPersonKey, realPeopleCount } = mergeFamilyMembers({
      cloudMembers: [
        { userId: 'u1', email: 'anna@example.ru', role: 'owner' },
        { userId: 'u2', email: 'Boris@Example.ru', role: 'editor' },
      ],
      localMembers: [
        membership('s1', 'm1', { role: 'owner', name: 'Анна', cloudUserId: 'u1' }),
        membership('s2', 'm2', { name: 'Анна (ноутбук)', cloudUserId: 'u1' }),
        membership('s3', 'm3', { memberHintEmail: 'boris@example.ru', memberHintDisplayName: 'Борис' }),
      ],
      currentMemberId: 'm1',
      cloudUserEmail: 'anna@example.ru',
      operationsByMember: { m1: 2, m2: 3, m3: 1 },
    });
    expect(people.map((p) => [p.key, p.displayName, p.memberIds, p.isOwner, p.isSelf, p.opsCount])).toEqual([
      ['cloud:u1', 'Анна', ['m1', 'm2'], true, true, 5],
      ['cloud:u2', 'Борис', ['m3'], false, false, 1],
    ]);
    expect(actorToPersonKey.get('m2')).toBe('cloud:u1');
    expect(realPeopleCount).toBe(2);
  });

  it('without a cloud view: the owner and the own membership are listed, a pending placeholder is not', () => {
    const { people } = mergeFamilyMembers({
      cloudMembers: [],
      localMembers: [
        membership('s1', 'm1', { role: 'owner', name: 'Анна' }),
        membership('s2', 'm2', { name: 'Я' }),
        membership('s3', 'm3', { name: 'Приглашение' }),
      ],
      currentMemberId: 'm2',
      cloudUserEmail: null,
    });
    expect(people.map((p) => p.displayName)).toEqual(['Анна', 'Я']);
  });

  it('a person nobody named is "Без имени"', () => {
    const { people } = mergeFamilyMembers({
      cloudMembers: [{ userId: 'u9', email: '', role: 'viewer' }],
      localMembers: [],
      currentMemberId: null,
      cloudUserEmail: null,
    });
    expect(people[0]?.displayName).toBe('Без имени');
  });
});

describe('sharing rules and texts', () => {
  it.each([
    ['owner', { members: [{ userId: 'u', email: 'a@x.ru', role: 'editor' }] }, 'a@x.ru', false],
    ['editor', { members: [{ userId: 'u', email: 'A@x.ru', role: 'owner' }] }, 'a@x.ru', true],
    ['owner', null, 'a@x.ru', true],
    ['editor', null, null, false],
  ] as const)('role %s with view %j and e-mail %s may invite: %s', (role, view, email, allowed) => {
    expect(canInviteMembers(role, view as never, email)).toBe(allowed);
  });

  it('the share text names the kind of the book', () => {
    expect(buildInviteShareText('Студия', 'QRVLX3-abc', 'business')).toBe(
      'Приглашаю в бизнес-книгу «Студия» в квор.ва.\nОткройте квор.ва и вставьте код:\nQRVLX3-abc',
    );
    expect(buildInviteShareText('Дом', 'C', 'family').split('\n')[0]).toBe(
      'Приглашаю в личную книгу «Дом» в квор.ва.',
    );
  });

  it.each([
    [INVITE_TTL_MS, '1 дн.'],
    [90 * 60_000, '1 ч'],
    [5 * 60_000, '5 мин'],
    [30_000, '24 часа'],
    [null, '24 часа'],
  ])('validity of %s reads %s', (ttl, text) => {
    expect(inviteValidityText(ttl)).toBe(text);
  });

  it('contributions of a removed member land under "Без участника"; shares and percents', () => {
    const { people } = mergeFamilyMembers({
      cloudMembers: [],
      localMembers: [membership('s1', 'm1', { role: 'owner', name: 'Анна' })],
      currentMemberId: 'm1',
      cloudUserEmail: null,
      contributionsByMember: { m1: { count: 3, incomeMinor: 0, expenseMinor: -30_000 } },
    });
    const card = buildContributions(people, {
      m1: { count: 3, incomeMinor: 0, expenseMinor: -30_000 },
      gone: { count: 1, incomeMinor: 10_000, expenseMinor: 0 },
    });
    expect(card.entries.map((e) => [e.name, e.count, e.amountMinor, e.sharePercent])).toEqual([
      ['Анна', 3, -30_000, 75],
      ['Без участника', 1, 10_000, 25],
    ]);
    expect(card).toMatchObject({ totalMinor: -20_000, totalCount: 4 });
    const quiet = mergeFamilyMembers({
      cloudMembers: [],
      localMembers: [membership('s1', 'm1', { role: 'owner', name: 'Анна' })],
      currentMemberId: 'm1',
      cloudUserEmail: null,
    });
    expect(buildContributions(quiet.people, {}).entries).toEqual([]);
  });

  it.each([
    [-1_230_050, '−12\u00a0301 ₽'],
    [500_000_00, '+500\u00a0000 ₽'],
    [0, '0 ₽'],
  ])('%s minor units read %s', (minor, text) => {
    expect(signedRoubles(minor)).toBe(text);
  });
});
