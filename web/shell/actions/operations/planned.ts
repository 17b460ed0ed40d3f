// The handlers on planned payments: create one or a monthly series, edit, delete, close them,
// and open one in its drawer.
import { livePlanOrOperation } from '@repositories/planned-links';
import {
  closeAllPlannedForCounterparty,
  closeOnePlanned,
  createPlannedRecurrence,
  createPlannedTransaction,
  deletePlannedFromInstance,
  listPlannedTransactions,
  plannedLinkedSum,
  type SeriesScope,
  updatePlannedFromInstance,
  updatePlannedTransaction,
} from '@repositories/planned-payments';
import type { TransactionRow } from '@repositories/rows';
import { transactionEverWritten } from '@repositories/touched-rows';
import { softDeleteTransaction } from '@repositories/transaction-writes';
import { loadMark } from '../../loaders/book';
import { actionSpecs } from '../convention';
import { accountOf, bannerOn, OPERATION_TEXTS, type OperationsHost, orNull, PHRASES } from './host';
import { joined, keysAround, keysOf, seriesKeys } from './keys';

export interface PlannedValues {
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  counterpartyId: string;
  categoryId?: string;
  description: string;
  expectedAt: number;
  recurrence?: { kind: 'monthly'; until: number };
  scope?: SeriesScope;
}

export function plannedSpecs(host: OperationsHost) {
  return actionSpecs({
    submitPlannedPayment: {
      phrase: PHRASES.plannedSave,
      reload: 'refreshAll',
      change: true,
      close: true,
      // A series writes many plans, all on the values' keys; one plan names its row too.
      touches: async (_store, v: PlannedValues) =>
        v.recurrence ? keysOf([v]) : { ...keysOf([v]), mark: loadMark(host.state) },
      wrote: (rows: TransactionRow[] | null) => rows,
      run: async (store, v: PlannedValues): Promise<TransactionRow[] | null> => {
        const account = accountOf(host, v.accountId);
        const common = {
          kind: v.kind,
          amountMinor: v.amountMinor,
          accountId: account.id,
          counterpartyId: v.counterpartyId,
          currency: account.currency,
          expectedAt: v.expectedAt,
          ...(v.categoryId ? { categoryId: v.categoryId } : {}),
          description: orNull(v.description),
        };
        if (v.recurrence) {
          await createPlannedRecurrence(
            store.db,
            { bookId: store.book.id, base: common, until: v.recurrence.until },
            store.ctx(),
          );
          return null;
        }
        const plan = await createPlannedTransaction(
          store.db,
          { bookId: store.book.id, ...common, occurredAt: v.expectedAt },
          store.ctx(),
        );
        return [plan];
      },
    },
    updatePlannedPayment: {
      phrase: PHRASES.plannedUpdate,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string, v: PlannedValues) =>
        joined(
          await (v.scope && v.scope !== 'single' ? seriesKeys(store, id) : keysAround(store, { ids: [id] })),
          keysOf([v]),
        ),
      run: async (store, id: string, v: PlannedValues) => {
        const fields = {
          kind: v.kind,
          amountMinor: v.amountMinor,
          accountId: v.accountId,
          counterpartyId: v.counterpartyId,
          categoryId: v.categoryId ?? null,
          description: orNull(v.description),
        };
        if (v.scope && v.scope !== 'single')
          await updatePlannedFromInstance(store.db, id, v.scope, fields, store.ctx());
        else
          await updatePlannedTransaction(store.db, id, { ...fields, expectedAt: v.expectedAt }, store.ctx());
      },
    },
    deletePlannedPayment: {
      phrase: PHRASES.plannedDelete,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string, scope?: SeriesScope) =>
        scope && scope !== 'single' ? seriesKeys(store, id) : keysAround(store, { ids: [id] }),
      run: async (store, id: string, scope?: SeriesScope) => {
        if (scope && scope !== 'single') await deletePlannedFromInstance(store.db, id, scope, store.ctx());
        else await softDeleteTransaction(store.db, id, store.ctx());
      },
    },
    closeAllPlanned: {
      phrase: PHRASES.closeAll,
      reload: 'refreshAll',
      change: true,
      touches: async (store, counterpartyId: string) => {
        const plans = await listPlannedTransactions(store.db, { bookId: store.book.id, counterpartyId });
        return keysAround(store, { ids: plans.map((p) => p.id) });
      },
      run: (store, counterpartyId: string) =>
        closeAllPlannedForCounterparty(store.db, store.book.id, counterpartyId, store.ctx()),
    },
    closeOnePlanned: {
      phrase: PHRASES.closeOne,
      reload: 'refreshAll',
      change: true,
      touches: (store, id: string) => keysAround(store, { ids: [id] }),
      run: (store, id: string) => closeOnePlanned(store.db, store.book.id, id, store.ctx()),
    },
  });
}

export function plannedHandlers(host: OperationsHost) {
  const banner = bannerOn(host);

  async function editPlannedPayment(id: string): Promise<void> {
    const store = host.store();
    if (!store) return;
    try {
      const row = await livePlanOrOperation(store.db, id);
      if (!row) {
        const ever = await transactionEverWritten(store.db, id);
        host.showBanner(ever ? OPERATION_TEXTS.plannedClosed : OPERATION_TEXTS.plannedMissing);
        return;
      }
      if (row.status !== 'planned' || row.deleted_at !== null) {
        host.showBanner(OPERATION_TEXTS.plannedClosed);
        return;
      }
      const closedAmount = await plannedLinkedSum(store.db, id);
      host.openOverlay({ kind: 'edit-planned-payment', plannedTx: row, closedAmount });
    } catch (e) {
      banner(e, PHRASES.plannedOpen);
    }
  }

  return { editPlannedPayment };
}
