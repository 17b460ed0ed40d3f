// The operations area's screens and overlays in the shell's tables.
import { attachmentStore } from '@operations/attachments/file-store';
import { OperationsScreen } from '@operations/OperationsScreen';
import { MinimalLoader } from '@ui/index';
import { Suspense } from 'react';
import { defaultOperationsDeps, type OperationsActions, operationsActions } from '../actions/operations';
import type { RootController } from '../controller';
import type { OverlayTable, ScreenProps, ScreenTable } from '../screens';
import { useAppState } from '../state';
import { lastUsedAccountStore } from '../storage';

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

function DiaryScreen({ controller }: ScreenProps) {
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
    <Suspense fallback={<MinimalLoader />}>
      <OperationsScreen
        book={book}
        accounts={accounts}
        categories={categories}
        counterparties={counterparties}
        transactions={transactions}
        total={total}
        hasMore={hasMore}
        loadingMore={loadingMore}
        filter={filter}
        actorNames={actorNames}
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

export const OPERATIONS_SCREENS: ScreenTable = { diary: { any: { component: DiaryScreen } } };
export const OPERATIONS_OVERLAYS: OverlayTable = {};
