// Rules every importer of another program's files shares: header matching, cells, amounts,
// times, account placeholders, transfers, suggested categories and counterparties, warnings.
import {
  type ImportDraftTransaction,
  type ImportRow,
  pendingAccountKey,
  type SuggestedAccount,
  type SuggestedCategory,
} from '@repositories/import-batches';
import { currencyCode, localTime, SlashEvidence, type SlashOrder, validDateFields } from '../cells';
import type { ByteSource } from '../text-stream';
import type { ImportParseResult } from '../types';

export interface ImportDetectInput {
  fileName: string;
  /** The first 4096 bytes; for a text file the decoded text encoded again as UTF-8. */
  firstBytes?: Uint8Array;
}

export interface ImportParseInput {
  /** The file's bytes; with `source` given, its first bytes only, to tell what wrote it. */
  bytes: Uint8Array;
  /** The whole file for an importer that reads it a record at a time (`walk`). */
  source?: ByteSource;
  fileName: string;
  /** `dateOrder`: the user's answer when the file's slash dates read both ways. */
  hints?: { currency?: string; defaultAccountId?: string; dateOrder?: 'day-first' | 'month-first' };
}

/** An importer's refusal of a whole file, with the text the wizard shows. */
export class ImporterError extends Error {
  override name = 'ImporterError';
}

export const causeOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const collator = new Intl.Collator('ru');
export const compareRu = (a: string, b: string): number => collator.compare(a, b);

export function normHeader(h: string, punctuation = false): string {
  let s = h
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/[\s_\-—–]/g, '');
  if (punctuation) s = s.replace(/[.,;:«»"'()]/g, '');
  return s;
}

/** Each field's column: the first alias (in order) equal to some header picks that header. */
export function matchColumns<F extends string>(
  headers: readonly string[],
  fields: Record<F, readonly string[]>,
  punctuation = false,
): Record<F, number> {
  const normal = headers.map((h) => normHeader(h, punctuation));
  const out = {} as Record<F, number>;
  for (const field of Object.keys(fields) as F[]) {
    out[field] = -1;
    for (const alias of fields[field]) {
      const i = normal.indexOf(normHeader(alias, punctuation));
      if (i >= 0) {
        out[field] = i;
        break;
      }
    }
  }
  return out;
}

export const missingFields = <F extends string>(cols: Record<F, number>, required: readonly F[]): F[] =>
  required.filter((f) => cols[f] < 0);

export const cellAt = (row: readonly string[], i: number): string => (i < 0 ? '' : (row[i] ?? '').trim());

/** Minor units of a two-decimal amount, or null when unreadable. */
export function importerAmount(
  text: string,
  opts: { emptyIsZero?: boolean; dashes?: boolean } = {},
): number | null {
  let t = text.replace(/\s/g, '');
  if (opts.dashes) t = t.replace(/[−–—]/g, '-');
  if (t === '') return opts.emptyIsZero ? 0 : null;
  t = t.replace(',', '.');
  const m = /^(-?)(\d+)(?:\.(\d+))?$/.exec(t);
  // More than 16 whole digits is past any safe amount, and never worth reading at length.
  if (!m || (m[2] as string).length > 16) return null;
  // In decimal, halves up: a float times 100 would make 0.285 into 28 kopecks.
  const fraction = m[3] ?? '';
  let minor = Number(m[2]) * 100 + Number(`${fraction}00`.slice(0, 2));
  if (fraction.length > 2 && fraction.charCodeAt(2) >= 53) minor += 1;
  if (!Number.isSafeInteger(minor)) return null;
  return m[1] === '-' && minor !== 0 ? -minor : minor;
}

/** A separate time cell; empty or unreadable gives none, and the date is a day without a time. */
export function timeCell(text: string): [number, number, number] | undefined {
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (!m) return undefined;
  const t: [number, number, number] = [Number(m[1]), Number(m[2]), Number(m[3] ?? 0)];
  return t[0] > 23 || t[1] > 59 || t[2] > 59 ? undefined : t;
}

const OWN_TIME = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?`;

/**
 * A date with fields checked, in the user's zone; null for a day that does not exist. Without a
 * time it is a day alone, kept at local noon.
 */
export function dateOf(y: number, mo: number, d: number, time?: readonly number[]): number | null {
  if (time === undefined) return validDateFields(y, mo, d) ? localTime(y, mo, d) : null;
  const [h = 0, mi = 0, s = 0] = time;
  if (!validDateFields(y, mo, d, h, mi, s)) return null;
  return localTime(y, mo, d, h, mi, s);
}

const ownTime = (m: RegExpExecArray, at: number): number[] | null =>
  m[at] === undefined ? null : [Number(m[at]), Number(m[at + 1]), Number(m[at + 2] ?? 0)];

const ISO = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})${OWN_TIME}$`);
const DMY4 = new RegExp(String.raw`^(\d{1,2})\.(\d{1,2})\.(\d{4})${OWN_TIME}$`);

/** YYYY-MM-DD or D.M.YYYY, each with an optional own time (the ZenMoney and Эльба form). */
export function isoOrDottedDate(text: string): number | null {
  const t = text.trim();
  let m = ISO.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]), ownTime(m, 4) ?? undefined);
  m = DMY4.exec(t);
  if (m) return dateOf(Number(m[3]), Number(m[2]), Number(m[1]), ownTime(m, 4) ?? undefined);
  return null;
}

const ISO_BARE = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})${OWN_TIME}$`);
const DMY_SEP = /^(\d{1,2})[./](\d{1,2})[./](\d{4})$/;

/**
 * YYYY-MM-DD with its own time or the time cell's, or D.M.YYYY / D/M/YYYY with the time cell's;
 * a slash date month first when the file's order is.
 */
export function dateWithTimeCell(text: string, time: string, order: SlashOrder = 'day-first'): number | null {
  const t = text.trim();
  let m = ISO_BARE.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]), ownTime(m, 4) ?? timeCell(time));
  m = DMY_SEP.exec(t);
  if (!m) return null;
  const [a, b] = [Number(m[1]), Number(m[2])];
  const monthFirst = order === 'month-first' && t.includes('/');
  return dateOf(Number(m[3]), monthFirst ? a : b, monthFirst ? b : a, timeCell(time));
}

/**
 * The order a file's slash dates are read in: the user's answer, else what the dates show (a
 * first field above 12 means day first, a second month first), else the importer's default.
 * `sample` is a date that reads both ways when none of them tells.
 */
export function slashOrderOf(
  dates: Iterable<string>,
  answer: SlashOrder | undefined,
  fallback: SlashOrder,
): { order: SlashOrder; sample: string | null } {
  const evidence = new SlashEvidence();
  for (const d of dates) evidence.add(d);
  return slashOrderFrom(evidence, answer, fallback);
}

export const slashOrderFrom = (
  evidence: SlashEvidence,
  answer: SlashOrder | undefined,
  fallback: SlashOrder,
): { order: SlashOrder; sample: string | null } => ({
  order: answer ?? evidence.order() ?? fallback,
  sample: evidence.ambiguous() ? evidence.sample : null,
});

/** Asks the preview which order a date that reads both ways is in, with both readings. */
export function askDateOrder(
  result: ImportParseResult,
  facts: { order: SlashOrder; sample: string | null },
  read: (text: string, order: SlashOrder) => number | null,
): ImportParseResult {
  const { order, sample } = facts;
  if (sample !== null) {
    result.ambiguousDate = {
      sample,
      dayFirst: read(sample, 'day-first'),
      monthFirst: read(sample, 'month-first'),
      order,
    };
  }
  return result;
}

export const joinNonEmpty = (parts: readonly (string | null | undefined)[], sep = ' · '): string =>
  parts.filter((p): p is string => !!p && p !== '').join(sep);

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

export interface CategoryRef {
  name: string;
  parentName?: string;
  path?: string[];
}

/** A suggested category's path from the root, as the apply step walks it. */
export function categoryPath(c: {
  name: string;
  parentName?: string | null;
  path?: readonly string[] | null;
}): string[] {
  const fromPath = (c.path ?? []).map((n) => n.trim()).filter((n) => n !== '');
  if (fromPath.length > 0) return fromPath;
  const name = c.name.trim();
  const parent = (c.parentName ?? '').trim();
  if (parent !== '' && name !== '') return [parent, name];
  return name === '' ? [] : [name];
}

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

/** "Parent/Name" or "Parent:Name" as ZenMoney and 1Money write them. */
export function splitCategory(cell: string, first: '/' | ':'): { name: string; parentName?: string } {
  const second = first === '/' ? ':' : '/';
  const sep = cell.includes(first) ? first : second;
  const parts = cell.split(sep);
  if (parts.length >= 2) {
    const parentName = (parts[0] as string).trim();
    const name = parts.slice(1).join(sep).trim();
    if (parentName !== '' && name !== '') return { name, parentName };
  }
  return { name: cell.trim() };
}

export const byParentThenName = (list: SuggestedCategory[]): SuggestedCategory[] =>
  [...list].sort((a, b) => compareRu(a.parentName ?? '', b.parentName ?? '') || compareRu(a.name, b.name));

export const byKindThenName = (list: SuggestedCategory[]): SuggestedCategory[] =>
  [...list].sort((a, b) => compareRu(a.kind, b.kind) || compareRu(a.name, b.name));

/** Tag cells: split at "," or ";", a leading "#" dropped. */
export const splitTags = (cell: string): string[] =>
  cell
    .split(/[,;]/)
    .map((t) => t.trim().replace(/^#/, '').trim())
    .filter((t) => t !== '');

/** The comment followed by the tags ("#a #b"), after one space when there is a comment. */
export function withTags(text: string | null, tags: readonly string[]): string | null {
  const tagText = tags.map((t) => `#${t}`).join(' ');
  if (!text && tagText === '') return null;
  if (!text) return tagText;
  return tagText === '' ? text : `${text} ${tagText}`;
}

export const isZip = (bytes: Uint8Array | undefined, within = 4): boolean => {
  if (!bytes) return false;
  const limit = Math.min(bytes.length - 3, within - 3);
  for (let i = 0; i < Math.max(1, limit); i++) {
    if (bytes[i] === 0x50 && bytes[i + 1] === 0x4b && bytes[i + 2] === 0x03 && bytes[i + 3] === 0x04)
      return true;
    if (within === 4) break;
  }
  return false;
};

export const hintCurrency = (input: ImportParseInput): string => input.hints?.currency || 'RUB';
