// What the registers and reports read: the book's live operations of a period, every row of it,
// and which of them are legs of a transfer to or from another book.

import type { TransactionRow } from '@repositories/rows';
import { type Db, selectRows } from '@repositories/shared';
import { listTransactions } from '@repositories/transactions';
import { sql } from 'drizzle-orm';

export interface PeriodBounds {
  /** Both included. */
  fromAt: number;
  toAt: number;
}

/** Completed operations of [fromAt, toAt] in time order, without a page limit. */
export function periodOperations(
  db: Db,
  bookId: string,
  period: PeriodBounds,
  extra: { kind?: 'income' | 'expense'; status?: 'completed' | 'all'; counterpartyId?: string | null } = {},
): Promise<TransactionRow[]> {
  return listTransactions(db, {
    bookId,
    status: extra.status ?? 'completed',
    kind: extra.kind ?? null,
    counterpartyId: extra.counterpartyId ?? null,
    fromAt: period.fromAt,
    toAt: period.toAt + 1,
    order: 'asc',
    limit: 'unbounded',
  });
}

/** Ids of the book's operations that are legs of a live transfer across books. */
export async function crossBookLegIds(db: Db, bookId: string): Promise<Set<string>> {
  const rows = await selectRows<{ id: string }>(
    db,
    sql`SELECT x."source_transaction_id" FROM "cross_book_transfer_link" x
          WHERE x."source_book_id" = ${bookId} AND x."deleted_at" IS NULL
        UNION
        SELECT x."target_transaction_id" FROM "cross_book_transfer_link" x
          WHERE x."target_book_id" = ${bookId} AND x."deleted_at" IS NULL`,
    ['id'],
  );
  return new Set(rows.map((r) => String(r.id)));
}
