// The business book's handlers: closing planned payments from the receivables screen, opening a
// plan's editor, and applying a tax regime from the taxes screen.
import { updateBusinessPassport } from '@repositories/books';
import {
  closeAllPlannedForCounterparty,
  closeOnePlanned,
  plannedLinkedSum,
} from '@repositories/planned-payments';
import type { TaxRegime } from '@repositories/rows';
import { getTransaction } from '@repositories/transactions';
import { t } from '@ui/i18n';
import type { AppOverlay, AppStore } from '../state';
import { type ActionHost, defineActions } from './convention';

export const planNotFoundText = () => t('actions.plan-not-found');
export const planGoneText = () => t('actions.plan-gone');

export interface BusinessActionHost extends ActionHost {
  readonly state: AppStore;
  openOverlay(overlay: AppOverlay): void;
}

export function createBusinessActions(host: BusinessActionHost) {
  return defineActions(host, {
    closeCounterpartyPlanned: {
      phrase: 'actions.phrase.close-planned-all',
      run: (store, counterpartyId: string) =>
        closeAllPlannedForCounterparty(store.db, store.book.id, counterpartyId, store.ctx()),
      reload: 'refreshAll',
      change: true,
    },
    closePlanned: {
      phrase: 'actions.phrase.close-planned',
      run: (store, plannedId: string) => closeOnePlanned(store.db, store.book.id, plannedId, store.ctx()),
      reload: 'refreshAll',
      change: true,
    },
    editPlanned: {
      phrase: 'actions.phrase.open-planned',
      run: async (store, plannedId: string) => {
        const tx = await getTransaction(store.db, plannedId);
        if (!tx || tx.book_id !== store.book.id) {
          host.showBanner(planNotFoundText(), 'warning');
          return false;
        }
        if (tx.status !== 'planned' || tx.deleted_at !== null) {
          host.showBanner(planGoneText(), 'warning');
          return false;
        }
        const closedAmount = await plannedLinkedSum(store.db, plannedId);
        host.openOverlay({ kind: 'edit-planned-payment', plannedTx: tx, closedAmount });
        return true;
      },
    },
    applyRegime: {
      phrase: 'actions.phrase.apply-tax-regime',
      run: async (store, regime: TaxRegime) => {
        const book = await updateBusinessPassport(
          store.db,
          store.book.id,
          { taxRegime: regime },
          store.ctx(),
        );
        // The open book's copy is replaced, so every screen that reads the regime redraws with it.
        const current = host.state.get().store;
        if (current && current.book.id === book.id) host.state.set({ store: { ...current, book } });
        return book;
      },
      reload: 'books',
      change: true,
    },
  });
}

export type BusinessActions = ReturnType<typeof createBusinessActions>;
