// The report dialog's rules without the view: the preset periods, the custom range, the checks
// before a preview, and how the preview table shows values.
import { MINUS } from '@ui/format';
import type { ReportCell } from '../registers/report';
import {
  fileNameProblem,
  type ReportFlowParams,
  type ReportFormat,
  type ReportPeriod,
  type ReportPeriodPreset,
} from './catalog';
import { buildDefaultReportBaseName } from './names';

export type PresetChoice = ReportPeriodPreset | 'custom';

/** The local month, quarter, half-year or year holding a time, first to last millisecond. */
export function presetPeriod(preset: ReportPeriodPreset, nowMs: number): ReportPeriod {
  const d = new Date(nowMs);
  const y = d.getFullYear();
  const m = d.getMonth();
  const [start, months] =
    preset === 'month'
      ? [m, 1]
      : preset === 'quarter'
        ? [Math.floor(m / 3) * 3, 3]
        : preset === 'half'
          ? [m < 6 ? 0 : 6, 6]
          : [0, 12];
  return { fromAt: new Date(y, start, 1).getTime(), toAt: new Date(y, start + months, 1).getTime() - 1 };
}

function parseIsoDay(text: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = new Date(y, mo, d);
  return date.getFullYear() === y && date.getMonth() === mo && date.getDate() === d ? [y, mo, d] : null;
}

/** From the start of the "с" day to the last millisecond of the "по" day, or null when invalid. */
export function customPeriod(from: string, to: string): ReportPeriod | null {
  const a = parseIsoDay(from);
  const b = parseIsoDay(to);
  if (!a || !b) return null;
  const fromAt = new Date(a[0], a[1], a[2]).getTime();
  const toAt = new Date(b[0], b[1], b[2] + 1).getTime() - 1;
  return fromAt <= toAt ? { fromAt, toAt } : null;
}

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));
export const isoDay = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
};

export const DIALOG_ERRORS = {
  counterparty: 'Выберите контрагента — это обязательное поле для акта сверки',
  range: 'Укажите корректный диапазон дат: «с» не позже «по».',
} as const;

export interface DialogForm {
  preset: PresetChoice;
  customFrom: string;
  customTo: string;
  format: ReportFormat;
  groupBy: 'month' | 'quarter' | 'period';
  counterpartyId: string;
  fileName: string;
}

export interface FormErrors {
  counterparty?: string;
  range?: string;
  fileName?: string;
}

export function validateForm(
  reportId: string,
  form: DialogForm,
  nowMs: number,
): { params: ReportFlowParams } | { errors: FormErrors } {
  const errors: FormErrors = {};
  let period: ReportPeriod | null;
  if (form.preset === 'custom') {
    period = customPeriod(form.customFrom, form.customTo);
    if (!period) errors.range = DIALOG_ERRORS.range;
  } else {
    period = presetPeriod(form.preset, nowMs);
  }
  if (reportId === 'reconciliation' && !form.counterpartyId) errors.counterparty = DIALOG_ERRORS.counterparty;
  const nameProblem = fileNameProblem(form.fileName);
  if (nameProblem) errors.fileName = nameProblem;
  if (!period || Object.keys(errors).length > 0) return { errors };
  const periodic = reportId === 'pnl' || reportId === 'cashflow';
  const picksCounterparty = reportId === 'reconciliation' || reportId === 'transactions-extended';
  const name = form.fileName.trim();
  return {
    params: {
      period,
      periodPreset: form.preset === 'custom' ? null : form.preset,
      format: form.format,
      groupBy: periodic ? form.groupBy : null,
      counterpartyId: picksCounterparty && form.counterpartyId ? form.counterpartyId : null,
      baseNameOverride: name === '' ? null : name,
    },
  };
}

/** The generated file name of the form's period, or null while the period is not valid. */
export function defaultFileName(reportId: string, form: DialogForm, nowMs: number): string | null {
  const period =
    form.preset === 'custom'
      ? customPeriod(form.customFrom, form.customTo)
      : presetPeriod(form.preset, nowMs);
  return period ? buildDefaultReportBaseName(reportId, period, nowMs) : null;
}

/**
 * A change of the form. While the file name is still the generated one (`autoName`), it follows
 * the period, so a file is named by the period it holds; a name the user typed stays.
 */
export function changeForm(
  reportId: string,
  form: DialogForm,
  patch: Partial<DialogForm>,
  autoName: string | null,
  nowMs: number,
): { form: DialogForm; autoName: string | null } {
  const next = { ...form, ...patch };
  if ('fileName' in patch || autoName === null || form.fileName !== autoName) return { form: next, autoName };
  const name = defaultFileName(reportId, next, nowMs);
  return name === null ? { form: next, autoName } : { form: { ...next, fileName: name }, autoName: name };
}

export const PREVIEW_ROW_LIMIT = 100;

const RIGHT_KEYS = [
  'amount',
  'income',
  'expense',
  'total',
  'vat',
  'sum',
  'deduction',
  'debet',
  'debit',
  'credit',
  'balance',
  'rub',
  'qty',
  'count',
  'insurance',
  'leave',
  'fee',
  'tax',
];

/** Number columns align right with tabular digits. */
export function isNumericColumn(key: string): boolean {
  const k = key.toLowerCase();
  // "counterparty" holds "count" but is a name.
  if (k.startsWith('counterpart')) return false;
  return k === '#' || k === 'no' || k === 'num' || RIGHT_KEYS.some((w) => k.includes(w));
}

/** The tone of a number in a column: money out negative, money in positive. */
export function cellTone(key: string, value: ReportCell): 'neg' | 'pos' | null {
  if (typeof value !== 'number') return null;
  const k = key.toLowerCase();
  if (k.includes('expense') || k.includes('debet') || k.includes('debit')) return 'neg';
  if (k.includes('income') || k.includes('credit')) return 'pos';
  return value < 0 ? 'neg' : null;
}

const whole = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 0 });
const cents = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function previewCell(value: ReportCell | undefined): string {
  if (value === null || value === undefined || value === '') return '—';
  if (typeof value === 'number') {
    const text = Number.isInteger(value) ? whole.format(value) : cents.format(value);
    // The kit's minus sign, as every amount on the screens shows it.
    return text.replace('-', MINUS);
  }
  return value;
}

/** A count with its digits grouped, as the preview's figures are. */
export const wholeNumber = (n: number): string => whole.format(n);

/** DD.MM.YYYY — DD.MM.YYYY of the local days. */
export function periodChip(period: ReportPeriod): string {
  const f = (ms: number) => {
    const d = new Date(ms);
    return `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}`;
  };
  return `${f(period.fromAt)} — ${f(period.toAt)}`;
}
