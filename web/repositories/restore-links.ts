// After a book is restored, its transfers into other books agree again: the restore rewrites only
// its own rows, so a leg it removed or brought back leaves the other book's leg as it was.
import { sql } from 'drizzle-orm';
import { upsertSetting } from './app-settings';
import { deleteJournaled, journaled, updateJournaled } from './journal';
import { updateStamps } from './row-writes';
import { CROSS_BOOK_LINK_COLUMNS, type CrossBookLinkRow, selectFrom } from './rows';
import { type Db, type Fields, selectRows, type WriteContext } from './statements';
import { softDeleteTransaction } from './transaction-writes';
import { writeDifferences } from './transfers';

/** What the settling changed in one other book. */
export interface SettledBook {
  bookId: string;
  name: string;
  /** Its legs of transfers the restore removed from the restored book. */
  removed: number;
  /** Its legs brought back with the restored book's. */
  broughtBack: number;
  /** Its legs given the restored leg's amount or day again. */
  changed: number;
}

interface LegState {
  id: string;
  book_id: string;
  deleted_at: number | null;
  account_live: number;
  book_live: number;
  /** How many links, live or not, name this row. */
  links: number;
  amount_minor: number;
  currency: string;
  occurred_at: number;
  description: string | null;
}

const LEG_COLUMNS = [
  'id',
  'book_id',
  'deleted_at',
  'account_live',
  'book_live',
  'links',
  'amount_minor',
  'currency',
  'occurred_at',
  'description',
] as const;

/** The ids of the links that name the book, read before a restore: the file's own are not trusted. */
export async function crossBookLinkIdsOf(db: Db, bookId: string): Promise<Set<string>> {
  const rows = await selectRows<{ id: string }>(
    db,
    sql`SELECT "id" FROM "cross_book_transfer_link" WHERE "source_book_id" = ${bookId} OR "target_book_id" = ${bookId}`,
    ['id'],
  );
  return new Set(rows.map((r) => r.id));
}

const SLICE = 200;

// The settle a restore owes, journaled before the host rewrites the book: a close between the two
// would leave the books apart, so the next start finishes it. The value is the known links' ids.
const INTENT_PREFIX = 'restore.settleLinks.';
const INTENT_END = 'restore.settleLinks/';
const intentKey = (bookId: string) => `${INTENT_PREFIX}${bookId}`;
/** More ids than any book's links: a longer value is not ours. */
const INTENT_MAX_IDS = 1_000_000;

/** Reads the book's links and journals the settle owed after its restore; answers the links. */
export async function journalRestoreSettle(db: Db, bookId: string, now: number): Promise<Set<string>> {
  const known = await crossBookLinkIdsOf(db, bookId);
  await upsertSetting(db, intentKey(bookId), JSON.stringify([...known]), now);
  return known;
}

function parseKnown(value: unknown): Set<string> | null {
  if (typeof value !== 'string') return null;
  try {
    const ids: unknown = JSON.parse(value);
    if (!Array.isArray(ids) || ids.length > INTENT_MAX_IDS) return null;
    return ids.every((id) => typeof id === 'string') ? new Set(ids as string[]) : null;
  } catch {
    return null;
  }
}

/**
 * Finishes the settles a closed run owed (see `journalRestoreSettle`), with the links each book
 * had before its restore. Answers what changed in the other books.
 */
export async function settlePendingRestores(db: Db, ctx: WriteContext): Promise<SettledBook[]> {
  const intents = await selectRows<{ key: string; value: string }>(
    db,
    sql`SELECT "key", "value" FROM "app_setting" WHERE "key" >= ${INTENT_PREFIX} AND "key" < ${INTENT_END} ORDER BY "key"`,
    ['key', 'value'],
  );
  const out: SettledBook[] = [];
  for (const { key, value } of intents) {
    const bookId = String(key).slice(INTENT_PREFIX.length);
    const known = parseKnown(value);
    const live = await selectRows<{ one: number }>(
      db,
      sql`SELECT 1 FROM "book" WHERE "id" = ${bookId} AND "deleted_at" IS NULL`,
      ['one'],
    );
    if (!known || live.length === 0) {
      // Nothing to settle by: with no known links none may write into another book.
      await db.run(sql`DELETE FROM "app_setting" WHERE "key" = ${key}`);
      continue;
    }
    out.push(...(await settleCrossBookLinksAfterRestore(db, bookId, ctx, known)));
  }
  return out;
}

async function legStates(db: Db, ids: readonly string[]): Promise<Map<string, LegState>> {
  const out = new Map<string, LegState>();
  for (let i = 0; i < ids.length; i += SLICE) {
    const slice = ids.slice(i, i + SLICE);
    const rows = await selectRows<LegState>(
      db,
      sql`SELECT t."id", t."book_id", t."deleted_at",
            EXISTS (SELECT 1 FROM "account" a WHERE a."id" = t."account_id" AND a."deleted_at" IS NULL),
            EXISTS (SELECT 1 FROM "book" b WHERE b."id" = t."book_id" AND b."deleted_at" IS NULL),
            (SELECT count(*) FROM "cross_book_transfer_link" l
              WHERE l."source_transaction_id" = t."id" OR l."target_transaction_id" = t."id"),
            t."amount_minor", t."currency", t."occurred_at", t."description"
          FROM "transaction" t WHERE t."id" IN (${sql.join(
            slice.map((id) => sql`${id}`),
            sql`, `,
          )})`,
      [...LEG_COLUMNS],
    );
    for (const r of rows) out.set(r.id, r);
  }
  return out;
}

/**
 * Settles every transfer between the restored book and another: where the restored book's leg is
 * gone, the other leg and the link go too; where it is back, the other leg and the link come back
 * with it (or, when the other leg can no longer come back, the restored one goes); where both
 * stand, the other leg takes the restored one's day, note and (in one currency) amount. Journaled
 * in both books. Only a link the database held before the restore (`known`) and whose other leg
 * is that book's own leg of it writes into another book: the file is not trusted with other books.
 * Answers what changed in each other book, for the user.
 */
export async function settleCrossBookLinksAfterRestore(
  db: Db,
  bookId: string,
  ctx: WriteContext,
  known: ReadonlySet<string>,
): Promise<SettledBook[]> {
  const links = await selectFrom<CrossBookLinkRow>(
    db,
    'cross_book_transfer_link',
    CROSS_BOOK_LINK_COLUMNS,
    sql`"source_book_id" = ${bookId} OR "target_book_id" = ${bookId}`,
  );
  const done = sql`DELETE FROM "app_setting" WHERE "key" = ${intentKey(bookId)}`;
  if (links.length === 0) {
    await db.run(done);
    return [];
  }
  const legs = await legStates(
    db,
    links.flatMap((l) => [l.source_transaction_id, l.target_transaction_id]),
  );
  const counts = new Map<string, { removed: number; broughtBack: number; changed: number }>();
  const count = (book: string, field: 'removed' | 'broughtBack' | 'changed') => {
    const c = counts.get(book) ?? { removed: 0, broughtBack: 0, changed: 0 };
    c[field]++;
    counts.set(book, c);
  };
  const live = (leg: LegState | undefined) => leg !== undefined && leg.deleted_at === null;
  // Rows the file's own links name besides their known one.
  const unknownNaming = new Map<string, number>();
  for (const l of links) {
    if (known.has(l.id)) continue;
    for (const id of [l.source_transaction_id, l.target_transaction_id])
      unknownNaming.set(id, (unknownNaming.get(id) ?? 0) + 1);
  }

  await journaled(db, async (change) => {
    // The settle and the end of its intent go to the database together.
    await change.run(done);
    for (const link of links) {
      const mineIsSource = link.source_book_id === bookId;
      const mineId = mineIsSource ? link.source_transaction_id : link.target_transaction_id;
      const otherId = mineIsSource ? link.target_transaction_id : link.source_transaction_id;
      const otherBook = mineIsSource ? link.target_book_id : link.source_book_id;
      const mine = legs.get(mineId);
      const other = legs.get(otherId);
      const linkLive = link.deleted_at === null;
      // The other book's own leg of this transfer: its row, its side, named by no other link.
      const partner =
        known.has(link.id) &&
        otherBook !== bookId &&
        other !== undefined &&
        other.book_id === otherBook &&
        Number(other.links) - (unknownNaming.get(otherId) ?? 0) === 1 &&
        (mineIsSource ? other.amount_minor > 0 : other.amount_minor < 0);
      // A link the other book does not share is the restored book's alone to journal.
      const linkBooks = partner ? [link.source_book_id, link.target_book_id] : [bookId];
      const dropLink = async () => {
        if (linkLive) await deleteJournaled(change, 'cross_book_transfer_link', link.id, linkBooks, ctx);
      };
      if (!live(mine)) {
        if (partner && live(other)) {
          await softDeleteTransaction(change, otherId, ctx, { cascadeCrossBook: false, bookId: otherBook });
          count(otherBook, 'removed');
        }
        await dropLink();
        continue;
      }
      if (!known.has(link.id) || (!partner && !linkLive)) {
        // The file's own link: its row stays as the file has it, the link does not. A dead link
        // that was never a transfer's holds nothing.
        await dropLink();
        continue;
      }
      if (!partner || (!live(other) && (!other?.book_live || !other.account_live))) {
        // A leg whose other leg is gone or cannot come back does not stay alone.
        await softDeleteTransaction(change, mineId, ctx, { cascadeCrossBook: false, bookId });
        await dropLink();
        continue;
      }
      if (!live(other)) {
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
      } else if (mine && other) {
        const row: Record<string, unknown> = { ...other };
        const wanted: Fields = { occurred_at: mine.occurred_at, description: mine.description };
        // In two currencies the other amount was the user's rate: it stays.
        if (mine.currency === other.currency)
          wanted.amount_minor = mineIsSource ? Math.abs(mine.amount_minor) : -Math.abs(mine.amount_minor);
        if (Object.entries(wanted).some(([k, v]) => row[k] !== v)) {
          await writeDifferences(change, 'transaction', row, wanted, otherBook, ctx);
          count(otherBook, 'changed');
        }
      }
      if (!linkLive) {
        for (const b of linkBooks) {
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
    ...(counts.get(id) ?? { removed: 0, broughtBack: 0, changed: 0 }),
  }));
}
