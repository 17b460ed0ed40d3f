// Every way into an operation opens it by what it is: a transfer with its other side, a transfer
// between books with its link. The operations' handlers come with their own code, which the
// first screens do not need.
import type { TransactionRow } from '@repositories/rows';
import { humanizeError } from '@ui/humanize';
import type { RootController } from '../controller';

export function openOperationRow(controller: RootController, row: TransactionRow): Promise<void> {
  return import('./operations-views').then(
    (m) => m.operationsActionsOf(controller).openTransaction(row),
    (e: unknown) => controller.showBanner(humanizeError(e), 'error'),
  );
}

/** The summary's recent row by id, read when clicked: the list's pages change often. */
export function openRecentOperation(controller: RootController, id: string): Promise<void> {
  const cur = controller.state.get();
  const tx = cur.summaryStats?.recent.find((r) => r.id === id) ?? cur.transactions.find((r) => r.id === id);
  return tx ? openOperationRow(controller, tx) : Promise.resolve();
}
