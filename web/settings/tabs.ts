// The settings screen's tabs, which the tab list and the narrow window's menu both show, and the
// import history the general tab lists.
import type { listImportBatches } from '@repositories/import-batches';

export type SettingsTabId = 'general' | 'backups' | 'about' | 'reset';

export interface SettingsTab {
  id: SettingsTabId;
  labelKey: string;
  destructive: boolean;
}

export type ImportBatchRow = Awaited<ReturnType<typeof listImportBatches>>[number];
