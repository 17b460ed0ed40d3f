// Bulk operations for tests and benchmarks, written in one statement so a book of 100,000
// operations is ready in seconds. They bypass the journal: only the reads are under test.

import type { Db } from '@repositories/statements';
import { sql } from 'drizzle-orm';

export interface BulkOperations {
  bookId: string;
  accountIds: readonly string[];
  categoryIds?: readonly (string | null)[];
  counterpartyIds?: readonly (string | null)[];
  count: number;
  fromAt: number;
  stepMs: number;
  idPrefix?: string;
}

/** Operations i = 0..count-1: every third an income, the rest expenses, amounts varying with i. */
export async function insertBulkOperations(db: Db, o: BulkOperations): Promise<void> {
  const accounts = JSON.stringify(o.accountIds);
  const categories = JSON.stringify(o.categoryIds ?? [null]);
  const counterparties = JSON.stringify(o.counterpartyIds ?? [null]);
  const prefix = o.idPrefix ?? 'bulk';
  await db.run(sql`WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${o.count})
    INSERT INTO "transaction" ("id", "book_id", "account_id", "category_id", "counterparty_id", "kind",
      "amount_minor", "currency", "occurred_at", "description", "created_at", "updated_at", "hlc", "device_id", "status")
    SELECT ${prefix} || '-' || printf('%07d', i), ${o.bookId},
      json_extract(${accounts}, '$[' || (i % json_array_length(${accounts})) || ']'),
      CASE WHEN i % 3 = 0 THEN NULL ELSE json_extract(${categories}, '$[' || (i % json_array_length(${categories})) || ']') END,
      json_extract(${counterparties}, '$[' || (i % json_array_length(${counterparties})) || ']'),
      CASE WHEN i % 3 = 0 THEN 'income' ELSE 'expense' END,
      CASE WHEN i % 3 = 0 THEN 10000 + (i % 97) * 131 ELSE -(500 + (i % 89) * 77) END,
      'RUB', ${o.fromAt} + i * ${o.stepMs}, 'Операция ' || i, 0, 0, 'h' || i, 'bulk-device', 'completed'
    FROM n`);
}
