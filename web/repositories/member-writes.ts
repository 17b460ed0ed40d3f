// Members' writes; a rename reaches the name hints of their memberships.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { live, trimmed } from './book-rows';
import { journaled, updateJournaled } from './journal';
import { findMemberByCloudUserId } from './member-reads';
import { insertRow, insertStamps, updateRow, updateStamps } from './row-writes';
import {
  MEMBER_COLUMNS,
  MEMBERSHIP_COLUMNS,
  type MemberRow,
  type MembershipRow,
  selectFirst,
  selectFrom,
} from './rows';
import { type Db, type Fields, ident, type WriteContext } from './statements';

export interface CreateMemberInput {
  id?: string;
  displayName: string;
  avatarColor?: string | null;
  cloudUserId?: string | null;
}

export async function createMember(db: Db, input: CreateMemberInput, ctx: WriteContext): Promise<MemberRow> {
  const row: MemberRow = {
    id: input.id ?? newId(),
    display_name: input.displayName,
    avatar_color: input.avatarColor ?? null,
    cloud_user_id: input.cloudUserId ?? null,
    ...insertStamps(ctx),
  };
  await insertRow(db, 'member', row as unknown as Fields);
  return row;
}

export async function ensureCloudMember(
  db: Db,
  input: { cloudUserId: string; displayName: string; avatarColor?: string | null },
  ctx: WriteContext,
): Promise<MemberRow> {
  const found = await findMemberByCloudUserId(db, input.cloudUserId);
  if (found) {
    if (input.displayName && input.displayName !== found.display_name) {
      await renameMember(db, found.id, input.displayName, ctx);
      return { ...found, display_name: input.displayName, ...updateStamps(ctx) };
    }
    return found;
  }
  // Its memberships then name the account the service lists by id, which no member's hint moves.
  const byId =
    ACCOUNT_ID.test(input.cloudUserId) &&
    !(await selectFirst<MemberRow>(db, 'member', MEMBER_COLUMNS, sql`"id" = ${input.cloudUserId}`));
  return createMember(
    db,
    {
      ...(byId ? { id: input.cloudUserId } : {}),
      displayName: input.displayName,
      avatarColor: input.avatarColor ?? null,
      cloudUserId: input.cloudUserId,
    },
    ctx,
  );
}

/** A user id the service gives that an envelope's member id may carry as it is. */
const ACCOUNT_ID = /^[0-9A-Za-z_-]{1,128}$/;

async function updateMemberHint(
  db: Db,
  memberId: string,
  column: 'member_hint_display_name' | 'member_hint_email',
  value: string | null | undefined,
  ctx: WriteContext,
): Promise<void> {
  const hint = trimmed(value);
  const rows = await selectFrom<MembershipRow>(
    db,
    'book_membership',
    MEMBERSHIP_COLUMNS,
    sql`"member_id" = ${memberId} AND ${live} AND ${ident(column)} IS NOT ${hint}`,
  );
  await journaled(db, async (change) => {
    for (const row of rows) {
      const fields: Fields = { [column]: hint, ...updateStamps(ctx) };
      await updateJournaled(change, 'book_membership', row.id, fields, row.book_id, ctx);
    }
  });
}

export const updateMemberHintName = (db: Db, memberId: string, name: string | null, ctx: WriteContext) =>
  updateMemberHint(db, memberId, 'member_hint_display_name', name, ctx);

export const updateMemberHintEmail = (db: Db, memberId: string, email: string | null, ctx: WriteContext) =>
  updateMemberHint(db, memberId, 'member_hint_email', email, ctx);

export async function renameMember(db: Db, memberId: string, name: string, ctx: WriteContext): Promise<void> {
  await journaled(db, async (change) => {
    await updateRow(change, 'member', memberId, { display_name: name, ...updateStamps(ctx) });
    await updateMemberHintName(change, memberId, name, ctx);
  });
}
