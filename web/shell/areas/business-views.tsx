// The business area's screens: the dashboard, receivables, taxes and analytics of a business book,
// loaded with the first of them. Each wrapper reads its data from the open book again
// whenever the book's data were reloaded (a new summary) or the open book changed.

import { loadBusinessAnalytics } from '@business/analytics';
import { type AnalyticsCustomPeriod, isoWeekOf, type PeriodPreset } from '@business/analytics-ranges';
import { BusinessDashboard } from '@business/BusinessDashboard';
import type { BusinessPeriodControls } from '@business/BusinessPeriodChip';
import { type CashFlowPeriod, loadBusinessCashFlow } from '@business/cash-flow';
import { loadBusinessDashboardData, loadOpenPlanned, loadTaxTotals } from '@business/dashboard-data';
import type { ReadyStore } from '@data/store';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createBusinessActions } from '../actions/business';
import type { RootController } from '../controller';
import type { ScreenProps } from '../screens';
import { type AppState, useAppState } from '../state';
import { lastUsedAccountStore } from '../storage';
import { ScreenLoader } from '../views/Layout';
import { lazyNamed } from './lazy';

const BusinessAnalyticsScreen = lazyNamed(
  () => import('@business/BusinessAnalyticsScreen'),
  'BusinessAnalyticsScreen',
);
const ReceivablesScreen = lazyNamed(() => import('@business/ReceivablesScreen'), 'ReceivablesScreen');
const TaxesScreen = lazyNamed(() => import('@business/TaxesScreen'), 'TaxesScreen');

/** Bumped by every reload of the book's data: the loaders below read again after it. */
const dataVersionOf = (s: AppState) => s.summaryStats;

/**
 * Runs `load` for the open book, again whenever the book's data were reloaded or `key` changed;
 * an answer that comes after a newer run began, or after the screen left, is dropped. A failure
 * keeps what was shown and is logged under `tag`.
 */
function useBookLoad<T>(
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

function useBusinessActions(controller: RootController) {
  return useMemo(() => createBusinessActions(controller), [controller]);
}

function openNewTransaction(controller: RootController) {
  const s = controller.state.get();
  const last = s.store ? lastUsedAccountStore.read(s.store.book.id) : null;
  controller.openOverlay(last ? { kind: 'new-tx', defaultAccountId: last } : { kind: 'new-tx' });
}

function openPassport(controller: RootController) {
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

export function ReceivablesView({ controller }: ScreenProps) {
  const actions = useBusinessActions(controller);
  const book = useAppState(controller.state, (s) => s.store?.book ?? null);
  const counterparties = useAppState(controller.state, (s) => s.counterparties);
  const openPlanned = useBookLoad(
    controller,
    (store) => loadOpenPlanned(store.db, store.book.id),
    null,
    'business-receivables',
  );
  if (!book || !openPlanned) return <ScreenLoader />;
  return (
    <ReceivablesScreen
      openPlanned={openPlanned}
      counterparties={counterparties}
      currency={book.default_currency}
      nowMs={Date.now()}
      onOpenCounterparty={(id) => {
        const counterparty = controller.state.get().counterparties.find((c) => c.id === id);
        if (counterparty) controller.openOverlay({ kind: 'edit-counterparty', counterparty });
      }}
      onAddPlanned={() => controller.openOverlay({ kind: 'new-planned-payment' })}
      onCloseCounterparty={async (id) => {
        // The dialog stays open on a failure, which the banner has already reported.
        if ((await actions.closeCounterpartyPlanned(id)) === undefined) throw new Error('not closed');
      }}
      onClosePlanned={(id) => void actions.closePlanned(id)}
      onEditPlanned={(id) => void actions.editPlanned(id)}
    />
  );
}

export function TaxesView({ controller }: ScreenProps) {
  const actions = useBusinessActions(controller);
  const book = useAppState(controller.state, (s) => s.store?.book ?? null);
  const totals = useBookLoad(
    controller,
    (store, now) => loadTaxTotals(store.db, store.book.id, now),
    null,
    'business-taxes',
  );
  if (!book || !totals) return <ScreenLoader />;
  return (
    <TaxesScreen
      book={book}
      totals={totals}
      currency={book.default_currency}
      onOpenPassport={() => openPassport(controller)}
      onApplyRegime={async (regime) => {
        if ((await actions.applyRegime(regime)) === undefined) throw new Error('regime not applied');
      }}
    />
  );
}

function initialCustom(now: number): AnalyticsCustomPeriod {
  const d = new Date(now);
  return {
    granularity: 'year',
    year: d.getFullYear(),
    weekIndex: isoWeekOf(now).week,
    monthIndex: d.getMonth(),
    quarterIndex: Math.floor(d.getMonth() / 3),
  };
}

export function AnalyticsView({ controller }: ScreenProps) {
  const book = useAppState(controller.state, (s) => s.store?.book ?? null);
  const categories = useAppState(controller.state, (s) => s.categories);
  const counterparties = useAppState(controller.state, (s) => s.counterparties);
  const [period, setPeriod] = useState<PeriodPreset>('year');
  const [analyticsCustom, setAnalyticsCustom] = useState<AnalyticsCustomPeriod>(() =>
    initialCustom(Date.now()),
  );
  const controls: BusinessPeriodControls = useMemo(
    () => ({ period, analyticsCustom, setPeriod, setAnalyticsCustom }),
    [period, analyticsCustom],
  );
  const key = useMemo(
    () => ({ period, analyticsCustom, categories, counterparties }),
    [period, analyticsCustom, categories, counterparties],
  );
  const data = useBookLoad(
    controller,
    (store, now) =>
      loadBusinessAnalytics({
        db: store.db,
        book: store.book,
        periodState: { period, analyticsCustom },
        categories,
        counterparties,
        now,
      }),
    key,
    'business-analytics',
  );
  if (!book || !data) return <ScreenLoader />;
  return (
    <BusinessAnalyticsScreen
      book={book}
      data={data}
      periodState={controls}
      onAddTransaction={() => openNewTransaction(controller)}
    />
  );
}
