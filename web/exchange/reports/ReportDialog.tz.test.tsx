// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ensureLocaleLoaded, loadNamespace } from '@ui/i18n/runtime';
import { LocaleContext } from '@ui/index';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BusinessReport } from '../registers/report';
import type { ReportFlowParams } from './catalog';
import { customPeriod, isNumericColumn, presetPeriod, validateForm } from './dialog-model';
import { ReportDialog, type ReportDialogProps } from './ReportDialog';
import { periodLabel, ReportsCatalogue } from './ReportsCatalogue';

afterEach(cleanup);
beforeAll(() => Promise.all([loadNamespace('ru', 'counterparty'), loadNamespace('ru', 'summary')]));

const NOW = new Date(2026, 2, 15, 9, 5).getTime();
const local = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();

function setupProps(over: Partial<ReportDialogProps> = {}): ReportDialogProps {
  return {
    reportId: 'pnl',
    descriptor: { icon: 'trendingUp', title: 'P&L' },
    defaultPeriod: { preset: 'month' },
    defaultFormat: 'xlsx',
    nowMs: NOW,
    counterparties: [],
    preview: null,
    previewLoading: false,
    previewError: null,
    downloading: false,
    downloadError: null,
    onRequestPreview: () => {},
    onResetPreview: () => {},
    onDownload: () => {},
    onClose: () => {},
    ...over,
  };
}

function setup(over: Partial<ReportDialogProps> = {}) {
  const asked: ReportFlowParams[] = [];
  const downloads: ReportFlowParams[] = [];
  const props: ReportDialogProps = {
    reportId: 'pnl',
    descriptor: { icon: 'trendingUp', title: 'P&L · прибыли и убытки' },
    defaultPeriod: { preset: 'month' },
    defaultFormat: 'xlsx',
    nowMs: NOW,
    counterparties: [{ id: 'cp1', name: 'Ромашка' }],
    preview: null,
    previewLoading: false,
    previewError: null,
    downloading: false,
    downloadError: null,
    onRequestPreview: (p) => asked.push(p),
    onResetPreview: () => {},
    onDownload: (p) => downloads.push(p),
    onClose: () => {},
    ...over,
  };
  const view = render(<ReportDialog {...props} />);
  return { asked, downloads, props, view };
}

describe('report periods', () => {
  it('takes presets from the opening day and custom ranges of whole local days', () => {
    expect(presetPeriod('month', NOW)).toEqual({ fromAt: local(2026, 3, 1), toAt: local(2026, 4, 1) - 1 });
    expect(presetPeriod('quarter', NOW)).toEqual({ fromAt: local(2026, 1, 1), toAt: local(2026, 4, 1) - 1 });
    expect(presetPeriod('half', new Date(2026, 6, 1).getTime())).toEqual({
      fromAt: local(2026, 7, 1),
      toAt: local(2027, 1, 1) - 1,
    });
    expect(presetPeriod('year', NOW)).toEqual({ fromAt: local(2026, 1, 1), toAt: local(2027, 1, 1) - 1 });
    expect(customPeriod('2026-02-10', '2026-02-10')).toEqual({
      fromAt: local(2026, 2, 10),
      toAt: local(2026, 2, 11) - 1,
    });
    expect(customPeriod('2026-02-11', '2026-02-10')).toBeNull();
    expect(customPeriod('2026-02-30', '2026-03-10')).toBeNull();
  });

  it.each([
    ['income', true],
    ['count', true],
    ['no', true],
    // A name column, though its key holds "count".
    ['counterparty', false],
    ['counterpartyInn', false],
    ['content', false],
    // Section IV and the 15 % subtotals are money too.
    ['selfInsurance', true],
    ['sickLeave', true],
    ['tradeFee', true],
    ['taxDue', true],
  ])('aligns column %s as a number: %s', (key, numeric) => {
    expect(isNumericColumn(key)).toBe(numeric);
  });

  it('checks the counterparty of the act and the file name', () => {
    const form = {
      preset: 'month' as const,
      customFrom: '',
      customTo: '',
      format: 'csv' as const,
      groupBy: 'quarter' as const,
      counterpartyId: '',
      fileName: '  отчёт  ',
    };
    expect(validateForm('reconciliation', form, NOW)).toEqual({
      errors: { counterparty: 'Выберите контрагента — это обязательное поле для акта сверки' },
    });
    expect(validateForm('pnl', { ...form, fileName: '../x' }, NOW)).toMatchObject({
      errors: { fileName: expect.any(String) },
    });
    expect(validateForm('counterparties', { ...form, counterpartyId: 'cp1' }, NOW)).toEqual({
      params: {
        period: presetPeriod('month', NOW),
        periodPreset: 'month',
        format: 'csv',
        groupBy: null,
        counterpartyId: null,
        baseNameOverride: 'отчёт',
      },
    });
  });
});

describe('report dialog', () => {
  it('pre-fills the file name and asks for a preview with the chosen grouping', () => {
    const { asked } = setup();
    const name = screen.getByDisplayValue(/^quorva_pnl_/) as HTMLInputElement;
    expect(name.value).toBe('quorva_pnl_20260301_20260331_20260315_0905');
    fireEvent.click(screen.getByRole('radio', { name: 'По кварталам' }));
    fireEvent.click(screen.getByRole('radio', { name: 'CSV' }));
    expect(screen.getByText('.csv')).toBeTruthy();
    fireEvent.click(screen.getByTestId('report-preview-run'));
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      format: 'csv',
      groupBy: 'quarter',
      periodPreset: 'month',
      counterpartyId: null,
    });
    expect(asked[0]?.baseNameOverride).toBe('quorva_pnl_20260301_20260331_20260315_0905');
  });

  // The page's period was "Месяц" and the dialog's "Год": the file held the year and was named
  // by the month. The generated name follows the period; a name the user typed stays.
  it('names the file by the period it holds, keeping a name the user typed', () => {
    const { asked } = setup();
    fireEvent.click(screen.getByRole('radio', { name: 'Год' }));
    const name = screen.getByDisplayValue(/^quorva_pnl_/) as HTMLInputElement;
    expect(name.value).toBe('quorva_pnl_20260101_20261231_20260315_0905');
    fireEvent.click(screen.getByTestId('report-preview-run'));
    expect(asked[0]?.baseNameOverride).toBe('quorva_pnl_20260101_20261231_20260315_0905');
    fireEvent.change(name, { target: { value: 'мой отчёт' } });
    fireEvent.click(screen.getByRole('radio', { name: 'Месяц' }));
    expect(name.value).toBe('мой отчёт');
  });

  it('refuses a reversed custom range and an act without a counterparty', () => {
    const { asked } = setup({
      reportId: 'reconciliation',
      descriptor: { icon: 'fileCheck', title: 'Акт сверки' },
    });
    fireEvent.click(screen.getByRole('radio', { name: 'Произв.' }));
    expect((screen.getByLabelText('с') as HTMLInputElement).value).toBe('01.03.2026');
    expect((screen.getByLabelText('по') as HTMLInputElement).value).toBe('15.03.2026');
    fireEvent.keyDown(document, { key: 'Enter', ctrlKey: true });
    expect(asked).toEqual([]);
    expect(screen.getByText('Выберите контрагента — это обязательное поле для акта сверки')).toBeTruthy();
  });

  it('previews at most 100 rows with totals and tones, and downloads with the parameters', async () => {
    const rows = Array.from({ length: 150 }, (_, i) => ({
      label: `r${i}`,
      income: i + 0.5,
      expense: 1234.5,
      balance: -3,
    }));
    const report: BusinessReport = {
      meta: {
        reportType: 'pnl',
        title: 'P',
        period: { fromAt: local(2026, 3, 1), toAt: local(2026, 4, 1) - 1 },
        book: {
          id: 'b',
          name: 'Кофейня',
          legalName: 'ИП Петрова',
          inn: '500100732259',
          taxRegime: 'usn_income',
        },
        generatedAtMs: NOW,
      },
      sections: [
        {
          title: 'Раздел',
          columns: [
            { key: 'label', header: 'Статья', width: 10 },
            { key: 'income', header: 'Доход', width: 10 },
            { key: 'expense', header: 'Расход', width: 10 },
            { key: 'balance', header: 'Сальдо', width: 10 },
          ],
          rows,
          totals: { income: 2000, balance: -450 },
        },
        {
          title: 'Пустой',
          columns: [{ key: 'x', header: 'X', width: 5 }],
          rows: [],
          meta: { note: 'заметка' },
        },
      ],
    };
    const { downloads } = setup({
      preview: { report, fullRowCounts: [150, 0], counterpartyLabel: 'Ромашка' },
      downloadError: 'Диск заполнен',
    });
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('01.03.2026 — 31.03.2026');
    expect(dialog.textContent).toContain('Ромашка');
    expect(dialog.textContent).toContain('ИНН 500100732259');
    expect(dialog.textContent).toContain('УСН 6%');
    expect(dialog.textContent).toContain('Не удалось скачать отчёт');
    expect(dialog.textContent).toContain(
      'Показаны первые 100 строк. Скачайте файл, чтобы увидеть полную выгрузку — всего 150 строк.',
    );
    expect(dialog.textContent).toContain('Нет данных за выбранный период');
    expect(dialog.textContent).toContain('Пустой · заметка');
    const body = dialog.querySelectorAll('tbody tr');
    expect(body).toHaveLength(101);
    const first = body[0]?.querySelectorAll('td');
    expect([...(first ?? [])].map((td) => [td.textContent, td.className])).toEqual([
      ['r0', ''],
      ['0,50', 'is-num tone-pos'],
      ['1\u00a0234,50', 'is-num tone-neg'],
      ['−3', 'is-num tone-neg'],
    ]);
    expect([...(body[100]?.querySelectorAll('td') ?? [])].map((td) => td.textContent)).toEqual([
      'Итого',
      '2\u00a0000',
      '',
      '−450',
    ]);
    await act(async () => fireEvent.click(screen.getByTestId('report-download')));
    expect(downloads).toHaveLength(1);
  });
});

describe('report dialog in English', () => {
  it('shows its labels, choices and refusals from the English dictionary', async () => {
    await ensureLocaleLoaded('en');
    await loadNamespace('en', 'counterparty');
    const asked: ReportFlowParams[] = [];
    render(
      <LocaleContext.Provider value={{ locale: 'en', setLocale: async () => {} }}>
        <ReportDialog
          {...setupProps({ reportId: 'reconciliation', onRequestPreview: (p) => asked.push(p) })}
        />
      </LocaleContext.Provider>,
    );
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Report settings · Esc · Ctrl+↵');
    expect(screen.getByRole('radio', { name: 'Half-year' })).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Enter', ctrlKey: true });
    expect(asked).toEqual([]);
    expect(screen.getByText('Choose a counterparty: a reconciliation statement needs one')).toBeTruthy();
    expect(dialog.textContent).not.toMatch(/[А-Яа-яЁё]/);
  });

  it('shows the preview’s frame in English: the book line, the cut notice, totals and the buttons', async () => {
    await ensureLocaleLoaded('en');
    const report: BusinessReport = {
      meta: {
        reportType: 'pnl',
        title: 'P',
        period: { fromAt: local(2026, 3, 1), toAt: local(2026, 4, 1) - 1 },
        book: { id: 'b', name: 'Coffee', legalName: null, inn: '500100732259', taxRegime: 'usn_income' },
        generatedAtMs: NOW,
      },
      sections: [
        {
          title: 'Items',
          columns: [
            { key: 'label', header: 'Item', width: 10 },
            { key: 'income', header: 'Income', width: 10 },
          ],
          rows: Array.from({ length: 120 }, (_, i) => ({ label: `r${i}`, income: 1 })),
          totals: { income: 120 },
        },
      ],
    };
    render(
      <LocaleContext.Provider value={{ locale: 'en', setLocale: async () => {} }}>
        <ReportDialog
          {...setupProps({ preview: { report, fullRowCounts: [120], counterpartyLabel: null } })}
        />
      </LocaleContext.Provider>,
    );
    const text = screen.getByRole('dialog').textContent ?? '';
    for (const part of ['INN 500100732259', 'USN 6%', 'Total', 'Download', 'Back', '120 rows in total']) {
      expect(text).toContain(part);
    }
    expect(text).not.toMatch(/[А-Яа-яЁё]/);
  });
});

describe('reports catalogue', () => {
  const base = {
    periodState: { period: 'this-month' as const },
    onPeriodChange: () => {},
    format: 'xlsx' as const,
    onFormatChange: () => {},
    onOpenPassport: () => {},
    nowMs: NOW,
  };

  it('warns without a regime, disables every compliance card for a patent and opens a card by key', () => {
    const opened: string[] = [];
    const { unmount } = render(
      <ReportsCatalogue {...base} book={{ taxRegime: null }} onOpenCard={(id) => opened.push(id)} />,
    );
    expect(screen.getByText('Налоговый режим не указан')).toBeTruthy();
    expect(screen.queryByText('КУДиР · УСН 6%')).toBeNull();
    const pnl = screen.getByRole('button', { name: 'Открыть параметры отчёта: P&L · прибыли и убытки' });
    fireEvent.keyDown(pnl, { key: 'Enter' });
    fireEvent.keyDown(pnl, { key: ' ' });
    expect(opened).toEqual(['pnl', 'pnl']);
    unmount();
    render(
      <ReportsCatalogue {...base} book={{ taxRegime: 'patent' }} onOpenCard={(id) => opened.push(id)} />,
    );
    expect(screen.getAllByText('Не применим для выбранного налогового режима')).toHaveLength(3);
    fireEvent.click(screen.getByText('КУДиР · УСН 6%'));
    expect(opened).toHaveLength(2);
    cleanup();
    render(<ReportsCatalogue {...base} book={{ taxRegime: 'npd' }} onOpenCard={() => {}} />);
    expect(
      screen.getByRole('button', { name: 'Открыть параметры отчёта: Реестр сделок · НПД' }),
    ).toBeTruthy();
    expect(screen.queryByText('КУДиР · УСН 15%')).toBeNull();
  });

  it.each([
    ['this-month', 'март · 2026'],
    ['quarter', '1 квартал · 2026'],
    ['year', '2026 год'],
  ] as const)('labels %s as %s', (period, label) => expect(periodLabel(period, NOW)).toBe(label));
});
