// The drawer's parts: the recurrence editor and summary, the series-scope dialog, the stored
// fiscal receipt and the attachment list. None of them touches the database.
import { formatBytes } from '@base/bytes';
import { MONTH_GENITIVE_RU } from '@base/months';
import { pluralRu } from '@base/plural';
import { nextOccurrences, type RecurrenceSchedule, WEEKDAYS, type Weekday } from '@base/recurrence';
import type { FnsReceipt } from '@repositories/transactions';
import {
  Alert,
  Button,
  cx,
  DateInput,
  Icon,
  Modal,
  NumberStepper,
  Radio,
  SegmentedControl,
  Select,
  type Translate,
  useLocale,
  useTranslate,
} from '@ui/index';
import { type DragEvent, useEffect, useState } from 'react';

// ---- recurrence

const DAY = 86_400_000;
type Kind = RecurrenceSchedule['kind'];

export function presetSchedule(kind: Kind, anchorMs: number): RecurrenceSchedule {
  const d = new Date(anchorMs);
  const anchor = d.toISOString();
  const wd = WEEKDAYS[(d.getUTCDay() + 6) % 7] as Weekday;
  switch (kind) {
    case 'daily':
      return { kind, anchor, interval: 1 };
    case 'weekly':
      return { kind, anchor, interval: 1, days_of_week: [wd] };
    case 'monthly':
      return { kind, anchor, interval: 1, day_of_month: d.getUTCDate() };
    case 'yearly':
      return { kind, anchor, month: d.getUTCMonth() + 1, day_of_month: d.getUTCDate() };
  }
}

/**
 * The rule moved to the operation's date. A day the rule took from its old anchor (the day of the
 * month, the weekday, the month) follows the date too: a date typed after the frequency was
 * chosen, or changed later, otherwise left the rule on the day the drawer opened with.
 */
export function followAnchor(r: RecurrenceSchedule, occurredAt: number): RecurrenceSchedule {
  const moved = { ...r, anchor: new Date(occurredAt).toISOString() };
  const was = Date.parse(r.anchor);
  if (!Number.isFinite(was)) return moved;
  const before = presetSchedule(r.kind, was);
  const after = presetSchedule(r.kind, occurredAt);
  for (const key of ['day_of_month', 'days_of_week', 'month'] as const) {
    if (key in before && JSON.stringify(r[key]) === JSON.stringify(before[key])) {
      Object.assign(moved, { [key]: after[key] });
    }
  }
  return moved;
}

export function isSimpleSchedule(s: RecurrenceSchedule): boolean {
  if ((s.interval ?? 1) !== 1) return false;
  if (s.end && s.end.mode !== 'never') return false;
  if (s.kind === 'weekly') return (s.days_of_week?.length ?? (s.day_of_week ? 1 : 0)) === 1;
  if (s.kind === 'monthly') return !s.last_day;
  return true;
}

/** A day toggled in or out of a weekly rule; the last day stays. Stored Monday first. */
export function toggleWeekday(days: readonly Weekday[], day: Weekday): Weekday[] {
  if (days.includes(day)) return days.length === 1 ? [...days] : days.filter((d) => d !== day);
  return WEEKDAYS.filter((d) => d === day || days.includes(d));
}

/** A frequency change keeps the interval and the end. */
export function withFrequency(s: RecurrenceSchedule, kind: Kind, anchorMs: number): RecurrenceSchedule {
  const next = presetSchedule(kind, anchorMs);
  return { ...next, interval: s.interval ?? 1, ...(s.end ? { end: s.end } : {}) };
}

export function withEnd(s: RecurrenceSchedule, mode: 'never' | 'until' | 'count', anchorMs: number) {
  const end =
    mode === 'never'
      ? { mode }
      : mode === 'until'
        ? { mode, until: new Date(anchorMs + 30 * DAY).toISOString() }
        : { mode, count: 12 };
  return { ...s, end } as RecurrenceSchedule;
}

const PLURAL: Record<Kind, [string, string, string]> = {
  daily: ['день', 'дня', 'дней'],
  weekly: ['неделю', 'недели', 'недель'],
  monthly: ['месяц', 'месяца', 'месяцев'],
  yearly: ['год', 'года', 'лет'],
};
const DATIVE: Record<Weekday, string> = {
  mon: 'понедельникам',
  tue: 'вторникам',
  wed: 'средам',
  thu: 'четвергам',
  fri: 'пятницам',
  sat: 'субботам',
  sun: 'воскресеньям',
};
const SHORT: Record<Weekday, string> = {
  mon: 'Пн',
  tue: 'Вт',
  wed: 'Ср',
  thu: 'Чт',
  fri: 'Пт',
  sat: 'Сб',
  sun: 'Вс',
};

const EVERY: Record<Kind, string> = {
  daily: 'Каждый день',
  weekly: 'Каждую неделю',
  monthly: 'Каждый месяц',
  yearly: 'Каждый год',
};

/**
 * The schedule in words, through the dictionary when a translator is given (its dates in the
 * translator's language), else in the Russian texts.
 */
export function summarizeRecurrence(
  s: RecurrenceSchedule,
  t?: (key: string, values?: Record<string, unknown>) => string,
  locale = 'ru',
): { head: string; tail: string } {
  if (t) return summarizeWith(s, t, locale);
  const n = Math.max(1, Math.trunc(s.interval ?? 1));
  const base = n === 1 ? EVERY[s.kind] : `Каждые ${n} ${pluralRu(n, PLURAL[s.kind])}`;
  const anchor = new Date(s.anchor);
  let head = base;
  if (s.kind === 'weekly') {
    const days = s.days_of_week ?? (s.day_of_week ? [s.day_of_week] : []);
    if (days.length === 1) head = `${base} по ${DATIVE[days[0] as Weekday]}`;
    else if (days.length > 1)
      head = `${base} по ${WEEKDAYS.filter((d) => days.includes(d))
        .map((d) => SHORT[d])
        .join(', ')}`;
  } else if (s.kind === 'monthly') {
    head = s.last_day
      ? `${base}, в последний день`
      : `${base}, ${s.day_of_month ?? anchor.getUTCDate()}-го числа`;
  } else if (s.kind === 'yearly') {
    const month = (s.month ?? anchor.getUTCMonth() + 1) - 1;
    head = `${base}, ${s.day_of_month ?? anchor.getUTCDate()} ${MONTH_GENITIVE_RU[month] ?? ''}`;
  }
  let tail = 'бессрочно';
  if (s.end?.mode === 'until') {
    const u = s.end.until ? new Date(s.end.until) : null;
    tail =
      u && Number.isFinite(u.getTime())
        ? `до ${u.getUTCDate()} ${MONTH_GENITIVE_RU[u.getUTCMonth()]} ${u.getUTCFullYear()}`
        : `до ${s.end.until ?? ''}`;
  } else if (s.end?.mode === 'count') {
    const c = Math.trunc(s.end.count ?? 0);
    tail = `${c} ${pluralRu(c, ['раз', 'раза', 'раз'])}`;
  }
  return { head, tail };
}

function summarizeWith(
  s: RecurrenceSchedule,
  t: (key: string, values?: Record<string, unknown>) => string,
  locale: string,
): { head: string; tail: string } {
  const n = Math.max(1, Math.trunc(s.interval ?? 1));
  const base =
    n === 1
      ? t(`tx-recur.sum.every.${s.kind}`)
      : t('tx-recur.sum.everyN', { count: n, unit: t(`tx-recur.sum.unit.${s.kind}`, { count: n }) });
  const anchor = new Date(s.anchor);
  // The schedule's days are UTC calendar days.
  const dayMonth = (month: number, day: number, year?: number) =>
    locale === 'ru'
      ? `${day} ${MONTH_GENITIVE_RU[month] ?? ''}${year !== undefined ? ` ${year}` : ''}`
      : new Intl.DateTimeFormat(locale, {
          day: 'numeric',
          month: 'long',
          ...(year !== undefined ? { year: 'numeric' } : {}),
          timeZone: 'UTC',
        }).format(Date.UTC(year ?? 2000, month, day));
  let head = base;
  if (s.kind === 'weekly') {
    const days = s.days_of_week ?? (s.day_of_week ? [s.day_of_week] : []);
    if (days.length === 1)
      head = `${base} ${t('tx-recur.sum.weekday.one', { day: t(`tx-recur.sum.wd.${days[0]}`) })}`;
    else if (days.length > 1)
      head = `${base} ${t('tx-recur.sum.weekday.many', {
        days: WEEKDAYS.filter((d) => days.includes(d))
          .map((d) => t(`tx-recur.wd.${d}`))
          .join(', '),
      })}`;
  } else if (s.kind === 'monthly') {
    head = s.last_day
      ? `${base}, ${t('tx-recur.sum.monthlast')}`
      : `${base}, ${t('tx-recur.sum.monthday', { day: s.day_of_month ?? anchor.getUTCDate() })}`;
  } else if (s.kind === 'yearly') {
    const month = (s.month ?? anchor.getUTCMonth() + 1) - 1;
    head = `${base}, ${dayMonth(month, s.day_of_month ?? anchor.getUTCDate())}`;
  }
  let tail = t('tx-recur.sum.end.never');
  if (s.end?.mode === 'until') {
    const u = s.end.until ? new Date(s.end.until) : null;
    tail = t('tx-recur.sum.end.until', {
      date:
        u && Number.isFinite(u.getTime())
          ? dayMonth(u.getUTCMonth(), u.getUTCDate(), u.getUTCFullYear())
          : (s.end.until ?? ''),
    });
  } else if (s.end?.mode === 'count') {
    tail = t('tx-recur.sum.end.count', { count: Math.trunc(s.end.count ?? 0) });
  }
  return { head, tail };
}

export interface RecurrenceEditorProps {
  value: RecurrenceSchedule | null;
  onChange: (s: RecurrenceSchedule | null) => void;
  anchorMs: number;
  disabled?: boolean;
}

type Preset = 'off' | Kind | 'custom';

export function RecurrenceEditor({ value, onChange, anchorMs, disabled }: RecurrenceEditorProps) {
  const t = useTranslate();
  const { locale } = useLocale();
  const [panel, setPanel] = useState(() => !!value && !isSimpleSchedule(value));
  // The rule follows the drawer's date.
  useEffect(() => {
    if (value && new Date(value.anchor).getTime() !== anchorMs) onChange(followAnchor(value, anchorMs));
  }, [anchorMs, value, onChange]);
  const preset: Preset = !value ? 'off' : panel || !isSimpleSchedule(value) ? 'custom' : value.kind;
  const options: { value: Preset; label: string }[] = [
    { value: 'off', label: t('tx-recur.preset.off') },
    { value: 'daily', label: t('tx-recur.preset.daily') },
    { value: 'weekly', label: t('tx-recur.preset.weekly') },
    { value: 'monthly', label: t('tx-recur.preset.monthly') },
    { value: 'yearly', label: t('tx-recur.preset.yearly') },
    { value: 'custom', label: t('tx-recur.preset.custom') },
  ];
  const pick = (p: Preset) => {
    if (p === 'off') {
      onChange(null);
      setPanel(false);
    } else if (p === 'custom') {
      if (!value) onChange(presetSchedule('monthly', anchorMs));
      setPanel(true);
    } else {
      onChange(presetSchedule(p, anchorMs));
      setPanel(false);
    }
  };
  const previews = value
    ? nextOccurrences({ ...value, anchor: new Date(anchorMs).toISOString() }, anchorMs, 4)
    : [];
  // The schedule's days are UTC calendar days, in the interface language.
  const dayMonth = (ms: number) =>
    locale === 'ru'
      ? `${new Date(ms).getUTCDate()} ${MONTH_GENITIVE_RU[new Date(ms).getUTCMonth()]}`
      : new Intl.DateTimeFormat(locale === 'en' ? 'en-US' : locale, {
          day: 'numeric',
          month: 'long',
          timeZone: 'UTC',
        }).format(ms);
  const endMode = value?.end?.mode ?? 'never';
  return (
    <div className="tx-recur" data-testid="recurrence-editor">
      <div className="tx-recur__row">
        <Select<Preset>
          label={t('tx-recur.label')}
          value={preset}
          options={options}
          onChange={pick}
          disabled={disabled}
          size="sm"
        />
        {value && !panel ? (
          <button type="button" className="ops-link" onClick={() => setPanel(true)} disabled={disabled}>
            {t('tx-recur.tune')}
          </button>
        ) : null}
      </div>
      {value && panel ? (
        <div className="tx-recur__panel">
          <SegmentedControl<Kind>
            size="sm"
            value={value.kind}
            onChange={(k) => onChange(withFrequency(value, k, anchorMs))}
            options={(['daily', 'weekly', 'monthly', 'yearly'] as const).map((k) => ({
              value: k,
              label: t(`tx-recur.freq.${k}`),
            }))}
          />
          <NumberStepper
            label={t('tx-recur.every')}
            value={value.interval ?? 1}
            min={1}
            max={365}
            suffix={t(`tx-recur.unit.${value.kind}`)}
            onChange={(n) => onChange({ ...value, interval: n })}
            size="sm"
          />
          {value.kind === 'weekly' ? (
            <div className="tx-recur__days">
              {WEEKDAYS.map((d) => {
                const on = (value.days_of_week ?? []).includes(d);
                return (
                  <button
                    key={d}
                    type="button"
                    aria-pressed={on}
                    className={cx('s-chip-md s-chip-clickable', on && 's-chip-active')}
                    onClick={() =>
                      onChange({ ...value, days_of_week: toggleWeekday(value.days_of_week ?? [], d) })
                    }
                  >
                    {t(`tx-recur.wd.${d}`)}
                  </button>
                );
              })}
            </div>
          ) : null}
          {value.kind === 'monthly' ? (
            <div className="tx-recur__row">
              <SegmentedControl<'day' | 'last'>
                size="sm"
                value={value.last_day ? 'last' : 'day'}
                onChange={(m) => {
                  if (m === 'last') {
                    const { day_of_month: _d, ...rest } = value;
                    onChange({ ...rest, last_day: true });
                  } else
                    onChange({ ...value, last_day: false, day_of_month: new Date(anchorMs).getUTCDate() });
                }}
                options={[
                  { value: 'day', label: t('tx-recur.month.day') },
                  { value: 'last', label: t('tx-recur.month.last') },
                ]}
              />
              {value.last_day ? null : (
                <NumberStepper
                  label={t('tx-recur.month.dayLabel')}
                  value={value.day_of_month ?? new Date(anchorMs).getUTCDate()}
                  min={1}
                  max={31}
                  onChange={(n) => onChange({ ...value, day_of_month: n })}
                  size="sm"
                />
              )}
            </div>
          ) : null}
          <div className="tx-recur__row">
            <SegmentedControl<'never' | 'until' | 'count'>
              size="sm"
              value={endMode}
              onChange={(m) => onChange(withEnd(value, m, anchorMs))}
              options={[
                { value: 'never', label: t('tx-recur.end.never') },
                { value: 'until', label: t('tx-recur.end.until') },
                { value: 'count', label: t('tx-recur.end.count') },
              ]}
            />
            {endMode === 'until' ? (
              <DateInput
                value={(value.end?.until ?? '').slice(0, 10)}
                onChange={(iso) =>
                  onChange({ ...value, end: { mode: 'until', until: `${iso}T23:59:59.999Z` } })
                }
              />
            ) : null}
            {endMode === 'count' ? (
              <NumberStepper
                value={value.end?.count ?? 12}
                min={1}
                max={999}
                suffix={t('tx-recur.end.countSuffix')}
                onChange={(n) => onChange({ ...value, end: { mode: 'count', count: n } })}
                size="sm"
              />
            ) : null}
          </div>
        </div>
      ) : null}
      {value ? (
        <p className="t-small tx-recur__preview" data-testid="recurrence-preview">
          {previews.length > 0
            ? `${t('tx-recur.preview')}: ${previews.map(dayMonth).join(' · ')}`
            : t('tx-recur.preview.empty')}
        </p>
      ) : null}
    </div>
  );
}

// ---- series scope

export type SeriesScope = 'single' | 'future' | 'series';

export interface SeriesScopeDialogProps {
  action: 'save' | 'delete';
  name: string;
  occurredAtMs: number;
  busy?: boolean;
  onCancel: () => void;
  onPick: (scope: SeriesScope) => void;
}

export function SeriesScopeDialog({
  action,
  name,
  occurredAtMs,
  busy,
  onCancel,
  onPick,
}: SeriesScopeDialogProps) {
  const t = useTranslate();
  const [scope, setScope] = useState<SeriesScope>(action === 'save' ? 'future' : 'single');
  const d = new Date(occurredAtMs);
  const date = `${d.getDate()} ${MONTH_GENITIVE_RU[d.getMonth()]}`;
  const trimmed = name.trim();
  const subtitle = trimmed
    ? t(`tx-recur.scope.subtitle.${action}`, { name: trimmed })
    : t(`tx-recur.scope.subtitleAnon.${action}`);
  const seriesTitle = t(`tx-recur.scope.opt.series.title.${action}`);
  return (
    <Modal
      title={t(`tx-recur.scope.title.${action}`)}
      icon={action === 'save' ? 'sync' : 'alert'}
      tone={action === 'delete' ? 'destructive' : 'default'}
      subtitle={subtitle}
      size="sm"
      elevated
      closeOnEsc={!busy}
      onClose={busy ? undefined : onCancel}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel} disabled={busy}>
            {t('tx-drawer.action.cancel')}
          </Button>
          <Button
            variant={action === 'delete' ? 'destructive' : 'primary'}
            icon={action === 'save' ? 'check' : 'trash'}
            loading={busy}
            onClick={() => onPick(scope)}
            data-testid="scope-confirm"
          >
            {t(`tx-recur.scope.confirm.${action}`)}
          </Button>
        </>
      }
    >
      <div className="tx-scope" data-testid="series-scope">
        {(['single', 'future', 'series'] as const).map((s) => (
          <Radio
            key={s}
            name="series-scope"
            checked={scope === s}
            disabled={busy}
            onClick={() => setScope(s)}
            label={
              <>
                {s === 'series' ? seriesTitle : t(`tx-recur.scope.opt.${s}.title`)}
                {s === 'series' ? (
                  <span className="tx-scope__warn"> · {t('tx-recur.scope.warn.history')}</span>
                ) : null}
              </>
            }
            hint={t(`tx-recur.scope.opt.${s}.desc.${action}`, { date })}
          />
        ))}
      </div>
    </Modal>
  );
}

// ---- fiscal receipt

export const RECEIPT_TEXTS = {
  badge: 'чек ФНС',
  inn: 'ИНН ',
  items: 'Позиции чека',
  cols: ['Товар', 'Кол-во', 'Цена', 'Сумма'] as const,
  total: 'ИТОГО',
  dash: '—',
} as const;
const MONTH_ABBR = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

export const positionsWord = (n: number) => pluralRu(n, ['позиция', 'позиции', 'позиций']);

export function receiptDate(text: string | undefined): string {
  const s = text ?? '';
  const m =
    /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(s) ?? /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})/.exec(s);
  if (!m) return s;
  return `${Number(m[3])} ${MONTH_ABBR[Number(m[2]) - 1] ?? ''} ${m[1]}, ${m[4]}:${m[5]}`;
}

/** An amount in minor units of any currency as a grouped decimal: 123456 -> "1 234,56". */
export function formatMinorUnits(minor: number): string {
  const neg = minor < 0;
  const abs = Math.abs(Math.round(minor));
  const whole = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return `${neg ? '-' : ''}${whole},${String(abs % 100).padStart(2, '0')}`;
}

const quantity = (q: number) => (Number.isInteger(q) ? String(q) : q.toFixed(3).replace(/0+$/, ''));

export function ReceiptItemsTable({
  items,
  totalMinor,
  fn,
  i,
  fp,
  density = 'comfortable',
  defaultOpen = false,
}: {
  items: NonNullable<FnsReceipt['items']>;
  totalMinor?: number;
  fn?: string;
  i?: string | number;
  fp?: string;
  density?: 'comfortable' | 'compact';
  defaultOpen?: boolean;
}) {
  const [open, setOpen] = useState(defaultOpen);
  const total = totalMinor ?? items.reduce((s, it) => s + Math.round(it.sum), 0);
  const footer = [fn ? `ФН ${fn}` : '', i !== undefined ? `ФД ${i}` : '', fp ? `ФПД ${fp}` : ''].filter(
    Boolean,
  );
  return (
    <div className={cx('tx-receipt__items', density === 'compact' && 'is-compact')}>
      <button type="button" className="ops-link" aria-expanded={open} onClick={() => setOpen(!open)}>
        {RECEIPT_TEXTS.items} · {items.length}
      </button>
      {open ? (
        <table className="tx-receipt__table t-small">
          <thead>
            <tr>
              {RECEIPT_TEXTS.cols.map((c) => (
                <th key={c}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {items.map((it, k) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: receipt lines have no id and never move
              <tr key={k}>
                <td>{it.name}</td>
                <td>{quantity(it.quantity)}</td>
                <td>{formatMinorUnits(it.price)}</td>
                <td>{formatMinorUnits(it.sum)}</td>
              </tr>
            ))}
            <tr>
              <td colSpan={3}>{RECEIPT_TEXTS.total}</td>
              <td>{formatMinorUnits(total)}</td>
            </tr>
          </tbody>
        </table>
      ) : null}
      {footer.length > 0 ? <div className="t-small tx-receipt__footer">{footer.join(' · ')}</div> : null}
    </div>
  );
}

export function ReceiptCard({
  receipt,
  density = 'compact',
}: {
  receipt: FnsReceipt;
  density?: 'compact' | 'comfortable';
}) {
  const items = Array.isArray(receipt.items) ? receipt.items : [];
  const seller =
    typeof receipt.user === 'string' && receipt.user.trim() !== '' ? receipt.user.trim() : RECEIPT_TEXTS.dash;
  return (
    <div className="tx-receipt" data-testid="receipt-card">
      <span className="tx-receipt__badge">
        <Icon name="shield" size={12} /> {RECEIPT_TEXTS.badge}
      </span>
      <div className="tx-receipt__seller">
        {seller}
        {receipt.userInn ? <span className="t-small"> {RECEIPT_TEXTS.inn + receipt.userInn}</span> : null}
      </div>
      <div className="t-small">
        {receiptDate(receipt.dateTime)} · {items.length} {positionsWord(items.length)}
      </div>
      {items.length > 0 ? (
        <ReceiptItemsTable
          items={items}
          totalMinor={typeof receipt.totalSum === 'number' ? receipt.totalSum : undefined}
          fn={receipt.fn}
          i={receipt.i}
          fp={receipt.fp}
          density={density}
        />
      ) : null}
    </div>
  );
}

// ---- attachments

export const MAX_ATTACHMENT_BYTES = 25 * 1024 * 1024;
const ATTACH_KINDS: readonly string[] = ['image', 'pdf'];

export interface AttachmentItem {
  id: string;
  kind: string;
  displayName: string;
  byteSize: number;
  availableLocally: boolean;
}

export interface AttachmentsPickerProps {
  items: readonly AttachmentItem[];
  onPick: () => void;
  onRemove: (id: string) => void;
  onPreview?: (id: string) => void;
  onDropFiles?: (files: File[]) => void;
  busy?: boolean;
  byteLimit?: number;
  localOnlyHint?: string;
  error?: string | null;
  onErrorDismiss?: () => void;
}

export function AttachmentsPicker({
  items,
  onPick,
  onRemove,
  onPreview,
  onDropFiles,
  busy,
  byteLimit = MAX_ATTACHMENT_BYTES,
  localOnlyHint,
  error,
  onErrorDismiss,
}: AttachmentsPickerProps) {
  const { locale } = useLocale();
  const t = useTranslate();
  const [hover, setHover] = useState(false);
  const used = items.reduce((s, it) => s + it.byteSize, 0);
  const over = used > byteLimit;
  const dropping = !!onDropFiles && !over && !busy;
  const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: a drop zone for files
    <div
      className={cx('tx-attach', hover && 'is-drop')}
      data-testid="attachments"
      onDragOver={(e) => {
        if (!dropping || !hasFiles(e)) return;
        e.preventDefault();
        setHover(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setHover(false);
      }}
      onDrop={(e) => {
        if (!dropping) return;
        e.preventDefault();
        setHover(false);
        onDropFiles?.([...e.dataTransfer.files]);
      }}
    >
      {error ? (
        <Alert tone="neg" onClose={onErrorDismiss}>
          {error}
        </Alert>
      ) : null}
      <div className="t-label">
        {items.length > 0
          ? `${t('tx-drawer.attach.header')} · ${items.length}`
          : t('tx-drawer.attach.header')}
      </div>
      {items.map((it) => (
        <div key={it.id} className="tx-attach__row" data-testid="attachment-row">
          <Icon name={it.kind === 'image' ? 'image' : 'file'} size={16} />
          <span className="tx-attach__name">{it.displayName}</span>
          <span className="t-small">
            {t(
              ATTACH_KINDS.includes(it.kind)
                ? `tx-drawer.attach.kind.${it.kind}`
                : 'tx-drawer.attach.kind.other',
            )}{' '}
            · {formatBytes(it.byteSize, locale)}
            {it.availableLocally ? '' : ` · ${t('tx-drawer.attach.notLocal')}`}
          </span>
          <Button
            size="sm"
            variant="ghost"
            disabled={!it.availableLocally || !onPreview || busy}
            onClick={() => onPreview?.(it.id)}
          >
            {t('tx-drawer.attach.open')}
          </Button>
          <Button size="sm" variant="ghost" icon="trash" disabled={busy} onClick={() => onRemove(it.id)}>
            {t('tx-drawer.attach.remove')}
          </Button>
        </div>
      ))}
      {hover ? <div className="tx-attach__drop t-small">{t('tx-drawer.attach.drop')}</div> : null}
      <div className="tx-attach__actions">
        <Button
          size="sm"
          variant="secondary"
          icon="paperclip"
          disabled={over}
          loading={busy}
          onClick={onPick}
          data-testid="attach-pick"
        >
          {t('tx-drawer.attach.attach')}
        </Button>
        {over ? (
          <span className="t-small tx-attach__over">
            {t('tx-drawer.attach.overLimit', { limit: formatBytes(byteLimit, locale) })}
          </span>
        ) : null}
      </div>
      <div className="t-small tx-attach__hint">{localOnlyHint ?? t('tx-drawer.attach.localOnly')}</div>
    </div>
  );
}

export type { Translate };
