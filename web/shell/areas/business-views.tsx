// The business area's screens after the dashboard: receivables, taxes and analytics of a business
// book, loaded with the first of them. Each wrapper reads its data from the open book again
// whenever the book's data were reloaded (a new summary) or the open book changed.

import { loadBusinessAnalytics } from '@business/analytics';
import { type AnalyticsCustomPeriod, isoWeekOf, type PeriodPreset } from '@business/analytics-ranges';
import type { BusinessPeriodControls } from '@business/BusinessPeriodChip';
import { loadOpenPlanned, loadTaxTotals } from '@business/dashboard-data';
import { ScreenLoader } from '@ui/loaders';
import { useMemo, useState } from 'react';
import { createBusinessActions } from '../actions/business';
import type { RootController } from '../controller';
import type { ScreenProps } from '../screens';
import { useAppState } from '../state';
import { openNewTransaction, openPassport, useBookLoad } from './dashboard-view';
import { lazyNamed } from './lazy';

const BusinessAnalyticsScreen = lazyNamed(
  () => import('@business/BusinessAnalyticsScreen'),
  'BusinessAnalyticsScreen',
);
const ReceivablesScreen = lazyNamed(() => import('@business/ReceivablesScreen'), 'ReceivablesScreen');
const TaxesScreen = lazyNamed(() => import('@business/TaxesScreen'), 'TaxesScreen');

function useBusinessActions(controller: RootController) {
  return useMemo(() => createBusinessActions(controller), [controller]);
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
