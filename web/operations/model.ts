// The operations list's rules, free of React: columns and their stored preferences, the view
// mode, the in-memory filter (the same rules the database query follows), sorting, paging and
// day groups.
import { normalizeSearchText } from '@base/search-text';
import type { CategoryRow, CounterpartyRow, TransactionRow } from '@repositories/rows';
import { type OperationsFilter, periodToRange } from '@ui/period';
import { type SafeStorage, safeLocalStorage } from '@ui/storage';

export const OPERATIONS_PAGE_SIZE = 20;
export const DAY_MS = 86_400_000;

export type OperationsColumnId = 'date' | 'description' | 'name' | 'counterparty' | 'account' | 'amount';

export interface OperationsColumn {
  id: OperationsColumnId;
  track: string;
  align: 'left' | 'right';
}

// Every column but the amount gives way down to a narrow floor (its text ends in an ellipsis), so
// the grid fits the window's narrowest main area without scrolling sideways; the amount's track
// is as wide as its longest text (`gridTracks`), never cut.
export const OPERATIONS_COLUMNS: readonly OperationsColumn[] = [
  { id: 'date', track: 'minmax(64px, 120px)', align: 'left' },
  { id: 'description', track: 'minmax(56px, 2fr)', align: 'left' },
  { id: 'name', track: 'minmax(44px, 1.2fr)', align: 'left' },
  { id: 'counterparty', track: 'minmax(44px, 1fr)', align: 'left' },
  { id: 'account', track: 'minmax(40px, 0.6fr)', align: 'left' },
  { id: 'amount', track: '130px', align: 'right' },
];

/** The amount's track for texts of at most `chars` characters: tabular digits are at most 1ch wide. */
export const amountTrack = (chars: number): string => `max(130px, ${Math.max(0, Math.ceil(chars)) + 2}ch)`;

export interface ColumnPrefsScope {
  bookKind: 'personal' | 'business';
  accountFixed: boolean;
}

export function columnsOfScope(scope: ColumnPrefsScope): OperationsColumnId[] {
  return OPERATIONS_COLUMNS.map((c) => c.id).filter((id) => !(scope.accountFixed && id === 'account'));
}

export function defaultVisibleColumns(scope: ColumnPrefsScope): OperationsColumnId[] {
  const base: OperationsColumnId[] =
    scope.bookKind === 'business'
      ? ['date', 'name', 'description', 'counterparty', 'account', 'amount']
      : ['date', 'description', 'counterparty', 'account', 'amount'];
  return scope.accountFixed ? base.filter((id) => id !== 'account') : base;
}

export const columnsKey = (scope: ColumnPrefsScope) =>
  `quorva.ops-columns.v1.${scope.bookKind}.${scope.accountFixed ? 'fixed' : 'free'}`;

function knownColumns(list: unknown, scope: ColumnPrefsScope): OperationsColumnId[] {
  if (!Array.isArray(list)) return [];
  const known = new Set<string>(columnsOfScope(scope));
  const out: OperationsColumnId[] = [];
  for (const id of list) {
    if (typeof id === 'string' && known.has(id) && !out.includes(id as OperationsColumnId))
      out.push(id as OperationsColumnId);
  }
  return out;
}

/** The stored columns of a scope, or null when the defaults apply. */
export function readVisibleColumns(
  scope: ColumnPrefsScope,
  storage: SafeStorage = safeLocalStorage,
): OperationsColumnId[] | null {
  const text = storage.get(columnsKey(scope));
  if (text === null) return null;
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  const ids = knownColumns(data, scope);
  return ids.length > 0 ? ids : null;
}

export function writeVisibleColumns(
  scope: ColumnPrefsScope,
  ids: readonly string[],
  storage: SafeStorage = safeLocalStorage,
): void {
  storage.set(columnsKey(scope), JSON.stringify(knownColumns(ids, scope)));
}

export function resetVisibleColumns(scope: ColumnPrefsScope, storage: SafeStorage = safeLocalStorage): void {
  storage.remove(columnsKey(scope));
}

/** Toggling a column: a shown one leaves (the last one leaves the date alone), a hidden one joins last. */
export function toggleColumn(shown: readonly OperationsColumnId[], id: OperationsColumnId) {
  if (shown.includes(id)) {
    const next = shown.filter((c) => c !== id);
    return next.length > 0 ? next : (['date'] as OperationsColumnId[]);
  }
  return [...shown, id];
}

export function moveColumn(
  shown: readonly OperationsColumnId[],
  from: OperationsColumnId,
  to: OperationsColumnId,
): OperationsColumnId[] {
  const a = shown.indexOf(from);
  const b = shown.indexOf(to);
  if (a < 0 || b < 0 || a === b) return [...shown];
  const next = [...shown];
  next.splice(a, 1);
  next.splice(b, 0, from);
  return next;
}

/** The grid's tracks: the shown columns, a flexible filler when none flexes, the "more" mark. */
export function gridTracks(shown: readonly OperationsColumnId[], amountChars = 0): string {
  const tracks = shown.map((id) =>
    id === 'amount'
      ? amountTrack(amountChars)
      : (OPERATIONS_COLUMNS.find((c) => c.id === id)?.track ?? '1fr'),
  );
  if (!tracks.some((t) => t.includes('fr'))) tracks.push('minmax(0, 1fr)');
  tracks.push('40px');
  return tracks.join(' ');
}

export type OperationsViewMode = 'list' | 'calendar';
export const viewModeKey = (kind: 'personal' | 'business') => `quorva.ops-view-mode.v1.${kind}`;

export function readViewMode(
  kind: 'personal' | 'business',
  storage: SafeStorage = safeLocalStorage,
): OperationsViewMode {
  const v = storage.get(viewModeKey(kind));
  return v === 'calendar' ? 'calendar' : 'list';
}

export function writeViewMode(
  kind: 'personal' | 'business',
  mode: OperationsViewMode,
  storage: SafeStorage = safeLocalStorage,
): void {
  storage.set(viewModeKey(kind), mode);
}

// ---- filter

export function isFilterActive(filter: OperationsFilter, accountFixed = false): boolean {
  return (
    (!accountFixed && filter.accountId !== 'all') ||
    filter.categoryId !== 'all' ||
    filter.counterpartyId !== 'all' ||
    filter.kind !== 'all' ||
    filter.period !== 'all' ||
    filter.search !== ''
  );
}

function endOfToday(now: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() - 1;
}

/** The category and all its descendants, breadth first over parent_id. */
export function descendantsOf(rootId: string, categories: readonly Pick<CategoryRow, 'id' | 'parent_id'>[]) {
  const out = new Set([rootId]);
  const queue = [rootId];
  while (queue.length > 0) {
    const id = queue.shift() as string;
    for (const c of categories) {
      if (c.parent_id === id && !out.has(c.id)) {
        out.add(c.id);
        queue.push(c.id);
      }
    }
  }
  return out;
}

type NamedRow = { id: string; name: string };

export function filterTransactions(
  rows: readonly TransactionRow[],
  filter: OperationsFilter,
  now: number,
  categories?: readonly (Pick<CategoryRow, 'id' | 'parent_id'> & NamedRow)[],
  counterparties?: readonly (Pick<CounterpartyRow, 'id'> & NamedRow)[],
  isBusinessBook = false,
): TransactionRow[] {
  const cutoff = isBusinessBook ? endOfToday(now) : Number.POSITIVE_INFINITY;
  const catSet =
    filter.categoryId !== 'all' && categories ? descendantsOf(filter.categoryId, categories) : null;
  const range = periodToRange(filter.period, now, filter.customFrom, filter.customTo);
  const needle = filter.search === '' ? '' : normalizeSearchText(filter.search);
  const catName = new Map((categories ?? []).map((c) => [c.id, normalizeSearchText(c.name)]));
  const cpName = new Map((counterparties ?? []).map((c) => [c.id, normalizeSearchText(c.name)]));
  return rows.filter((r) => {
    if (r.status === 'planned') return false;
    if (r.occurred_at > cutoff) return false;
    if (filter.accountId !== 'all' && r.account_id !== filter.accountId) return false;
    if (filter.categoryId !== 'all') {
      if (catSet) {
        if (!r.category_id || !catSet.has(r.category_id)) return false;
      } else if (r.category_id !== filter.categoryId) return false;
    }
    if (filter.counterpartyId !== 'all' && r.counterparty_id !== filter.counterpartyId) return false;
    if (filter.kind !== 'all' && r.kind !== filter.kind) return false;
    if (range.fromAt !== undefined && r.occurred_at < range.fromAt) return false;
    if (range.toAt !== undefined && r.occurred_at >= range.toAt) return false;
    if (needle !== '') {
      const d = r.description ? normalizeSearchText(r.description) : '';
      const c = r.category_id ? (catName.get(r.category_id) ?? '') : '';
      const p = r.counterparty_id ? (cpName.get(r.counterparty_id) ?? '') : '';
      if (!d.includes(needle) && !c.includes(needle) && !p.includes(needle)) return false;
    }
    return true;
  });
}

export function dedupeTransactionsById(rows: readonly TransactionRow[]): TransactionRow[] {
  const seen = new Set<string>();
  const out: TransactionRow[] = [];
  const dropped: string[] = [];
  for (const r of rows) {
    if (seen.has(r.id)) dropped.push(r.id);
    else {
      seen.add(r.id);
      out.push(r);
    }
  }
  if (dropped.length > 0) {
    console.warn(
      `[quorva] dedupeTransactionsById: ${dropped.length} duplicate id(s) dropped: ${dropped.join(', ')}`,
    );
  }
  return out;
}

// ---- sorting

export interface SortState {
  key: OperationsColumnId;
  dir: 'asc' | 'desc';
}

export const INITIAL_SORT: SortState = { key: 'date', dir: 'desc' };

export interface NameLookups {
  categoryName(id: string | null): string | undefined;
  counterpartyName(id: string | null): string | undefined;
  accountName(id: string | null): string | undefined;
}

const collator = new Intl.Collator('ru');

function sortLabel(r: TransactionRow, key: OperationsColumnId, n: NameLookups): string {
  switch (key) {
    case 'description':
      return n.counterpartyName(r.counterparty_id) ?? n.categoryName(r.category_id) ?? r.description ?? '';
    case 'name':
      return r.description ?? '';
    case 'counterparty':
      return n.counterpartyName(r.counterparty_id) ?? '';
    case 'account':
      return n.accountName(r.account_id) ?? '';
    default:
      return '';
  }
}

export function sortOperations(rows: readonly TransactionRow[], sort: SortState, n: NameLookups) {
  const f = sort.dir === 'asc' ? 1 : -1;
  const out = [...rows];
  out.sort((a, b) => {
    let c: number;
    if (sort.key === 'date') c = a.occurred_at - b.occurred_at;
    else if (sort.key === 'amount') c = a.amount_minor - b.amount_minor;
    else c = collator.compare(sortLabel(a, sort.key, n), sortLabel(b, sort.key, n));
    if (c !== 0) return c * f;
    // Ties run against the primary direction.
    return (b.occurred_at - a.occurred_at) * f;
  });
  return out;
}

export function nextSort(current: SortState, key: OperationsColumnId): SortState {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: key === 'date' || key === 'amount' ? 'desc' : 'asc' };
}

// ---- paging

export interface PageView {
  total: number;
  pageCount: number;
  loadedPages: number;
  page: number;
  start: number;
  end: number;
  /** The shown page is at or past the last loaded one while the database holds more. */
  wantsMore: boolean;
}

export function pageView(
  filteredCount: number,
  pageIndex: number,
  givenTotal: number | undefined,
  hasMore: boolean,
  loadingMore: boolean,
): PageView {
  const total = givenTotal ?? filteredCount;
  if (filteredCount > total) {
    console.warn(`[quorva] OperationsTable invariant violated: shown=${filteredCount} > total=${total}`);
  }
  const pageCount = Math.max(1, Math.ceil(total / OPERATIONS_PAGE_SIZE));
  const loadedPages = Math.max(1, Math.ceil(filteredCount / OPERATIONS_PAGE_SIZE));
  const page = Math.min(pageIndex, pageCount - 1);
  const start = page * OPERATIONS_PAGE_SIZE;
  const end = Math.min(filteredCount, start + OPERATIONS_PAGE_SIZE);
  const wantsMore = page >= loadedPages - 1 && filteredCount < total && hasMore && !loadingMore;
  return { total, pageCount, loadedPages, page, start, end, wantsMore };
}

// ---- day groups

export const localMidnight = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

/** 0 for today, 1 for yesterday: the rounded difference of local midnights. */
export const daysBefore = (ms: number, now: number) =>
  Math.round((localMidnight(now) - localMidnight(ms)) / DAY_MS);

export interface DayGroup {
  day: number;
  rows: TransactionRow[];
}

/** How a book counts money: a business book's screens count neither side of a transfer between books. */
export interface MoneyRule {
  crossBookIds?: ReadonlySet<string>;
  business?: boolean;
}

/**
 * Whether a row is the book's income or expense: a same-book transfer never is; a transfer to or
 * from another book is this book's expense or income, except in a business book.
 */
export const countsAsMoney = (r: TransactionRow, rule: MoneyRule = {}) =>
  r.kind !== 'transfer' && !(rule.business && rule.crossBookIds?.has(r.id));

/** The page's rows by local day, in their order. */
export function groupByDay(rows: readonly TransactionRow[]): DayGroup[] {
  const out: DayGroup[] = [];
  for (const r of rows) {
    const day = localMidnight(r.occurred_at);
    const g = out[out.length - 1];
    if (g && g.day === day) g.rows.push(r);
    else out.push({ day, rows: [r] });
  }
  return out;
}

/** Per local day, the income less expense per currency of the given rows that count as money. */
export function dayTotalsOf(
  rows: readonly TransactionRow[],
  rule: MoneyRule = {},
): Map<number, Map<string, number>> {
  const out = new Map<number, Map<string, number>>();
  for (const r of rows) {
    if (!countsAsMoney(r, rule)) continue;
    const day = localMidnight(r.occurred_at);
    const m = out.get(day) ?? new Map<string, number>();
    out.set(day, m);
    m.set(r.currency, (m.get(r.currency) ?? 0) + r.amount_minor);
  }
  return out;
}

/**
 * The day whose rows the loaded ones may not all hold: that of the oldest loaded row while the
 * book has more (rows come newest first). Null when every day loaded is whole.
 */
export function partialDay(loaded: readonly TransactionRow[], hasMore: boolean): number | null {
  if (!hasMore || loaded.length === 0) return null;
  let oldest = Number.POSITIVE_INFINITY;
  for (const r of loaded) if (r.occurred_at < oldest) oldest = r.occurred_at;
  return localMidnight(oldest);
}

/**
 * Each transfer's other account, from the other side among the given rows; sides not among them
 * are absent (the book tells).
 */
export function partnersAmong(rows: readonly TransactionRow[]): Map<string, string> {
  const byLink = new Map<string, TransactionRow[]>();
  for (const r of rows) {
    if (r.kind !== 'transfer' || !r.transfer_link_id) continue;
    const legs = byLink.get(r.transfer_link_id) ?? [];
    legs.push(r);
    byLink.set(r.transfer_link_id, legs);
  }
  const out = new Map<string, string>();
  for (const legs of byLink.values())
    for (const r of legs) {
      const other = legs.find((o) => o.id !== r.id);
      if (other) out.set(r.id, other.account_id);
    }
  return out;
}
