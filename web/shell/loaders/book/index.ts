// The reads of the open book. A loader writes state only while its run is current: the App is
// mounted and no newer run (a new filter, a newer reload) has begun. The shell takes every loader
// from here; the modules beside this one hold one seam each.

export { loadFamilyMembers, reloadBooks } from './books';
export type { LoaderContext } from './context';
export { balancesByCurrency } from './figures';
export {
  loadDeferredSlices,
  loadMark,
  type OpenBookReads,
  reloadBookData,
  withOpenBalances,
  withoutBalances,
  withoutStats,
} from './full-load';
export { loadBudgetsWithLegacyMigration, parseLegacyBudgets } from './legacy-budgets';
export { monthByCurrencyWithAdded, monthsWithAdded } from './mend-figures';
export { mendPage } from './mend-list';
export { loadMoreTransactions, reloadOperationsList } from './paging';
export {
  buildQuery,
  clampBusinessFuture,
  cursorAfter,
  dedupeTransactionsById,
  thisMonthRange,
} from './query';
export { refreshAll, refreshTouched, reloadCashbackRules } from './refresh';
export { reloadTouched } from './reload-touched';
export { additionsOf, countedMore, type Touched, touchedBy } from './touched';
