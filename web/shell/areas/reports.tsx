// The reports area's screens and overlays in the shell's tables: the operations export dialog.
import { ExportDialog } from '@exchange/export/ExportDialog';
import { useMemo } from 'react';
import { createExportActions, exportCount } from '../actions/export';
import type { OverlayProps, OverlayTable, ScreenTable } from '../screens';
import { useAppState } from '../state';

function ExportOverlay({ controller, overlay }: OverlayProps<'export-operations'>) {
  const actions = useMemo(() => createExportActions(controller), [controller]);
  const accountId = overlay.accountIdOverride;
  const count = useAppState(controller.state, (s) => exportCount(s, accountId));
  return (
    <ExportDialog
      count={count}
      onExport={(format) => actions.handleExportOperations(format, accountId)}
      onOpen={(path) => actions.openWithSystemViewer(path)}
      onClose={() => controller.closeOverlay()}
    />
  );
}

export const REPORTS_SCREENS: ScreenTable = {};
export const REPORTS_OVERLAYS: OverlayTable = {
  'export-operations': ExportOverlay,
};
