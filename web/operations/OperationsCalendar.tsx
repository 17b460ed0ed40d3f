// The heat calendar of the passing operations: a layout chosen by the period, coloured by spend
// (days) or net (months). Cells show; operations are edited from the list.
import type { AccountRow, BookRow, CategoryRow, CounterpartyRow, TransactionRow } from '@repositories/rows';
import {
  CategoryTile,
  currencySymbol,
  cx,
  MINUS,
  type OperationsFilter,
  useLocale,
  useLocaleFormat,
  useTranslate,
} from '@ui/index';
import { type CSSProperties, type ReactNode, useMemo, useState } from 'react';
import {
  addDays,
  addMonths,
  type CalendarLayout,
  calendarLayout,
  compactAmount,
  type DayBucket,
  dayBuckets,
  dayHeat,
  dayIncomeByCurrency,
  dayOf,
  daySpendByCurrency,
  fullAmount,
  type HeatLimits,
  heatLimits,
  incomeMix,
  monthBucket,
  spendMix,
  yearCell,
} from './calendar-model';
import { filterTransactions } from './model';

export const CALENDAR_TEXTS = {
  shortMonthsRu: ['янв', 'фев', 'мар', 'апр', 'май', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'],
} as const;

export interface OperationsCalendarProps {
  book: Pick<BookRow, 'kind' | 'default_currency'>;
  accounts: readonly AccountRow[];
  categories: readonly CategoryRow[];
  counterparties: readonly CounterpartyRow[];
  transactions: readonly TransactionRow[];
  filter: OperationsFilter;
  /** The book's sides of transfers between books: a business book counts neither. */
  crossBookIds?: ReadonlySet<string>;
  now?: number;
}

const MONTHS = Array.from({ length: 12 }, (_, i) => i);

const upperFirst = (s: string) => (s ? s.charAt(0).toUpperCase() + s.slice(1) : s);

/** The class and style of a day coloured by the sign of its income less expense. */
const heatOf = (b: { spend: number; income: number }, limits: HeatLimits) => {
  const h = dayHeat(b, limits);
  return {
    className: h.tone === 'income' ? 'is-income' : h.tone === 'spend' ? 'is-heat' : undefined,
    style: h.tone ? ({ '--heat': `${h.mix}%` } as CSSProperties) : undefined,
  };
};

export default function OperationsCalendar(props: OperationsCalendarProps) {
  const { book, categories, counterparties, transactions, filter } = props;
  const t = useTranslate();
  const { locale } = useLocale();
  const fmt = useLocaleFormat();
  const [mountedAt] = useState(() => Date.now());
  const now = props.now ?? mountedAt;
  const rows = useMemo(
    () => filterTransactions(transactions, filter, now, categories, counterparties, book.kind === 'business'),
    [transactions, filter, now, categories, counterparties, book.kind],
  );
  const layout = useMemo(
    () => calendarLayout(filter.period, filter.customFrom, filter.customTo, now, rows),
    [filter.period, filter.customFrom, filter.customTo, now, rows],
  );
  // The sums and colours are in the book's default currency: other currencies are never added in.
  const money = book.default_currency;
  const business = book.kind === 'business';
  const crossBookIds = props.crossBookIds;
  const rule = useMemo(
    () => ({ business, ...(crossBookIds ? { crossBookIds } : {}) }),
    [business, crossBookIds],
  );
  const buckets = useMemo(() => dayBuckets(rows, money, rule), [rows, money, rule]);
  const limits = useMemo(() => heatLimits(rows, money, rule), [rows, money, rule]);
  const catById = useMemo(() => new Map(categories.map((c) => [c.id, c])), [categories]);
  const cpById = useMemo(() => new Map(counterparties.map((c) => [c.id, c])), [counterparties]);
  const today = new Date(now);
  const thisYear = today.getFullYear();
  const dash = t('operations.calendar.dash');

  const rowTitle = (r: TransactionRow) =>
    (r.counterparty_id ? cpById.get(r.counterparty_id)?.name : undefined) ??
    (r.category_id ? catById.get(r.category_id)?.name : undefined) ??
    r.description ??
    dash;
  const rowLine = (r: TransactionRow, compact: boolean) => {
    const title = rowTitle(r);
    const named = title !== r.description && title !== dash;
    const pos = r.amount_minor > 0;
    return (
      <div key={r.id} className={cx('ops-cal__op', pos && 'is-income')}>
        <span className="ops-cal__op-text">
          <span>{title}</span>
          {!compact && named && r.description ? (
            <span className="ops-cal__op-note">{r.description}</span>
          ) : null}
        </span>
        <span className="t-num">
          {pos ? '+' : MINUS}
          {compact ? compactAmount(r.amount_minor) : fullAmount(r.amount_minor)}
        </span>
      </div>
    );
  };

  const shortMonth = (ms: number) =>
    locale === 'ru'
      ? CALENDAR_TEXTS.shortMonthsRu[new Date(ms).getMonth()]
      : fmt.formatDate(ms, { month: 'short' });
  const longDate = (ms: number) => fmt.formatDate(ms, { day: 'numeric', month: 'long', year: 'numeric' });
  const weekdays = Array.from({ length: 7 }, (_, i) =>
    fmt.formatDate(new Date(2024, 0, 1 + i).getTime(), { weekday: 'short' }),
  );

  // Each currency the day spent in: the book's own bare, as the heading names it, others with their symbol.
  const dayFigure = (b: DayBucket, full = false) => {
    const parts = daySpendByCurrency(b, money);
    if (parts.length === 0) return null;
    return parts
      .map(({ currency, minor }) =>
        full
          ? `${MINUS}${fullAmount(minor)} ${currencySymbol(currency)}`
          : `${compactAmount(minor)}${currency === money ? '' : ` ${currencySymbol(currency)}`}`,
      )
      .join(' · ');
  };
  const dayCell = (b: DayBucket, extra?: string) => {
    const dayRows = [...b.expenses, ...b.incomes];
    const top = b.expenses[0] ?? b.incomes[0];
    const sub = top ? `${rowTitle(top)}${dayRows.length > 1 ? ` · ${dayRows.length}` : ''}` : '';
    const category = top?.category_id ? catById.get(top.category_id) : undefined;
    const isToday = b.day === addDays(new Date(now).setHours(0, 0, 0, 0), 0);
    return (
      <div
        key={b.day}
        className={cx(
          'ops-cal__cell',
          b.future && 'is-future',
          isToday && 'is-today',
          heatOf(b, limits).className,
          extra,
        )}
        style={heatOf(b, limits).style}
        data-testid="cal-day"
      >
        <span className="ops-cal__num">{new Date(b.day).getDate()}</span>
        <span className="ops-cal__amt t-num">{b.future ? '' : (dayFigure(b) ?? '0')}</span>
        {sub ? <span className="ops-cal__sub">{sub}</span> : null}
        {category ? (
          <span className="ops-cal__tile">
            <CategoryTile
              category={category}
              parent={category.parent_id ? (catById.get(category.parent_id) ?? null) : null}
              size="sm"
            />
          </span>
        ) : null}
      </div>
    );
  };

  const weeksGrid = (days: number[]) => {
    const first = days[0] ?? now;
    const lead = (new Date(first).getDay() + 6) % 7;
    const cells: ReactNode[] = [];
    for (let i = 0; i < lead; i++) cells.push(<div key={`pad-a${i}`} className="ops-cal__cell is-pad" />);
    for (const d of days) cells.push(dayCell(dayOf(buckets, d, now)));
    const trail = (7 - (cells.length % 7)) % 7;
    for (let i = 0; i < trail; i++) cells.push(<div key={`pad-b${i}`} className="ops-cal__cell is-pad" />);
    return (
      <>
        <div className="ops-cal__weekdays">
          {weekdays.map((w) => (
            <span key={w}>{w}</span>
          ))}
        </div>
        <div className="ops-cal__grid">{cells}</div>
      </>
    );
  };

  let head: ReactNode;
  let hint: ReactNode = null;
  let body: ReactNode;
  const rangeHead = (a: number, b: number) => {
    const da = new Date(a);
    const db = new Date(b);
    if (da.getFullYear() === db.getFullYear() && da.getMonth() === db.getMonth())
      return `${da.getDate()} – ${longDate(b)}`;
    const left = fmt.formatDate(a, {
      day: 'numeric',
      month: 'short',
      ...(da.getFullYear() !== db.getFullYear() ? { year: 'numeric' } : {}),
    });
    return `${left} – ${fmt.formatDate(b, { day: 'numeric', month: 'short', year: 'numeric' })}`;
  };

  switch (layout.kind) {
    case 'today': {
      const b = dayOf(buckets, layout.day, now);
      const all = [...b.expenses, ...b.incomes].sort(
        (x, y) => Math.abs(y.amount_minor) - Math.abs(x.amount_minor),
      );
      head = upperFirst(
        fmt.formatDate(layout.day, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }),
      );
      body = (
        <div className="ops-cal__today" data-testid="cal-today">
          <div className="ops-cal__today-main">
            <span className="ops-cal__today-num">{today.getDate()}</span>
            <span>{upperFirst(fmt.formatDate(now, { weekday: 'long' }))}</span>
            <span className="ops-cal__badge">{t('operations.calendar.today.badge')}</span>
            <span className="t-label">
              {b.expenses.length > 0
                ? t('operations.calendar.today.spentLabel')
                : t('operations.calendar.today.idleLabel')}
            </span>
            <span className="ops-cal__today-sum t-num">{dayFigure(b, true) ?? dash}</span>
            <span className="t-small">{longDate(now)}</span>
            {b.incomes.length > 0 ? (
              <span className="ops-cal__income t-num">
                {dayIncomeByCurrency(b, money)
                  .map(({ currency, minor }) => `+${fullAmount(minor)} ${currencySymbol(currency)}`)
                  .join(' · ')}
              </span>
            ) : null}
          </div>
          <div className="ops-cal__today-list">
            <span className="t-label">{t('operations.calendar.today.opsLabel')}</span>
            {all.length > 0 ? (
              all.map((r) => rowLine(r, false))
            ) : (
              <p>{t('operations.calendar.empty.today')}</p>
            )}
          </div>
        </div>
      );
      break;
    }
    case 'strip': {
      const days = Array.from({ length: layout.days }, (_, i) => addDays(layout.start, i));
      head = rangeHead(days[0] ?? now, days[days.length - 1] ?? now);
      body = (
        <div
          className="ops-cal__strip"
          style={{ gridTemplateColumns: `repeat(${days.length}, minmax(0, 1fr))` }}
        >
          {days.map((d) => {
            const b = dayOf(buckets, d, now);
            const list = [...b.expenses, ...b.incomes].slice(0, 8);
            return (
              <div
                key={d}
                className={cx('ops-cal__col', b.future && 'is-future', heatOf(b, limits).className)}
                style={heatOf(b, limits).style}
                data-testid="cal-day"
              >
                <span className="ops-cal__wd">{fmt.formatDate(d, { weekday: 'short' }).toUpperCase()}</span>
                <span className="ops-cal__num">{new Date(d).getDate()}</span>
                <span className="ops-cal__amt t-num">{b.future ? '' : (dayFigure(b) ?? '0')}</span>
                {b.future ? null : list.length > 0 ? (
                  list.map((r) => rowLine(r, true))
                ) : (
                  <span className="ops-cal__sub">{t('operations.calendar.empty.day')}</span>
                )}
              </div>
            );
          })}
        </div>
      );
      break;
    }
    case 'grid': {
      const days = Array.from({ length: layout.days }, (_, i) => addDays(layout.start, i));
      head = rangeHead(days[0] ?? now, days[days.length - 1] ?? now);
      body = weeksGrid(days);
      break;
    }
    case 'month': {
      const next = addMonths(layout.month, 1);
      const days: number[] = [];
      for (let d = layout.month; d < next; d = addDays(d, 1)) days.push(d);
      head = upperFirst(fmt.formatDate(layout.month, { month: 'long', year: 'numeric' }));
      body = weeksGrid(days);
      break;
    }
    case 'minis': {
      const ms = layout.months;
      const first = ms[0] ?? now;
      const last = ms[ms.length - 1] ?? now;
      const fy = new Date(first).getFullYear();
      const ly = new Date(last).getFullYear();
      const fullYear = ms.length === 12 && new Date(first).getMonth() === 0 && fy === ly;
      const monthName = (m: number, withYear: boolean) =>
        upperFirst(fmt.formatDate(m, { month: 'long', ...(withYear ? { year: 'numeric' } : {}) }));
      head = fullYear ? String(fy) : `${monthName(first, fy !== ly)} – ${monthName(last, true)}`;
      hint = t('operations.calendar.cell.day');
      body = (
        <div
          className="ops-cal__minis"
          style={{ gridTemplateColumns: `repeat(${Math.min(4, ms.length)}, minmax(0, 1fr))` }}
        >
          {ms.map((m) => {
            const mb = monthBucket(buckets, m, now);
            const net = mb.income - mb.spend;
            const next = addMonths(m, 1);
            const cells: ReactNode[] = [];
            const lead = (new Date(m).getDay() + 6) % 7;
            for (let i = 0; i < lead; i++)
              cells.push(<span key={`p${i}`} className="ops-cal__mini-cell is-pad" />);
            for (let d = m; d < next; d = addDays(d, 1)) {
              const b = dayOf(buckets, d, now);
              cells.push(
                <span
                  key={d}
                  className={cx('ops-cal__mini-cell', b.future && 'is-future', heatOf(b, limits).className)}
                  style={heatOf(b, limits).style}
                  title={b.spend > 0 ? compactAmount(b.spend) : undefined}
                >
                  {new Date(d).getDate()}
                </span>,
              );
            }
            const year = new Date(m).getFullYear();
            return (
              <div key={m} className="ops-cal__mini" data-testid="cal-month">
                <div className="ops-cal__mini-head">
                  <span>
                    {shortMonth(m)}
                    {year !== thisYear ? ` ’${String(year).slice(2)}` : ''}
                  </span>
                  <span className={cx('t-num', net > 0 && 'is-pos')}>
                    {mb.future || net === 0 ? dash : `${net > 0 ? '+' : MINUS}${compactAmount(net)}`}
                  </span>
                </div>
                <div className="ops-cal__mini-grid">
                  {weekdays.map((w) => (
                    <span key={w} className="ops-cal__mini-wd">
                      {w.charAt(0).toUpperCase()}
                    </span>
                  ))}
                  {cells}
                </div>
              </div>
            );
          })}
        </div>
      );
      break;
    }
    case 'years': {
      const ys = layout.years;
      head = filter.period === 'all' ? t('picker.period.all') : t('operations.calendar.head.custom');
      const span = ys.length === 1 ? String(ys[0]) : `${ys[0]}–${ys[ys.length - 1]}`;
      hint = `${span}, ${t('operations.calendar.cell.month')}`;
      body = (
        <div className="ops-cal__years">
          <div className="ops-cal__years-row is-head">
            <span />
            {MONTHS.map((i) => (
              <span key={i}>{shortMonth(new Date(2024, i, 1).getTime())}</span>
            ))}
          </div>
          {ys.map((y) => (
            <div key={y} className="ops-cal__years-row">
              <span className="t-num">{y}</span>
              {MONTHS.map((i) => {
                const c = yearCell(rows, new Date(y, i, 1).getTime(), now, money, rule);
                const net = c.income - c.spend;
                const style =
                  net > 0
                    ? ({ '--heat': `${incomeMix(net, limits.monthMaxGain)}%` } as CSSProperties)
                    : net < 0
                      ? ({ '--heat': `${spendMix(-net, limits.monthMaxLoss)}%` } as CSSProperties)
                      : undefined;
                return (
                  <span
                    key={i}
                    className={cx(
                      'ops-cal__year-cell t-num',
                      c.future && 'is-future',
                      net > 0 && 'is-income',
                      net < 0 && 'is-heat',
                    )}
                    style={style}
                  >
                    {net === 0 ? '' : compactAmount(net)}
                  </span>
                );
              })}
            </div>
          ))}
        </div>
      );
      break;
    }
  }

  return (
    <div className="ops-cal" data-testid="ops-calendar" data-layout={layout.kind}>
      <div className="ops-cal__head">
        <h2 className="t-h3" data-testid="cal-head">
          {head}
        </h2>
        {hint ? <span className="t-small ops-cal__hint">{hint}</span> : null}
        <span className="ops-cal__legend t-small">
          {t('operations.calendar.legend.spend')}
          {[0.12, 0.4, 0.7, 1].map((s) => (
            <span
              key={s}
              className="ops-cal__chip is-heat"
              style={{ '--heat': `${spendMix(s, 1)}%` } as CSSProperties}
            />
          ))}
          <span
            className="ops-cal__chip is-income"
            style={{ '--heat': `${incomeMix(0.85, 1)}%` } as CSSProperties}
          />
          {t('operations.calendar.legend.income')}
          <span className="ops-cal__chip is-future" />
          {t('operations.calendar.legend.future')}
        </span>
      </div>
      <div key={`${filter.period}|${filter.customFrom}|${filter.customTo}`} className="ops-cal__body">
        {body}
      </div>
    </div>
  );
}

export type { CalendarLayout };
