// The operations area's screen and drawers over the operations actions, loaded with the first of them.
import { attachmentStore } from '@operations/attachments/file-store';
import type { CrossBookEditContext, RecurrenceInstance, TransferContext } from '@operations/drawer/model';
import type { ReadPage } from '@operations/OperationsTable';
import { pickDefaultAccountId } from '@repositories/accounts';
import type { CategoryKind, CounterpartyKind } from '@repositories/rows';
import { ScreenLoader } from '@ui/loaders';
import { Suspense, useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import {
  type AttachmentSlot,
  type AttachmentSlotState,
  createAttachmentSlot,
  defaultOperationsDeps,
  type EditOperationValues,
  type NewOperationValues,
  type OperationsActions,
  operationsActions,
} from '../actions/operations';
import type { RootController } from '../controller';
import { readListPage } from '../loaders/list-page';
import type { OverlayProps, ScreenProps } from '../screens';
import { useAppState } from '../state';
import { lastUsedAccountStore } from '../storage';
import { lazyNamed } from './lazy';

const PlannedPaymentDrawer = lazyNamed(
  () => import('@operations/drawer/PlannedPaymentDrawer'),
  'PlannedPaymentDrawer',
);
const TransactionDrawer = lazyNamed(
  () => import('@operations/drawer/TransactionDrawer'),
  'TransactionDrawer',
);
const OperationsScreen = lazyNamed(() => import('@operations/OperationsScreen'), 'OperationsScreen');

const actionsByController = new WeakMap<RootController, OperationsActions>();

/** One map of handlers per App, shared by the screen and the drawers. */
export function operationsActionsOf(controller: RootController): OperationsActions {
  let a = actionsByController.get(controller);
  if (!a) {
    a = operationsActions(controller, defaultOperationsDeps(attachmentStore()));
    actionsByController.set(controller, a);
  }
  return a;
}

const NO_ACTORS: ReadonlyMap<string, string> | undefined = undefined;

export function DiaryScreen({ controller }: ScreenProps) {
  const { state } = controller;
  const book = useAppState(state, (s) => s.store?.book ?? null);
  const accounts = useAppState(state, (s) => s.accounts);
  const categories = useAppState(state, (s) => s.categories);
  const counterparties = useAppState(state, (s) => s.counterparties);
  const transactions = useAppState(state, (s) => s.transactions);
  const total = useAppState(state, (s) => s.transactionsTotal);
  const hasMore = useAppState(state, (s) => s.nextCursor !== null);
  const loadingMore = useAppState(state, (s) => s.loadingMore);
  const filter = useAppState(state, (s) => s.operationsFilter);
  const members = useAppState(state, (s) => s.familyMembers);
  const crossBookIds = useAppState(state, (s) => s.crossBookTransactionIds);
  const figures = useAppState(state, (s) => s.figures.book);
  // A list read since (under another filter) stands, whatever became of the start's own read.
  const listed = useAppState(state, (s) => s.lastQuery !== null);
  // The book's figures of the shown page, under the query the list was read with.
  const readPage = useCallback<ReadPage>(
    (ask) => {
      const s = state.get();
      return s.store && s.lastQuery
        ? readListPage(s.store, s.lastQuery, ask)
        : Promise.resolve({ dayTotals: new Map(), partners: new Map() });
    },
    [state],
  );
  if (!book) return null;
  const actions = operationsActionsOf(controller);
  const actorNames =
    members.length > 1
      ? new Map(
          members.flatMap((m) =>
            m.member ? [[m.membership.member_id, m.member.display_name ?? ''] as [string, string]] : [],
          ),
        )
      : NO_ACTORS;
  return (
    <Suspense fallback={<ScreenLoader />}>
      <OperationsScreen
        book={book}
        accounts={accounts}
        categories={categories}
        counterparties={counterparties}
        transactions={transactions}
        total={total}
        {...(figures === 'ready' || listed ? {} : { listStatus: figures })}
        hasMore={hasMore}
        loadingMore={loadingMore}
        filter={filter}
        actorNames={actorNames}
        crossBookIds={crossBookIds}
        readPage={readPage}
        onFilterChange={(f) => controller.setOperationsFilter(f)}
        onLoadMore={() => controller.loadMoreTransactions()}
        onNew={() => {
          const last = lastUsedAccountStore.read(book.id);
          controller.openOverlay(last ? { kind: 'new-tx', defaultAccountId: last } : { kind: 'new-tx' });
        }}
        onEdit={(row) => actions.openTransaction(row)}
        onExport={() => controller.openOverlay({ kind: 'export-operations' })}
        onImport={() => controller.openOverlay({ kind: 'import-file', entry: 'generic' })}
      />
    </Suspense>
  );
}

function useBookLists(controller: RootController) {
  const { state } = controller;
  return {
    book: useAppState(state, (s) => s.store?.book ?? null),
    accounts: useAppState(state, (s) => s.accounts),
    categories: useAppState(state, (s) => s.categories),
    counterparties: useAppState(state, (s) => s.counterparties),
    targets: useAppState(state, (s) => s.crossBookTargets),
  };
}

function useSlot(slot: AttachmentSlot) {
  return useSyncExternalStore(slot.subscribe, slot.get, slot.get);
}

function attachmentProps(
  actions: OperationsActions,
  slot: AttachmentSlot,
  view: AttachmentSlotState,
  operationId: string | null,
) {
  const items = operationId
    ? view.stored
    : view.pending.map((p) => ({
        id: p.id,
        kind: p.kind,
        displayName: p.displayName,
        byteSize: p.bytes.length,
        availableLocally: true,
      }));
  return {
    enabled: true,
    items,
    busy: view.busy,
    error: view.error,
    onErrorDismiss: () => slot.set({ error: null }),
    onPick: () => {
      actions.pickAttachments(slot, operationId);
    },
    onRemove: (id: string) => {
      actions.removeAttachment(slot, id, operationId);
    },
    onPreview: (id: string) => {
      actions.previewAttachment(slot, id);
    },
    onDropFiles: (files: File[]) => {
      Promise.all(
        files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })),
      ).then((read) => actions.addAttachmentFiles(slot, read, operationId));
    },
  };
}

function quickCreate(actions: OperationsActions) {
  return {
    onQuickCreateCategory: (name: string, kind: string, icon: string, color: string) =>
      actions.quickCreateCategory(name, kind as CategoryKind, icon, color),
    onQuickCreateCounterparty: (name: string, kind: CounterpartyKind, icon: string, color: string) =>
      actions.quickCreateCounterparty(name, kind, icon, color),
  };
}

export function NewTxOverlay({ controller, overlay }: OverlayProps<'new-tx'>) {
  const { book, accounts, categories, counterparties, targets } = useBookLists(controller);
  const lastAt = useAppState(controller.state, (s) => s.lastOccurredAt);
  const filterAccount = useAppState(controller.state, (s) => s.operationsFilter.accountId);
  const [slot] = useState(() => createAttachmentSlot());
  const view = useSlot(slot);
  if (!book) return null;
  const actions = operationsActionsOf(controller);
  const defaultAccountId =
    overlay.defaultAccountId ??
    pickDefaultAccountId({
      filterAccountId: filterAccount,
      accounts,
      storeAccountId: null,
      lastUsedAccountId: lastUsedAccountStore.read(book.id),
    });
  return (
    <Suspense fallback={null}>
      <TransactionDrawer
        opening={{ kind: 'new', defaultAccountId, ...(lastAt !== null ? { defaultOccurredAt: lastAt } : {}) }}
        accounts={accounts}
        categories={categories}
        counterparties={counterparties}
        currentBook={{ id: book.id, name: book.name }}
        crossBookTargets={targets}
        enableRecurrence={book.kind !== 'business'}
        counterpartyKindSelectable={book.kind === 'business'}
        attachments={attachmentProps(actions, slot, view, null)}
        onCancel={() => controller.closeOverlay()}
        onSubmit={(s) => actions.submitTransaction(s.payload as NewOperationValues, slot)}
        onSubmitTransfer={(s) => actions.submitTransfer(s.payload)}
        onSubmitCrossBookTransfer={(s) => actions.submitCrossBookTransfer(s.payload)}
        {...quickCreate(actions)}
      />
    </Suspense>
  );
}

export function EditTxOverlay({ controller, overlay }: OverlayProps<'edit-tx'>) {
  const { book, accounts, categories, counterparties, targets } = useBookLists(controller);
  const [slot] = useState(() => createAttachmentSlot());
  const view = useSlot(slot);
  const actions = operationsActionsOf(controller);
  const tx = overlay.tx;
  useEffect(() => {
    actions.loadAttachments(slot, tx.id);
  }, [actions, slot, tx.id]);
  if (!book) return null;
  const instance = overlay.recurrenceInstance as RecurrenceInstance | undefined;
  return (
    <Suspense fallback={null}>
      <TransactionDrawer
        opening={{
          kind: 'edit',
          transaction: tx,
          transferContext: overlay.transferContext as TransferContext | undefined,
          crossBookEditContext: overlay.crossBookEditContext as CrossBookEditContext | undefined,
        }}
        accounts={accounts}
        categories={categories}
        counterparties={counterparties}
        currentBook={{ id: book.id, name: book.name }}
        crossBookTargets={targets}
        recurrenceInstance={instance}
        counterpartyKindSelectable={book.kind === 'business'}
        attachments={attachmentProps(actions, slot, view, tx.id)}
        onCancel={() => controller.closeOverlay()}
        onSubmit={(s) => actions.updateTransaction(s.payload as EditOperationValues)}
        onUpdateTransfer={(s) => actions.saveTransferEdit(s.payload)}
        onUpdateCrossBookTransfer={(s) => actions.saveCrossBookTransferEdit(s.payload)}
        onDelete={(id) => actions.deleteTransaction(id)}
        onUpdateRecurrence={(scope, fields) => actions.updateRecurrenceSeries(tx.id, scope, fields)}
        onDeleteRecurrence={(scope) => actions.deleteRecurrenceSeries(tx.id, scope)}
        onSkipRecurrence={instance ? () => actions.skipRecurrence(instance.ruleId) : undefined}
        onStopRecurrence={instance ? () => actions.stopRecurrence(instance.ruleId) : undefined}
        {...quickCreate(actions)}
      />
    </Suspense>
  );
}

export function NewPlannedOverlay({ controller }: OverlayProps<'new-planned-payment'>) {
  const { book, accounts, categories, counterparties } = useBookLists(controller);
  const filterAccount = useAppState(controller.state, (s) => s.operationsFilter.accountId);
  if (!book) return null;
  const actions = operationsActionsOf(controller);
  return (
    <PlannedPaymentDrawer
      accounts={accounts}
      categories={categories}
      counterparties={counterparties}
      defaultAccountId={pickDefaultAccountId({
        filterAccountId: filterAccount,
        accounts,
        storeAccountId: null,
        lastUsedAccountId: null,
      })}
      mode={{ kind: 'new', onSubmit: (p) => actions.submitPlannedPayment(p) }}
      onCancel={() => controller.closeOverlay()}
    />
  );
}

export function EditPlannedOverlay({ controller, overlay }: OverlayProps<'edit-planned-payment'>) {
  const { book, accounts, categories, counterparties } = useBookLists(controller);
  if (!book) return null;
  const actions = operationsActionsOf(controller);
  const id = overlay.plannedTx.id;
  return (
    <PlannedPaymentDrawer
      accounts={accounts}
      categories={categories}
      counterparties={counterparties}
      defaultAccountId={overlay.plannedTx.account_id}
      mode={{
        kind: 'edit',
        plannedTx: overlay.plannedTx,
        closedAmount: overlay.closedAmount,
        onUpdate: (p) => actions.updatePlannedPayment(id, p),
        onDelete: (scope) => actions.deletePlannedPayment(id, scope),
      }}
      onCancel={() => controller.closeOverlay()}
    />
  );
}
