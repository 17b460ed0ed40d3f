// What the registers and reports read: the book's live operations of a period, every row of it.

import type { TransactionRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { listTransactions } from '@repositories/transactions';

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
