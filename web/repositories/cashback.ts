// Cashback rules: the percentage an account earns on a category (by name) or on a counterparty.
import { newId } from '@data/ids';
import { type SQL, sql } from 'drizzle-orm';
import { deleteJournaled, insertJournaled, updateJournaled } from './journal';
import { type Db, insertStamps, selectRows, updateStamps, type WriteContext } from './shared';

export type CashbackPeriodKind = 'month' | 'until' | 'permanent';
export type CashbackTarget =
  { kind: 'category'; category: string } | { kind: 'counterparty'; counterpartyId: string };

export interface CashbackRuleView {
  id: string;
  bookId: string;
  accountId: string;
  target: CashbackTarget;
  pct: number;
  periodKind: CashbackPeriodKind;
  periodUntil: number | null;
  monthlyLimitMinor: number | null;
  createdAt: number;
  updatedAt: number;
}

export class CashbackRuleNotFoundError extends Error {
  override name = 'CashbackRuleNotFoundError';
  constructor(readonly id: string) {
    super(`Кэшбек ${id} не найден.`);
  }
}
export class InvalidCashbackPctError extends Error {
  override name = 'InvalidCashbackPctError';
  constructor(readonly pct: unknown) {
    super(`Процент кешбэка должен быть в диапазоне 0–100 (получено ${String(pct)}).`);
  }
}
export class InvalidCashbackCategoryError extends Error {
  override name = 'InvalidCashbackCategoryError';
  constructor() {
    super('Категория кешбэка не может быть пустой.');
  }
}
export class InvalidCashbackCounterpartyError extends Error {
  override name = 'InvalidCashbackCounterpartyError';
  constructor() {
    super('Контрагент для кешбэка обязателен.');
  }
}
export class InvalidCashbackPeriodError extends Error {
  override name = 'InvalidCashbackPeriodError';
  constructor() {
    super('periodUntil обязателен при periodKind === "until".');
  }
}
export class InvalidCashbackLimitError extends Error {
  override name = 'InvalidCashbackLimitError';
  constructor(readonly limit: unknown) {
    super(`Месячный лимит должен быть > 0 (получено ${String(limit)}).`);
  }
}

function validPct(pct: unknown): number {
  if (typeof pct !== 'number' || !Number.isFinite(pct) || pct < 0 || pct > 100)
    throw new InvalidCashbackPctError(pct);
  return pct;
}

function targetColumns(target: CashbackTarget): { category: string | null; counterparty_id: string | null } {
  if (target.kind === 'category') {
    const name = (target.category ?? '').trim();
    if (name === '') throw new InvalidCashbackCategoryError();
    return { category: name, counterparty_id: null };
  }
  if (typeof target.counterpartyId !== 'string' || target.counterpartyId.trim() === '') {
    throw new InvalidCashbackCounterpartyError();
  }
  return { category: null, counterparty_id: target.counterpartyId };
}

function validPeriod(kind: CashbackPeriodKind | undefined, until: number | null | undefined) {
  const periodKind = kind ?? 'month';
  if (periodKind === 'until') {
    if (until === null || until === undefined) throw new InvalidCashbackPeriodError();
    return { period_kind: periodKind, period_until: until };
  }
  return { period_kind: periodKind, period_until: null };
}

function validLimit(limit: number | null | undefined): number | null {
  if (limit === null || limit === undefined) return null;
  if (typeof limit !== 'number' || !Number.isSafeInteger(limit) || limit <= 0)
    throw new InvalidCashbackLimitError(limit);
  return limit;
}

const COLUMNS = [
  'id',
  'book_id',
  'account_id',
  'category',
  'counterparty_id',
  'pct',
  'period_kind',
  'period_until',
  'monthly_limit_minor',
  'created_at',
  'updated_at',
] as const;
type Raw = Record<(typeof COLUMNS)[number], string | number | null>;

const toView = (r: Raw): CashbackRuleView => ({
  id: String(r.id),
  bookId: String(r.book_id),
  accountId: String(r.account_id),
  target:
    r.counterparty_id !== null
      ? { kind: 'counterparty', counterpartyId: String(r.counterparty_id) }
      : { kind: 'category', category: r.category === null ? '' : String(r.category) },
  pct: Number(r.pct),
  periodKind: r.period_kind as CashbackPeriodKind,
  periodUntil: r.period_until === null ? null : Number(r.period_until),
  monthlyLimitMinor: r.monthly_limit_minor === null ? null : Number(r.monthly_limit_minor),
  createdAt: Number(r.created_at),
  updatedAt: Number(r.updated_at),
});

const select = (db: Db, where: SQL, tail: SQL = sql``) =>
  selectRows<Raw>(
    db,
    sql`SELECT ${sql.raw(COLUMNS.map((c) => `"${c}"`).join(', '))} FROM "cashback_rule" WHERE ${where}${tail}`,
    COLUMNS,
  );

export async function getCashbackRule(db: Db, id: string): Promise<CashbackRuleView | null> {
  const [r] = await select(db, sql`"id" = ${id} AND "deleted_at" IS NULL`);
  return r ? toView(r) : null;
}

export async function listCashbackRules(
  db: Db,
  bookId: string,
  options: { accountId?: string } = {},
): Promise<CashbackRuleView[]> {
  const byAccount = options.accountId ? sql` AND "account_id" = ${options.accountId}` : sql``;
  const rows = await select(
    db,
    sql`"book_id" = ${bookId} AND "deleted_at" IS NULL${byAccount}`,
    sql` ORDER BY "account_id" ASC, "pct" DESC`,
  );
  return rows.map(toView);
}

export interface CreateCashbackRuleInput {
  bookId: string;
  accountId: string;
  target: CashbackTarget;
  pct: number;
  periodKind?: CashbackPeriodKind;
  periodUntil?: number | null;
  monthlyLimitMinor?: number | null;
}

export async function createCashbackRule(
  db: Db,
  input: CreateCashbackRuleInput,
  ctx: WriteContext,
): Promise<CashbackRuleView> {
  const pct = validPct(input.pct);
  const target = targetColumns(input.target);
  const period = validPeriod(input.periodKind, input.periodUntil);
  const row = {
    id: newId(),
    book_id: input.bookId,
    account_id: input.accountId,
    ...target,
    pct,
    ...period,
    monthly_limit_minor: validLimit(input.monthlyLimitMinor),
    ...insertStamps(ctx),
  };
  await insertJournaled(db, 'cashback_rule', row, input.bookId, ctx);
  return toView(row as unknown as Raw);
}

export interface UpdateCashbackRuleInput {
  id: string;
  target?: CashbackTarget;
  pct?: number;
  periodKind?: CashbackPeriodKind;
  periodUntil?: number | null;
  monthlyLimitMinor?: number | null;
}

export async function updateCashbackRule(
  db: Db,
  input: UpdateCashbackRuleInput,
  ctx: WriteContext,
): Promise<CashbackRuleView> {
  const stored = await getCashbackRule(db, input.id);
  if (!stored) throw new CashbackRuleNotFoundError(input.id);
  const target = targetColumns(input.target ?? stored.target);
  const pct = input.pct !== undefined ? validPct(input.pct) : stored.pct;
  let period: { period_kind: CashbackPeriodKind; period_until: number | null };
  if (input.periodKind !== undefined) {
    const until = input.periodUntil !== undefined ? input.periodUntil : stored.periodUntil;
    period = validPeriod(input.periodKind, input.periodKind === 'until' ? until : null);
  } else if (input.periodUntil !== undefined) {
    period = validPeriod(stored.periodKind, stored.periodKind === 'until' ? input.periodUntil : null);
  } else {
    period = { period_kind: stored.periodKind, period_until: stored.periodUntil };
  }
  const limit = 'monthlyLimitMinor' in input ? validLimit(input.monthlyLimitMinor) : stored.monthlyLimitMinor;
  const fields = { ...target, pct, ...period, monthly_limit_minor: limit, ...updateStamps(ctx) };
  await updateJournaled(db, 'cashback_rule', input.id, fields, stored.bookId, ctx);
  return {
    ...stored,
    target:
      target.counterparty_id !== null
        ? { kind: 'counterparty', counterpartyId: target.counterparty_id }
        : { kind: 'category', category: target.category ?? '' },
    pct,
    periodKind: period.period_kind,
    periodUntil: period.period_until,
    monthlyLimitMinor: limit,
    updatedAt: ctx.now,
  };
}

export async function deleteCashbackRule(db: Db, id: string, ctx: WriteContext): Promise<void> {
  const [r] = await selectRows<{ book_id: string }>(
    db,
    sql`SELECT "book_id" FROM "cashback_rule" WHERE "id" = ${id}`,
    ['book_id'],
  );
  if (!r) return;
  await deleteJournaled(db, 'cashback_rule', id, String(r.book_id), ctx);
}
