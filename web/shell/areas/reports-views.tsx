// The reports area's views: the operations export dialog, the reports catalogue of a business
// book and the report dialog's flow, loaded with the first of them.
import { catalogEntry } from '@exchange/reports/catalog';
import type { ReportPreview } from '@exchange/reports/engine';
import type { DialogDefaultPeriod } from '@exchange/reports/ReportDialog';
import type { CataloguePeriod } from '@exchange/reports/ReportsCatalogue';
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import {
  countExport,
  createExportActions,
  createReportActions,
  createReportFlowStore,
  exportCount,
  exportCountedApart,
  type ReportFlowStore,
} from '../actions/export';
import type { RootController } from '../controller';
import type { OverlayProps, ScreenProps } from '../screens';
import { useAppState } from '../state';
import { lazyNamed } from './lazy';

const ExportDialog = lazyNamed(() => import('@exchange/export/ExportDialog'), 'ExportDialog');
const ReportDialog = lazyNamed(() => import('@exchange/reports/ReportDialog'), 'ReportDialog');
const ReportsCatalogue = lazyNamed(() => import('@exchange/reports/ReportsCatalogue'), 'ReportsCatalogue');

export function ExportOverlay({ controller, overlay }: OverlayProps<'export-operations'>) {
  const actions = useMemo(() => createExportActions(controller), [controller]);
  const accountId = overlay.accountIdOverride;
  const loaded = useAppState(controller.state, (s) => exportCount(s, accountId));
  const apart = useAppState(controller.state, (s) => exportCountedApart(s, accountId));
  const [counted, setCounted] = useState<number | null>(null);
  useEffect(() => {
    if (!apart) return;
    let live = true;
    countExport(controller, accountId).then(
      (n) => live && setCounted(n),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [controller, accountId, apart]);
  return (
    <ExportDialog
      count={counted ?? loaded}
      onExport={(format) => actions.handleExportOperations(format, accountId)}
      onOpen={(path) => actions.openWithSystemViewer(path)}
      onClose={() => controller.closeOverlay()}
    />
  );
}

// The report flow's state lives as long as the App's controller, like the root's own state.
const flows = new WeakMap<RootController, ReportFlowStore>();
function flowOf(controller: RootController): ReportFlowStore {
  let flow = flows.get(controller);
  if (!flow) {
    flow = createReportFlowStore();
    flows.set(controller, flow);
  }
  return flow;
}

function useFlow(controller: RootController) {
  const flow = flowOf(controller);
  const state = useSyncExternalStore(flow.subscribe, flow.get, flow.get);
  const actions = useMemo(() => createReportActions(controller, flow), [controller, flow]);
  return { flow, state, actions };
}

const DEFAULT_PERIOD: Record<CataloguePeriod, DialogDefaultPeriod> = {
  'this-month': { preset: 'month' },
  quarter: { preset: 'quarter' },
  year: { preset: 'year' },
};

export function ReportsFlowOverlay({ controller, overlay }: OverlayProps<'reports-flow'>) {
  const { state, actions } = useFlow(controller);
  const counterparties = useAppState(controller.state, (s) => s.counterparties);
  const nowMs = useMemo(() => Date.now(), []);
  const entry = catalogEntry(overlay.reportId);
  if (!entry) return null;
  const preview = overlay.preview as ReportPreview | null;
  return (
    <ReportDialog
      reportId={overlay.reportId}
      descriptor={{ icon: entry.icon, title: entry.title }}
      defaultPeriod={DEFAULT_PERIOD[state.period]}
      defaultFormat={state.reportFormat}
      nowMs={nowMs}
      counterparties={counterparties}
      defaultBaseName=""
      preview={
        preview
          ? {
              report: preview.report,
              fullRowCounts: preview.fullRowCounts,
              counterpartyLabel: overlay.counterpartyLabel,
            }
          : null
      }
      previewLoading={state.previewLoading}
      previewError={state.previewError}
      downloading={state.downloading}
      downloadError={state.downloadError}
      onRequestPreview={(params) => actions.handleRequestReportPreview(overlay.reportId, params)}
      onResetPreview={() => actions.handleResetReportPreview()}
      onDownload={(params) => actions.handleDownloadReport(preview, { format: params.format })}
      onClose={() => actions.handleCloseReportDialog()}
    />
  );
}

export function ReportsScreen({ controller }: ScreenProps) {
  const { flow, state, actions } = useFlow(controller);
  const book = useAppState(controller.state, (s) => s.store?.book ?? null);
  const nowMs = useMemo(() => Date.now(), []);
  if (!book) return null;
  return (
    <ReportsCatalogue
      book={{ taxRegime: book.tax_regime ?? null }}
      periodState={{ period: state.period }}
      onPeriodChange={(period) => flow.set({ period })}
      format={state.reportFormat}
      onFormatChange={(reportFormat) => flow.set({ reportFormat })}
      onOpenCard={(id) => actions.openReport(id)}
      onOpenPassport={() => controller.openOverlay({ kind: 'book-edit', bookId: book.id })}
      nowMs={nowMs}
    />
  );
}
