// Who belongs to which book in which role, as read.
import { sql } from 'drizzle-orm';
import { live } from './book-rows';
import { MEMBERSHIP_COLUMNS, type MembershipRole, type MembershipRow, selectFirst, selectFrom } from './rows';
import { type Db, selectRows } from './statements';
import { SET_ASIDE_AT } from './unique-pairs';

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

const emailKey = (e: unknown) => (typeof e === 'string' ? e.trim().toLowerCase() : '');

/**
 * The member this device writes the book as. Memberships travel with the book, the device's
 * current member does not (a second computer has none; joining another book changes it), so per
 * book: the current member where the book has its membership, else the one member whose
 * membership carries the signed-in account's e-mail; a live membership before a removed one (a
 * removed member still signs as itself, and so learns it may not publish). Null: none, or two
 * members claiming that e-mail.
 */
export async function resolveBookMember(
  db: Db,
  bookId: string,
  current: string | null,
  email: string | null,
  userId: string | null = null,
): Promise<string | null> {
  const rows = await selectRows<{
    member_id: string;
    member_hint_email: string | null;
    deleted_at: number | null;
  }>(
    db,
    sql`SELECT "member_id", "member_hint_email", "deleted_at" FROM "book_membership"
        WHERE "book_id" = ${bookId} AND ("deleted_at" IS NULL OR "deleted_at" != ${SET_ASIDE_AT})`,
    ['member_id', 'member_hint_email', 'deleted_at'],
  );
  const liveRows = rows.filter((r) => r.deleted_at === null);
  const liveIds = new Set(liveRows.map((r) => String(r.member_id)));
  const former = rows.filter((r) => r.deleted_at !== null && !liveIds.has(String(r.member_id)));
  const wanted = emailKey(email);
  const byEmail = (list: typeof rows) => {
    if (wanted === '') return null;
    const ids = new Set(
      list.filter((r) => emailKey(r.member_hint_email) === wanted).map((r) => String(r.member_id)),
    );
    return ids.size === 1 ? ([...ids][0] as string) : null;
  };
  if (current !== null && liveIds.has(current)) return current;
  // Issued again under the account's user id by the owner: the account's own, whatever the hints say.
  if (userId !== null && liveIds.has(userId)) return userId;
  const live = byEmail(liveRows);
  if (live !== null) return live;
  if (current !== null && former.some((r) => r.member_id === current)) return current;
  return byEmail(former);
}
