// The rows an importer reads and what they name (accounts, currencies, categories, payees), with
// the warnings the preview shows.
import {
  type ImportDraftTransaction,
  type ImportRow,
  pendingAccountKey,
  type SuggestedAccount,
  type SuggestedCategory,
} from '@repositories/import-batches';
import { currencyCode } from '../cells';
import type { ImportParseResult } from '../types';
import { type CategoryRef, categoryPath, compareRu, splitCategory } from './category-names';

export const ZERO_AMOUNT_ERROR = 'Нулевая сумма — пропущено';
export const ZERO_TRANSFER_ERROR = 'Перевод без суммы или даты — пропущено';
export const SELF_TRANSFER_ERROR = 'Перевод сам себе — игнорируется';
export const SELF_TRANSFER_WARNING =
  'Найдены «переводы сами себе» (одинаковый счёт списания и зачисления) — пропущены.';
export const multiCurrencyWarning = (name: string, codes: readonly string[]) =>
  `Счёт «${name}» использует несколько валют (${codes.join(', ')}). В квор.ва он будет разделён на отдельные счета по валютам.`;
export const multiCurrencyCountWarning = (n: number) =>
  `Найдено мульти-валютных счетов: ${n}. Каждая валюта станет отдельным счётом в квор.ва.`;
export const exchangeWarning = (n: number) =>
  `Обнаружены обмены валют: ${n}. Перенесены парой transfer-строк — проверьте курс перед подтверждением.`;

/** Which side of a transfer a draft is; the incoming leg follows its outgoing one. */
export type TransferLeg = 'out' | 'in';
export const transferLegOf = (
  tx: { readonly [key: string]: unknown } | null | undefined,
): TransferLeg | null => (tx?.transferLeg === 'out' || tx?.transferLeg === 'in' ? tx.transferLeg : null);

interface CategoryTally {
  name: string;
  parentName?: string;
  path?: string[];
  income: number;
  expense: number;
}

/**
 * A name kept past the piece of text it was read from, as a string of its own: a slice of a
 * decoded piece may share that piece's whole text, and a file naming a new payee in every piece
 * would keep all of its text alive through the names. Parsed anew, as slicing a joined string
 * is no copy: the web view's engine answers a slice inside one part with a slice of that part.
 */
export const ownString = (s: string): string => JSON.parse(JSON.stringify(s)) as string;

/** Collects rows and what they name while an importer walks a file. */
export class ImportCollector {
  private rows: ImportRow[] = [];
  private readonly warnings = new Set<string>();
  private readonly accounts = new Map<string, SuggestedAccount>();
  private readonly currencies = new Map<string, string[]>();
  private readonly categories = new Map<string, CategoryTally>();
  private readonly payees = new Set<string>();
  exchanges = 0;

  constructor(private readonly accountKind?: (name: string) => string | undefined) {}

  /** The rows collected since the last call, handed over: an importer read a record at a time keeps none. */
  take(): ImportRow[] {
    const rows = this.rows;
    this.rows = [];
    return rows;
  }

  warn(text: string): void {
    this.warnings.add(text);
  }

  skip(raw: string, error: string): void {
    this.rows.push({ raw, tx: null, error });
  }

  private account(name: string, code: string): string {
    const currency = currencyCode(code);
    const key = pendingAccountKey(name, currency);
    if (!this.accounts.has(key)) {
      const kind = this.accountKind?.(name);
      const own = ownString(name);
      this.accounts.set(key, kind ? { name: own, currency, kind } : { name: own, currency });
      const list = this.currencies.get(own) ?? [];
      if (!list.includes(currency)) list.push(currency);
      this.currencies.set(own, list);
    }
    return key;
  }

  draft(
    raw: string,
    d: { account: string; currency: string; kind: 'income' | 'expense'; amountMinor: number; at: number },
    description: string | null,
    category?: CategoryRef,
    leg?: TransferLeg,
  ): void {
    if (d.amountMinor === 0) {
      this.skip(raw, ZERO_AMOUNT_ERROR);
      return;
    }
    const tx: ImportDraftTransaction = {
      accountId: this.account(d.account, d.currency),
      kind: d.kind,
      amountMinor: Math.abs(d.amountMinor),
      currency: currencyCode(d.currency),
      occurredAt: d.at,
    };
    if (description) tx.description = description;
    if (leg) tx.transferLeg = leg;
    if (category && category.name.trim() !== '') {
      this.category(d.kind, category);
      // Not stored by the batch; the apply step may link the operation to the category it made.
      tx.categoryPath = categoryPath(category);
    }
    this.rows.push({ raw, tx });
  }

  /**
   * A transfer as two drafts in a row, the source's outgoing leg and the target's incoming one,
   * each at its own amount and currency; the apply makes them one transfer. False for a
   * self-transfer.
   */
  transfer(
    raw: string,
    from: { account: string; currency: string; amountMinor: number },
    to: { account: string; currency: string; amountMinor: number },
    at: number,
    description: string,
  ): boolean {
    if (from.amountMinor === 0 || to.amountMinor === 0) {
      this.skip(raw, ZERO_TRANSFER_ERROR);
      return false;
    }
    if (from.account === to.account && currencyCode(from.currency) === currencyCode(to.currency)) {
      this.skip(raw, SELF_TRANSFER_ERROR);
      this.warn(SELF_TRANSFER_WARNING);
      return false;
    }
    this.draft(raw, { ...from, kind: 'expense', at }, description, undefined, 'out');
    this.draft(raw, { ...to, kind: 'income', at }, description, undefined, 'in');
    return true;
  }

  /**
   * A row of a program that writes a move "from → to": a transfer takes the target's own amount
   * and currency where the file has them; an expense goes from an account to a category, an income
   * from a category to an account, so an income's source is never made an account.
   */
  transferBetween(
    raw: string,
    move: {
      from: string;
      to: string;
      amountMinor: number;
      currency: string;
      at: number;
      text: string | null;
    },
    target: { amountMinor: number | null; currency: string },
  ): void {
    const amount = Math.abs(move.amountMinor);
    this.transfer(
      raw,
      { account: move.from, currency: move.currency, amountMinor: amount },
      {
        account: move.to,
        currency: target.currency || move.currency,
        amountMinor:
          target.amountMinor === null || target.amountMinor === 0 ? amount : Math.abs(target.amountMinor),
      },
      move.at,
      `Перевод: ${move.from} → ${move.to}${move.text ? ` · ${move.text}` : ''}`,
    );
  }

  fromTo(
    raw: string,
    income: boolean,
    move: {
      from: string;
      to: string;
      amountMinor: number;
      currency: string;
      at: number;
      text: string | null;
    },
    categorySeparator: '/' | ':',
  ): void {
    const account = income ? move.to : move.from;
    const category = income ? move.from : move.to;
    if (account === '') {
      this.skip(raw, 'Не указан счёт операции — пропущено');
      return;
    }
    this.draft(
      raw,
      {
        account,
        currency: move.currency,
        kind: income ? 'income' : 'expense',
        amountMinor: Math.abs(move.amountMinor),
        at: move.at,
      },
      move.text,
      category === '' ? undefined : splitCategory(category, categorySeparator),
    );
  }

  payee(name: string): void {
    const trimmed = name.trim();
    if (trimmed !== '' && !this.payees.has(trimmed)) this.payees.add(ownString(trimmed));
  }

  /** Counts one use of a category for a kind; key it by its path. */
  category(kind: 'income' | 'expense', c: CategoryRef): void {
    if (c.name.trim() === '') return;
    const key = JSON.stringify(categoryPath(c));
    let t = this.categories.get(key);
    if (!t) {
      t = { name: ownString(c.name), income: 0, expense: 0 };
      if (c.parentName !== undefined) t.parentName = ownString(c.parentName);
      if (c.path !== undefined) t.path = c.path.map(ownString);
      this.categories.set(key, t);
    }
    t[kind] += 1;
  }

  suggestedCategories(): SuggestedCategory[] {
    return [...this.categories.values()].map((t) => {
      const s: SuggestedCategory = { name: t.name, kind: t.income > t.expense ? 'income' : 'expense' };
      if (t.parentName) s.parentName = t.parentName;
      if (t.path) s.path = t.path;
      return s;
    });
  }

  result(
    source: string,
    sourceLabel: string,
    opts: {
      categories?: (list: SuggestedCategory[]) => SuggestedCategory[];
      counterparties?: boolean;
      extraWarnings?: readonly string[];
    } = {},
  ): ImportParseResult {
    const multi = [...this.currencies.entries()].filter(([, codes]) => codes.length > 1);
    for (const [name, codes] of multi) this.warn(multiCurrencyWarning(name, codes));
    if (multi.length > 0) this.warn(multiCurrencyCountWarning(multi.length));
    if (this.exchanges > 0) this.warn(exchangeWarning(this.exchanges));
    for (const w of opts.extraWarnings ?? []) this.warn(w);
    const accounts = [...this.accounts.values()].sort(
      (a, b) => compareRu(a.name, b.name) || (a.currency < b.currency ? -1 : a.currency > b.currency ? 1 : 0),
    );
    const cats = this.suggestedCategories();
    const out: ImportParseResult = {
      source,
      sourceLabel,
      rows: this.rows,
      warnings: [...this.warnings],
      suggestedAccounts: accounts,
      suggestedCategories: opts.categories ? opts.categories(cats) : cats,
    };
    if (opts.counterparties !== false) {
      out.suggestedCounterparties = [...this.payees].sort(compareRu).map((name) => ({ name }));
    }
    return out;
  }
}
