// The operations export: the rows as the user sees them (names, labels, signed amounts) and
// their CSV, XLSX and JSON files.
import type { AccountRow, CategoryRow, CounterpartyRow, TransactionRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { type TransactionFilter, transactionPages, transferPartners } from '@repositories/transactions';
import { type SavedDownload, saveToDownloads } from '../backup/downloads';
import { CSV_BOM, csvAmount, csvLine, csvText, utf8 } from './csv';
import { type XlsxCell, type XlsxColumn, type XlsxRow, XlsxWorkbookWriter } from './xlsx-writer';

export type ExportFormat = 'csv' | 'xlsx' | 'json';
export const EXPORT_FORMATS: readonly ExportFormat[] = ['csv', 'xlsx', 'json'];
export type ExportProfile = 'personal' | 'business';
export type ExportKind = 'income' | 'expense' | 'transfer' | 'adjustment';

export interface OperationExportRow {
  id: string;
  occurredAt: number;
  kind: ExportKind;
  accountName: string;
  accountDestinationName: string;
  categoryName: string;
  counterpartyName: string;
  description: string;
  amountMinor: number;
  currency: string;
  counterpartyInn?: string | null;
  counterpartyKpp?: string | null;
  status: 'planned' | 'completed';
  expectedAt: number | null;
  paidAt: number | null;
  vatRate: number | null;
  vatAmountMinor: number | null;
  amountWithoutVatMinor: number | null;
}

export const KIND_LABELS: Record<ExportKind, string> = {
  income: 'Доход',
  expense: 'Расход',
  transfer: 'Перевод',
  adjustment: 'Коррекция',
};
export const STATUS_LABELS = { planned: 'План', completed: 'Факт' } as const;

export const EXPORT_SHEET_NAME = 'Операции';
export const EXPORT_BASE_PREFIX = 'quorva_export_';

const PERSONAL_HEADERS = [
  'Дата',
  'Тип',
  'Счёт',
  'Счёт назначения',
  'Категория',
  'Контрагент',
  'Описание',
  'Сумма',
  'Валюта',
] as const;
const BUSINESS_HEADERS = [
  'ИНН',
  'КПП',
  'Статус',
  'Плановая дата',
  'Фактическая дата',
  'Ставка НДС',
  'Сумма НДС',
  'Сумма без НДС',
] as const;

const MONEY_FMT = '#,##0.00';
const PERSONAL_COLUMNS: XlsxColumn[] = [
  { width: 18 },
  { width: 12 },
  { width: 22 },
  { width: 22 },
  { width: 22 },
  { width: 22 },
  { width: 32 },
  { width: 14, numFmt: MONEY_FMT },
  { width: 8 },
];
const BUSINESS_COLUMNS: XlsxColumn[] = [
  { width: 14 },
  { width: 12 },
  { width: 10 },
  { width: 18 },
  { width: 18 },
  { width: 12, numFmt: '0%' },
  { width: 14, numFmt: MONEY_FMT },
  { width: 14, numFmt: MONEY_FMT },
];

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));

/** Between the names of a category's path in the export; the import splits a path at it. */
export const CATEGORY_PATH_SEPARATOR = ' / ';

/**
 * A name as one segment of a path: the characters the import splits paths at, and the backslash,
 * each after a backslash, so "Кофе/чай" comes back as one name.
 */
export const escapePathName = (name: string): string => name.replace(/[\\/:›>]/g, (c) => `\\${c}`);

/** Local YYYY-MM-DD HH:MM. */
export function localDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

const orEmpty = (v: string | null | undefined) => v ?? '';
const toKind = (kind: string): ExportKind =>
  kind === 'income' || kind === 'expense' || kind === 'transfer' ? kind : 'adjustment';

export interface ExportLookups {
  accounts: readonly Pick<AccountRow, 'id' | 'name'>[];
  categories: readonly (Pick<CategoryRow, 'id' | 'name'> & { parent_id?: string | null })[];
  counterparties: readonly Pick<CounterpartyRow, 'id' | 'name' | 'inn' | 'kpp'>[];
}

/** The columns of an operation that its export row is made of. */
export const EXPORT_TRANSACTION_COLUMNS = [
  'id',
  'occurred_at',
  'kind',
  'account_id',
  'category_id',
  'counterparty_id',
  'description',
  'amount_minor',
  'currency',
  'status',
  'transfer_link_id',
] as const satisfies readonly (keyof TransactionRow)[];

export type ExportTransaction = Pick<TransactionRow, (typeof EXPORT_TRANSACTION_COLUMNS)[number]> & {
  /** A transfer side whose other side the filter left out: that side's account. */
  partner_account_id?: string;
};

/**
 * Every operation the filter selects, only the columns the export writes, read page by page. A
 * transfer side whose other side is not selected (an export of one account) keeps that side's
 * account, so the file names the transfer's other account and its reader rebuilds the transfer.
 */
export async function readExportTransactions(
  db: Db,
  filter: TransactionFilter,
): Promise<ExportTransaction[]> {
  const out: ExportTransaction[] = [];
  for await (const page of transactionPages(db, filter, EXPORT_TRANSACTION_COLUMNS)) {
    for (const row of page) out.push(row);
  }
  const sides = new Map<string, number>();
  for (const tx of out)
    if (tx.transfer_link_id) sides.set(tx.transfer_link_id, (sides.get(tx.transfer_link_id) ?? 0) + 1);
  const lone = out.filter((tx) => tx.transfer_link_id && sides.get(tx.transfer_link_id) === 1);
  for (let i = 0; i < lone.length; i += PARTNER_SLICE) {
    const slice = lone.slice(i, i + PARTNER_SLICE);
    const partners = await transferPartners(
      db,
      slice.map((tx) => tx.id),
    );
    for (const tx of slice) {
      const account = partners.get(tx.id);
      if (account !== undefined) tx.partner_account_id = account;
    }
  }
  return out;
}

// Ids bound in one look-up of the other sides, well below SQLite's bound-values limit.
const PARTNER_SLICE = 500;

/**
 * Operations as export rows, names from the lookups; each side of a transfer names its own
 * account and the other side's, found among the same operations or read for a side whose other
 * one the filter left out.
 */
export function toOperationExportRows(
  txs: readonly ExportTransaction[],
  lookups: ExportLookups,
  profile: ExportProfile = 'personal',
): OperationExportRow[] {
  const accounts = new Map(lookups.accounts.map((a) => [a.id, a.name]));
  const categories = new Map(lookups.categories.map((c) => [c.id, c]));
  // The personal export writes a category's whole path ("Еда / Кафе"), which its reader takes
  // back as the same tree; the business registers keep the leaf.
  const categoryText = (id: string): string => {
    const names: string[] = [];
    const seen = new Set<string>();
    for (
      let c = categories.get(id);
      c && !seen.has(c.id);
      c = c.parent_id ? categories.get(c.parent_id) : undefined
    ) {
      seen.add(c.id);
      if (profile === 'business') {
        names.unshift(c.name);
        break;
      }
      names.unshift(escapePathName(c.name));
    }
    return names.join(CATEGORY_PATH_SEPARATOR);
  };
  const counterparties = new Map(lookups.counterparties.map((c) => [c.id, c]));
  const legs = new Map<string, ExportTransaction[]>();
  for (const tx of txs) {
    if (!tx.transfer_link_id) continue;
    const list = legs.get(tx.transfer_link_id);
    if (list) list.push(tx);
    else legs.set(tx.transfer_link_id, [tx]);
  }
  return txs.map((tx) => {
    const kind = toKind(tx.kind);
    const account = orEmpty(accounts.get(tx.account_id));
    let destination = '';
    if (kind === 'transfer' && tx.transfer_link_id) {
      const other = legs.get(tx.transfer_link_id)?.find((o) => o.id !== tx.id);
      // Each side names its own account, and the other side's as the destination: the file's
      // sums per account are the book's, and its reader rebuilds the transfer from the outgoing
      // side (the incoming one, signed plus, is its pair).
      const otherAccount = other?.account_id ?? tx.partner_account_id;
      destination = otherAccount ? orEmpty(accounts.get(otherAccount)) : '';
    }
    const cp = tx.counterparty_id ? counterparties.get(tx.counterparty_id) : undefined;
    const row: OperationExportRow = {
      id: tx.id,
      occurredAt: tx.occurred_at,
      kind,
      accountName: account,
      accountDestinationName: destination,
      categoryName: tx.category_id ? categoryText(tx.category_id) : '',
      // The import reads ":" in a counterparty as a path: the personal export keeps it the name's.
      counterpartyName: profile === 'business' ? orEmpty(cp?.name) : escapePathName(orEmpty(cp?.name)),
      description: orEmpty(tx.description),
      amountMinor: tx.amount_minor,
      currency: tx.currency,
      status: tx.status === 'planned' ? 'planned' : 'completed',
      expectedAt: null,
      paidAt: null,
      vatRate: null,
      vatAmountMinor: null,
      amountWithoutVatMinor: null,
    };
    if (profile === 'business') {
      row.counterpartyInn = cp?.inn ?? null;
      row.counterpartyKpp = cp?.kpp ?? null;
    }
    return row;
  });
}

const vatPercent = (rate: number | null) => (rate === null ? '' : `${Math.round(rate * 100)}%`);
const optAmount = (minor: number | null) => (minor === null ? '' : csvAmount(minor));
const optTime = (ms: number | null) => (ms === null ? '' : localDateTime(ms));

export function buildOperationsCsv(
  rows: readonly OperationExportRow[],
  options: { profile?: ExportProfile } = {},
): Uint8Array {
  const business = options.profile === 'business';
  const headers: string[] = [...PERSONAL_HEADERS, ...(business ? BUSINESS_HEADERS : [])];
  const lines: string[] = [CSV_BOM, csvLine(headers)];
  for (const r of rows) {
    const fields = [
      localDateTime(r.occurredAt),
      KIND_LABELS[r.kind],
      csvText(r.accountName),
      csvText(r.accountDestinationName),
      csvText(r.categoryName),
      csvText(r.counterpartyName),
      csvText(r.description),
      csvAmount(r.amountMinor),
      // Sync and restore accept any text in a currency, INN or KPP: each is protected as text.
      csvText(r.currency),
    ];
    if (business) {
      fields.push(
        csvText(orEmpty(r.counterpartyInn)),
        csvText(orEmpty(r.counterpartyKpp)),
        STATUS_LABELS[r.status],
        optTime(r.expectedAt),
        optTime(r.paidAt),
        vatPercent(r.vatRate),
        optAmount(r.vatAmountMinor),
        optAmount(r.amountWithoutVatMinor),
      );
    }
    lines.push(csvLine(fields));
  }
  return utf8(lines.join(''));
}

const bold = { font: { bold: true } };
const minorToNumber = (minor: number | null): number | null => (minor === null ? null : minor / 100);

function* xlsxDataRows(rows: readonly OperationExportRow[], business: boolean): Generator<XlsxRow> {
  for (const r of rows) {
    const cells: XlsxCell[] = [
      localDateTime(r.occurredAt),
      KIND_LABELS[r.kind],
      r.accountName,
      r.accountDestinationName,
      r.categoryName,
      r.counterpartyName,
      r.description,
      r.amountMinor / 100,
      r.currency,
    ];
    if (business) {
      cells.push(
        r.counterpartyInn ?? null,
        r.counterpartyKpp ?? null,
        STATUS_LABELS[r.status],
        r.expectedAt === null ? null : localDateTime(r.expectedAt),
        r.paidAt === null ? null : localDateTime(r.paidAt),
        r.vatRate,
        minorToNumber(r.vatAmountMinor),
        minorToNumber(r.amountWithoutVatMinor),
      );
    }
    yield { cells };
  }
}

export function operationsXlsxBytes(
  rows: readonly OperationExportRow[],
  options: { profile?: ExportProfile } = {},
): Uint8Array {
  const business = options.profile === 'business';
  const headers: string[] = [...PERSONAL_HEADERS, ...(business ? BUSINESS_HEADERS : [])];
  const columns = [...PERSONAL_COLUMNS, ...(business ? BUSINESS_COLUMNS : [])];
  const writer = new XlsxWorkbookWriter([EXPORT_SHEET_NAME]);
  writer.startSheet({ columns, freezeRows: 1 });
  writer.addRows([{ cells: headers.map((h) => ({ value: h, style: bold })) }]);
  // The rows go to the sheet as they are made, never all held as cells at once.
  writer.addRows(xlsxDataRows(rows, business));
  writer.endSheet();
  return writer.finish();
}

export async function buildOperationsXlsx(
  rows: readonly OperationExportRow[],
  options: { profile?: ExportProfile } = {},
): Promise<Uint8Array> {
  return operationsXlsxBytes(rows, options);
}

export function buildOperationsJson(
  rows: readonly OperationExportRow[],
  options: { exportedAtMs: number; filterSummary: string },
): Uint8Array {
  const doc = {
    exported_at: new Date(options.exportedAtMs).toISOString(),
    filter_summary: options.filterSummary,
    count: rows.length,
    items: rows.map((r) => ({
      id: r.id,
      occurred_at: new Date(r.occurredAt).toISOString(),
      kind: r.kind,
      account_name: r.accountName,
      account_destination_name: r.accountDestinationName,
      category_name: r.categoryName,
      counterparty_name: r.counterpartyName,
      description: r.description,
      amount_minor: r.amountMinor,
      currency: r.currency,
    })),
  };
  return utf8(JSON.stringify(doc, null, 2));
}

export interface DescribedFilter {
  accountId?: string | null;
  categoryId?: string | readonly string[] | null;
  counterpartyId?: string | null;
  kind?: string | null;
  fromAt?: number | null;
  toAt?: number | null;
  search?: string | null;
}

const KIND_FILTER_WORDS: Record<string, string> = {
  income: 'доходы',
  expense: 'расходы',
  transfer: 'переводы',
  adjustment: 'коррекции',
};

/** Local YYYY-MM-DD. */
export function localDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const given = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

export const WHOLE_BOOK_SUMMARY = 'все операции книги';

/**
 * The filter in words. Period bounds are the local days the list shows: the start's day and the
 * last day before the exclusive end.
 */
export function describeOperationsFilter(
  filter: DescribedFilter | null | undefined,
  accounts: readonly Pick<AccountRow, 'id' | 'name'>[],
  categories: readonly Pick<CategoryRow, 'id' | 'name'>[],
  counterparties: readonly Pick<CounterpartyRow, 'id' | 'name'>[],
): string {
  if (!filter) return WHOLE_BOOK_SUMMARY;
  const parts: string[] = [];
  const nameOf = (list: readonly { id: string; name: string }[], id: string) =>
    list.find((x) => x.id === id)?.name ?? id;
  if (filter.accountId) parts.push(`счёт: ${nameOf(accounts, filter.accountId)}`);
  const cat = filter.categoryId;
  if (Array.isArray(cat)) {
    const names = cat.flatMap((id) => categories.find((c) => c.id === id)?.name ?? []);
    if (names.length > 0) parts.push(`категории: ${names.join(', ')}`);
  } else if (typeof cat === 'string' && cat) {
    parts.push(`категория: ${nameOf(categories, cat)}`);
  }
  if (filter.counterpartyId) parts.push(`контрагент: ${nameOf(counterparties, filter.counterpartyId)}`);
  if (filter.kind && KIND_FILTER_WORDS[filter.kind]) parts.push(`тип: ${KIND_FILTER_WORDS[filter.kind]}`);
  if (given(filter.fromAt) || given(filter.toAt)) {
    const from = given(filter.fromAt) ? localDate(filter.fromAt) : '…';
    const to = given(filter.toAt) ? localDate(filter.toAt - 1) : '…';
    parts.push(`период: ${from}..${to}`);
  }
  if (filter.search) parts.push(`поиск: «${filter.search}»`);
  return parts.length === 0 ? WHOLE_BOOK_SUMMARY : parts.join('; ');
}

/** "quorva_export_" and the local time as YYYYMMDD_HHMM. */
export function exportBaseName(nowMs: number): string {
  const d = new Date(nowMs);
  return `${EXPORT_BASE_PREFIX}${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}_${pad2(d.getHours())}${pad2(d.getMinutes())}`;
}

export function saveOperationsExport(
  format: ExportFormat,
  bytes: Uint8Array,
  nowMs: number,
  save: typeof saveToDownloads = saveToDownloads,
): Promise<SavedDownload> {
  return save(exportBaseName(nowMs), format, bytes);
}

/** "строка" / "строки" / "строк" for a count. */
export function rowsWord(n: number): string {
  const abs = Math.abs(Math.trunc(n));
  const d10 = abs % 10;
  const d100 = abs % 100;
  if (d10 === 1 && d100 !== 11) return 'строка';
  if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14)) return 'строки';
  return 'строк';
}
