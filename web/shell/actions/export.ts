// The export handlers of the root. They hand failures back to the export dialog, which shows
// them in its own failed state and offers a retry, instead of bannering them.

import { createPatchStore, type PatchStore } from '@base/patch-store';
import { type SavedDownload, saveToDownloads } from '@exchange/backup/downloads';
import type { ExportFormat, saveOperationsExport } from '@exchange/export/operations';
import type { ReportFlowParams, ReportFormat } from '@exchange/reports/catalog';
import type { ReportPreview } from '@exchange/reports/engine';
import type { CataloguePeriod } from '@exchange/reports/ReportsCatalogue';
import { openPath } from '@host/app-commands';
import { countTransactions, type TransactionFilter } from '@repositories/transactions';
import { humanizeError } from '@ui/humanize';
import { buildQuery } from '../loaders/book';
import type { AppOverlay, AppState, AppStore } from '../state';
import type { ActionHost } from './convention';

export interface ExportHost extends ActionHost {
  readonly state: AppStore;
  openOverlay(overlay: AppOverlay): void;
}

export interface ExportDeps {
  now(): number;
  save?: Parameters<typeof saveOperationsExport>[3];
  open?: (path: string) => Promise<unknown>;
}

const isBusiness = (s: AppState, bookId: string) =>
  s.store?.book.id === bookId && s.store.book.kind === 'business';

/**
 * The filter an export reads: the account's, else the list's as it stands, else the whole book.
 * A business book's list stops at today; its export holds every operation the balances count,
 * those dated later too, so it is the list's filter without that stop.
 */
export function exportFilter(
  s: AppState,
  bookId: string,
  accountId?: string,
  now = Date.now(),
): TransactionFilter {
  if (accountId) return { bookId, accountId, limit: 'unbounded' };
  if (isBusiness(s, bookId)) {
    return { ...buildQuery(bookId, s.operationsFilter, s.categories, now), limit: 'unbounded' };
  }
  if (s.lastQuery && s.lastQuery.bookId === bookId) {
    const { cursor: _cursor, limit: _limit, ...rest } = s.lastQuery;
    return { ...rest, limit: 'unbounded' };
  }
  return { bookId, limit: 'unbounded' };
}

/** The count the dialog announces: the account view's loaded operations, else the list's total. */
export function exportCount(s: AppState, accountIdOverride?: string): number {
  if (accountIdOverride) return s.transactions.filter((t) => t.account_id === accountIdOverride).length;
  return s.transactionsTotal;
}

/**
 * Whether the dialog's count comes from the database: an account's detail pages its rows itself,
 * and a business book's list leaves out what is dated after today, so neither the list's loaded
 * rows nor its total says what such an export writes.
 */
export const exportCountedApart = (s: AppState, accountId?: string): boolean =>
  accountId !== undefined || (s.store !== null && isBusiness(s, s.store.book.id));

/** What an export will write, counted by the database with the export's own filter. */
export async function countExport(host: ExportHost, accountId?: string): Promise<number | null> {
  const store = host.store();
  if (!store) return null;
  return countTransactions(store.db, exportFilter(host.state.get(), store.book.id, accountId));
}

export function createExportActions(host: ExportHost, deps: ExportDeps = { now: () => Date.now() }) {
  return {
    handleOpenExport() {
      const s = host.state.get();
      const detail = s.activeTab === 'accounts' && s.detailAccountId ? s.detailAccountId : undefined;
      host.openOverlay(
        detail ? { kind: 'export-operations', accountIdOverride: detail } : { kind: 'export-operations' },
      );
    },

    async handleExportOperations(format: ExportFormat, accountId?: string): Promise<SavedDownload> {
      const store = host.store();
      if (!store) throw new Error('Книга не открыта');
      const s = host.state.get();
      const filter = exportFilter(s, store.book.id, accountId);
      // The writers (the workbook's zip among them) load with the first export.
      const {
        buildOperationsCsv,
        buildOperationsJson,
        buildOperationsXlsx,
        describeOperationsFilter,
        readExportTransactions,
        saveOperationsExport,
        toOperationExportRows,
      } = await import('@exchange/export/operations');
      const txs = await readExportTransactions(store.db, filter);
      const rows = toOperationExportRows(txs, {
        accounts: s.accounts,
        categories: s.categories,
        counterparties: s.counterparties,
      });
      const now = deps.now();
      let bytes: Uint8Array;
      if (format === 'csv') bytes = buildOperationsCsv(rows);
      else if (format === 'xlsx') bytes = await buildOperationsXlsx(rows);
      else
        bytes = buildOperationsJson(rows, {
          exportedAtMs: now,
          filterSummary: describeOperationsFilter(filter, s.accounts, s.categories, s.counterparties),
        });
      return saveOperationsExport(format, bytes, now, deps.save);
    },

    async openWithSystemViewer(path: string): Promise<void> {
      try {
        await (deps.open ?? openPath)(path);
      } catch (error) {
        console.error('[quorva] open_path failed', error);
        // The dialog shows why the file did not open.
        throw error;
      }
    },
  };
}

// ---- reports ----

/** The report flow's state beside the overlay: loading, errors and the screen's choices. */
export interface ReportFlowState {
  previewLoading: boolean;
  previewError: string | null;
  downloading: boolean;
  downloadError: string | null;
  reportFormat: ReportFormat;
  period: CataloguePeriod;
}

export type ReportFlowStore = PatchStore<ReportFlowState>;

export function createReportFlowStore(): ReportFlowStore {
  const state: ReportFlowState = {
    previewLoading: false,
    previewError: null,
    downloading: false,
    downloadError: null,
    reportFormat: 'xlsx',
    period: 'this-month',
  };
  return createPatchStore(state);
}

// Our own report errors carry a Russian message meant for the user (the regime, the missing
// counterparty, a refused file name); anything else goes through the shared humanizer.
const OWN_REPORT_ERRORS = new Set([
  'KudirUsn6RegimeError',
  'KudirUsn15RegimeError',
  'NpdRegisterRegimeError',
  'CounterpartiesReportError',
  'BusinessReportNotImplementedError',
  'ReportFileNameError',
  'DownloadNameTakenError',
  'DownloadWriteError',
]);

export function reportErrorText(error: unknown, action: string): string {
  const e = error as { name?: unknown; message?: unknown } | null;
  if (e && typeof e.name === 'string' && OWN_REPORT_ERRORS.has(e.name) && typeof e.message === 'string')
    return e.message;
  return humanizeError(error, { action }) || String((error as Error)?.message ?? error);
}

export interface ReportDeps {
  now(): number;
  loadEngine?: () => Promise<typeof import('@exchange/reports/engine')>;
  save?: typeof saveToDownloads;
}

export function createReportActions(
  host: ExportHost,
  flow: ReportFlowStore,
  deps: ReportDeps = { now: () => Date.now() },
) {
  const engine = deps.loadEngine ?? (() => import('@exchange/reports/engine'));
  const openReport = (reportId: string) => {
    const o = host.state.get().overlay;
    return o?.kind === 'reports-flow' && o.reportId === reportId ? o : null;
  };
  return {
    openReport(reportId: string) {
      flow.set({ previewError: null, downloadError: null, previewLoading: false, downloading: false });
      host.openOverlay({ kind: 'reports-flow', reportId, preview: null, counterpartyLabel: null });
    },

    async handleRequestReportPreview(reportId: string, params: ReportFlowParams): Promise<void> {
      const store = host.store();
      if (store?.book.kind !== 'business') return;
      flow.set({ previewError: null, downloadError: null, previewLoading: true });
      try {
        const { buildBusinessReportPreview } = await engine();
        const preview = await buildBusinessReportPreview({
          db: store.db,
          book: store.book,
          reportId,
          period: params.period,
          nowMs: deps.now(),
          params: {
            groupBy: params.groupBy ?? 'month',
            counterpartyId: params.counterpartyId,
            baseNameOverride: params.baseNameOverride,
          },
        });
        const open = openReport(reportId);
        if (open) {
          const label = params.counterpartyId
            ? (host.state.get().counterparties.find((c) => c.id === params.counterpartyId)?.name ?? null)
            : null;
          host.state.set({ overlay: { ...open, preview, counterpartyLabel: label } });
        }
      } catch (error) {
        console.error('[quorva] report preview failed', error);
        flow.set({ previewError: reportErrorText(error, 'собрать превью отчёта') });
      } finally {
        flow.set({ previewLoading: false });
      }
    },

    handleResetReportPreview() {
      flow.set({ downloadError: null });
      const o = host.state.get().overlay;
      if (o?.kind === 'reports-flow')
        host.state.set({ overlay: { ...o, preview: null, counterpartyLabel: null } });
    },

    async handleDownloadReport(
      preview: ReportPreview | null,
      options: { format: ReportFormat },
    ): Promise<void> {
      if (!preview) return;
      flow.set({ downloadError: null, downloading: true });
      try {
        const { formatBusinessReportPreview } = await engine();
        const file = await formatBusinessReportPreview(preview, options.format);
        await (deps.save ?? saveToDownloads)(file.baseName, file.ext, file.bytes);
        flow.set({ reportFormat: options.format, downloading: false });
        host.closeOverlay();
      } catch (error) {
        console.error('[quorva] report download failed', error);
        flow.set({ downloading: false, downloadError: reportErrorText(error, 'скачать отчёт') });
      }
    },

    handleCloseReportDialog() {
      if (flow.get().downloading) return;
      flow.set({ previewError: null, downloadError: null });
      host.closeOverlay();
    },
  };
}
