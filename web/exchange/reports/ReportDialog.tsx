// The report dialog: the parameters of one report, then its preview and the download.

import type { AppIconName } from '@ui/app-icons';
import {
  Alert,
  Badge,
  Button,
  Chip,
  CounterpartySelect,
  DateInput,
  Modal,
  SegmentedControl,
  TextField,
  useTexts,
  useTranslate,
} from '@ui/index';
import { cx } from '@ui/layers';
import { useEffect, useRef, useState } from 'react';
import { type BusinessReport, bookDisplayName, type ReportSection } from '../registers/report';
import {
  FILE_NAME_REFUSED,
  REPORT_REGIME_LABELS,
  type ReportFlowParams,
  type ReportFormat,
  regimeLabel,
} from './catalog';
import {
  cellTone,
  changeForm,
  DIALOG_ERRORS,
  type DialogForm,
  type FormErrors,
  isNumericColumn,
  isoDay,
  PREVIEW_ROW_LIMIT,
  type PresetChoice,
  periodChip,
  previewCell,
  validateForm,
  wholeNumber,
} from './dialog-model';
import { buildDefaultReportBaseName } from './names';
import './reports.css';

export const REPORT_DIALOG_KEYS = {
  subtitle: 'exchange.report.subtitle',
  previewFailed: 'exchange.report.previewFailed',
  downloadFailed: 'exchange.report.downloadFailed',
  period: 'exchange.report.period',
  from: 'exchange.report.from',
  to: 'exchange.report.to',
  format: 'exchange.report.format',
  groupBy: 'exchange.report.groupBy',
  counterpartyRequired: 'exchange.report.counterpartyRequired',
  counterpartyRequiredPlaceholder: 'exchange.report.counterpartyRequiredPlaceholder',
  counterpartyOptional: 'exchange.report.counterpartyOptional',
  counterpartyAll: 'exchange.report.counterpartyAll',
  fileName: 'exchange.report.fileName',
  fileNamePlaceholder: 'exchange.report.fileNamePlaceholder',
  cancel: 'exchange.report.cancel',
  preview: 'exchange.report.preview',
  preparing: 'exchange.report.preparing',
  empty: 'exchange.report.empty',
  footer: 'exchange.report.footer',
  back: 'exchange.report.back',
  download: 'exchange.report.download',
  totals: 'exchange.report.totals',
} as const;

const PRESETS: readonly PresetChoice[] = ['month', 'quarter', 'half', 'year', 'custom'];
const FORMATS: { value: ReportFormat; label: string }[] = [
  { value: 'xlsx', label: 'XLSX' },
  { value: 'csv', label: 'CSV' },
];
const PNL_GROUPS = ['month', 'quarter', 'period'] as const;
const CASHFLOW_GROUPS = ['month', 'period'] as const;

// The form's refusals, as the model words them, and the keys of their texts.
const ERROR_KEYS = new Map<string, string>([
  [DIALOG_ERRORS.counterparty, 'exchange.report.error.counterparty'],
  [DIALOG_ERRORS.range, 'exchange.report.error.range'],
  [FILE_NAME_REFUSED, 'exchange.report.error.fileName'],
]);

export type DialogDefaultPeriod =
  { preset: 'month' | 'quarter' | 'year' } | { preset: 'custom'; from: string; to: string };

export interface ReportDialogCounterparty {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface ReportDialogPreview {
  report: BusinessReport;
  fullRowCounts: number[];
  counterpartyLabel: string | null;
}

export interface ReportDialogProps {
  reportId: string;
  descriptor: { icon: AppIconName; title: string };
  defaultPeriod: DialogDefaultPeriod;
  defaultFormat: ReportFormat;
  defaultGroupBy?: 'month' | 'quarter' | 'period';
  nowMs: number;
  counterparties: readonly ReportDialogCounterparty[];
  defaultBaseName?: string;
  preview: ReportDialogPreview | null;
  previewLoading: boolean;
  previewError: string | null;
  downloading: boolean;
  downloadError: string | null;
  onRequestPreview: (params: ReportFlowParams) => void;
  onResetPreview: () => void;
  onDownload: (params: ReportFlowParams) => void;
  onClose: () => void;
}

function initialForm(props: ReportDialogProps): DialogForm {
  const { defaultPeriod, nowMs, reportId } = props;
  const monthStart = (() => {
    const d = new Date(nowMs);
    return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
  })();
  const form: DialogForm = {
    preset: defaultPeriod.preset,
    customFrom: defaultPeriod.preset === 'custom' ? defaultPeriod.from : isoDay(monthStart),
    customTo: defaultPeriod.preset === 'custom' ? defaultPeriod.to : isoDay(nowMs),
    format: props.defaultFormat,
    groupBy: props.defaultGroupBy ?? 'month',
    counterpartyId: '',
    fileName: props.defaultBaseName ?? '',
  };
  if (!form.fileName) {
    const checked = validateForm(reportId, { ...form, counterpartyId: 'x' }, nowMs);
    if ('params' in checked)
      form.fileName = buildDefaultReportBaseName(reportId, checked.params.period, nowMs);
  }
  return form;
}

function SectionPreview({ section, total }: { section: ReportSection; total: number }) {
  const t = useTranslate();
  const T = useTexts(REPORT_DIALOG_KEYS);
  const rows = section.rows.slice(0, PREVIEW_ROW_LIMIT);
  const totals = section.totals && Object.keys(section.totals).length > 0 ? section.totals : null;
  return (
    <section className="rpt-section">
      <div className="rpt-section__title">
        <Chip size="sm">
          {section.title}
          {section.meta?.note ? ` · ${section.meta.note}` : ''}
        </Chip>
      </div>
      {section.rows.length === 0 ? (
        <p className="t-small rpt-muted">{T.empty}</p>
      ) : (
        <div className="rpt-table-wrap">
          <table className="rpt-table">
            <thead>
              <tr>
                {section.columns.map((c) => (
                  <th key={c.key} className={cx(isNumericColumn(c.key) && 'is-num')}>
                    {c.header}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, i) => (
                // biome-ignore lint/suspicious/noArrayIndexKey: preview rows have no identity
                <tr key={i}>
                  {section.columns.map((c) => {
                    const v = row[c.key] ?? null;
                    const tone = cellTone(c.key, v);
                    return (
                      <td
                        key={c.key}
                        className={cx(isNumericColumn(c.key) && 'is-num', tone && `tone-${tone}`)}
                      >
                        {previewCell(v)}
                      </td>
                    );
                  })}
                </tr>
              ))}
              {totals ? (
                <tr className="rpt-total">
                  {section.columns.map((c, i) => {
                    const v = totals[c.key];
                    const text = v !== undefined ? previewCell(v) : i === 0 ? T.totals : '';
                    return (
                      <td key={c.key} className={cx(isNumericColumn(c.key) && 'is-num')}>
                        {text}
                      </td>
                    );
                  })}
                </tr>
              ) : null}
            </tbody>
          </table>
        </div>
      )}
      {total > PREVIEW_ROW_LIMIT ? (
        <p className="t-small rpt-muted">
          {t('exchange.report.cut', { count: total, n: wholeNumber(total) })}
        </p>
      ) : null}
    </section>
  );
}

export function ReportDialog(props: ReportDialogProps) {
  const t = useTranslate();
  const T = useTexts(REPORT_DIALOG_KEYS);
  const errorText = (e: string | undefined) => (e === undefined ? undefined : t(ERROR_KEYS.get(e) ?? e));
  const { reportId, descriptor, preview, previewLoading, previewError, downloading, downloadError } = props;
  const [form, setForm] = useState<DialogForm>(() => initialForm(props));
  const [errors, setErrors] = useState<FormErrors>({});
  const lastParams = useRef<ReportFlowParams | null>(null);
  const autoName = useRef<string | null>(props.defaultBaseName ? null : form.fileName);
  const set = (patch: Partial<DialogForm>) => {
    const changed = changeForm(reportId, form, patch, autoName.current, props.nowMs);
    autoName.current = changed.autoName;
    setForm(changed.form);
  };

  const requestPreview = () => {
    if (previewLoading) return;
    const checked = validateForm(reportId, form, props.nowMs);
    if ('errors' in checked) {
      setErrors(checked.errors);
      return;
    }
    setErrors({});
    lastParams.current = checked.params;
    props.onRequestPreview(checked.params);
  };
  const download = () => {
    if (downloading) return;
    const checked = validateForm(reportId, form, props.nowMs);
    const params = 'params' in checked ? checked.params : lastParams.current;
    if (params) props.onDownload(params);
  };
  const close = () => {
    if (!downloading) props.onClose();
  };

  const submit = useRef<() => void>(() => {});
  submit.current = preview ? download : requestPreview;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        submit.current();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const periodic = reportId === 'pnl' ? PNL_GROUPS : reportId === 'cashflow' ? CASHFLOW_GROUPS : null;
  const picker =
    reportId === 'reconciliation' ? 'required' : reportId === 'transactions-extended' ? 'optional' : null;

  if (preview) {
    const { report } = preview;
    const book = report.meta.book;
    return (
      <Modal
        title={descriptor.title}
        icon={descriptor.icon}
        size="preview"
        onClose={downloading ? undefined : close}
        closeOnEsc={!downloading}
        subtitle={
          <span className="rpt-chips">
            <Chip size="sm" icon="calendar">
              {periodChip(report.meta.period)}
            </Chip>
            {preview.counterpartyLabel ? <Chip size="sm">{preview.counterpartyLabel}</Chip> : null}
            {book.legalName || book.taxRegime || book.inn ? (
              <span className="rpt-book">
                · <strong>{bookDisplayName(book)}</strong>
                {book.inn?.trim() ? ` · ${t('exchange.report.inn', { inn: book.inn.trim() })}` : ''}
                {book.taxRegime ? (
                  <Badge tone="biz">
                    {REPORT_REGIME_LABELS[book.taxRegime]
                      ? t(`exchange.report.regime.${book.taxRegime}`)
                      : regimeLabel(book.taxRegime)}
                  </Badge>
                ) : null}
              </span>
            ) : null}
          </span>
        }
        footer={
          <div className="rpt-footer">
            <span className="t-small rpt-muted">{T.footer}</span>
            <div className="rpt-footer__buttons">
              <Button variant="secondary" disabled={downloading} onClick={props.onResetPreview}>
                {T.back}
              </Button>
              <Button
                icon="download"
                loading={downloading}
                loadingLabel={T.preparing}
                onClick={download}
                data-testid="report-download"
              >
                {T.download}
              </Button>
            </div>
          </div>
        }
      >
        <div className="rpt-preview" data-testid="report-preview">
          {downloadError ? (
            <Alert tone="warn" title={T.downloadFailed}>
              {downloadError}
            </Alert>
          ) : null}
          {report.sections.map((s, i) => (
            <SectionPreview
              // biome-ignore lint/suspicious/noArrayIndexKey: sections keep their order and may share a title
              key={i}
              section={s}
              total={preview.fullRowCounts[i] ?? s.rows.length}
            />
          ))}
        </div>
      </Modal>
    );
  }

  const ext = form.format === 'xlsx' ? '.xlsx' : '.csv';
  return (
    <Modal
      title={descriptor.title}
      icon={descriptor.icon}
      size="md"
      subtitle={T.subtitle}
      onClose={close}
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            {T.cancel}
          </Button>
          <Button
            loading={previewLoading}
            loadingLabel={T.preparing}
            onClick={requestPreview}
            data-testid="report-preview-run"
          >
            {T.preview}
          </Button>
        </>
      }
    >
      <div className="rpt-form" data-testid="report-config">
        {previewError ? (
          <Alert tone="warn" title={T.previewFailed}>
            {previewError}
          </Alert>
        ) : null}
        <div className="rpt-field">
          <div className="t-label">{T.period}</div>
          <SegmentedControl<PresetChoice>
            aria-label={T.period}
            full
            value={form.preset}
            onChange={(preset) => set({ preset })}
            options={PRESETS.map((value) => ({ value, label: t(`exchange.report.preset.${value}`) }))}
          />
          {form.preset === 'custom' ? (
            <div className="rpt-range">
              <DateInput
                label={T.from}
                value={form.customFrom}
                onChange={(customFrom) => set({ customFrom })}
              />
              <DateInput label={T.to} value={form.customTo} onChange={(customTo) => set({ customTo })} />
            </div>
          ) : null}
          {errors.range ? <div className="rpt-error t-small">{errorText(errors.range)}</div> : null}
        </div>
        <div className="rpt-field">
          <div className="t-label">{T.format}</div>
          <SegmentedControl<ReportFormat>
            aria-label={T.format}
            value={form.format}
            onChange={(format) => set({ format })}
            options={FORMATS}
          />
        </div>
        {periodic ? (
          <div className="rpt-field">
            <div className="t-label">{T.groupBy}</div>
            <SegmentedControl
              aria-label={T.groupBy}
              value={(periodic as readonly string[]).includes(form.groupBy) ? form.groupBy : 'month'}
              onChange={(groupBy) => set({ groupBy })}
              options={periodic.map((value) => ({ value, label: t(`exchange.report.group.${value}`) }))}
            />
          </div>
        ) : null}
        {picker ? (
          <div className="rpt-field" data-testid="report-counterparty">
            <CounterpartySelect
              label={picker === 'required' ? T.counterpartyRequired : T.counterpartyOptional}
              placeholder={picker === 'required' ? T.counterpartyRequiredPlaceholder : T.counterpartyAll}
              clearLabel={picker === 'optional' ? T.counterpartyAll : undefined}
              allowEmpty={picker === 'optional'}
              value={form.counterpartyId}
              onChange={(counterpartyId) => set({ counterpartyId })}
              counterparties={props.counterparties as never}
            />
            {errors.counterparty ? (
              <div className="rpt-error t-small">{errorText(errors.counterparty)}</div>
            ) : null}
          </div>
        ) : null}
        <TextField
          label={T.fileName}
          value={form.fileName}
          onChange={(fileName) => set({ fileName })}
          placeholder={T.fileNamePlaceholder}
          suffix={ext}
          error={errorText(errors.fileName)}
        />
      </div>
    </Modal>
  );
}
