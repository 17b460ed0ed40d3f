// The people of a shared book: the cloud's members and the book's local memberships folded into
// one list, with what each added this month.
import type { CloudFamilyView } from './client';

export interface LocalMembershipInput {
  membershipId: string;
  role: string;
  memberHintDisplayName: string | null;
  memberHintEmail: string | null;
  member: { id: string; displayName: string | null; cloudUserId: string | null } | null;
  /** The membership's member id (also when the member row is missing). */
  memberId: string;
}

export interface Contribution {
  count: number;
  incomeMinor: number;
  expenseMinor: number;
}

export interface FamilyPerson {
  key: string;
  membershipId: string | null;
  localMemberId: string | null;
  cloudUserId: string | null;
  memberIds: string[];
  displayName: string;
  email: string | null;
  isOwner: boolean;
  isSelf: boolean;
  opsCount: number;
  contribution: Contribution;
}

export const NO_NAME = 'Без имени';

const clean = (v: string | null | undefined): string | null => {
  const s = v?.trim();
  return s ? s : null;
};
const lower = (v: string | null | undefined) => clean(v)?.toLowerCase() ?? null;

interface Draft {
  key: string;
  memberIds: string[];
  membershipId: string | null;
  localMemberId: string | null;
  memberName: string | null;
  hintName: string | null;
  hintEmail: string | null;
  cloudUserId: string | null;
  linkedToCloudUser: boolean;
  matched: boolean;
  cloudEmail: string | null;
  cloudRole: string | null;
  membershipRole: string | null;
  isSelf: boolean;
}

const draftName = (d: Draft) => d.memberName ?? d.hintName ?? d.cloudEmail ?? d.hintEmail;

export function mergeFamilyMembers(input: {
  cloudMembers: CloudFamilyView['members'];
  localMembers: readonly LocalMembershipInput[];
  currentMemberId: string | null;
  cloudUserEmail: string | null;
  operationsByMember?: ReadonlyMap<string, number> | Record<string, number>;
  contributionsByMember?: ReadonlyMap<string, Contribution> | Record<string, Contribution>;
}): {
  people: FamilyPerson[];
  actorToPersonKey: Map<string, string>;
  actorNames: Map<string, string>;
  realPeopleCount: number;
} {
  const signedIn = lower(input.cloudUserEmail);
  const byUser = new Map<string, CloudFamilyView['members'][number]>();
  const byEmail = new Map<string, CloudFamilyView['members'][number]>();
  for (const m of input.cloudMembers) {
    const id = clean(m.userId);
    if (id && !byUser.has(id)) byUser.set(id, m);
    const e = lower(m.email);
    if (e && !byEmail.has(e)) byEmail.set(e, m);
  }
  const mine = signedIn ? (byEmail.get(signedIn) ?? null) : null;
  const drafts = new Map<string, Draft>();
  const draft = (key: string): Draft => {
    let d = drafts.get(key);
    if (!d) {
      d = {
        key,
        memberIds: [],
        membershipId: null,
        localMemberId: null,
        memberName: null,
        hintName: null,
        hintEmail: null,
        cloudUserId: null,
        linkedToCloudUser: false,
        matched: false,
        cloudEmail: null,
        cloudRole: null,
        membershipRole: null,
        isSelf: false,
      };
      drafts.set(key, d);
    }
    return d;
  };

  for (const m of input.localMembers) {
    const memberId = m.member?.id ?? m.memberId;
    const cloudUserId = clean(m.member?.cloudUserId);
    const hintEmail = clean(m.memberHintEmail);
    const own = memberId === input.currentMemberId;
    const match =
      (cloudUserId ? byUser.get(cloudUserId) : undefined) ??
      (hintEmail ? byEmail.get(hintEmail.toLowerCase()) : undefined) ??
      (own ? (mine ?? undefined) : undefined);
    const matchId = match ? clean(match.userId) : null;
    const key = matchId
      ? `cloud:${matchId}`
      : cloudUserId
        ? `cloud:${cloudUserId}`
        : hintEmail
          ? `email:${hintEmail.toLowerCase()}`
          : `member:${memberId}`;
    const d = draft(key);
    if (!d.memberIds.includes(memberId)) d.memberIds.push(memberId);
    d.membershipId ??= m.membershipId;
    d.localMemberId ??= m.member ? m.member.id : null;
    d.memberName ??= clean(m.member?.displayName);
    d.hintName ??= clean(m.memberHintDisplayName);
    d.hintEmail ??= hintEmail;
    d.cloudUserId ??= matchId ?? cloudUserId;
    if (cloudUserId) d.linkedToCloudUser = true;
    if (match) {
      d.matched = true;
      d.cloudEmail ??= clean(match.email);
      d.cloudRole ??= clean(match.role);
    }
    if (m.role === 'owner') d.membershipRole = 'owner';
    else d.membershipRole ??= m.role;
    if (own) d.isSelf = true;
  }

  for (const m of input.cloudMembers) {
    const id = clean(m.userId);
    if (!id) continue;
    const d = draft(`cloud:${id}`);
    d.matched = true;
    d.cloudUserId ??= id;
    d.cloudEmail ??= clean(m.email);
    d.cloudRole = clean(m.role);
    if (signedIn && lower(m.email) === signedIn) d.isSelf = true;
  }

  const actorToPersonKey = new Map<string, string>();
  const actorNames = new Map<string, string>();
  let realPeopleCount = 0;
  for (const d of drafts.values()) {
    const name = draftName(d);
    for (const id of d.memberIds) {
      actorToPersonKey.set(id, d.key);
      if (name) actorNames.set(id, name);
    }
    if (d.matched || d.linkedToCloudUser || d.membershipRole === 'owner' || d.isSelf || d.hintEmail) {
      realPeopleCount++;
    }
  }

  const ops = toMap(input.operationsByMember);
  const contributions = toMap(input.contributionsByMember);
  const listed: Draft[] = [];
  const seen = new Set<string>();
  for (const m of input.cloudMembers) {
    const id = clean(m.userId);
    const d = id ? drafts.get(`cloud:${id}`) : undefined;
    if (d && !seen.has(d.key)) {
      seen.add(d.key);
      listed.push(d);
    }
  }
  for (const d of drafts.values()) {
    if (seen.has(d.key) || d.matched) continue;
    if (d.linkedToCloudUser || d.membershipRole === 'owner' || d.isSelf) {
      seen.add(d.key);
      listed.push(d);
    }
  }

  const people = listed.map((d): FamilyPerson => {
    const contribution: Contribution = { count: 0, incomeMinor: 0, expenseMinor: 0 };
    let opsCount = 0;
    for (const id of d.memberIds) {
      opsCount += ops.get(id) ?? 0;
      const c = contributions.get(id);
      if (c) {
        contribution.count += c.count;
        contribution.incomeMinor += c.incomeMinor;
        contribution.expenseMinor += c.expenseMinor;
      }
    }
    return {
      key: d.key,
      membershipId: d.membershipId,
      localMemberId: d.localMemberId,
      cloudUserId: d.cloudUserId,
      memberIds: d.memberIds,
      displayName: draftName(d) ?? NO_NAME,
      email: d.cloudEmail ?? d.hintEmail,
      isOwner: d.cloudRole !== null ? d.cloudRole === 'owner' : d.membershipRole === 'owner',
      isSelf: d.isSelf,
      opsCount,
      contribution,
    };
  });
  return { people, actorToPersonKey, actorNames, realPeopleCount };
}

function toMap<V>(v: ReadonlyMap<string, V> | Record<string, V> | undefined): ReadonlyMap<string, V> {
  if (!v) return new Map();
  if (v instanceof Map) return v;
  return new Map(Object.entries(v as Record<string, V>));
}

export function canInviteMembers(
  membershipRole: string | null | undefined,
  cloudView: CloudFamilyView | null,
  cloudUserEmail: string | null,
): boolean {
  const email = lower(cloudUserEmail);
  if (cloudView && email) {
    return cloudView.members.some((m) => lower(m.email) === email && m.role === 'owner');
  }
  return membershipRole === 'owner';
}

export function buildInviteShareText(bookName: string, code: string, bookKind = 'personal'): string {
  const kind = bookKind === 'business' ? 'бизнес-книгу' : 'личную книгу';
  return [`Приглашаю в ${kind} «${bookName}» в квор.ва.`, 'Откройте квор.ва и вставьте код:', code].join(
    '\n',
  );
}

/** How long a new code stays valid, in the largest whole unit the invitation panel writes. */
export function inviteValidity(ttlMs: number | null | undefined): {
  unit: 'days' | 'hours' | 'minutes' | 'default';
  n: number;
} {
  if (ttlMs === null || ttlMs === undefined || !Number.isFinite(ttlMs)) return { unit: 'default', n: 0 };
  const days = Math.floor(ttlMs / 86_400_000);
  if (days >= 1) return { unit: 'days', n: days };
  const hours = Math.floor(ttlMs / 3_600_000);
  if (hours >= 1) return { unit: 'hours', n: hours };
  const minutes = Math.floor(ttlMs / 60_000);
  if (minutes >= 1) return { unit: 'minutes', n: minutes };
  return { unit: 'default', n: 0 };
}

const RU_UNITS = { days: '{n} дн.', hours: '{n} ч', minutes: '{n} мин', default: '24 часа' } as const;

/** The same in Russian, as the panel writes it there. */
export function inviteValidityText(ttlMs: number | null | undefined): string {
  const { unit, n } = inviteValidity(ttlMs);
  return RU_UNITS[unit].replace('{n}', String(n));
}

export interface ContributionEntry {
  key: string;
  name: string;
  tone: 'owner' | 'other' | 'none';
  count: number;
  amountMinor: number;
  sharePercent: number;
  share: number;
}

export const NO_MEMBER = 'Без участника';

/** This month's entries of the contributions card: each listed person, then the unclaimed rest. */
export function buildContributions(
  people: readonly FamilyPerson[],
  contributionsByMember: ReadonlyMap<string, Contribution> | Record<string, Contribution> | undefined,
): { entries: ContributionEntry[]; totalMinor: number; totalCount: number } {
  const all = toMap(contributionsByMember);
  const claimed = new Set(people.flatMap((p) => p.memberIds));
  const rows: Omit<ContributionEntry, 'sharePercent' | 'share'>[] = people.map((p) => ({
    key: p.key,
    name: p.displayName,
    tone: p.isOwner ? 'owner' : 'other',
    count: p.contribution.count,
    amountMinor: p.contribution.incomeMinor + p.contribution.expenseMinor,
  }));
  const rest = { count: 0, amountMinor: 0 };
  for (const [id, c] of all) {
    if (claimed.has(id)) continue;
    rest.count += c.count;
    rest.amountMinor += c.incomeMinor + c.expenseMinor;
  }
  if (rest.count > 0) rows.push({ key: 'none', name: NO_MEMBER, tone: 'none', ...rest });
  const shown = rows.filter((r) => r.count > 0);
  const absSum = shown.reduce((s, r) => s + Math.abs(r.amountMinor), 0);
  const entries = shown.map((r) => ({
    ...r,
    share: absSum === 0 ? 1 / shown.length : Math.abs(r.amountMinor) / absSum,
    sharePercent: absSum === 0 ? 0 : Math.round((Math.abs(r.amountMinor) / absSum) * 100),
  }));
  return {
    entries,
    totalMinor: shown.reduce((s, r) => s + r.amountMinor, 0),
    totalCount: shown.reduce((s, r) => s + r.count, 0),
  };
}

/** Whole roubles with the sign, grouped the Russian way: "−12 300 ₽". */
export function signedRoubles(minor: number): string {
  const sign = minor < 0 ? '−' : minor > 0 ? '+' : '';
  const whole = Math.round(Math.abs(minor) / 100);
  const grouped = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
  return `${sign}${grouped} ₽`;
}
