// The "Взаиморасчёты" tab: what each counterparty's open plans still expect from it and owe to
// it, with filters, overdue marks and the actions that close plans.

import {
  Button,
  Card,
  ChipSelect,
  CounterpartySelect,
  currencySymbol,
  cx,
  formatAmountMinor,
  formatAmountRounded,
  Icon,
  MINUS,
  ScreenHeader,
  Tooltip,
  type Translate,
  useIsMobile,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type KeyboardEvent, useMemo, useState } from 'react';
import { ClosePlannedDialog } from './ClosePlannedDialog';
import type { OpenPlannedItem } from './dashboard-data';
import {
  buildReceivableRows,
  filtersActive,
  type KindFilter,
  NO_RECEIVABLE_FILTERS,
  type ReceivableFilters,
  type ReceivableRow,
  singlePlannedId,
} from './receivables';

export interface ReceivablesScreenProps {
  openPlanned: readonly OpenPlannedItem[];
  counterparties: readonly { id: string; name: string }[];
  currency: string;
  nowMs: number;
  onOpenCounterparty: (id: string) => void;
  onAddPlanned: () => void;
  onCloseCounterparty: (id: string) => Promise<void>;
  onClosePlanned: (plannedId: string) => void;
  onEditPlanned: (plannedId: string) => void;
}

export const RECEIVABLES_TITLE = 'business.receivables.title';
const PLAN_ACTION = 'business.receivables.plan';

const counterpartiesText = (t: Translate, count: number) =>
  t('business.receivables.counterparties', { count });
const signed = (minor: number, format: (m: number) => string) =>
  minor > 0 ? `+${format(minor)}` : format(minor);

export function ReceivablesScreen(props: ReceivablesScreenProps) {
  useNamespace('summary');
  const t = useTranslate();
  const { openPlanned, counterparties, currency, nowMs } = props;
  const mobile = useIsMobile();
  const sym = currencySymbol(currency);
  const [filters, setFilters] = useState<ReceivableFilters>(NO_RECEIVABLE_FILTERS);
  const [closingId, setClosingId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());

  const full = (m: number) => `${formatAmountMinor(m)} ${sym}`;
  const rounded = (m: number) => `${formatAmountRounded(m)} ${sym}`;
  const format = useMemo(
    () => ({
      amount: (m: number) => signed(m, (v) => `${formatAmountMinor(v)} ${sym}`),
      plain: (m: number) => `${formatAmountMinor(m)} ${sym}`,
      net: (m: number) => signed(m, (v) => `${(mobile ? formatAmountRounded : formatAmountMinor)(v)} ${sym}`),
    }),
    [sym, mobile],
  );
  const { rows, totals } = useMemo(
    () => buildReceivableRows(openPlanned, counterparties, filters, nowMs, format),
    [openPlanned, counterparties, filters, nowMs, format],
  );
  const unfiltered = useMemo(
    () => buildReceivableRows(openPlanned, counterparties, NO_RECEIVABLE_FILTERS, nowMs, format).rows.length,
    [openPlanned, counterparties, nowMs, format],
  );
  const active = filtersActive(filters);

  const subtitle =
    rows.length === 0
      ? mobile
        ? undefined
        : t('business.receivables.empty')
      : `${counterpartiesText(t, rows.length)} · ${
          totals.overdueCount === 0
            ? t('business.receivables.noOverdue')
            : t('business.receivables.overdue', { n: totals.overdueCount })
        }`;
  const addAction = mobile ? (
    <Button
      variant="primary"
      size="sm"
      icon="plus"
      aria-label={t(PLAN_ACTION)}
      onClick={props.onAddPlanned}
    />
  ) : (
    <Button icon="plus" onClick={props.onAddPlanned}>
      {t(PLAN_ACTION)}
    </Button>
  );

  const toggle = (id: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const rowClick = (row: ReceivableRow) => {
    const single = singlePlannedId(row);
    if (single !== null) props.onEditPlanned(single);
    else props.onOpenCounterparty(row.id);
  };

  return (
    <div className={mobile ? 'biz-page biz-page--narrow' : 'biz-page'}>
      <ScreenHeader title={t(RECEIVABLES_TITLE)} subtitle={subtitle} actions={addAction} />
      {unfiltered === 0 ? (
        <Card>
          <div className="biz-stack" style={{ alignItems: 'center', textAlign: 'center' }}>
            <span className="biz-tile">
              <Icon name="exchange" size={20} />
            </span>
            <h2 className="t-h4">{t('business.receivables.emptyTitle')}</h2>
            <p className="t-body biz-muted">{t('business.receivables.emptyBody')}</p>
            {mobile ? (
              <div className="biz-stack" style={{ width: '100%' }}>
                <div className="biz-skeleton" />
                <div className="biz-skeleton" />
                <div className="biz-skeleton" />
              </div>
            ) : null}
            <Button icon="plus" onClick={props.onAddPlanned}>
              {t(PLAN_ACTION)}
            </Button>
          </div>
        </Card>
      ) : (
        <>
          {mobile ? (
            <div className="biz-grid-2">
              <Card className="biz-kpi--pos">
                <div className="t-label">{t('business.receivables.owedToMe')}</div>
                <div className="biz-kpi-value biz-pos">{`+${rounded(totals.owedToMeMinor)}`}</div>
                <div className="t-small biz-muted">
                  {t('business.receivables.expected', { count: totals.incomeItems })}
                </div>
              </Card>
              <Card className="biz-kpi--neg">
                <div className="t-label">{t('business.receivables.iOwe')}</div>
                <div className="biz-kpi-value biz-neg">{`${MINUS}${rounded(totals.iOweMinor)}`}</div>
                <div className="t-small biz-muted">
                  {t('business.receivables.expected', { count: totals.expenseItems })}
                </div>
              </Card>
              <NetCard netMinor={totals.netMinor} format={rounded} />
            </div>
          ) : (
            <div className="biz-grid-3">
              <Card className="biz-kpi--pos">
                <div className="t-label">{t('business.receivables.owedToMe')}</div>
                <div className="biz-kpi-value biz-pos">{full(totals.owedToMeMinor)}</div>
                <div className="t-small biz-muted">{`${counterpartiesText(t, totals.owedToMeCount)} · ${t('business.receivables.overdue', { n: totals.overdueCount })}`}</div>
              </Card>
              <NetCard netMinor={totals.netMinor} format={full} />
              <Card className="biz-kpi--neg">
                <div className="t-label">{t('business.receivables.iOwe')}</div>
                <div className="biz-kpi-value biz-neg">{full(totals.iOweMinor)}</div>
                <div className="t-small biz-muted">
                  {totals.iOweCount === 0
                    ? t('business.receivables.noDebts')
                    : `${counterpartiesText(t, totals.iOweCount)} · ${t('business.receivables.onTime')}`}
                </div>
              </Card>
            </div>
          )}
          {mobile ? null : (
            <FilterBar
              filters={filters}
              counterparties={counterparties}
              onChange={setFilters}
              active={active}
            />
          )}
          {rows.length === 0 ? (
            <Card>
              <p className="t-body biz-muted">
                {active ? t('business.receivables.noneFiltered') : t('business.receivables.none')}
              </p>
            </Card>
          ) : (
            <Card padding="0">
              <ReceivablesCards
                rows={rows}
                mobile={mobile}
                expanded={expanded}
                onToggle={toggle}
                onRowClick={rowClick}
                onCloseRow={(id) => setClosingId(id)}
                onClosePlanned={props.onClosePlanned}
                onEditPlanned={props.onEditPlanned}
              />
            </Card>
          )}
          {!mobile && rows.length > 0 ? (
            <div className="biz-stack t-body">
              <div>
                {t('business.receivables.netTotal')}
                <strong className="biz-num">
                  {totals.netMinor === 0 ? '—' : signed(totals.netMinor, full)}
                </strong>
                {totals.netMinor === 0
                  ? ''
                  : totals.netMinor > 0
                    ? t('business.receivables.netMine')
                    : t('business.receivables.netTheirs')}
              </div>
              {filters.overdueOnly ? null : (
                <div className="t-small biz-muted">{t('business.receivables.closeHint')}</div>
              )}
            </div>
          ) : null}
        </>
      )}
      {closingId !== null ? (
        <ClosePlannedDialog
          counterpartyId={closingId}
          counterparties={counterparties}
          openPlanned={openPlanned}
          currencySymbol={sym}
          onCancel={() => setClosingId(null)}
          onConfirm={async (id) => {
            await props.onCloseCounterparty(id);
            setClosingId(null);
          }}
        />
      ) : null}
    </div>
  );
}

function NetCard({ netMinor, format }: { netMinor: number; format: (m: number) => string }) {
  const t = useTranslate();
  return (
    <Card className="biz-kpi--filled">
      <div className="t-label">{t('business.receivables.net')}</div>
      <div className="biz-kpi-value">{signed(netMinor, format)}</div>
      <div className="t-small biz-muted">
        {netMinor === 0
          ? t('business.receivables.netEven')
          : netMinor > 0
            ? t('business.receivables.netMineCap')
            : t('business.receivables.netTheirsCap')}
      </div>
    </Card>
  );
}

const KIND_OPTIONS: readonly { value: KindFilter; label: string }[] = [
  { value: 'all', label: 'business.receivables.kind.all' },
  { value: 'income', label: 'business.receivables.kind.income' },
  { value: 'expense', label: 'business.receivables.kind.expense' },
];

function FilterBar({
  filters,
  counterparties,
  onChange,
  active,
}: {
  filters: ReceivableFilters;
  counterparties: readonly { id: string; name: string }[];
  onChange: (f: ReceivableFilters) => void;
  active: boolean;
}) {
  const t = useTranslate();
  return (
    <div className="biz-filters">
      <Tooltip text={active ? t('business.receivables.reset') : t('business.receivables.noFilters')}>
        <button
          type="button"
          className="s-icon-btn"
          aria-label={t('business.receivables.reset')}
          disabled={!active}
          onClick={() => onChange(NO_RECEIVABLE_FILTERS)}
        >
          <Icon name="filterX" size={16} />
        </button>
      </Tooltip>
      <CounterpartySelect
        variant="chip"
        allowEmpty
        placeholder={t('business.receivables.allCounterparties')}
        clearLabel={t('business.receivables.allCounterparties')}
        active={filters.counterpartyId !== 'all'}
        value={filters.counterpartyId === 'all' ? '' : filters.counterpartyId}
        counterparties={counterparties}
        onChange={(id) => onChange({ ...filters, counterpartyId: id === '' ? 'all' : id })}
      />
      <ChipSelect<KindFilter>
        aria-label={t('business.receivables.kind')}
        value={filters.kind}
        active={filters.kind !== 'all'}
        options={KIND_OPTIONS.map((o) => ({ ...o, label: t(o.label) }))}
        onChange={(kind) => onChange({ ...filters, kind })}
      />
      <button
        type="button"
        aria-pressed={filters.overdueOnly}
        className={cx('s-chip-md s-chip-clickable', filters.overdueOnly && 'biz-chip-danger')}
        onClick={() => onChange({ ...filters, overdueOnly: !filters.overdueOnly })}
      >
        <span className="s-chip__label">{t('business.receivables.overdueOnly')}</span>
      </button>
    </div>
  );
}

export interface ReceivablesCardsProps {
  rows: readonly ReceivableRow[];
  mobile: boolean;
  expanded: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onRowClick?: (row: ReceivableRow) => void;
  onCloseRow?: (id: string) => void;
  onClosePlanned?: (plannedId: string) => void;
  onEditPlanned?: (plannedId: string) => void;
}

const activate = (handler: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    handler();
  }
};

export function ReceivablesCards({
  rows,
  mobile,
  expanded,
  onToggle,
  onRowClick,
  onCloseRow,
  onClosePlanned,
  onEditPlanned,
}: ReceivablesCardsProps) {
  const t = useTranslate();
  const expander = (row: ReceivableRow) =>
    row.plannedItems.length > 0 && onClosePlanned ? (
      <button
        type="button"
        className="s-icon-btn"
        aria-expanded={expanded.has(row.id)}
        aria-label={t(
          expanded.has(row.id) ? 'business.receivables.collapse' : 'business.receivables.expand',
          { name: row.counterpartyName },
        )}
        onClick={(e) => {
          e.stopPropagation();
          onToggle(row.id);
        }}
      >
        <Icon
          name="chevronD"
          size={16}
          style={expanded.has(row.id) ? undefined : { transform: 'rotate(-90deg)' }}
        />
      </button>
    ) : (
      <span />
    );
  const clickable = (row: ReceivableRow) =>
    onRowClick
      ? {
          role: 'button',
          tabIndex: 0,
          onClick: () => onRowClick(row),
          onKeyDown: activate(() => onRowClick(row)),
        }
      : {};

  return (
    <div className="biz-table">
      {mobile ? null : (
        <div className="biz-table__head">
          <span />
          <span>{t('business.receivables.col.counterparty')}</span>
          <span>{t('business.receivables.col.owesMe')}</span>
          <span>{t('business.receivables.col.iOwe')}</span>
          <span>{t('business.receivables.col.net')}</span>
          <span>{t('business.receivables.col.due')}</span>
          <span />
        </div>
      )}
      {rows.map((row) => (
        <div key={row.id} data-testid="receivable-row">
          {mobile ? (
            <div className={cx('biz-mobile-card', onRowClick && 'biz-table__row--click')} {...clickable(row)}>
              <span className="biz-tile">
                <Icon name="briefcase" size={18} />
              </span>
              <div className="biz-stack" style={{ flex: 1, gap: 'var(--s-1)' }}>
                <span className="t-h4">{row.counterpartyName}</span>
                <span className={cx('t-small', row.overdueDays > 0 ? 'biz-neg' : 'biz-muted')}>
                  {row.overdueDays > 0
                    ? t('business.receivables.overdueDays', { n: row.overdueDays })
                    : row.dueDate
                      ? `${t('business.receivables.due')} · ${row.dueDate}`
                      : t('business.receivables.noDue')}
                </span>
              </div>
              <span className={cx('biz-num t-h4', row.netPositive ? 'biz-pos' : 'biz-neg')}>{row.net}</span>
              {expander(row)}
            </div>
          ) : (
            <div
              className={cx(
                'biz-table__row t-body',
                row.overdueDays > 0 && 'biz-table__row--overdue',
                onRowClick && 'biz-table__row--click',
              )}
              {...clickable(row)}
            >
              {expander(row)}
              <span className="biz-cp-name">{row.counterpartyName}</span>
              <span className="biz-num biz-pos">{row.owedToMe}</span>
              <span className="biz-num biz-neg">{row.iOwe}</span>
              <strong className={cx('biz-num', row.netPositive ? 'biz-pos' : 'biz-neg')}>{row.net}</strong>
              <span>
                {row.overdueDays > 0 ? (
                  <span className="s-badge s-badge--neg">
                    {t('business.receivables.overdueDays', { n: row.overdueDays })}
                  </span>
                ) : (
                  (row.dueDate ?? '—')
                )}
              </span>
              <span>
                {onCloseRow ? (
                  <button
                    type="button"
                    className="biz-round-btn"
                    aria-label={t('business.receivables.closeAll')}
                    title={t('business.receivables.closeAll')}
                    onClick={(e) => {
                      e.stopPropagation();
                      onCloseRow(row.id);
                    }}
                  >
                    <Icon name="check" size={16} />
                  </button>
                ) : null}
              </span>
            </div>
          )}
          {expanded.has(row.id) && onClosePlanned ? (
            <div className="biz-entries">
              {row.plannedItems.map((entry) => {
                const edit = onEditPlanned ? () => onEditPlanned(entry.id) : undefined;
                return (
                  <div
                    key={entry.id}
                    className={cx('biz-entry t-small', edit && 'biz-entry--click')}
                    {...(edit
                      ? {
                          role: 'button',
                          tabIndex: 0,
                          'aria-label': t('business.receivables.edit', { date: entry.dateLabel }),
                          onClick: edit,
                          onKeyDown: activate(edit),
                        }
                      : {})}
                  >
                    <span className={cx('biz-num', entry.overdueDays > 0 && 'biz-neg')}>
                      {entry.dateLabel}
                    </span>
                    <span className="biz-row">
                      {entry.overdueDays > 0 ? (
                        <span className="s-badge s-badge--neg">
                          {t('business.receivables.overdueEntry', { n: entry.overdueDays })}
                        </span>
                      ) : null}
                      {entry.description ? <span>{entry.description}</span> : null}
                    </span>
                    <span className={cx('biz-num biz-row', entry.amountPositive ? 'biz-pos' : 'biz-neg')}>
                      {entry.recurringSeries ? (
                        <span
                          role="img"
                          title={`${t('business.receivables.series')} · ${t('business.receivables.monthly')}`}
                          aria-label={t('business.receivables.series')}
                        >
                          <Icon name="repeat" size={12} />
                        </span>
                      ) : null}
                      {entry.amountLabel}
                    </span>
                    <button
                      type="button"
                      className="biz-round-btn biz-round-btn--sm"
                      aria-label={t('business.receivables.closeOne')}
                      title={t('business.receivables.closeOne')}
                      onClick={(e) => {
                        e.stopPropagation();
                        onClosePlanned(entry.id);
                      }}
                    >
                      <Icon name="check" size={12} />
                    </button>
                  </div>
                );
              })}
            </div>
          ) : null}
        </div>
      ))}
    </div>
  );
}
