import type { ReadyStore } from '@data/store';
import { freshStore } from '@data/testing';
import { businessBook, local } from '@exchange/registers/testing';
import { presetPeriod } from '@exchange/reports/dialog-model';
import type { ReportPreview } from '@exchange/reports/engine';
import { contexts } from '@repositories/testing';
import { describe, expect, it } from 'vitest';
import { createAppStore, initialAppState } from '../state';
import { createReportActions, createReportFlowStore } from './export';

const { ctx } = contexts('device-report-flow');
const NOW = local(2026, 3, 15, 9, 5);

async function setup(regime: 'npd' | 'usn_income' = 'usn_income') {
  const base = await freshStore();
  const b = await businessBook(base.db, ctx, regime, { legalName: 'ИП Петрова' });
  const cp = await b.counterparty({ name: 'Ромашка' });
  await b.op('income', 1000, local(2026, 3, 2), { counterpartyId: cp.id });
  const store: ReadyStore = {
    ...base,
    book: await b.book(),
    account: b.bank,
    categories: [],
    cloudConnection: null,
  };
  const state = createAppStore(initialAppState('reports'));
  state.set({ counterparties: [{ ...cp, stats: {} as never }] });
  const flow = createReportFlowStore();
  const saved: string[] = [];
  let failSave = false;
  const host = {
    state,
    store: () => store,
    refreshAll: async () => {},
    reloadBooks: async () => {},
    notifyDataChanged: () => {},
    closeOverlay: () => state.set({ overlay: null }),
    showBanner: () => {},
    openOverlay: (o: never) => state.set({ overlay: o }),
  };
  const actions = createReportActions(host, flow, {
    now: () => NOW,
    save: async (baseName, ext) => {
      if (failSave) throw new Error('Нет места на диске');
      saved.push(`${baseName}.${ext}`);
      return { path: `/dl/${baseName}.${ext}`, fileName: `${baseName}.${ext}` };
    },
  });
  return { state, flow, actions, saved, cp, fail: () => (failSave = true) };
}

const params = (over: Record<string, unknown> = {}) => ({
  period: presetPeriod('month', NOW),
  periodPreset: 'month' as const,
  format: 'csv' as const,
  groupBy: null,
  counterpartyId: null,
  baseNameOverride: null,
  ...over,
});

describe('report flow', () => {
  it('opens, previews into the open dialog, downloads, remembers the format and closes', async () => {
    const { state, flow, actions, saved, cp } = await setup();
    actions.openReport('reconciliation');
    await actions.handleRequestReportPreview('reconciliation', params({ counterpartyId: cp.id }));
    const overlay = state.get().overlay;
    expect(overlay).toMatchObject({
      kind: 'reports-flow',
      reportId: 'reconciliation',
      counterpartyLabel: 'Ромашка',
    });
    const preview = (overlay as { preview: ReportPreview }).preview;
    expect(preview.fullRowCounts).toEqual([3]);
    expect(flow.get()).toMatchObject({ previewLoading: false, previewError: null });
    actions.handleResetReportPreview();
    expect(state.get().overlay).toMatchObject({ preview: null, counterpartyLabel: null });
    await actions.handleDownloadReport(preview, { format: 'csv' });
    expect(saved).toEqual(['quorva_reconciliation_20260301_20260331_20260315_0905.csv']);
    expect(flow.get().reportFormat).toBe('csv');
    expect(state.get().overlay).toBeNull();
  });

  it('keeps the dialog open with the failure, and a preview for a closed dialog is dropped', async () => {
    const { state, flow, actions, fail } = await setup('npd');
    actions.openReport('kudir-usn6');
    await actions.handleRequestReportPreview('kudir-usn6', params());
    expect(flow.get().previewError).toBe(
      "КУДиР УСН-6 поддерживается только для tax_regime='usn_income', получено 'npd'.",
    );
    expect(state.get().overlay).toMatchObject({ reportId: 'kudir-usn6', preview: null });

    actions.openReport('pnl');
    expect(flow.get().previewError).toBeNull();
    const pending = actions.handleRequestReportPreview('pnl', params());
    actions.handleCloseReportDialog();
    await pending;
    expect(state.get().overlay).toBeNull();

    actions.openReport('pnl');
    await actions.handleRequestReportPreview('pnl', params());
    const preview = (state.get().overlay as { preview: ReportPreview }).preview;
    fail();
    await actions.handleDownloadReport(preview, { format: 'xlsx' });
    expect(flow.get()).toMatchObject({
      downloading: false,
      downloadError: expect.stringContaining('скачать отчёт'),
    });
    expect(state.get().overlay).not.toBeNull();
    flow.set({ downloading: true });
    actions.handleCloseReportDialog();
    expect(state.get().overlay).not.toBeNull();
  });
});
