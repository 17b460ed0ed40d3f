// The report document every business report produces, and the calendar and money helpers the
// registers and reports share. Money is summed in integer kopecks and turned into roubles only
// when a cell is written; days, months and quarters are those of the local calendar, as the
// screens and totals count them.
import type { BookRow } from '@repositories/rows';

export type ReportCell = number | string | null;

export interface ReportColumn {
  key: string;
  header: string;
  width: number;
  numFmt?: string;
}

export interface ReportSection {
  title: string;
  columns: ReportColumn[];
  rows: Record<string, ReportCell>[];
  totals?: Record<string, number>;
  meta?: { note: string };
}

export interface ReportBookMeta {
  id: string;
  name: string;
  legalName: string | null;
  inn: string | null;
  taxRegime: string | null;
}

export interface ReportMeta {
  reportType: string;
  title: string;
  /** Both ends included. */
  period: { fromAt: number; toAt: number };
  book: ReportBookMeta;
  generatedAtMs: number;
}

export interface BusinessReport {
  meta: ReportMeta;
  sections: ReportSection[];
}

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const CSV_MIME = 'text/csv;charset=utf-8';

export interface ReportFile {
  bytes: Uint8Array;
  ext: 'xlsx' | 'csv';
  baseName: string;
  fileName: string;
  mime: string;
}

export const MONEY_FMT = '#,##0.00';
export const DASH = '—';

export function reportBookMeta(book: BookRow): ReportBookMeta {
  return {
    id: book.id,
    name: book.name,
    legalName: book.legal_name ?? null,
    inn: book.inn ?? null,
    taxRegime: book.tax_regime ?? null,
  };
}

/** The name a document shows for the book: its legal name, else its name. */
export const bookDisplayName = (book: Pick<ReportBookMeta, 'name' | 'legalName'>) =>
  book.legalName?.trim() ? book.legalName.trim() : book.name;

/** Kopecks as roubles for a cell: the only place money leaves integers. */
export const rub = (minor: number) => minor / 100;

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));

/** DD.MM.YYYY of the local day. */
export function reportDate(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}`;
}

/** DD.MM.YYYY HH:MM of UTC, the form of the generation stamp. */
export function utcStamp(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getUTCDate())}.${pad2(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
}

export const localYear = (ms: number) => new Date(ms).getFullYear();

/** The last millisecond of each local quarter of a year. */
export function quarterEnds(year: number): [number, number, number, number] {
  return [
    new Date(year, 3, 1).getTime() - 1,
    new Date(year, 6, 1).getTime() - 1,
    new Date(year, 9, 1).getTime() - 1,
    new Date(year + 1, 0, 1).getTime() - 1,
  ];
}

/** 1..4, or 0 for a time after the year's last quarter. */
export function quarterOf(ms: number, ends: readonly number[]): number {
  for (let q = 0; q < ends.length; q++) if (ms <= (ends[q] ?? Number.NEGATIVE_INFINITY)) return q + 1;
  return 0;
}

export const CUMULATIVE_LABELS = [
  'Итого за I квартал',
  'Итого за I полугодие',
  'Итого за 9 месяцев',
  'Итого за год',
] as const;

/** The year part of a title: the start's year, or "start–end" when the period spans years. */
export function yearsLabel(fromAt: number, toAt: number): string {
  const a = localYear(fromAt);
  const b = localYear(toAt);
  return a === b ? String(a) : `${a}–${b}`;
}
