// The export handlers of the root. They hand failures back to the export dialog, which shows
// them in its own failed state and offers a retry, instead of bannering them.
import type { SavedDownload } from '@exchange/backup/downloads';
import {
  buildOperationsCsv,
  buildOperationsJson,
  buildOperationsXlsx,
  describeOperationsFilter,
  type ExportFormat,
  saveOperationsExport,
  toOperationExportRows,
} from '@exchange/export/operations';
import { openPath } from '@host/app-commands';
import { listTransactions, type TransactionFilter } from '@repositories/transactions';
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

/** The filter an export reads: the account's, else the list's as it stands, else the whole book. */
export function exportFilter(s: AppState, bookId: string, accountId?: string): TransactionFilter {
  if (accountId) return { bookId, accountId, limit: 'unbounded' };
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
      const txs = await listTransactions(store.db, filter);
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
      }
    },
  };
}
