// The links that close planned payments, and the plan status they decide. Below both the
// operations and the planned payments, so that deleting an operation can reopen its plans.
import { sql } from 'drizzle-orm';
import { deleteJournaled, journaled, updateJournaled } from './journal';
import { deleteStamps, updateRow, updateStamps } from './row-writes';
import { selectFirst, TRANSACTION_COLUMNS, type TransactionRow } from './rows';
import { type Db, type Fields, selectRows, selectScalar, type WriteContext } from './statements';

export const livePlanOrOperation = (db: Db, id: string) =>
  selectFirst<TransactionRow>(
    db,
    'transaction',
    TRANSACTION_COLUMNS,
    sql`"id" = ${id} AND "deleted_at" IS NULL`,
  );

export async function plannedLinkedSum(db: Db, plannedId: string): Promise<number> {
  const v = await selectScalar<number>(
    db,
    sql`SELECT coalesce(sum("amount_minor"), 0) FROM "planned_transaction_link"
        WHERE "planned_transaction_id" = ${plannedId} AND "deleted_at" IS NULL`,
  );
  return Number(v ?? 0);
}

/**
 * Sets the plan's status from its linked sum. Inside a change the reads do not see the change's
 * own links yet: `pendingMinor` is what the change adds (positive) or removes (negative).
 */
export async function refreshPlannedStatus(
  db: Db,
  bookId: string,
  plannedId: string,
  ctx: WriteContext,
  pendingMinor = 0,
): Promise<void> {
  const row = await livePlanOrOperation(db, plannedId);
  if (!row || (row.status !== 'planned' && row.status !== 'completed')) return;
  const amount = Math.abs(row.amount_minor);
  const closed = (await plannedLinkedSum(db, plannedId)) + pendingMinor;
  const status = closed >= amount && amount > 0 ? 'completed' : 'planned';
  if (status === row.status) return;
  const fields: Fields = { status };
  if (status === 'planned' && row.expected_at === null) fields.expected_at = row.occurred_at;
  await updateJournaled(db, 'transaction', plannedId, { ...fields, ...updateStamps(ctx) }, bookId, ctx, {
    journal: { ...fields, updated_at: ctx.now },
  });
}

/**
 * Soft-deletes the live links that name a deleted operation on either side and recomputes the
 * status of the plans they closed, so a plan whose payment is gone is open again.
 */
export async function removePlannedLinksOf(db: Db, transactionId: string, ctx: WriteContext): Promise<void> {
  const links = await selectRows<{ id: string; planned: string; book: string | null; amount: number }>(
    db,
    sql`SELECT l."id", l."planned_transaction_id", t."book_id", l."amount_minor" FROM "planned_transaction_link" l
        LEFT JOIN "transaction" t ON t."id" = l."planned_transaction_id"
        WHERE l."deleted_at" IS NULL AND (l."planned_transaction_id" = ${transactionId} OR l."actual_transaction_id" = ${transactionId})`,
    ['id', 'planned', 'book', 'amount'],
  );
  if (links.length === 0) return;
  await journaled(db, async (change) => {
    const removed = new Map<string, number>();
    for (const l of links) {
      if (l.book === null) {
        await updateRow(change, 'planned_transaction_link', l.id, deleteStamps(ctx));
        continue;
      }
      await deleteJournaled(change, 'planned_transaction_link', l.id, l.book, ctx);
      removed.set(l.planned, (removed.get(l.planned) ?? 0) + Number(l.amount));
    }
    for (const [planned, amount] of removed) {
      // A plan deleted by this very change keeps its status.
      if (planned === transactionId) continue;
      const book = links.find((l) => l.planned === planned)?.book;
      if (book) await refreshPlannedStatus(change, book, planned, ctx, -amount);
    }
  });
}
