// After a book is restored, its transfers into other books agree again: the restore rewrites only
// its own rows, so a leg it removed or brought back leaves the other book's leg as it was.
import { sql } from 'drizzle-orm';
import { deleteJournaled, journaled, updateJournaled } from './journal';
import { CROSS_BOOK_LINK_COLUMNS, type CrossBookLinkRow, selectFrom } from './rows';
import { type Db, selectRows, updateStamps, type WriteContext } from './shared';
import { softDeleteTransaction } from './transaction-writes';

/** What the settling changed in one other book. */
export interface SettledBook {
  bookId: string;
  name: string;
  /** Its legs of transfers the restore removed from the restored book. */
  removed: number;
  /** Its legs brought back with the restored book's. */
  broughtBack: number;
}

interface LegState {
  id: string;
  book_id: string;
  deleted_at: number | null;
  account_live: number;
}

const SLICE = 200;

async function legStates(db: Db, ids: readonly string[]): Promise<Map<string, LegState>> {
  const out = new Map<string, LegState>();
  for (let i = 0; i < ids.length; i += SLICE) {
    const slice = ids.slice(i, i + SLICE);
    const rows = await selectRows<LegState>(
      db,
      sql`SELECT t."id", t."book_id", t."deleted_at",
            EXISTS (SELECT 1 FROM "account" a WHERE a."id" = t."account_id" AND a."deleted_at" IS NULL)
          FROM "transaction" t WHERE t."id" IN (${sql.join(
            slice.map((id) => sql`${id}`),
            sql`, `,
          )})`,
      ['id', 'book_id', 'deleted_at', 'account_live'],
    );
    for (const r of rows) out.set(r.id, r);
  }
  return out;
}

/**
 * Settles every transfer between the restored book and another: where the restored book's leg is
 * gone, the other leg and the link go too; where it is back, the other leg and the link come back
 * with it (or, when the other leg can no longer come back, the restored one goes). Journaled in
 * both books. Answers what changed in each other book, for the user.
 */
export async function settleCrossBookLinksAfterRestore(
  db: Db,
  bookId: string,
  ctx: WriteContext,
): Promise<SettledBook[]> {
  const links = await selectFrom<CrossBookLinkRow>(
    db,
    'cross_book_transfer_link',
    CROSS_BOOK_LINK_COLUMNS,
    sql`"source_book_id" = ${bookId} OR "target_book_id" = ${bookId}`,
  );
  if (links.length === 0) return [];
  const legs = await legStates(
    db,
    links.flatMap((l) => [l.source_transaction_id, l.target_transaction_id]),
  );
  const counts = new Map<string, { removed: number; broughtBack: number }>();
  const count = (book: string, field: 'removed' | 'broughtBack') => {
    const c = counts.get(book) ?? { removed: 0, broughtBack: 0 };
    c[field]++;
    counts.set(book, c);
  };
  const live = (leg: LegState | undefined) => leg !== undefined && leg.deleted_at === null;
  const books = (l: CrossBookLinkRow) => [l.source_book_id, l.target_book_id];

  await journaled(db, async (change) => {
    for (const link of links) {
      const mineIsSource = link.source_book_id === bookId;
      const mineId = mineIsSource ? link.source_transaction_id : link.target_transaction_id;
      const otherId = mineIsSource ? link.target_transaction_id : link.source_transaction_id;
      const otherBook = mineIsSource ? link.target_book_id : link.source_book_id;
      const mine = legs.get(mineId);
      const other = legs.get(otherId);
      const linkLive = link.deleted_at === null;
      if (!live(mine)) {
        if (live(other)) {
          await softDeleteTransaction(change, otherId, ctx, { cascadeCrossBook: false, bookId: otherBook });
          count(otherBook, 'removed');
        }
        if (linkLive) await deleteJournaled(change, 'cross_book_transfer_link', link.id, books(link), ctx);
        continue;
      }
      if (!live(other)) {
        // A leg whose row or account is gone cannot come back: the restored one goes instead.
        if (!other || other.book_id !== otherBook || !other.account_live) {
          await softDeleteTransaction(change, mineId, ctx, { cascadeCrossBook: false, bookId });
          if (linkLive) await deleteJournaled(change, 'cross_book_transfer_link', link.id, books(link), ctx);
          continue;
        }
        await updateJournaled(
          change,
          'transaction',
          otherId,
          { deleted_at: null, ...updateStamps(ctx) },
          otherBook,
          ctx,
          { journal: { deleted_at: null } },
        );
        count(otherBook, 'broughtBack');
      }
      if (!linkLive) {
        for (const b of books(link)) {
          await updateJournaled(
            change,
            'cross_book_transfer_link',
            link.id,
            { deleted_at: null, ...updateStamps(ctx) },
            b,
            ctx,
            { journal: { deleted_at: null } },
          );
        }
      }
    }
  });
  if (counts.size === 0) return [];
  const ids = [...counts.keys()];
  const names = await selectRows<{ id: string; name: string }>(
    db,
    sql`SELECT "id", "name" FROM "book" WHERE "id" IN (${sql.join(
      ids.map((id) => sql`${id}`),
      sql`, `,
    )})`,
    ['id', 'name'],
  );
  const nameOf = new Map(names.map((n) => [n.id, n.name]));
  return ids.map((id) => ({
    bookId: id,
    name: nameOf.get(id) ?? '',
    ...(counts.get(id) ?? { removed: 0, broughtBack: 0 }),
  }));
}
