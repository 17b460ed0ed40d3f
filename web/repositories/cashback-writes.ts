// Cashback rules' writes and their checks, apart from the reads the start-up makes.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import {
  type CashbackPeriodKind,
  type CashbackRaw,
  type CashbackRuleView,
  type CashbackTarget,
  getCashbackRule,
  toCashbackRuleView,
} from './cashback-reads';
import { deleteJournaled, insertJournaled, updateJournaled } from './journal';
import { insertStamps, updateStamps } from './row-writes';
import { type Db, selectRows, type WriteContext } from './statements';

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
  return toCashbackRuleView(row as unknown as CashbackRaw);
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
