// Who belongs to which book in which role, as read.
import { sql } from 'drizzle-orm';
import { live } from './book-rows';
import { MEMBERSHIP_COLUMNS, type MembershipRole, type MembershipRow, selectFirst, selectFrom } from './rows';
import type { Db } from './shared';

// ---- memberships

export const listBookMemberships = (db: Db, bookId: string) =>
  selectFrom<MembershipRow>(
    db,
    'book_membership',
    MEMBERSHIP_COLUMNS,
    sql`"book_id" = ${bookId} AND ${live}`,
  );

export const findBookMembership = (db: Db, bookId: string, memberId: string) =>
  selectFirst<MembershipRow>(
    db,
    'book_membership',
    MEMBERSHIP_COLUMNS,
    sql`"book_id" = ${bookId} AND "member_id" = ${memberId} AND ${live}`,
  );

export async function getMemberRoles(db: Db, bookId: string): Promise<Map<string, MembershipRole>> {
  const rows = await listBookMemberships(db, bookId);
  return new Map(rows.map((r) => [r.member_id, r.role]));
}
