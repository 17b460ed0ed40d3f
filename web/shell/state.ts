// The root controller's state: one store per App, read through selectors so that a screen
// renders again only for the fields it reads.

import type { SnapshotListEntry } from '@base/backup-names';
import type { ProgressView } from '@base/progress';
import type { ReadyStore, Store } from '@data/store';
import type { AutobackupSettings } from '@repositories/autobackup';
import type { BudgetView } from '@repositories/budgets';
import type { CashbackRuleView } from '@repositories/cashback';
import type { CloudConnection, CloudSession } from '@repositories/change-journal';
import type { CounterpartyStats } from '@repositories/counterparties';
import type {
  AccountRow,
  BookRow,
  CategoryRow,
  CounterpartyRow,
  MemberRow,
  MembershipRole,
  MembershipRow,
  TransactionRow,
} from '@repositories/rows';
import type { IncomeExpense, MonthTotals, TransactionFilter } from '@repositories/transactions';
import type { BookSummary } from '@settings/books-data';
import type { ImportBatchRow } from '@settings/tabs';
import type { SyncProgress } from '@sync/protocol';
import type { LoadingStage } from '@ui/loaders';
import type { UpdateStatus } from '@updates/status';
import { useSyncExternalStore } from 'react';

export type { BookSummary, ImportBatchRow, UpdateStatus };

import { DEFAULT_OPERATIONS_FILTER, type OperationsFilter } from './operations-filter';
import { readInitialTab, type SyncStatus, type TabKey } from './tabs';

export const TRANSACTIONS_PAGE_SIZE = 200;
export const MAX_ATTACHMENT_BYTES = 26_214_400;
export const INVITE_TTL_MS = 86_400_000;
export const FETCH_STAGE_TIMEOUT_MS = 15_000;
export const FETCH_SNAPSHOT_TIMEOUT_MS = 60_000;
export const FETCH_READY_DELAY_MS = 200;
export const RECURRENCE_INTERVAL_MS = 600_000;
/** A dictionary key: the banner of a start that could not reach the cloud in time. */
export const OFFLINE_NOTICE = 'shell.banner.offline';

export const FETCH_STAGES: readonly LoadingStage[] = [
  { key: 'open', label: 'Открываем книгу', sub: 'локальные данные' },
  { key: 'fetch', label: 'Получаем изменения из облака', sub: 'синхронизация' },
  { key: 'apply', label: 'Применяем', sub: 'обновляем интерфейс' },
];

export type AppMode = 'loading' | 'onboarding' | 'fetching' | 'ready' | 'error';

/** The one drawer or dialog that is open; each later screen adds the fields of its kind. */
export type AppOverlay =
  | { kind: 'new-tx'; defaultAccountId?: string }
  | {
      kind: 'edit-tx';
      tx: TransactionRow;
      transferContext?: unknown;
      crossBookEditContext?: unknown;
      recurrenceInstance?: unknown;
    }
  | { kind: 'new-planned-payment' }
  | { kind: 'edit-planned-payment'; plannedTx: TransactionRow; closedAmount: number }
  | { kind: 'new-account' }
  | { kind: 'edit-account'; account: AccountRow }
  | { kind: 'new-category' }
  | { kind: 'edit-category'; category: CategoryRow }
  | { kind: 'new-counterparty' }
  | { kind: 'edit-counterparty'; counterparty: CounterpartyRow }
  | { kind: 'new-budget' }
  | { kind: 'edit-budget'; budget: BudgetItem }
  | { kind: 'new-cashback'; defaultAccountId?: string }
  | { kind: 'edit-cashback'; rule: CashbackRuleView }
  | { kind: 'new-book' }
  | { kind: 'book-edit'; bookId: string }
  | { kind: 'import-file'; entry: 'generic' | 'source' }
  | { kind: 'export-operations'; accountIdOverride?: string }
  | { kind: 'reports-flow'; reportId: string; preview: unknown; counterpartyLabel: string | null };
export type OverlayKind = AppOverlay['kind'];

/** Every overlay is a drawer or dialog that may hold unsaved input. */
export const isDrawerOverlay = (overlay: AppOverlay | null): boolean => overlay !== null;

/** A dictionary text and its values; a value that is itself a text is looked up first. */
export interface BannerText {
  key: string;
  values?: Readonly<Record<string, string | number | BannerText>>;
}

export interface AppBanner {
  text: string;
  kind: 'warning' | 'success' | 'error';
  /**
   * Dictionary texts shown after `text`, looked up when drawn: in the interface's language then
   * (a banner made at start-up comes before the language is known).
   */
  texts?: readonly BannerText[];
  /** A dictionary text shown last, looked up when drawn. */
  textKey?: string;
}

export interface BudgetItem {
  id: string;
  targetType: 'category' | 'counterparty';
  categoryId?: string;
  counterpartyId?: string;
  capMinor: number;
  /** The budget's own currency: its spending counts in it alone. */
  currency?: string;
}

export function budgetViewToItem(v: BudgetView): BudgetItem {
  return v.subject.kind === 'counterparty'
    ? {
        id: v.id,
        targetType: 'counterparty',
        counterpartyId: v.subject.counterpartyId,
        capMinor: v.limitMinor,
        currency: v.currency,
      }
    : {
        id: v.id,
        targetType: 'category',
        categoryId: v.subject.categoryId,
        capMinor: v.limitMinor,
        currency: v.currency,
      };
}

export function budgetItemSubject(item: BudgetItem): BudgetView['subject'] {
  return item.targetType === 'counterparty'
    ? { kind: 'counterparty', counterpartyId: item.counterpartyId ?? '' }
    : { kind: 'category', categoryId: item.categoryId ?? '' };
}

export interface CrossBookTarget {
  book: { id: string; name: string };
  accounts: AccountRow[];
  role: MembershipRole;
}

export type AccountWithBalance = AccountRow & { balanceMinor: number };
export type CounterpartyWithStats = CounterpartyRow & { stats: CounterpartyStats };

export interface CategoryStat {
  count: number;
  sumMinor: number;
  /** The expenses alone (negative), when read: what the expense donut counts. */
  expenseMinor?: number;
}

export interface SummaryStats {
  /** The 12 months ending with this one, oldest first; the dashboards turn them into chart buckets. */
  monthBuckets: MonthTotals[];
  /** This month's category totals; the dashboards turn them into the donut. */
  donutThisMonth: Map<string, CategoryStat>;
  recent: TransactionRow[];
  spentByCategoryThisMonth: Map<string, number>;
  spentByCounterpartyThisMonth: Map<string, number>;
  categoryStatsThisMonth: Map<string, CategoryStat>;
  categoryStatsAllTime: Map<string, CategoryStat>;
  counterpartyStatsThisMonth: Map<string, CounterpartyStats>;
  counterpartyStatsAllTime: Map<string, CounterpartyStats>;
  lastUsedByCategory: Map<string, number>;
  lastUsedByCounterparty: Map<string, number>;
  /** This month's income and expense of non-transfers per currency. */
  monthByCurrency: Map<string, IncomeExpense>;
  /** This month's spending per currency, then per category or counterparty id. */
  spentByCurrencyThisMonth: {
    category: Map<string, Map<string, number>>;
    counterparty: Map<string, Map<string, number>>;
  };
  /** Per category or counterparty id, then per currency. */
  categoryByCurrencyThisMonth: Map<string, Map<string, CategoryStat>>;
  categoryByCurrencyAllTime: Map<string, Map<string, CategoryStat>>;
  counterpartyByCurrencyThisMonth: Map<string, Map<string, IncomeExpense>>;
  counterpartyByCurrencyAllTime: Map<string, Map<string, IncomeExpense>>;
}

/**
 * Parts of the book's data the first frame does not show, read when a screen first asks for them:
 * the figures of every category and counterparty over all time (`summaryStats`' all-time maps and
 * each counterparty's `stats`), and the import batches.
 */
export type DeferredSlice = 'allTime' | 'importBatches';
/**
 * 'waiting' until a screen asks (the slice holds empty values), 'loading' while it is read, then
 * 'ready'; once asked, every reload of the book reads it again.
 */
export type SliceStatus = 'waiting' | 'loading' | 'ready';
export const DEFERRED_SLICES: readonly DeferredSlice[] = ['allTime', 'importBatches'];

/**
 * Figures the start reads after the ready mode: the book's (the balances, the summary's figures,
 * the operations list and its count), the book list's counts and sums, and the family's counts.
 * 'loading' until their first read has written them (the state holds no figures meanwhile),
 * 'failed' when that read failed; later reloads keep what they show and leave it as it is.
 */
export type FigureSlice = 'book' | 'books' | 'family';
export type FigureStatus = 'loading' | 'ready' | 'failed';

export interface MemberPair {
  membership: MembershipRow;
  member: MemberRow | null;
}

export interface TransactionsCursor {
  occurredAt: number;
  id: string;
}

/** The staged card of a flow that runs past its dialog (accepting an invitation). */
export interface FlowProgress {
  stage: 'connect' | 'fetch' | 'ready';
}

export interface AppState {
  // navigation
  activeTab: TabKey;
  overlay: AppOverlay | null;
  detailAccountId: string | null;
  commandPaletteOpen: boolean;
  // life cycle
  mode: AppMode;
  fetchStageIdx: number;
  fetchProgress: number | null;
  hostUnavailable: boolean;
  devMessage: string | null;
  dbFilePath: string | undefined;
  errorCode: string | undefined;
  retryCounter: number;
  schemaMismatch: 'behind' | 'ahead' | null;
  banner: AppBanner | null;
  // book data
  store: ReadyStore | null;
  onboardingHandle: Store | null;
  activeBooks: BookRow[];
  archivedBooks: BookRow[];
  bookSummaries: Map<string, BookSummary>;
  crossBookTargets: CrossBookTarget[];
  accounts: AccountWithBalance[];
  categories: CategoryRow[];
  counterparties: CounterpartyWithStats[];
  transactions: TransactionRow[];
  transactionsTotal: number;
  nextCursor: TransactionsCursor | null;
  loadingMore: boolean;
  operationsFilter: OperationsFilter;
  lastQuery: TransactionFilter | null;
  /** The accounts' balances per currency; amounts of different currencies are never added. */
  totalBalances: Map<string, number>;
  /** This book's sides of transfers between books: never income or expense of a day. */
  crossBookTransactionIds: Set<string>;
  summaryStats: SummaryStats | null;
  /** The code of the screen the start-up opens on is in: the shell may draw it under the loader. */
  firstScreenLoaded: boolean;
  importBatches: ImportBatchRow[];
  deferred: Readonly<Record<DeferredSlice, SliceStatus>>;
  /** The book's rows (accounts, categories, counterparties, the book list) are in. */
  rowsLoaded: boolean;
  figures: Readonly<Record<FigureSlice, FigureStatus>>;
  budgets: BudgetItem[];
  cashbackRules: CashbackRuleView[];
  lastUsedAccountId: string | null;
  lastOccurredAt: number | null;
  changeCounter: number;
  booksVersion: number;
  // cloud
  cloudConnection: CloudConnection | null;
  cloudSession: CloudSession | null;
  cloudLastEmail: string | null;
  syncStatus: SyncStatus;
  lastSyncAt: number | null;
  currentMemberId: string | null;
  familyMembers: MemberPair[];
  operationsByMember: Map<string, number>;
  contributionsByMember: Map<string, IncomeExpense & { count: number }>;
  // services
  currentSnapshotId: string | null;
  updaterChannel: string;
  updaterStatus: UpdateStatus;
  updaterAutoCheckEnabled: boolean;
  updaterLastCheckAt: number | null;
  telemetryOptIn: boolean;
  autobackupEveryNOps: number;
  opsSinceAutobackup: number;
  appVersion: string;
  // sync passes
  syncProgress: SyncProgress | null;
  sessionExpired: boolean;
  disconnectedNotice: boolean;
  failedPullCount: number;
  failedPullFirstError: string | null;
  backupActive: boolean;
  // local backups of the open book
  snapshots: SnapshotListEntry[];
  snapshotsTotalBytes: number;
  snapshotsBusy: boolean;
  backupProgress: ProgressView | null;
  restoreProgress: ProgressView | null;
  snapshotRestoreError: string | null;
  /** Null until the settings screen read them. */
  autobackupSettings: AutobackupSettings | null;
  // books: the invitation being accepted
  flowProgress: FlowProgress | null;
  // cloud discovery and the counterparty drawer's company lookup
  discoveryActive: boolean;
  innLookupBusy: boolean;
  innLookupError: string | null;
  /** The registry answered that it is down: the lookup is not offered again in this App. */
  egrulUnavailable: boolean;
}

export function initialAppState(activeTab: TabKey = readInitialTab()): AppState {
  return {
    activeTab,
    overlay: null,
    detailAccountId: null,
    commandPaletteOpen: false,
    mode: 'loading',
    fetchStageIdx: 0,
    fetchProgress: null,
    hostUnavailable: false,
    devMessage: null,
    dbFilePath: undefined,
    errorCode: undefined,
    retryCounter: 0,
    schemaMismatch: null,
    banner: null,
    store: null,
    onboardingHandle: null,
    activeBooks: [],
    archivedBooks: [],
    bookSummaries: new Map(),
    crossBookTargets: [],
    accounts: [],
    categories: [],
    counterparties: [],
    transactions: [],
    transactionsTotal: 0,
    nextCursor: null,
    loadingMore: false,
    operationsFilter: DEFAULT_OPERATIONS_FILTER,
    lastQuery: null,
    totalBalances: new Map(),
    crossBookTransactionIds: new Set(),
    summaryStats: null,
    firstScreenLoaded: false,
    importBatches: [],
    deferred: { allTime: 'waiting', importBatches: 'waiting' },
    rowsLoaded: false,
    figures: { book: 'loading', books: 'loading', family: 'loading' },
    budgets: [],
    cashbackRules: [],
    lastUsedAccountId: null,
    lastOccurredAt: null,
    changeCounter: 0,
    booksVersion: 0,
    cloudConnection: null,
    cloudSession: null,
    cloudLastEmail: null,
    syncStatus: { kind: 'disconnected' },
    lastSyncAt: null,
    currentMemberId: null,
    familyMembers: [],
    operationsByMember: new Map(),
    contributionsByMember: new Map(),
    currentSnapshotId: null,
    updaterChannel: 'stable',
    updaterStatus: { kind: 'idle' },
    updaterAutoCheckEnabled: true,
    updaterLastCheckAt: null,
    telemetryOptIn: false,
    autobackupEveryNOps: 0,
    opsSinceAutobackup: 0,
    appVersion: '0.0.0',
    syncProgress: null,
    sessionExpired: false,
    disconnectedNotice: false,
    failedPullCount: 0,
    failedPullFirstError: null,
    backupActive: false,
    snapshots: [],
    snapshotsTotalBytes: 0,
    snapshotsBusy: false,
    backupProgress: null,
    restoreProgress: null,
    snapshotRestoreError: null,
    autobackupSettings: null,
    flowProgress: null,
    discoveryActive: false,
    innLookupBusy: false,
    innLookupError: null,
    egrulUnavailable: false,
  };
}

/** No figure of the start is on its way any longer (each is in, or failed). */
export const figuresSettled = (s: AppState): boolean =>
  s.figures.book !== 'loading' && s.figures.books !== 'loading' && s.figures.family !== 'loading';

/** The state with one figure slice's status set; the same object when it already holds it. */
export function withFigure(s: AppState, slice: FigureSlice, status: FigureStatus): AppState['figures'] {
  return s.figures[slice] === status ? s.figures : { ...s.figures, [slice]: status };
}

export type StatePatch = Partial<AppState> | ((s: AppState) => Partial<AppState>);

export interface AppStore {
  get(): AppState;
  set(patch: StatePatch): void;
  subscribe(listener: () => void): () => void;
}

export function createAppStore(initial: AppState = initialAppState()): AppStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const delta = typeof patch === 'function' ? patch(state) : patch;
      let changed = false;
      for (const k of Object.keys(delta) as (keyof AppState)[]) {
        if (!Object.is(state[k], delta[k])) {
          changed = true;
          break;
        }
      }
      if (!changed) return;
      state = { ...state, ...delta };
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** One field (or any value derived cheaply and stably) of the root's state. */
export function useAppState<T>(store: AppStore, selector: (s: AppState) => T): T {
  return useSyncExternalStore(
    store.subscribe,
    () => selector(store.get()),
    () => selector(store.get()),
  );
}
