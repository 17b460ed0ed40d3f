// Accounts' writes: creation, order, archive, and the currency change that re-prices the
// account's history.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { getAccount } from './account-reads';
import { minorUnits, optionalMinorUnits } from './amounts';
import { AccountNotFoundError } from './errors';
import {
  BULK_SLICE_SIZE,
  type BulkEvent,
  insertJournaled,
  journaled,
  recordBulkSyncEvents,
  updateJournaled,
} from './journal';
import { insertStamps, updateStamps } from './row-writes';
import type { AccountKind, AccountRow } from './rows';
import { type Db, type Fields, selectRows, selectScalar, type WriteContext } from './statements';

export interface CreateAccountInput {
  bookId: string;
  name: string;
  kind: AccountKind;
  currency: string;
  initialBalanceMinor?: number;
  creditLimitMinor?: number | null;
  icon?: string | null;
  color?: string | null;
  sortOrder?: number;
}

export async function nextAccountSortOrder(db: Db, bookId: string): Promise<number> {
  const max = await selectScalar<number>(
    db,
    sql`SELECT max("sort_order") FROM "account" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
  );
  return max === null ? 0 : Number(max) + 1;
}

export async function createAccount(
  db: Db,
  input: CreateAccountInput,
  ctx: WriteContext,
): Promise<AccountRow> {
  optionalMinorUnits(input.initialBalanceMinor, 'initialBalanceMinor');
  optionalMinorUnits(input.creditLimitMinor, 'creditLimitMinor');
  const sortOrder = input.sortOrder ?? (await nextAccountSortOrder(db, input.bookId));
  const row: AccountRow = {
    id: newId(),
    book_id: input.bookId,
    name: input.name,
    kind: input.kind,
    currency: input.currency,
    initial_balance_minor: input.initialBalanceMinor ?? 0,
    credit_limit_minor: input.creditLimitMinor ?? null,
    icon: input.icon ?? null,
    color: input.color ?? null,
    archived_at: null,
    group_id: null,
    ...insertStamps(ctx),
    sort_order: sortOrder,
  };
  await insertJournaled(db, 'account', row as unknown as Fields, row.book_id, ctx);
  return row;
}

export interface UpdateAccountInput {
  id: string;
  name?: string | null;
  kind?: AccountKind | null;
  currency?: string | null;
  icon?: string | null;
  color?: string | null;
  sortOrder?: number | null;
  initialBalanceMinor?: number;
  creditLimitMinor?: number | null;
  conversionRate?: string | number | null;
}

/** A conversion rate as an exact fraction: "0,7" is 7/10, never the binary 0.69999… */
export interface ExactRate {
  numerator: bigint;
  denominator: bigint;
}

const RATE_TEXT = /^(\d{1,15})(?:\.(\d{1,15}))?$/;

export function parseRate(rate: string | number): ExactRate {
  const text = (typeof rate === 'number' && Number.isFinite(rate) ? rate.toFixed(15) : String(rate))
    .trim()
    .replace(',', '.');
  const m = RATE_TEXT.exec(text);
  const whole = m?.[1] ?? '';
  const fraction = (m?.[2] ?? '').replace(/0+$/, '');
  const numerator = m ? BigInt(whole + fraction) : 0n;
  if (numerator <= 0n) {
    throw new Error(`Курс конвертации должен быть положительным числом, получено: ${rate}`);
  }
  return { numerator, denominator: 10n ** BigInt(fraction.length) };
}

/** amount × rate in whole minor units, halves away from zero (so −31.5 is −32, as 31.5 is 32). */
export function repriceMinor(amount: number, rate: ExactRate): number {
  const product = BigInt(amount) * rate.numerator;
  const magnitude = product < 0n ? -product : product;
  let q = magnitude / rate.denominator;
  if ((magnitude % rate.denominator) * 2n >= rate.denominator) q += 1n;
  const value = Number(product < 0n ? -q : q);
  return minorUnits(value, 'amountMinor');
}

/** An amount re-priced by a rate; a non-zero amount never becomes 0. */
function convertAmount(amount: number, rate: ExactRate): number {
  const converted = repriceMinor(amount, rate);
  if (converted === 0 && amount !== 0) return amount > 0 ? 1 : -1;
  return converted;
}

export async function updateAccount(
  db: Db,
  input: UpdateAccountInput,
  ctx: WriteContext,
): Promise<AccountRow> {
  optionalMinorUnits(input.initialBalanceMinor, 'initialBalanceMinor');
  optionalMinorUnits(input.creditLimitMinor, 'creditLimitMinor');
  const stored = await getAccount(db, input.id);
  if (!stored) throw new AccountNotFoundError(input.id);

  const currency = input.currency ?? stored.currency;
  const currencyChanges = currency !== stored.currency;
  const rate =
    currencyChanges && input.conversionRate !== undefined && input.conversionRate !== null
      ? parseRate(input.conversionRate)
      : null;

  let initialBalance = stored.initial_balance_minor;
  if (input.initialBalanceMinor !== undefined) initialBalance = input.initialBalanceMinor;
  else if (rate !== null) initialBalance = repriceMinor(stored.initial_balance_minor, rate);

  let creditLimit = stored.credit_limit_minor;
  if (input.creditLimitMinor === null) creditLimit = null;
  else if (input.creditLimitMinor !== undefined) {
    const limit = input.creditLimitMinor;
    if (typeof limit !== 'number' || !Number.isFinite(limit) || limit <= 0) {
      throw new Error(`Кредитный лимит должен быть положительным числом, получено: ${limit}`);
    }
    creditLimit = limit;
  }

  const fields: Fields = {
    name: input.name ?? stored.name,
    kind: input.kind ?? stored.kind,
    currency,
    icon: input.icon !== undefined ? input.icon : stored.icon,
    color: input.color !== undefined ? input.color : stored.color,
    initial_balance_minor: initialBalance,
    credit_limit_minor: creditLimit,
    sort_order: input.sortOrder ?? stored.sort_order,
    ...updateStamps(ctx),
  };
  await journaled(db, async (change) => {
    await updateJournaled(change, 'account', stored.id, fields, stored.book_id, ctx);
    if (rate !== null) await repriceTransactions(change, stored, rate, ctx);
  });
  return (await getAccount(db, stored.id)) ?? { ...stored, ...(fields as Partial<AccountRow>) };
}

async function repriceTransactions(
  db: Db,
  acc: AccountRow,
  rate: ExactRate,
  ctx: WriteContext,
): Promise<void> {
  const rows = await selectRows<{ id: string; amount_minor: number }>(
    db,
    sql`SELECT "id", "amount_minor" FROM "transaction" WHERE "account_id" = ${acc.id} AND "deleted_at" IS NULL`,
    ['id', 'amount_minor'],
  );
  const changed = rows
    .map((r) => ({
      id: r.id,
      amount: convertAmount(Number(r.amount_minor), rate),
      old: Number(r.amount_minor),
    }))
    .filter((r) => r.amount !== r.old);
  const stamps = updateStamps(ctx);
  await journaled(db, async (change) => {
    for (let start = 0; start < changed.length; start += BULK_SLICE_SIZE) {
      const slice = changed.slice(start, start + BULK_SLICE_SIZE);
      const cases = sql.join(
        slice.map((r) => sql`WHEN ${r.id} THEN ${r.amount}`),
        sql` `,
      );
      const ids = sql.join(
        slice.map((r) => sql`${r.id}`),
        sql`, `,
      );
      const events: BulkEvent[] = slice.map((r) => ({
        tableName: 'transaction',
        rowId: r.id,
        op: 'update',
        fields: { amount_minor: r.amount, ...stamps },
      }));
      await recordBulkSyncEvents(change, acc.book_id, events, ctx, async (rows) => {
        await rows.run(
          sql`UPDATE "transaction" SET "amount_minor" = CASE "id" ${cases} END,
              "updated_at" = ${stamps.updated_at}, "hlc" = ${stamps.hlc}, "device_id" = ${stamps.device_id},
              "actor_member_id" = ${stamps.actor_member_id}
            WHERE "id" IN (${ids})`,
        );
      });
    }
  });
}

export interface ReorderItem {
  id: string;
  kind: AccountKind;
  sortOrder: number;
}

export async function reorderAccounts(
  db: Db,
  bookId: string,
  items: readonly ReorderItem[],
  ctx: WriteContext,
): Promise<void> {
  await journaled(db, async (change) => {
    for (const item of items) {
      const acc = await getAccount(change, item.id);
      if (!acc || acc.book_id !== bookId) continue;
      if (acc.kind === item.kind && acc.sort_order === item.sortOrder) continue;
      const fields: Fields = { kind: item.kind, sort_order: item.sortOrder, ...updateStamps(ctx) };
      await updateJournaled(change, 'account', acc.id, fields, bookId, ctx);
    }
  });
}

async function setArchived(db: Db, id: string, archived: boolean, ctx: WriteContext): Promise<void> {
  const acc = await getAccount(db, id);
  if (!acc) throw new AccountNotFoundError(id);
  if ((acc.archived_at !== null) === archived) return;
  const fields: Fields = { archived_at: archived ? ctx.now : null, ...updateStamps(ctx) };
  await updateJournaled(db, 'account', id, fields, acc.book_id, ctx);
}

export const archiveAccount = (db: Db, id: string, ctx: WriteContext) => setArchived(db, id, true, ctx);
export const unarchiveAccount = (db: Db, id: string, ctx: WriteContext) => setArchived(db, id, false, ctx);
