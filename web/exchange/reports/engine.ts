// The report engine, loaded on first use: a preview from the database, then its file without a
// second query.
import type { BookRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { buildOperationsCsv, buildOperationsXlsx, type OperationExportRow } from '../export/operations';
import { buildKudirUsn6Report, buildKudirUsn15Report, buildNpdRegistryReport } from '../registers/kudir';
import { renderReportFile } from '../registers/render';
import { type BusinessReport, CSV_MIME, type ReportFile, XLSX_MIME } from '../registers/report';
import {
  FILE_NAME_REFUSED,
  fileNameProblem,
  type ReportFormat,
  type ReportParams,
  type ReportPeriod,
} from './catalog';

export { FILE_NAME_REFUSED, fileNameProblem };

import { buildCashflowReport, buildCounterpartiesReport, buildPnlReport } from './management';
import { buildDefaultReportBaseName } from './names';
import { buildTransactionsRegisterPreview, loadReportOperations } from './register';

export interface ReportPreview {
  reportId: string;
  report: BusinessReport;
  baseName: string;
  fullRowCounts: number[];
  opsRows?: OperationExportRow[];
}

export class BusinessReportNotImplementedError extends Error {
  override name = 'BusinessReportNotImplementedError';
  constructor(readonly reportId: string) {
    super(`Отчёт «${reportId}» пока не подключён.`);
  }
}

export class ReportFileNameError extends Error {
  override name = 'ReportFileNameError';
  constructor(readonly fileName: string) {
    super(FILE_NAME_REFUSED);
  }
}

export { buildDefaultReportBaseName };

export function resolveReportBaseName(
  override: string | null | undefined,
  reportId: string,
  period: ReportPeriod,
  nowMs: number,
): string {
  if (override !== null && override !== undefined) {
    if (fileNameProblem(override)) throw new ReportFileNameError(override);
    const cleaned = override.replaceAll('\\', '_').trim();
    if (cleaned) return cleaned.slice(0, 120);
  }
  return buildDefaultReportBaseName(reportId, period, nowMs);
}

export interface PreviewRequest {
  db: Db;
  book: BookRow;
  reportId: string;
  period: ReportPeriod;
  nowMs: number;
  params?: ReportParams;
}

async function buildReport(req: PreviewRequest): Promise<BusinessReport> {
  const input = { db: req.db, book: req.book, ...req.period, generatedAtMs: req.nowMs };
  const groupBy = req.params?.groupBy ?? 'month';
  switch (req.reportId) {
    case 'kudir-usn6':
      return buildKudirUsn6Report(input);
    case 'kudir-usn15':
      return buildKudirUsn15Report(input);
    case 'npd-registry':
      return buildNpdRegistryReport(input);
    case 'pnl':
      return buildPnlReport({ ...input, groupBy });
    case 'cashflow':
      return buildCashflowReport({ ...input, groupBy: groupBy === 'month' ? 'month' : 'period' });
    case 'counterparties':
      return buildCounterpartiesReport({ ...input, mode: 'summary' });
    case 'reconciliation':
      return buildCounterpartiesReport({
        ...input,
        mode: 'reconciliation',
        counterpartyId: req.params?.counterpartyId ?? null,
      });
    default:
      throw new BusinessReportNotImplementedError(req.reportId);
  }
}

export async function buildBusinessReportPreview(req: PreviewRequest): Promise<ReportPreview> {
  if (req.reportId === 'reconciliation' && !req.params?.counterpartyId)
    throw new BusinessReportNotImplementedError(req.reportId);
  const baseName = resolveReportBaseName(req.params?.baseNameOverride, req.reportId, req.period, req.nowMs);
  if (req.reportId === 'transactions-extended') {
    const opsRows = await loadReportOperations({
      db: req.db,
      book: req.book,
      ...req.period,
      counterpartyId: req.params?.counterpartyId ?? null,
    });
    const report = buildTransactionsRegisterPreview(opsRows, {
      book: req.book,
      ...req.period,
      generatedAtMs: req.nowMs,
    });
    return { reportId: req.reportId, report, baseName, fullRowCounts: [opsRows.length], opsRows };
  }
  const report = await buildReport(req);
  return {
    reportId: req.reportId,
    report,
    baseName,
    fullRowCounts: report.sections.map((s) => s.rows.length),
  };
}

export async function formatBusinessReportPreview(
  preview: ReportPreview,
  format: ReportFormat,
): Promise<ReportFile> {
  if (preview.reportId === 'transactions-extended' && preview.opsRows) {
    const xlsx = format === 'xlsx';
    const bytes = xlsx
      ? await buildOperationsXlsx(preview.opsRows, { profile: 'business' })
      : buildOperationsCsv(preview.opsRows, { profile: 'business' });
    const ext = xlsx ? 'xlsx' : 'csv';
    return {
      bytes,
      ext,
      baseName: preview.baseName,
      fileName: `${preview.baseName}.${ext}`,
      mime: xlsx ? XLSX_MIME : CSV_MIME,
    };
  }
  return renderReportFile(preview.report, format, preview.baseName);
}

export async function generateBusinessReport(
  req: PreviewRequest & { format: ReportFormat },
): Promise<ReportFile> {
  return formatBusinessReportPreview(await buildBusinessReportPreview(req), req.format);
}
