// The operations table with its filter bar: what the root loaded, filtered again with the same
// rules, sorted, paged for display; reaching the end of what is loaded asks for more.
import type { AccountRow, BookRow, CategoryRow, CounterpartyRow, TransactionRow } from '@repositories/rows';
import {
  AccountSelect,
  Button,
  buildPeriodOptions,
  CategorySelect,
  CategoryTile,
  ChipSelect,
  CounterpartySelect,
  CounterpartyTile,
  cx,
  DEFAULT_OPERATIONS_FILTER,
  formatCurrencyTotals,
  formatMoney,
  Icon,
  LayerPortal,
  MINUS,
  type OperationsFilter,
  PeriodSelect,
  periodChipRange,
  popoverPlacer,
  Spinner,
  Tooltip,
  useAnchoredLayer,
  useIsMobile,
  useLocale,
  useLocaleFormat,
  useTranslate,
} from '@ui/index';
import {
  lazy,
  memo,
  type ReactNode,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import {
  columnsOfScope,
  daysBefore,
  dayTotalsOf,
  dedupeTransactionsById,
  defaultVisibleColumns,
  filterTransactions,
  gridTracks,
  groupByDay,
  INITIAL_SORT,
  isFilterActive,
  localMidnight,
  type NameLookups,
  nextSort,
  OPERATIONS_COLUMNS,
  type OperationsColumnId,
  type OperationsViewMode,
  pageView,
  partialDay,
  partnersAmong,
  readVisibleColumns,
  resetVisibleColumns,
  type SortState,
  sortOperations,
  toggleColumn,
  writeVisibleColumns,
} from './model';

const ColumnPicker = lazy(() => import('./ColumnPicker'));
const OperationsCalendar = lazy(() => import('./OperationsCalendar'));

export const TABLE_TEXTS = {
  dash: '—',
  more: 'Ещё',
  /** A transfer's other account before the book has named it. */
  unknownAccount: '…',
} as const;

export interface OperationsDataProps {
  book: Pick<BookRow, 'id' | 'name' | 'kind' | 'default_currency'>;
  accounts: readonly AccountRow[];
  categories: readonly CategoryRow[];
  counterparties: readonly CounterpartyRow[];
  transactions: readonly TransactionRow[];
  filter: OperationsFilter;
  onFilterChange: (filter: OperationsFilter) => void;
  onEdit: (row: TransactionRow) => void;
  actorNames?: ReadonlyMap<string, string>;
  onExport?: () => void;
  onImport?: () => void;
  total?: number;
  hasMore?: boolean;
  onLoadMore?: () => void;
  loadingMore?: boolean;
  /** The book's sides of transfers between books: a business book counts neither in its days. */
  crossBookIds?: ReadonlySet<string>;
  /**
   * Reads from the book what the loaded rows may not hold: the whole days' totals of the shown
   * days (local midnights) under the list's query, and the other accounts of transfers.
   */
  readPage?: ReadPage;
}

export type PageFacts = {
  dayTotals: ReadonlyMap<number, ReadonlyMap<string, number>>;
  partners: ReadonlyMap<string, string>;
};
export type ReadPage = (ask: { days: readonly number[]; transfers: readonly string[] }) => Promise<PageFacts>;

/**
 * What the book says of the shown page, asked again whenever the loaded rows change; `fresh` is
 * false while the answer is of rows that have changed since.
 */
function usePageFacts(
  read: ReadPage | undefined,
  days: readonly number[],
  transfers: readonly string[],
  version: unknown,
): { facts: PageFacts; fresh: boolean } | null {
  const [got, setGot] = useState<{ key: string; version: unknown; facts: PageFacts } | null>(null);
  const key = JSON.stringify([days, transfers]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the key names the days and transfers
  useEffect(() => {
    if (!read || (days.length === 0 && transfers.length === 0)) return;
    let alive = true;
    // Asked after the frame that shows the new rows, never inside it: a save's frame waits for
    // nothing of this.
    const timer = setTimeout(() => {
      read({ days, transfers }).then(
        (facts) => {
          if (alive) setGot({ key, version, facts });
        },
        (e) => console.error('[quorva] the page figures failed to load', e),
      );
    }, 0);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [read, key, version]);
  if (!got || got.key !== key) return null;
  return { facts: got.facts, fresh: got.version === version };
}

export interface OperationsTableProps extends OperationsDataProps {
  accountFixed?: boolean;
  viewMode?: OperationsViewMode;
  /** Fixed for tests and benchmarks; the screen's clock otherwise. */
  now?: number;
}

/**
 * The list of the last render while its rows differ from it only in the given fields: a save
 * brings new balances and statistics, and the rows that show none of them stay as they were.
 */
function useSameRows<T extends object>(rows: readonly T[], volatile: readonly string[]): readonly T[] {
  const key = JSON.stringify(rows, (k, v) => (volatile.includes(k) ? undefined : v));
  // biome-ignore lint/correctness/useExhaustiveDependencies: the rows' text decides
  return useMemo(() => rows, [key]);
}

const ACCOUNT_FIGURES = ['balanceMinor'];
const COUNTERPARTY_FIGURES = ['stats'];
const NO_FIGURES: string[] = [];

export function useLookups(
  accounts: readonly AccountRow[],
  categories: readonly CategoryRow[],
  counterparties: readonly CounterpartyRow[],
) {
  return useMemo(() => {
    const acc = new Map(accounts.map((a) => [a.id, a]));
    const cat = new Map(categories.map((c) => [c.id, c]));
    const cp = new Map(counterparties.map((c) => [c.id, c]));
    const names: NameLookups = {
      accountName: (id) => (id ? acc.get(id)?.name : undefined),
      categoryName: (id) => (id ? cat.get(id)?.name : undefined),
      counterpartyName: (id) => (id ? cp.get(id)?.name : undefined),
    };
    return { acc, cat, cp, names };
  }, [accounts, categories, counterparties]);
}

const NO_TOTALS: ReadonlyMap<string, number> = new Map();
const NO_DAYS: ReadonlyMap<number, ReadonlyMap<string, number>> = new Map();
const NO_PARTNERS: ReadonlyMap<string, string> = new Map();

/** An imported row whose file gave no time sits at the day's local midnight: no "00:00" is shown for it. */
const untimed = (r: TransactionRow) => !!r.import_batch_id && localMidnight(r.occurred_at) === r.occurred_at;

const signed = (minor: number, currency: string) =>
  `${minor < 0 ? MINUS : minor > 0 ? '+' : ''}${formatMoney(Math.abs(minor), currency)}`;

export function OperationsTable(props: OperationsTableProps) {
  const {
    book,
    accounts,
    categories,
    counterparties,
    transactions,
    filter,
    onFilterChange,
    onEdit,
    actorNames,
    onExport,
    onImport,
    total,
    hasMore = false,
    onLoadMore,
    loadingMore = false,
    accountFixed = false,
    viewMode = 'list',
  } = props;
  const t = useTranslate();
  const { locale } = useLocale();
  const fmt = useLocaleFormat();
  // A formatter is costly to build and every row formats its date: one of each per locale.
  const dates = useMemo(() => {
    const f = (o: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(fmt.tag, o);
    return {
      dayLong: f({ day: 'numeric', month: 'long' }),
      dayLongYear: f({ day: 'numeric', month: 'long', year: 'numeric' }),
      weekday: f({ weekday: 'short' }),
      dayShort: f({ day: 'numeric', month: 'short' }),
      dayShortYear: f({ day: 'numeric', month: 'short', year: 'numeric' }),
      time: f({ hour: '2-digit', minute: '2-digit' }),
    };
  }, [fmt.tag]);
  const mobile = useIsMobile();
  const [nowState] = useState(() => Date.now());
  const now = props.now ?? nowState;
  const isBusiness = book.kind === 'business';
  const sameAccounts = useSameRows(accounts, ACCOUNT_FIGURES);
  const sameCategories = useSameRows(categories, NO_FIGURES);
  const sameCounterparties = useSameRows(counterparties, COUNTERPARTY_FIGURES);
  const lookups = useLookups(sameAccounts, sameCategories, sameCounterparties);
  const { acc, names } = lookups;
  const onEditLatest = useRef(onEdit);
  onEditLatest.current = onEdit;
  const edit = useCallback((r: TransactionRow) => onEditLatest.current(r), []);

  // ---- columns
  const scope = useMemo(
    () => ({ bookKind: isBusiness ? ('business' as const) : ('personal' as const), accountFixed }),
    [isBusiness, accountFixed],
  );
  const [stored, setStored] = useState(() => readVisibleColumns(scope));
  useEffect(() => setStored(readVisibleColumns(scope)), [scope]);
  const shown = stored ?? defaultVisibleColumns(scope);
  const visible: OperationsColumnId[] = mobile ? ['description', 'amount'] : shown;
  const setShown = (next: OperationsColumnId[]) => {
    writeVisibleColumns(scope, next);
    setStored(readVisibleColumns(scope));
  };

  // ---- rows
  const filtered = useMemo(
    () =>
      filterTransactions(
        dedupeTransactionsById(transactions),
        filter,
        now,
        sameCategories,
        sameCounterparties,
        isBusiness,
      ),
    [transactions, filter, now, sameCategories, sameCounterparties, isBusiness],
  );
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const sorted = useMemo(() => sortOperations(filtered, sort, names), [filtered, sort, names]);
  const [pageIndex, setPageIndex] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);
  const toTop = () => {
    setPageIndex(0);
    scroller.current?.scrollTo?.({ top: 0 });
  };
  const filterText = JSON.stringify(filter);
  const firstFilter = useRef(filterText);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the filter's text decides
  useEffect(() => {
    if (firstFilter.current === filterText) return;
    firstFilter.current = filterText;
    toTop();
  }, [filterText]);

  const view = pageView(filtered.length, pageIndex, total, hasMore, loadingMore);
  const pageRows = sorted.slice(view.start, view.end);
  const calendar = viewMode === 'calendar' && !mobile;
  const crossBookIds = props.crossBookIds;
  // Only the list grouped by day shows day totals; the calendar, which loads every row, none.
  const byDay = sort.key === 'date' && !calendar;
  const memoryTotals = useMemo(
    () =>
      byDay
        ? dayTotalsOf(filtered, { business: isBusiness, ...(crossBookIds ? { crossBookIds } : {}) })
        : NO_DAYS,
    [byDay, filtered, isBusiness, crossBookIds],
  );
  const memoryPartners = useMemo(
    () => (calendar ? NO_PARTNERS : partnersAmong(transactions)),
    [calendar, transactions],
  );
  const unfinishedDay = useMemo(
    () => (byDay ? partialDay(transactions, hasMore) : null),
    [byDay, transactions, hasMore],
  );
  const shownDays = useMemo(
    () =>
      sort.key === 'date' && !calendar ? [...new Set(pageRows.map((r) => localMidnight(r.occurred_at)))] : [],
    [pageRows, sort.key, calendar],
  );
  const unpaired = useMemo(
    () =>
      calendar
        ? []
        : pageRows.filter((r) => r.kind === 'transfer' && !memoryPartners.has(r.id)).map((r) => r.id),
    [calendar, pageRows, memoryPartners],
  );
  const pageFacts = usePageFacts(props.readPage, shownDays, unpaired, transactions);
  useEffect(() => {
    if (!onLoadMore || loadingMore || !hasMore) return;
    if (calendar || view.wantsMore) onLoadMore();
  }, [calendar, view.wantsMore, hasMore, loadingMore, onLoadMore]);

  const active = isFilterActive(filter, accountFixed);
  const set = (patch: Partial<OperationsFilter>) => onFilterChange({ ...filter, ...patch });

  // ---- filter bar
  const periodOptions = useMemo(
    () =>
      buildPeriodOptions(
        now,
        (key, values) =>
          t(
            key
              .replace('operations.period.option.', 'operations.period.chip.')
              .replace('customMenu', 'custom.menu')
              .replace('customTrigger', 'custom.trigger'),
            values,
          ),
        locale,
      ),
    [now, t, locale],
  );
  const chip = periodChipRange(filter.period, filter.customFrom, filter.customTo, now);
  const [pickerOpen, setPickerOpen] = useState(false);
  const pickerLayer = useAnchoredLayer<HTMLButtonElement>({
    open: pickerOpen,
    onClose: () => setPickerOpen(false),
    place: useMemo(() => popoverPlacer({ width: 260, height: 320 }), []),
  });
  const kindOptions = [
    { value: 'all' as const, label: t('operations.filter.kind.all'), icon: 'filter' as const },
    { value: 'expense' as const, label: t('operations.filter.kind.expense'), icon: 'arrowUp' as const },
    { value: 'income' as const, label: t('operations.filter.kind.income'), icon: 'arrowDn' as const },
    { value: 'transfer' as const, label: t('operations.filter.kind.transfer'), icon: 'sync' as const },
  ];
  const resetTip = active ? t('operations.filter.reset.tip.active') : t('operations.filter.reset.tip.idle');

  const filterBar = (
    <div className="ops-filters" data-testid="ops-filters">
      <Tooltip text={resetTip}>
        <button
          type="button"
          className="s-chip-md s-chip-clickable ops-filters__reset"
          aria-label={t('operations.filter.reset.aria')}
          disabled={!active}
          onClick={() =>
            onFilterChange(
              accountFixed
                ? { ...DEFAULT_OPERATIONS_FILTER, accountId: filter.accountId }
                : { ...DEFAULT_OPERATIONS_FILTER },
            )
          }
        >
          <Icon name="filterX" size={13} />
        </button>
      </Tooltip>
      <PeriodSelect
        variant="chip"
        active={filter.period !== 'all'}
        value={filter.period}
        options={periodOptions}
        customFrom={chip.from}
        customTo={chip.to}
        onChangeValue={(v) => set({ period: v as OperationsFilter['period'] })}
        onChangeCustom={(from, to) => set({ period: 'custom', customFrom: from, customTo: to })}
        onApply={(v, from, to) =>
          set({ period: v as OperationsFilter['period'], customFrom: from, customTo: to })
        }
      />
      {accountFixed ? null : (
        <AccountSelect
          variant="chip"
          allowEmpty
          clearLabel={t('operations.filter.account.all')}
          placeholder={t('operations.filter.account.all')}
          active={filter.accountId !== 'all'}
          accounts={accounts}
          value={filter.accountId === 'all' ? '' : filter.accountId}
          onChange={(id) => set({ accountId: id || 'all' })}
        />
      )}
      {isBusiness ? (
        <CounterpartySelect
          variant="chip"
          allowEmpty
          clearLabel={t('operations.filter.counterparty.all')}
          placeholder={t('operations.filter.counterparty.all')}
          active={filter.counterpartyId !== 'all'}
          counterparties={counterparties}
          value={filter.counterpartyId === 'all' ? '' : filter.counterpartyId}
          onChange={(id) => set({ counterpartyId: id || 'all' })}
        />
      ) : (
        <CategorySelect
          variant="chip"
          allowEmpty
          clearLabel={t('operations.filter.category.all')}
          placeholder={t('operations.filter.category.all')}
          active={filter.categoryId !== 'all'}
          categories={categories}
          value={filter.categoryId === 'all' ? '' : filter.categoryId}
          onChange={(id) => set({ categoryId: id || 'all' })}
        />
      )}
      <ChipSelect
        value={filter.kind}
        active={filter.kind !== 'all'}
        options={kindOptions}
        onChange={(kind) => set({ kind })}
        aria-label={t('operations.filter.kind.all')}
      />
      {calendar || mobile ? null : (
        <>
          <button
            ref={pickerLayer.anchorRef}
            type="button"
            className={cx('s-chip-md s-chip-clickable', pickerOpen && 's-chip-open')}
            title={t('operations.columns.configure.aria')}
            aria-label={t('operations.columns.configure.aria')}
            aria-expanded={pickerOpen}
            data-testid="column-picker-button"
            onClick={() => setPickerOpen((o) => !o)}
          >
            <Icon name="list" size={13} />
          </button>
          {pickerOpen ? (
            <LayerPortal
              layer={pickerLayer}
              role="dialog"
              aria-label={t('operations.columns.configure.aria')}
            >
              <Suspense fallback={<Spinner />}>
                <ColumnPicker
                  shown={shown}
                  available={columnsOfScope(scope)}
                  onToggle={(id) => setShown(toggleColumn(shown, id))}
                  onReorder={setShown}
                  onReset={() => {
                    resetVisibleColumns(scope);
                    setStored(null);
                  }}
                />
              </Suspense>
            </LayerPortal>
          ) : null}
        </>
      )}
      <span className="ops-filters__spacer" />
      {onImport && !mobile ? (
        <Button variant="ghost" size="sm" icon="download" onClick={onImport}>
          {t('operations.io.import')}
        </Button>
      ) : null}
      {onExport && !mobile ? (
        <Button
          variant="ghost"
          size="sm"
          icon="upload"
          disabled={transactions.length === 0}
          onClick={onExport}
        >
          {t('operations.io.export')}
        </Button>
      ) : null}
    </div>
  );

  if (calendar) {
    return (
      <div className="ops-table">
        {filterBar}
        <Suspense fallback={<CalendarSkeleton />}>
          <OperationsCalendar
            book={book}
            accounts={accounts}
            categories={categories}
            counterparties={counterparties}
            transactions={transactions}
            filter={filter}
            {...(crossBookIds ? { crossBookIds } : {})}
          />
        </Suspense>
      </div>
    );
  }

  // ---- rows
  const currencyOfRow = (r: TransactionRow) => acc.get(r.account_id)?.currency ?? book.default_currency;
  // One track for every row of the page: as wide as the page's longest amount.
  const amountChars = pageRows.reduce(
    (m, r) => Math.max(m, signed(r.amount_minor, currencyOfRow(r)).length),
    0,
  );
  const tracks = gridTracks(visible, amountChars);
  const filler = !visible.some((id) => OPERATIONS_COLUMNS.find((c) => c.id === id)?.track.includes('fr'));
  const columnsKey = visible.join(' ');
  const currencyOf = (r: TransactionRow) => acc.get(r.account_id)?.currency ?? book.default_currency;
  const thisYear = new Date(now).getFullYear();

  const dayLabel = (day: number) => {
    const back = daysBefore(day, now);
    if (back === 0) return t('operations.dayGroup.today');
    if (back === 1) return t('operations.dayGroup.yesterday');
    const d = new Date(day);
    const date = (d.getFullYear() !== thisYear ? dates.dayLongYear : dates.dayLong).format(day);
    return `${date}, ${dates.weekday.format(day)}`;
  };

  const groups = sort.key === 'date' ? groupByDay(pageRows) : null;
  const page = pageFacts;
  // A transfer names its other account: from the loaded rows, else as the book answers ("?" when
  // it has none), "…" until then.
  const partnerName = (r: TransactionRow): string | undefined => {
    if (r.kind !== 'transfer') return undefined;
    const id = memoryPartners.get(r.id) ?? page?.facts.partners.get(r.id);
    if (id !== undefined) return acc.get(id)?.name ?? '?';
    return page?.fresh || !props.readPage ? '?' : TABLE_TEXTS.unknownAccount;
  };

  const renderRow = (r: TransactionRow) => {
    return (
      <OperationRow
        key={r.id}
        row={r}
        columns={columnsKey}
        tracks={tracks}
        filler={filler}
        lookups={lookups}
        currency={currencyOf(r)}
        partner={partnerName(r)}
        actor={r.actor_member_id ? actorNames?.get(r.actor_member_id) : undefined}
        dates={dates}
        thisYear={thisYear}
        t={t}
        onEdit={edit}
      />
    );
  };

  // A day's total is the whole day's: the book's answer, else the loaded rows while they hold
  // the whole day, else a placeholder until the book answers.
  const dayTotal = (day: number): ReadonlyMap<string, number> | null => {
    const asked = page?.facts.dayTotals.get(day);
    if (page?.fresh) return asked ?? NO_TOTALS;
    if (day !== unfinishedDay || !props.readPage) return memoryTotals.get(day) ?? NO_TOTALS;
    return page ? (asked ?? NO_TOTALS) : null;
  };
  // On an account's page the day totals are in the account's currency.
  const dayCurrency =
    (props.accountFixed && props.filter.accountId !== 'all'
      ? acc.get(props.filter.accountId)?.currency
      : undefined) ?? book.default_currency;
  const headerCell = (id: OperationsColumnId) => {
    const on = sort.key === id;
    return (
      <button
        key={id}
        type="button"
        className={cx('ops-head__cell', on && 'is-sorted')}
        data-align={OPERATIONS_COLUMNS.find((c) => c.id === id)?.align}
        aria-pressed={on}
        onClick={() => {
          setSort(nextSort(sort, id));
          toTop();
        }}
      >
        <span className="ops-head__label">{t(`operations.columns.${id}`)}</span>
        {on ? <Icon name={sort.dir === 'asc' ? 'arrowUp' : 'arrowDn'} size={12} /> : null}
      </button>
    );
  };

  return (
    <div className="ops-table">
      {filterBar}
      <div className="ops-grid" ref={scroller} data-testid="ops-grid">
        {mobile ? null : (
          <div className="ops-head" style={{ gridTemplateColumns: tracks }}>
            {visible.map(headerCell)}
          </div>
        )}
        {filtered.length === 0 ? (
          <div className="ops-empty t-body" data-testid="ops-empty">
            {active ? t('operations.empty.filtered') : t('operations.empty.default')}
          </div>
        ) : groups ? (
          groups.map((g) => {
            const totals = dayTotal(g.day);
            const values = totals ? [...totals.values()] : [];
            return (
              <div key={g.day} className="ops-day">
                <div className="ops-day__head" data-testid="ops-day">
                  <span>{dayLabel(g.day)}</span>
                  {totals ? (
                    <span
                      className={cx(
                        't-num',
                        values.some((v) => v > 0) && values.every((v) => v >= 0) && 'is-pos',
                      )}
                      data-testid="ops-day-total"
                    >
                      {formatCurrencyTotals(totals, dayCurrency, signed)}
                    </span>
                  ) : (
                    <span className="sa-skel ops-day__skel" aria-hidden="true" />
                  )}
                </div>
                {g.rows.map(renderRow)}
              </div>
            );
          })
        ) : (
          pageRows.map(renderRow)
        )}
      </div>
      <div className="ops-footer t-small">
        <span data-testid="ops-shown">
          {t('operations.footer.shownPrefix')} {view.end === 0 ? 0 : view.start + 1}–{view.end}{' '}
          {t('operations.footer.shownOf')} {view.total}
        </span>
        {loadingMore ? (
          <span className="ops-footer__loading">{t('operations.footer.loadingMore')}</span>
        ) : null}
        <span className="ops-footer__pager">
          <button
            type="button"
            className="s-icon-btn"
            aria-label={t('operations.footer.pager.prev.aria')}
            disabled={view.page === 0}
            onClick={() => {
              setPageIndex(view.page - 1);
              scroller.current?.scrollTo?.({ top: 0 });
            }}
          >
            <Icon name="chevronL" size={16} />
          </button>
          <span className="t-num" data-testid="ops-page">
            {view.page + 1} / {view.pageCount}
          </span>
          <button
            type="button"
            className="s-icon-btn"
            aria-label={t('operations.footer.pager.next.aria')}
            disabled={view.page >= view.pageCount - 1 || view.end >= filtered.length}
            data-testid="ops-next"
            onClick={() => {
              setPageIndex(view.page + 1);
              scroller.current?.scrollTo?.({ top: 0 });
            }}
          >
            <Icon name="chevronL" size={16} className="ops-flip" />
          </button>
        </span>
      </div>
    </div>
  );
}

type Dates = Record<'dayShort' | 'dayShortYear' | 'time', Intl.DateTimeFormat>;

interface OperationRowProps {
  row: TransactionRow;
  /** The shown columns, joined by spaces. */
  columns: string;
  tracks: string;
  filler: boolean;
  lookups: ReturnType<typeof useLookups>;
  currency: string;
  /** A transfer's other account's name, when known. */
  partner: string | undefined;
  actor: string | undefined;
  dates: Dates;
  thisYear: number;
  t: ReturnType<typeof useTranslate>;
  onEdit: (row: TransactionRow) => void;
}

/** One row of the list: drawn again only when its operation or what it shows of others changes. */
const OperationRow = memo(function OperationRow(props: OperationRowProps) {
  const { row: r, tracks, filler, lookups, currency, partner, actor, dates, thisYear, t, onEdit } = props;
  const { acc, cat, cp } = lookups;
  const visible = props.columns.split(' ') as OperationsColumnId[];
  const has = (id: OperationsColumnId) => visible.includes(id);

  const cell = (id: OperationsColumnId) => {
    switch (id) {
      case 'date': {
        const d = new Date(r.occurred_at);
        const main =
          d.getFullYear() !== thisYear
            ? dates.dayShortYear.format(r.occurred_at)
            : untimed(r)
              ? dates.dayShort.format(r.occurred_at)
              : `${dates.dayShort.format(r.occurred_at)}, ${dates.time.format(r.occurred_at)}`;
        return (
          <>
            <span className="ops-cell__main t-num">{main}</span>
            {actor ? <span className="ops-cell__note">{actor}</span> : null}
          </>
        );
      }
      case 'description': {
        const category = r.category_id ? cat.get(r.category_id) : undefined;
        const counterparty = r.counterparty_id ? cp.get(r.counterparty_id) : undefined;
        const transfer = r.kind === 'transfer';
        const desc = r.description?.trim() ?? '';
        let title: string;
        // A narrow column cuts the words before the other account's name, never the name.
        let titleView: ReactNode = null;
        if (transfer) {
          // Each side names the other account: money goes to it, or comes from it.
          const key = r.amount_minor < 0 ? 'operations.cell.transferIn' : 'operations.cell.transferOut';
          const account = partner ?? TABLE_TEXTS.unknownAccount;
          title = t(key, { account });
          const [whole, tail] = t(key, { account: '\u0000' }).split('\u0000');
          // The opening quote goes with the name.
          const quote = /[«“"']$/.test(whole ?? '') ? (whole ?? '').slice(-1) : '';
          const lead = quote ? (whole ?? '').slice(0, -1) : whole;
          if (tail !== undefined)
            titleView = (
              <span className="ops-cell__main ops-transfer-title" title={title}>
                <span className="ops-transfer-title__lead">{lead}</span>
                <span className="ops-transfer-title__name">
                  {quote}
                  {account}
                  {tail}
                </span>
              </span>
            );
        } else
          title =
            category?.name ??
            (!has('name') && desc ? desc : undefined) ??
            (!has('counterparty') ? counterparty?.name : undefined) ??
            TABLE_TEXTS.dash;
        const notes = [
          has('name') ? '' : desc,
          transfer || has('counterparty') ? '' : (counterparty?.name ?? ''),
        ].filter((p) => p !== '' && p !== title);
        const parent = category?.parent_id ? (cat.get(category.parent_id) ?? null) : null;
        return (
          <>
            {category ? (
              <CategoryTile category={category} parent={parent} size="sm" />
            ) : (
              <span className="ops-cell__tile">
                <Icon name={transfer ? 'exchange' : 'tag'} size={14} />
              </span>
            )}
            <span className="ops-cell__text">
              {titleView ?? (
                <span className="ops-cell__main" title={title}>
                  {title}
                </span>
              )}
              {notes.length > 0 ? <span className="ops-cell__note">{notes.join(' · ')}</span> : null}
            </span>
          </>
        );
      }
      case 'name': {
        const d = r.description?.trim() ?? '';
        return (
          <span className="ops-cell__main" title={r.description ?? undefined}>
            {d || TABLE_TEXTS.dash}
          </span>
        );
      }
      case 'counterparty': {
        const c = r.counterparty_id ? cp.get(r.counterparty_id) : undefined;
        if (!c) return <span className="ops-cell__main">{TABLE_TEXTS.dash}</span>;
        const parent = c.parent_id ? (cp.get(c.parent_id) ?? null) : null;
        return (
          <>
            <CounterpartyTile counterparty={c} parent={parent} size="sm" />
            <span className="ops-cell__main">{c.name}</span>
          </>
        );
      }
      case 'account':
        return <span className="ops-cell__main">{acc.get(r.account_id)?.name ?? TABLE_TEXTS.dash}</span>;
      case 'amount':
        return (
          <span className={cx('ops-cell__amount t-num', r.amount_minor >= 0 && 'is-pos')}>
            {signed(r.amount_minor, currency)}
          </span>
        );
    }
  };

  return (
    // biome-ignore lint/a11y/useSemanticElements: a grid row that opens the operation
    <div
      role="button"
      tabIndex={0}
      className="ops-row"
      data-testid="ops-row"
      data-id={r.id}
      style={{ gridTemplateColumns: tracks }}
      onClick={() => onEdit(r)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onEdit(r);
        }
      }}
    >
      {visible.map((id) => (
        <div
          key={id}
          className={cx('ops-cell', `ops-cell--${id}`)}
          data-align={OPERATIONS_COLUMNS.find((c) => c.id === id)?.align}
        >
          {cell(id)}
        </div>
      ))}
      {filler ? <div /> : null}
      <div className="ops-cell ops-cell--more" aria-hidden="true">
        <Icon name="chevronL" size={14} className="ops-more" />
      </div>
    </div>
  );
});

function CalendarSkeleton() {
  return (
    <div className="ops-cal ops-cal--skeleton" aria-busy="true">
      <div className="ops-cal__skel-head" />
      <div className="ops-cal__grid">
        {Array.from({ length: 35 }, (_, i) => (
          // biome-ignore lint/suspicious/noArrayIndexKey: fixed placeholder cells
          <div key={i} className="ops-cal__cell is-skeleton" />
        ))}
      </div>
    </div>
  );
}
