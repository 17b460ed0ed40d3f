// Handlers of the overview screens: accounts, budgets, cashback rules, categories and
// counterparties. Each calls its repository and reloads what it touched, on the shared convention.
import { pluralRu } from '@base/plural';
import type { ReadyStore } from '@data/store';
import {
  archiveAccount,
  createAccount,
  reorderAccounts,
  unarchiveAccount,
  updateAccount,
} from '@repositories/accounts';
import { createBudget, deleteBudget, listBudgets, updateBudget } from '@repositories/budgets';
import {
  type CashbackPeriodKind,
  type CashbackTarget,
  createCashbackRule,
  deleteCashbackRule,
  updateCashbackRule,
} from '@repositories/cashback';
import { createCategory, softDeleteCategory, updateCategory } from '@repositories/categories';
import { createCounterparty, softDeleteCounterparty, updateCounterparty } from '@repositories/counterparties';
import type {
  AccountKind,
  CategoryKind,
  CounterpartyKind,
  CounterpartyRow,
  EgrulStatus,
} from '@repositories/rows';
import { t as translate } from '@ui/i18n';
import { type LoaderContext, reloadBookData, reloadCashbackRules } from '../loaders/book';
import { type AppStore, type BudgetItem, budgetItemSubject, budgetViewToItem } from '../state';
import { type ActionHost, defineActions } from './convention';

/** What the overview handlers need beyond the convention: the App's state and loaders. */
export interface OverviewHost extends ActionHost {
  readonly state: AppStore;
  loaderContext(): LoaderContext;
}

export interface AccountValues {
  id?: string;
  name: string;
  kind: AccountKind;
  currency: string;
  color: string;
  initialBalanceMinor: number;
  creditLimitMinor: number | null;
  conversionRate?: string;
}

export interface CashbackValues {
  id: string | null;
  accountId: string;
  target: CashbackTarget;
  pct: number;
  periodKind: CashbackPeriodKind;
  periodUntil: number | null;
  monthlyLimitMinor: number | null;
}

export interface CategoryValues {
  id?: string;
  name: string;
  kind: CategoryKind;
  parentId: string | null;
  icon: string;
  color: string;
}

export interface CounterpartyValues {
  id?: string;
  name: string;
  kind: CounterpartyKind;
  parentId: string | null;
  icon: string;
  color: string;
  isFavorite: boolean;
  inn?: string | null;
  ogrn?: string | null;
  kpp?: string | null;
  address?: string | null;
  egrulStatus?: EgrulStatus | null;
  note?: string | null;
}

/** Blank after trimming is no value. */
const orNull = (v: string | null | undefined) => {
  const s = (v ?? '').trim();
  return s === '' ? null : s;
};

export function categoryDeletedBanner(name: string, moved: number, target: string | null): string {
  if (target !== null && moved > 0)
    return translate('actions.category-deleted.moved', { count: moved, target, name });
  return translate('actions.category-deleted', { name });
}

export function counterpartyDeletedBanner(name: string, moved: number, target: string | null): string {
  if (moved > 0) {
    return target !== null
      ? translate('actions.counterparty-deleted.moved', { count: moved, target, name })
      : translate('actions.counterparty-deleted.moved-to-none', { count: moved, name });
  }
  return translate('actions.counterparty-deleted', { name });
}

export function createOverviewActions(host: OverviewHost) {
  const state = host.state;
  const reloadBudgets = async (h: ActionHost) => {
    const store = h.store();
    if (!store) return;
    const budgets = (await listBudgets(store.db, store.book.id)).map(budgetViewToItem);
    state.set({ budgets });
  };
  const reloadRules = async () => {
    await reloadCashbackRules(host.loaderContext());
  };
  const reloadData = async (h: ActionHost) => {
    const store = h.store();
    if (store) await reloadBookData(host.loaderContext(), store, state.get().operationsFilter);
  };
  /** The budgets of a removed subject go with it; a failure of one is only logged. */
  const dropBudgetsOf = async (store: ReadyStore, pick: (b: BudgetItem) => boolean) => {
    const doomed = state.get().budgets.filter(pick);
    for (const b of doomed) {
      try {
        await deleteBudget(store.db, b.id, store.ctx());
      } catch (e) {
        console.error('[budgets] failed to cleanup orphan budget', e);
      }
    }
    if (doomed.length > 0) await reloadBudgets(host);
  };
  const loadedOpsOf = (
    pick: (tx: { category_id: string | null; counterparty_id: string | null }) => boolean,
  ) => state.get().transactions.filter((tx) => tx.deleted_at === null && pick(tx)).length;

  return defineActions(host, {
    createAccount: {
      phrase: 'actions.phrase.create-account',
      run: (store, v: AccountValues) =>
        createAccount(
          store.db,
          {
            bookId: store.book.id,
            name: v.name,
            kind: v.kind,
            currency: v.currency,
            color: v.color,
            initialBalanceMinor: v.initialBalanceMinor,
            creditLimitMinor: v.creditLimitMinor,
          },
          store.ctx(),
        ),
      reload: 'refreshAll',
      change: true,
      close: true,
    },
    updateAccount: {
      phrase: 'actions.phrase.update-account',
      run: (store, v: AccountValues & { id: string }) =>
        updateAccount(
          store.db,
          {
            id: v.id,
            name: v.name,
            kind: v.kind,
            currency: v.currency,
            color: v.color,
            initialBalanceMinor: v.initialBalanceMinor,
            creditLimitMinor: v.creditLimitMinor,
            ...(v.conversionRate ? { conversionRate: v.conversionRate } : {}),
          },
          store.ctx(),
        ),
      reload: 'refreshAll',
      change: true,
      close: true,
    },
    archiveAccount: {
      phrase: 'actions.phrase.archive-account',
      run: (store, id: string) => archiveAccount(store.db, id, store.ctx()),
      reload: 'refreshAll',
      change: true,
      close: true,
    },
    unarchiveAccount: {
      phrase: 'actions.phrase.unarchive-account',
      run: (store, id: string) => unarchiveAccount(store.db, id, store.ctx()),
      reload: 'refreshAll',
      change: true,
      close: true,
    },
    reorderAccounts: {
      phrase: 'actions.phrase.move-account',
      run: async (store, order: readonly { id: string; kind: AccountKind }[]) => {
        const before = new Map(state.get().accounts.map((a) => [a.id, a]));
        const moved = order.filter((o) => before.get(o.id) && before.get(o.id)!.kind !== o.kind);
        // The list shows the new order at once; a failure's refresh puts the stored one back.
        const archived = state.get().accounts.filter((a) => a.archived_at !== null);
        const shown = order.flatMap((o, i) => {
          const a = before.get(o.id);
          return a ? [{ ...a, kind: o.kind, sort_order: i }] : [];
        });
        state.set({ accounts: [...shown, ...archived] });
        try {
          await reorderAccounts(
            store.db,
            store.book.id,
            order.map((o, i) => ({ id: o.id, kind: o.kind, sortOrder: i })),
            store.ctx(),
          );
        } catch (e) {
          await host.refreshAll();
          throw e;
        }
        return moved.length === 1 ? { name: before.get(moved[0]!.id)!.name, kind: moved[0]!.kind } : null;
      },
      reload: async (h) => {
        await h.refreshAll();
      },
      change: true,
    },
    saveBudget: {
      phrase: 'actions.phrase.save-budget',
      run: async (store, item: BudgetItem & { id: string | null }) => {
        const subject = budgetItemSubject(item as BudgetItem);
        if (item.id) {
          return updateBudget(store.db, { id: item.id, subject, limitMinor: item.capMinor }, store.ctx());
        }
        const same = state
          .get()
          .budgets.find((b) =>
            item.targetType === 'category'
              ? b.targetType === 'category' && b.categoryId === item.categoryId
              : b.targetType === 'counterparty' && b.counterpartyId === item.counterpartyId,
          );
        if (same)
          return updateBudget(store.db, { id: same.id, subject, limitMinor: item.capMinor }, store.ctx());
        return createBudget(
          store.db,
          {
            bookId: store.book.id,
            subject,
            limitMinor: item.capMinor,
            currency: store.book.default_currency,
          },
          store.ctx(),
        );
      },
      reload: reloadBudgets,
      change: true,
      close: true,
    },
    deleteBudget: {
      phrase: 'actions.phrase.delete-budget',
      run: (store, id: string) => deleteBudget(store.db, id, store.ctx()),
      reload: reloadBudgets,
      change: true,
      close: true,
    },
    saveCashbackRule: {
      phrase: 'actions.phrase.save-cashback',
      run: (store, v: CashbackValues) =>
        v.id
          ? // A rule stays on its account: the drawer locks the account when editing.
            updateCashbackRule(
              store.db,
              {
                id: v.id,
                target: v.target,
                pct: v.pct,
                periodKind: v.periodKind,
                periodUntil: v.periodUntil,
                monthlyLimitMinor: v.monthlyLimitMinor,
              },
              store.ctx(),
            )
          : createCashbackRule(
              store.db,
              {
                bookId: store.book.id,
                accountId: v.accountId,
                target: v.target,
                pct: v.pct,
                periodKind: v.periodKind,
                periodUntil: v.periodUntil,
                monthlyLimitMinor: v.monthlyLimitMinor,
              },
              store.ctx(),
            ),
      reload: reloadRules,
      change: true,
      close: true,
    },
    deleteCashbackRule: {
      phrase: 'actions.phrase.delete-cashback',
      run: (store, id: string) => deleteCashbackRule(store.db, id, store.ctx()),
      reload: reloadRules,
      change: true,
      close: true,
    },
    saveCategory: {
      phrase: 'actions.phrase.save-category',
      run: (store, v: CategoryValues) =>
        v.id
          ? updateCategory(
              store.db,
              {
                bookId: store.book.id,
                id: v.id,
                name: v.name,
                parentId: v.parentId,
                icon: v.icon,
                color: v.color,
              },
              store.ctx(),
            )
          : createCategory(
              store.db,
              {
                bookId: store.book.id,
                name: v.name,
                kind: v.kind,
                parentId: v.parentId,
                icon: v.icon,
                color: v.color,
              },
              store.ctx(),
            ),
      reload: reloadData,
      close: true,
    },
    deleteCategory: {
      phrase: 'actions.phrase.delete-category',
      run: async (store, id: string, reassignTo: string | null) => {
        const cats = state.get().categories;
        const cat = cats.find((c) => c.id === id);
        const target = reassignTo ? cats.find((c) => c.id === reassignTo) : undefined;
        const moved = loadedOpsOf((tx) => tx.category_id === id);
        await softDeleteCategory(store.db, store.book.id, id, { reassignTo }, store.ctx());
        await dropBudgetsOf(store, (b) => b.targetType === 'category' && b.categoryId === id);
        return categoryDeletedBanner(cat?.name ?? '', moved, target ? target.name : null);
      },
      reload: reloadData,
      close: true,
    },
    saveCounterparty: {
      phrase: 'actions.phrase.save-counterparty',
      run: (store, v: CounterpartyValues) => {
        const fields = {
          name: v.name,
          parentId: v.parentId,
          icon: v.icon,
          color: v.color,
          isFavorite: v.isFavorite,
          kind: v.kind,
          inn: orNull(v.inn),
          ogrn: orNull(v.ogrn),
          kpp: orNull(v.kpp),
          address: orNull(v.address),
          egrulStatus: v.egrulStatus ?? null,
          note: orNull(v.note),
        };
        return v.id
          ? updateCounterparty(store.db, { id: v.id, ...fields }, store.ctx())
          : createCounterparty(store.db, { bookId: store.book.id, ...fields }, store.ctx());
      },
      reload: reloadData,
      close: true,
    },
    deleteCounterparty: {
      phrase: 'actions.phrase.delete-counterparty',
      run: async (store, id: string, reassignTo: string | null) => {
        const cps = state.get().counterparties;
        const cp = cps.find((c) => c.id === id);
        const target = reassignTo ? cps.find((c) => c.id === reassignTo) : undefined;
        const moved = loadedOpsOf((tx) => tx.counterparty_id === id);
        await softDeleteCounterparty(store.db, id, { reassignTo }, store.ctx());
        await dropBudgetsOf(store, (b) => b.targetType === 'counterparty' && b.counterpartyId === id);
        return counterpartyDeletedBanner(cp?.name ?? '', moved, target ? target.name : null);
      },
      reload: reloadData,
      close: true,
    },
    quickCreateCategory: {
      phrase: 'actions.phrase.create-category',
      run: (store, name: string, kind: CategoryKind, icon: string | null, color: string | null) =>
        createCategory(
          store.db,
          { bookId: store.book.id, name, kind, parentId: null, icon, color },
          store.ctx(),
        ),
      reload: reloadData,
      change: true,
    },
    quickCreateCounterparty: {
      phrase: 'actions.phrase.create-counterparty',
      run: (store, name: string, kind: CounterpartyKind, icon: string | null, color: string | null) =>
        createCounterparty(store.db, { bookId: store.book.id, name, kind, icon, color }, store.ctx()),
      reload: reloadData,
      change: true,
    },
  });
}

export type OverviewActions = ReturnType<typeof createOverviewActions>;

/** The moved-to-group banner of a reorder that changed exactly one account's kind. */
export const movedToKindText = (moved: { name: string; kind: string }) =>
  translate('account.movedToKind', { name: moved.name, kind: translate(`accountKind.${moved.kind}`) });

export type { CounterpartyRow };
