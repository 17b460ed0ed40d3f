// Accounts of a book: the list, balances, credit usage and the default account.
import { sql } from 'drizzle-orm';
import { notClosedByLinks } from './counted-operations';
import { ACCOUNT_COLUMNS, type AccountRow, selectFirst, selectFrom } from './rows';
import { type Db, selectRows } from './statements';

const live = sql`"deleted_at" IS NULL`;

export const listAccounts = (db: Db, bookId: string): Promise<AccountRow[]> =>
  selectFrom<AccountRow>(
    db,
    'account',
    ACCOUNT_COLUMNS,
    sql`"book_id" = ${bookId} AND ${live}`,
    sql` ORDER BY "sort_order" ASC, "created_at" ASC`,
  );

export const getAccount = (db: Db, id: string): Promise<AccountRow | null> =>
  selectFirst<AccountRow>(db, 'account', ACCOUNT_COLUMNS, sql`"id" = ${id} AND ${live}`);

/** Opening balance plus every completed operation strictly before `at`. */
export async function getAccountBalance(db: Db, accountId: string, at: number): Promise<number> {
  const rows = await selectRows<{ initial: number; moved: number }>(
    db,
    sql`SELECT a."initial_balance_minor" AS "initial",
          (SELECT coalesce(sum(t."amount_minor"), 0) FROM "transaction" t
            WHERE t."account_id" = a."id" AND t."deleted_at" IS NULL AND t."status" = 'completed'
              AND ${notClosedByLinks('t')}
              AND t."occurred_at" < ${at}) AS "moved"
        FROM "account" a WHERE a."id" = ${accountId}`,
    ['initial', 'moved'],
  );
  const row = rows[0];
  return row ? Number(row.initial) + Number(row.moved) : 0;
}

export interface PickDefaultAccountInput {
  filterAccountId: string | null | undefined;
  lastUsedAccountId: string | null | undefined;
  accounts: readonly Pick<AccountRow, 'id' | 'archived_at'>[];
  storeAccountId: string | null | undefined;
}

export function pickDefaultAccountId(input: PickDefaultAccountInput): string {
  const { filterAccountId, lastUsedAccountId, accounts, storeAccountId } = input;
  if (filterAccountId && filterAccountId !== 'all') return filterAccountId;
  const lastUsed = accounts.find((a) => a.id === lastUsedAccountId && a.archived_at === null);
  if (lastUsedAccountId && lastUsed) return lastUsed.id;
  const first = accounts.find((a) => a.archived_at === null);
  if (first) return first.id;
  return storeAccountId ?? '';
}
