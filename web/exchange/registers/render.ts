// A report document as files: one CSV per section (joined into one text for download) or one
// workbook with a sheet per section.
import { TAX_REGIME_LABELS, type TaxRegime } from '@tax/regimes';
import { CSV_BOM, CSV_EOL, csvLine, csvText, utf8 } from '../export/csv';
import { buildXlsxWorkbook, type XlsxCell, type XlsxMerge, type XlsxRow } from '../export/xlsx-writer';
import {
  type BusinessReport,
  bookDisplayName,
  CSV_MIME,
  type ReportCell,
  type ReportFile,
  type ReportSection,
  reportDate,
  utcStamp,
  XLSX_MIME,
} from './report';

export const TOTALS_LABEL = 'Итого';

/** A number in its shortest decimal form with a comma; a non-finite one is left empty. */
function csvNumber(n: number): string {
  return Number.isFinite(n) ? String(n).replace('.', ',') : '';
}

function csvCell(v: ReportCell | undefined): string {
  if (v === null || v === undefined) return '';
  return typeof v === 'number' ? csvNumber(v) : csvText(v);
}

/** The totals row's cells: each total, and the label in the first cell when it holds no total. */
function totalsCells(section: ReportSection): ReportCell[] | null {
  const totals = section.totals;
  if (!totals || Object.keys(totals).length === 0) return null;
  const cells: ReportCell[] = section.columns.map((c) => (c.key in totals ? (totals[c.key] ?? null) : null));
  const first = section.columns.findIndex((c) => c.key in totals);
  if (first > 0) cells[0] = TOTALS_LABEL;
  return cells;
}

export function reportSectionToCsv(section: ReportSection): string {
  const out: string[] = [CSV_BOM];
  if (section.meta?.note) out.push(csvLine([csvText(`# ${section.meta.note}`)]));
  out.push(csvLine(section.columns.map((c) => csvText(c.header))));
  for (const row of section.rows) out.push(csvLine(section.columns.map((c) => csvCell(row[c.key]))));
  const totals = totalsCells(section);
  if (totals) out.push(csvLine(totals.map(csvCell)));
  return out.join('');
}

const SLUG_SPECIAL = /[/\\:*?"<>|]+/g;

export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(SLUG_SPECIAL, ' ')
    .trim()
    .replace(/[\s_]+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 64);
}

export interface CsvFile {
  name: string;
  content: string;
}

export function reportToCsvFiles(report: BusinessReport): CsvFile[] {
  const type = slugify(report.meta.reportType) || 'report';
  const used = new Set<string>();
  return report.sections.map((section, i) => {
    const stem = `${type}-${slugify(section.title) || `section-${i + 1}`}`;
    let name = stem;
    for (let n = 2; used.has(name); n++) name = `${stem}-${n}`;
    used.add(name);
    return { name: `${name}.csv`, content: reportSectionToCsv(section) };
  });
}

export function joinCsvFiles(files: readonly CsvFile[]): string {
  if (files.length === 0) return '';
  const [first, ...rest] = files;
  let out = first?.content ?? '';
  for (const f of rest) {
    const body = f.content.startsWith(CSV_BOM) ? f.content.slice(CSV_BOM.length) : f.content;
    out += `${CSV_EOL}=== ${f.name} ===${CSV_EOL}${CSV_EOL}${body}`;
  }
  return out;
}

const SHEET_SPECIAL = /[[\]:*?/\\]/g;

/** Sheet names as the spreadsheet programs accept them: no special characters, 31 at most, unique. */
export function sheetNames(titles: readonly string[]): string[] {
  const used = new Set<string>();
  return titles.map((title, i) => {
    const base = title.replace(SHEET_SPECIAL, ' ').trim().slice(0, 31) || `Лист ${i + 1}`;
    let name = base;
    for (let n = 2; used.has(name.toLowerCase()); n++) {
      const suffix = ` (${n})`;
      name = `${base.slice(0, 31 - suffix.length)}${suffix}`;
    }
    used.add(name.toLowerCase());
    return name;
  });
}

const bold = { font: { bold: true } };

/** A stored regime code by the label the screens show ("УСН 6%"); an unknown code as it is. */
const regimeText = (code: string) => TAX_REGIME_LABELS[code as TaxRegime] ?? code;

function headerLines(report: BusinessReport): string[] {
  const { meta } = report;
  let bookLine = `Книга: ${bookDisplayName(meta.book)}`;
  if (meta.book.inn?.trim()) bookLine += ` · ИНН: ${meta.book.inn.trim()}`;
  if (meta.book.taxRegime) bookLine += ` · Налоговый режим: ${regimeText(meta.book.taxRegime)}`;
  return [
    meta.title,
    `Период: ${reportDate(meta.period.fromAt)} — ${reportDate(meta.period.toAt)}`,
    bookLine,
    `Сформирован: ${utcStamp(meta.generatedAtMs)} UTC`,
  ];
}

export function reportToXlsxBytes(report: BusinessReport): Uint8Array {
  const names = sheetNames(report.sections.map((s) => s.title));
  const sheets = report.sections.map((section, i) => {
    const width = section.columns.length;
    const rows: XlsxRow[] = [];
    const merges: XlsxMerge[] = [];
    const line = (cell: XlsxCell) => {
      rows.push({ cells: [cell] });
      if (width > 1) merges.push({ left: 1, top: rows.length, right: width, bottom: rows.length });
    };
    if (i === 0) {
      const [title, ...rest] = headerLines(report);
      line({ value: title ?? '', style: { font: { bold: true, size: 14 } } });
      for (const text of rest) line(text);
      rows.push({ cells: [] });
    }
    line({ value: section.title, style: bold });
    if (section.meta?.note) line(section.meta.note);
    rows.push({ cells: section.columns.map((c) => ({ value: c.header, style: bold })) });
    const freezeRows = rows.length;
    for (const row of section.rows) rows.push({ cells: section.columns.map((c) => row[c.key] ?? null) });
    const totals = totalsCells(section);
    if (totals) {
      rows.push({
        cells: totals.map((v, ci) => ({
          value: v,
          style: { font: { bold: true }, numFmt: section.columns[ci]?.numFmt },
        })),
      });
    }
    return {
      name: names[i] ?? `Лист ${i + 1}`,
      columns: section.columns.map((c) => ({ width: c.width, numFmt: c.numFmt })),
      rows,
      freezeRows,
      merges,
    };
  });
  if (sheets.length === 0) {
    // A report always has a section; an empty one still yields a readable workbook.
    sheets.push({ name: 'Лист 1', columns: [], rows: [], freezeRows: 0, merges: [] });
  }
  return buildXlsxWorkbook({ sheets });
}

export async function reportToXlsx(report: BusinessReport): Promise<Uint8Array> {
  return reportToXlsxBytes(report);
}

export async function renderReportFile(
  report: BusinessReport,
  format: 'xlsx' | 'csv',
  baseName: string,
): Promise<ReportFile> {
  if (format === 'xlsx') {
    const bytes = await reportToXlsx(report);
    return { bytes, ext: 'xlsx', baseName, fileName: `${baseName}.xlsx`, mime: XLSX_MIME };
  }
  const bytes = utf8(joinCsvFiles(reportToCsvFiles(report)));
  return { bytes, ext: 'csv', baseName, fileName: `${baseName}.csv`, mime: CSV_MIME };
}
