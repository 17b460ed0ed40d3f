// Memberships' writes, journaled in the book.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { trimmed } from './book-rows';
import { deleteJournaled, insertJournaled, updateJournaled } from './journal';
import { updateMemberHintEmail, updateMemberHintName } from './member-writes';
import { findBookMembership } from './membership-reads';
import { insertStamps, updateStamps } from './row-writes';
import { MEMBERSHIP_COLUMNS, type MembershipRole, type MembershipRow, selectFirst } from './rows';
import type { Db, Fields, WriteContext } from './statements';

export interface AddMembershipInput {
  bookId: string;
  memberId: string;
  role: MembershipRole;
  joinedAt?: number;
  memberHintDisplayName?: string | null;
  memberHintEmail?: string | null;
}

export async function addBookMembership(
  db: Db,
  input: AddMembershipInput,
  ctx: WriteContext,
): Promise<MembershipRow> {
  const row: MembershipRow = {
    id: newId(),
    book_id: input.bookId,
    member_id: input.memberId,
    role: input.role,
    joined_at: input.joinedAt ?? ctx.now,
    member_hint_display_name: trimmed(input.memberHintDisplayName),
    member_hint_email: trimmed(input.memberHintEmail),
    ...insertStamps(ctx),
  };
  await insertJournaled(db, 'book_membership', row as unknown as Fields, row.book_id, ctx);
  return row;
}

export interface SelfMembershipOptions {
  currentMemberId: string;
  displayName?: string | null;
  email?: string | null;
  role?: MembershipRole;
  createIfMissing?: boolean;
}

export async function ensureSelfMembership(
  db: Db,
  bookId: string,
  ctx: WriteContext,
  options: SelfMembershipOptions,
): Promise<void> {
  const existing = await findBookMembership(db, bookId, options.currentMemberId);
  if (!existing) {
    if (options.createIfMissing === false) return;
    await addBookMembership(
      db,
      {
        bookId,
        memberId: options.currentMemberId,
        role: options.role ?? 'editor',
        memberHintDisplayName: options.displayName ?? null,
        memberHintEmail: options.email ?? null,
      },
      ctx,
    );
    return;
  }
  const name = trimmed(options.displayName);
  if (name !== null && name !== existing.member_hint_display_name) {
    await updateMemberHintName(db, options.currentMemberId, name, ctx);
  }
  const email = trimmed(options.email);
  if (email !== null && email !== existing.member_hint_email) {
    await updateMemberHintEmail(db, options.currentMemberId, email, ctx);
  }
}

const getMembershipAnyState = (db: Db, id: string) =>
  selectFirst<MembershipRow>(db, 'book_membership', MEMBERSHIP_COLUMNS, sql`"id" = ${id}`);

export async function setMembershipRole(
  db: Db,
  membershipId: string,
  role: MembershipRole,
  ctx: WriteContext,
): Promise<void> {
  const row = await getMembershipAnyState(db, membershipId);
  if (!row) throw new Error(`Участие в книге не найдено: ${membershipId}`);
  if (row.role === role) return;
  const fields: Fields = { role, ...updateStamps(ctx) };
  await updateJournaled(db, 'book_membership', membershipId, fields, row.book_id, ctx);
}

export async function removeBookMembership(db: Db, membershipId: string, ctx: WriteContext): Promise<void> {
  const row = await getMembershipAnyState(db, membershipId);
  if (!row) return;
  await deleteJournaled(db, 'book_membership', membershipId, row.book_id, ctx);
}

/**
 * The owner's re-issue of memberships under the service's user ids, as her own journaled changes:
 * a copy of a row under the member's user id (the copy's row id names the old member id), another
 * member's old row dropped with it, her own old row dropped apart. A row that went meanwhile, or a
 * user id another live row took, is left.
 */
export async function reissueMembership(
  db: Db,
  step:
    | { kind: 'move' | 'copy-own'; row: string; id: string; to: string }
    | { kind: 'drop-own' | 'drop'; row: string },
  ctx: () => WriteContext,
): Promise<void> {
  const row = await getMembershipAnyState(db, step.row);
  if (!row || row.deleted_at !== null) return;
  if (step.kind === 'move' || step.kind === 'copy-own') {
    if (await findBookMembership(db, row.book_id, step.to)) return;
    if (await getMembershipAnyState(db, step.id)) return;
    const copy: MembershipRow = {
      id: step.id,
      book_id: row.book_id,
      member_id: step.to,
      role: row.role,
      joined_at: row.joined_at,
      member_hint_display_name: row.member_hint_display_name,
      member_hint_email: row.member_hint_email,
      ...insertStamps(ctx()),
    };
    await insertJournaled(db, 'book_membership', copy as unknown as Fields, copy.book_id, ctx());
    if (step.kind === 'copy-own') return;
  }
  await deleteJournaled(db, 'book_membership', row.id, row.book_id, ctx());
}
