// The first screen of a business book, apart from its other screens so that a start-up fetches
// only what the dashboard draws; the hook and handlers here serve those screens too.
import { BusinessDashboard } from '@business/BusinessDashboard';
import { type CashFlowPeriod, loadBusinessCashFlow } from '@business/cash-flow';
import { loadBusinessDashboardData } from '@business/dashboard-data';
import type { ReadyStore } from '@data/store';
import { ScreenLoader } from '@ui/loaders';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { RootController } from '../controller';
import type { ScreenProps } from '../screens';
import { type AppState, useAppState } from '../state';
import { lastUsedAccountStore } from '../storage';

/** Bumped by every reload of the book's data: the loaders below read again after it. */
const dataVersionOf = (s: AppState) => s.summaryStats;

/**
 * Runs `load` for the open book, again whenever the book's data were reloaded or `key` changed;
 * an answer that comes after a newer run began, or after the screen left, is dropped. A failure
 * keeps what was shown and is logged under `tag`.
 */
export function useBookLoad<T>(
  controller: RootController,
  load: (store: ReadyStore, now: number) => Promise<T>,
  key: unknown,
  tag: string,
): T | null {
  const store = useAppState(controller.state, (s) => s.store);
  const version = useAppState(controller.state, dataVersionOf);
  const [data, setData] = useState<T | null>(null);
  const run = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;
  // biome-ignore lint/correctness/useExhaustiveDependencies: the version and key are the reload signals
  useEffect(() => {
    if (!store) return;
    const mine = ++run.current;
    loadRef.current(store, Date.now()).then(
      (next) => {
        if (run.current === mine) setData(next);
      },
      (e) => console.error(`[${tag}] load failed`, e),
    );
  }, [store, version, key, tag]);
  useEffect(
    () => () => {
      run.current += 1;
    },
    [],
  );
  return data;
}

export function openNewTransaction(controller: RootController) {
  const s = controller.state.get();
  const last = s.store ? lastUsedAccountStore.read(s.store.book.id) : null;
  controller.openOverlay(last ? { kind: 'new-tx', defaultAccountId: last } : { kind: 'new-tx' });
}

export function openPassport(controller: RootController) {
  const book = controller.state.get().store?.book;
  if (book) controller.openOverlay({ kind: 'book-edit', bookId: book.id });
}

export function DashboardView({ controller }: ScreenProps) {
  const book = useAppState(controller.state, (s) => s.store?.book ?? null);
  const categories = useAppState(controller.state, (s) => s.categories);
  const counterparties = useAppState(controller.state, (s) => s.counterparties);
  const accounts = useAppState(controller.state, (s) => s.accounts);
  const data = useBookLoad(
    controller,
    async (store, now) => {
      const [dashboard, buckets] = await Promise.all([
        loadBusinessDashboardData(store.db, {
          bookId: store.book.id,
          counterparties: controller.state.get().counterparties,
          now,
        }),
        loadBusinessCashFlow(store.db, store.book.id, '6m', now),
      ]);
      return { dashboard, buckets };
    },
    counterparties,
    'business-dashboard',
  );
  const loadCashFlow = useCallback(
    async (period: CashFlowPeriod) => {
      const store = controller.state.get().store;
      if (!store) throw new Error('no open book');
      return loadBusinessCashFlow(store.db, store.book.id, period);
    },
    [controller],
  );
  if (!book || !data) return <ScreenLoader />;
  return (
    <BusinessDashboard
      book={book}
      receivables={data.dashboard.receivables}
      recent={data.dashboard.recent}
      categories={categories}
      counterparties={counterparties}
      accounts={accounts}
      topCounterparties={data.dashboard.topCounterparties}
      currency={book.default_currency}
      cashFlowInitialBuckets={data.buckets}
      loadCashFlow={loadCashFlow}
      taxTotals={data.dashboard.taxTotals}
      onOpenPassport={() => openPassport(controller)}
      onOpenReceivables={() => controller.navigateTo('receivables')}
      onOpenTaxes={() => controller.navigateTo('taxes')}
      onOpenOperations={() => controller.navigateTo('diary')}
      onNew={() => openNewTransaction(controller)}
    />
  );
}
