// The transaction drawer's rules without React: the working state an opening starts from, the
// currency conversion, and the one submission record a valid form becomes.
import { currencySign } from '@base/currencies';
import type { RecurrenceSchedule } from '@base/recurrence';
import { parseMinor, type RateBasis } from '@data/money';
import type { AccountRow, CategoryRow, TransactionRow } from '@repositories/rows';
import type { FnsReceipt } from '@repositories/transactions';
import { parseAttributes } from '@repositories/transactions';
import { formatAmountMinor } from '@ui/format';
import { followAnchor } from './recurrence-schedule';

export type DrawerKind = 'expense' | 'income' | 'transfer';

// Dictionary keys: the drawer shows each in the interface language.
export const DRAWER_ERRORS = {
  amountRequired: 'tx-drawer.check.amountRequired',
  amountInvalid: 'tx-drawer.check.amountInvalid',
  amountZero: 'tx-drawer.check.amountZero',
  dateFormat: 'tx-drawer.check.dateFormat',
  dateInvalid: 'tx-drawer.check.dateInvalid',
  accountRequired: 'tx-drawer.check.accountRequired',
  accountArchived: 'tx-drawer.check.accountArchived',
  targetSame: 'tx-drawer.check.targetSame',
  fxRequired: 'tx-drawer.check.fxRequired',
  fxPositive: 'tx-drawer.check.fxPositive',
  fxAmountZero: 'tx-drawer.check.fxAmountZero',
  fxTargetRequired: 'tx-drawer.check.fxTargetRequired',
  fxTargetPositive: 'tx-drawer.check.fxTargetPositive',
  crossBookNoWrite: 'tx-drawer.check.crossBookNoWrite',
  crossBookUnavailable: 'tx-drawer.check.crossBookUnavailable',
  transferUnavailable: 'tx-drawer.check.transferUnavailable',
} as const;

export interface TransferContext {
  linkId: string;
  source: TransactionRow;
  target: TransactionRow;
}

export interface CrossBookEditContext {
  linkId: string;
  sourceBookId: string;
  targetBookId: string;
  source: TransactionRow;
  target: TransactionRow;
  sourceBook: { id: string; name: string };
  targetBook: { id: string; name: string };
  sourceAccount: AccountRow;
  targetAccount: AccountRow;
}

export interface RecurrenceInstance {
  ruleId: string;
  schedule: RecurrenceSchedule;
  active: boolean;
}

export interface CrossBookTargetView {
  book: { id: string; name: string };
  role: string;
  accounts: readonly AccountRow[];
}

export interface DrawerForm {
  kind: DrawerKind;
  amount: string;
  sourceAccountId: string;
  targetAccountId: string;
  categoryId: string;
  counterpartyId: string;
  description: string;
  date: string;
  crossBook: boolean;
  targetBookId: string;
  rateText: string;
  targetText: string;
  lastEdit: 'rate' | 'target' | null;
  basis: RateBasis;
  recurrence: RecurrenceSchedule | null;
}

export type DrawerOpening =
  | { kind: 'new'; defaultAccountId: string; defaultOccurredAt?: number }
  | {
      kind: 'edit';
      transaction: TransactionRow;
      transferContext?: TransferContext;
      crossBookEditContext?: CrossBookEditContext;
    };

const pad = (n: number) => String(n).padStart(2, '0');
export function localDateText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** "YYYY-MM-DD" + "T" or blank + "HH:MM" (+ ":SS") as local time, else the platform's parser. */
export function readDateText(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (m) {
    const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4], m[5], m[6] ?? '0'].map(Number) as number[];
    const date = new Date(y as number, (mo as number) - 1, d, h, mi, s);
    if (date.getMonth() !== (mo as number) - 1 || (h as number) > 23 || (mi as number) > 59) return null;
    return date.getTime();
  }
  const parsed = Date.parse(text);
  return Number.isFinite(parsed) ? parsed : null;
}

export function isTransferLike(
  row: TransactionRow,
  categories: readonly Pick<CategoryRow, 'id' | 'kind'>[],
  crossBook: boolean,
): boolean {
  if (row.kind === 'transfer' || crossBook) return true;
  const c = row.category_id ? categories.find((x) => x.id === row.category_id) : undefined;
  return c?.kind === 'transfer';
}

export const firstCategoryOf = (categories: readonly CategoryRow[], kind: string) =>
  categories.find((c) => c.kind === kind && !c.parent_id)?.id ??
  categories.find((c) => c.kind === kind)?.id ??
  '';

/** An absolute amount as entry takes it and lists show it: digit groups and a comma, "1 250,50". */
export const commaAmount = (minor: number) => formatAmountMinor(Math.abs(minor));

export function initialForm(
  opening: DrawerOpening,
  accounts: readonly AccountRow[],
  categories: readonly CategoryRow[],
  targets: readonly CrossBookTargetView[],
  now: number,
): DrawerForm {
  const writable = targets.find((t) => t.role !== 'viewer') ?? targets[0];
  if (opening.kind === 'new') {
    const other = accounts.find((a) => a.id !== opening.defaultAccountId && a.archived_at === null);
    return {
      kind: 'expense',
      amount: '',
      sourceAccountId: opening.defaultAccountId,
      targetAccountId: other?.id ?? '',
      categoryId: firstCategoryOf(categories, 'expense'),
      counterpartyId: '',
      description: '',
      date: localDateText(opening.defaultOccurredAt ?? now),
      crossBook: false,
      targetBookId: writable?.book.id ?? '',
      rateText: '',
      targetText: '',
      lastEdit: null,
      basis: 'per-src',
      recurrence: null,
    };
  }
  const row = opening.transaction;
  const cb = opening.crossBookEditContext;
  const tc = opening.transferContext;
  const source = cb?.source ?? tc?.source ?? row;
  const target = cb?.target ?? tc?.target;
  const transferLike = isTransferLike(row, categories, !!cb);
  const twoCurrencies = !!target && target.currency !== source.currency;
  return {
    kind: transferLike ? 'transfer' : row.kind === 'income' ? 'income' : 'expense',
    amount: commaAmount(source.amount_minor),
    sourceAccountId: cb?.sourceAccount.id ?? source.account_id,
    targetAccountId: cb?.targetAccount.id ?? target?.account_id ?? '',
    categoryId: source.category_id ?? '',
    counterpartyId: transferLike ? '' : (row.counterparty_id ?? ''),
    description: source.description ?? '',
    date: localDateText(source.occurred_at),
    crossBook: !!cb,
    targetBookId: cb?.targetBookId ?? writable?.book.id ?? '',
    rateText: '',
    targetText: twoCurrencies && target ? commaAmount(target.amount_minor) : '',
    lastEdit: twoCurrencies ? 'target' : null,
    basis: 'per-src',
    recurrence: null,
  };
}

export function receiptOf(row: TransactionRow | undefined): FnsReceipt | null {
  if (!row) return null;
  const attrs = parseAttributes(row.attributes);
  const r = attrs?.fns_receipt;
  return r && typeof r === 'object' ? r : null;
}

// ---- conversion

/** Rates as text: 2 decimals from 100, 4 from 1, else 6, trailing zeros dropped, a comma. */
export function formatRate(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '';
  const digits = value >= 100 ? 2 : value >= 1 ? 4 : 6;
  return value
    .toFixed(digits)
    .replace(/(\.\d*?)0+$/, '$1')
    .replace(/\.$/, '')
    .replace('.', ',');
}

/** Typed rate or amount text as a number: blanks dropped, a comma read as the point. */
export function readDecimal(text: string): number | null {
  const t = text.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.');
  if (!/^\d+(\.\d*)?$|^\.\d+$/.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

/** Keeps digits and one comma: points become commas, later separators go. */
export function cleanRateInput(text: string): string {
  const s = text.replace(/\./g, ',').replace(/[^\d,]/g, '');
  const i = s.indexOf(',');
  return i < 0 ? s : s.slice(0, i + 1) + s.slice(i + 1).replace(/,/g, '');
}

export type FxResult =
  { ok: true; amountTargetMinor: number; exchangeRate: string } | { ok: false; error: string };

export function computeFxTarget(input: {
  lastEdit: 'rate' | 'target' | null;
  rateText: string;
  targetText: string;
  basis: RateBasis;
  sourceMinor: number;
}): FxResult {
  const source = Math.abs(input.sourceMinor);
  if (input.lastEdit === 'target') {
    if (input.targetText.trim() === '') return { ok: false, error: DRAWER_ERRORS.fxTargetRequired };
    const v = readDecimal(input.targetText);
    if (v === null || !(v > 0)) return { ok: false, error: DRAWER_ERRORS.fxTargetPositive };
    const target = Math.round(v * 100);
    if (target === 0) return { ok: false, error: DRAWER_ERRORS.fxTargetPositive };
    if (source <= 0) return { ok: false, error: DRAWER_ERRORS.fxAmountZero };
    return {
      ok: true,
      amountTargetMinor: target,
      exchangeRate: formatRate(target / source).replace(',', '.'),
    };
  }
  if (input.rateText.trim() === '') return { ok: false, error: DRAWER_ERRORS.fxRequired };
  const rate = readDecimal(input.rateText);
  if (rate === null || !Number.isFinite(rate) || !(rate > 0))
    return { ok: false, error: DRAWER_ERRORS.fxPositive };
  const factor = input.basis === 'per-src' ? rate : 1 / rate;
  const target = Math.round(source * factor);
  if (target === 0) return { ok: false, error: DRAWER_ERRORS.fxAmountZero };
  // The typed rate is normalised (blanks gone, a point) before it is stored.
  const typed = input.rateText.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.');
  return {
    ok: true,
    amountTargetMinor: target,
    exchangeRate: input.basis === 'per-src' ? String(Number(typed)) : formatRate(factor).replace(',', '.'),
  };
}

// ---- submission

// What the transfer drawers hand to the root's handlers.
export interface NewTransferValues {
  sourceAccountId: string;
  targetAccountId: string;
  amountSourceMinor: number;
  amountTargetMinor?: number;
  exchangeRate?: string;
  categoryId?: string;
  description: string;
  occurredAt: number;
}

export interface TransferUpdateValues extends Omit<NewTransferValues, 'categoryId'> {
  linkId: string;
  categoryId: string | null;
}

export interface CrossBookNewValues {
  sourceAccountId: string;
  targetBookId: string;
  targetAccountId: string;
  amountMinor: number;
  amountTargetMinor?: number;
  exchangeRate?: string;
  categoryId: string | null;
  description: string;
  occurredAt: number;
}

export interface CrossBookUpdateValues {
  linkId: string;
  amountMinor: number;
  amountTargetMinor?: number;
  exchangeRate?: string;
  categoryId: string | null;
  description: string;
  occurredAt: number;
}

export type DrawerSubmission =
  | {
      kind: 'new';
      payload: {
        kind: 'expense' | 'income';
        amountMinor: number;
        accountId: string;
        categoryId?: string;
        counterpartyId?: string;
        description: string;
        occurredAt: number;
        recurrence?: RecurrenceSchedule;
      };
    }
  | {
      kind: 'edit';
      payload: {
        id: string;
        kind: 'expense' | 'income';
        amountMinor: number;
        accountId: string;
        categoryId: string | null;
        counterpartyId: string | null;
        description: string;
        occurredAt: number;
      };
    }
  | {
      kind: 'transfer-new';
      payload: NewTransferValues;
    }
  | {
      kind: 'transfer-update';
      payload: TransferUpdateValues;
    }
  | {
      kind: 'cross-book-new';
      payload: CrossBookNewValues;
    }
  | {
      kind: 'cross-book-update';
      payload: CrossBookUpdateValues;
    }
  | {
      kind: 'series';
      fields: {
        kind: 'expense' | 'income';
        amountMinor: number;
        accountId: string;
        categoryId: string | null;
        counterpartyId: string | null;
        description: string;
      };
    };

export interface DrawerErrors {
  amount?: string;
  date?: string;
  source?: string;
  target?: string;
  fx?: string;
  form?: string;
}

export interface SubmitContext {
  opening: DrawerOpening;
  accounts: readonly AccountRow[];
  targets: readonly CrossBookTargetView[];
  canTransfer: boolean;
  canCrossBook: boolean;
  /** The date picker took over its typed text (false when it could not). */
  dateCommitted: boolean;
  recurrenceInstance?: RecurrenceInstance;
}

export type SubmitResult = { ok: true; submission: DrawerSubmission } | { ok: false; errors: DrawerErrors };

export function parseAmount(text: string): { minor: number } | { error: string } {
  if (text.trim() === '') return { error: DRAWER_ERRORS.amountRequired };
  let v: number;
  try {
    v = parseMinor(text, 2);
  } catch {
    return { error: DRAWER_ERRORS.amountInvalid };
  }
  if (v === 0) return { error: DRAWER_ERRORS.amountZero };
  return { minor: Math.abs(v) };
}

function currencyOf(
  id: string,
  accounts: readonly AccountRow[],
  extra: readonly AccountRow[] = [],
): string | undefined {
  return (accounts.find((a) => a.id === id) ?? extra.find((a) => a.id === id))?.currency;
}

export function buildSubmission(form: DrawerForm, ctx: SubmitContext): SubmitResult {
  const fail = (errors: DrawerErrors): SubmitResult => ({ ok: false, errors });
  const amount = parseAmount(form.amount);
  if ('error' in amount) return fail({ amount: amount.error });
  if (!ctx.dateCommitted) return fail({ date: DRAWER_ERRORS.dateFormat });
  const occurredAt = readDateText(form.date);
  if (occurredAt === null) return fail({ date: DRAWER_ERRORS.dateInvalid });
  const description = form.description.trim();
  const isNew = ctx.opening.kind === 'new';
  const cb = ctx.opening.kind === 'edit' ? ctx.opening.crossBookEditContext : undefined;
  const tc = ctx.opening.kind === 'edit' ? ctx.opening.transferContext : undefined;
  const categoryId = form.categoryId || null;
  const target = ctx.targets.find((t) => t.book.id === (cb?.targetBookId ?? form.targetBookId));
  const readOnlyTarget = form.crossBook && target?.role === 'viewer';

  if (form.kind === 'transfer') {
    const fx = (src: string | undefined, dst: string | undefined): FxResult | null =>
      src && dst && src !== dst
        ? computeFxTarget({
            lastEdit: form.lastEdit,
            rateText: form.rateText,
            targetText: form.targetText,
            basis: form.basis,
            sourceMinor: amount.minor,
          })
        : null;
    if (cb) {
      const r = fx(cb.source.currency, cb.target.currency);
      if (r && !r.ok) return fail({ fx: r.error });
      if (readOnlyTarget) return fail({ form: DRAWER_ERRORS.crossBookNoWrite });
      return {
        ok: true,
        submission: {
          kind: 'cross-book-update',
          payload: {
            linkId: cb.linkId,
            amountMinor: amount.minor,
            ...(r?.ok ? { amountTargetMinor: r.amountTargetMinor, exchangeRate: r.exchangeRate } : {}),
            categoryId,
            description,
            occurredAt,
          },
        },
      };
    }
    const errors: DrawerErrors = {};
    if (!form.sourceAccountId) errors.source = DRAWER_ERRORS.accountRequired;
    if (!form.targetAccountId) errors.target = DRAWER_ERRORS.accountRequired;
    if (errors.source || errors.target) return fail(errors);
    const targetAccounts = form.crossBook ? (target?.accounts ?? []) : ctx.accounts;
    const src = ctx.accounts.find((a) => a.id === form.sourceAccountId);
    const dst = targetAccounts.find((a) => a.id === form.targetAccountId);
    if (isNew) {
      if (src?.archived_at) return fail({ source: DRAWER_ERRORS.accountArchived });
      if (!form.crossBook && dst?.archived_at) return fail({ target: DRAWER_ERRORS.accountArchived });
    }
    if (!form.crossBook && form.sourceAccountId === form.targetAccountId)
      return fail({ target: DRAWER_ERRORS.targetSame });
    const r = fx(src?.currency, currencyOf(form.targetAccountId, targetAccounts));
    if (r && !r.ok) return fail({ fx: r.error });
    const conv = r?.ok ? { amountTargetMinor: r.amountTargetMinor, exchangeRate: r.exchangeRate } : {};
    if (form.crossBook) {
      if (readOnlyTarget) return fail({ form: DRAWER_ERRORS.crossBookNoWrite });
      if (!isNew || !ctx.canCrossBook) return fail({ form: DRAWER_ERRORS.crossBookUnavailable });
      return {
        ok: true,
        submission: {
          kind: 'cross-book-new',
          payload: {
            sourceAccountId: form.sourceAccountId,
            targetBookId: form.targetBookId,
            targetAccountId: form.targetAccountId,
            amountMinor: amount.minor,
            ...conv,
            categoryId,
            description,
            occurredAt,
          },
        },
      };
    }
    if (tc && ctx.canTransfer)
      return {
        ok: true,
        submission: {
          kind: 'transfer-update',
          payload: {
            linkId: tc.linkId,
            sourceAccountId: form.sourceAccountId,
            targetAccountId: form.targetAccountId,
            amountSourceMinor: amount.minor,
            ...conv,
            categoryId,
            description,
            occurredAt,
          },
        },
      };
    if (isNew && ctx.canTransfer)
      return {
        ok: true,
        submission: {
          kind: 'transfer-new',
          payload: {
            sourceAccountId: form.sourceAccountId,
            targetAccountId: form.targetAccountId,
            amountSourceMinor: amount.minor,
            ...conv,
            ...(categoryId ? { categoryId } : {}),
            description,
            occurredAt,
          },
        },
      };
    return fail({ form: DRAWER_ERRORS.transferUnavailable });
  }

  if (!form.sourceAccountId) return fail({ source: DRAWER_ERRORS.accountRequired });
  const account = ctx.accounts.find((a) => a.id === form.sourceAccountId);
  if (isNew && account?.archived_at) return fail({ source: DRAWER_ERRORS.accountArchived });
  const kind = form.kind;
  if (ctx.opening.kind === 'edit') {
    const row = ctx.opening.transaction;
    if (row.recurring_source_id && ctx.recurrenceInstance) {
      return {
        ok: true,
        submission: {
          kind: 'series',
          fields: {
            kind,
            amountMinor: amount.minor,
            accountId: form.sourceAccountId,
            categoryId,
            counterpartyId: form.counterpartyId || null,
            description,
          },
        },
      };
    }
    return {
      ok: true,
      submission: {
        kind: 'edit',
        payload: {
          id: row.id,
          kind,
          amountMinor: amount.minor,
          accountId: form.sourceAccountId,
          categoryId,
          counterpartyId: form.counterpartyId || null,
          description,
          occurredAt,
        },
      },
    };
  }
  return {
    ok: true,
    submission: {
      kind: 'new',
      payload: {
        kind,
        amountMinor: amount.minor,
        accountId: form.sourceAccountId,
        ...(form.categoryId ? { categoryId: form.categoryId } : {}),
        ...(form.counterpartyId ? { counterpartyId: form.counterpartyId } : {}),
        description,
        occurredAt,
        ...(form.recurrence ? { recurrence: followAnchor(form.recurrence, occurredAt) } : {}),
      },
    },
  };
}

export const fxSymbol = (code: string | undefined) => currencySign(code);

/** The effective rate (target per source) the block shows, or null. */
export function effectiveRate(
  form: Pick<DrawerForm, 'lastEdit' | 'rateText' | 'targetText' | 'basis'>,
  sourceMinor: number,
) {
  if (form.lastEdit === 'target') {
    const t = readDecimal(form.targetText);
    return t !== null && sourceMinor > 0 ? (t * 100) / sourceMinor : null;
  }
  const r = readDecimal(form.rateText);
  if (r === null || !(r > 0)) return null;
  return form.basis === 'per-src' ? r : 1 / r;
}

/**
 * The categories the drawer offers for an operation of `kind`: that kind's alone, and the one an
 * edited operation already has. The system categories stay out: "Без категории" is the picker's
 * own empty choice, and a transfer between books is no expense or income category.
 */
export function categoryChoicesFor<C extends { id: string; kind: string }>(
  categories: readonly C[],
  kind: string,
  currentId: string | null,
): C[] {
  return categories.filter((c) => c.kind === kind || (currentId !== null && c.id === currentId));
}
