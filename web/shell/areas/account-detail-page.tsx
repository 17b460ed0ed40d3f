// An account's page as the shell shows it: the overview's account screen with the operations
// area's table under the screen's filter. The two screen areas meet here, so neither imports the
// other.
import '@operations/operations.css';
import { type OperationsDataProps, OperationsTable } from '@operations/OperationsTable';
import { AccountDetailScreen, type AccountDetailScreenProps } from '@overview/AccountDetailScreen';

/** The screen's properties and the table's, but what the screen gives the table. */
export type AccountDetailPageProps = Omit<AccountDetailScreenProps, 'operationsTable'> &
  Omit<OperationsDataProps, 'transactions' | 'filter' | 'onFilterChange'>;

export function AccountDetailPage(p: AccountDetailPageProps) {
  const {
    book,
    accounts,
    categories,
    counterparties,
    onEdit,
    crossBookIds,
    readPage,
    actorNames,
    onExport,
    onImport,
    total,
    hasMore,
    onLoadMore,
    loadingMore,
    ...screen
  } = p;
  return (
    <AccountDetailScreen
      {...screen}
      operationsTable={(view) => (
        <OperationsTable
          book={book}
          accounts={accounts}
          categories={categories}
          counterparties={counterparties}
          transactions={view.transactions}
          filter={view.filter}
          onFilterChange={view.onFilterChange}
          onEdit={onEdit}
          accountFixed
          {...(crossBookIds ? { crossBookIds } : {})}
          {...(readPage ? { readPage } : {})}
          {...(actorNames ? { actorNames } : {})}
          {...(onExport ? { onExport } : {})}
          {...(onImport ? { onImport } : {})}
          {...(total !== undefined ? { total } : {})}
          {...(hasMore !== undefined ? { hasMore } : {})}
          {...(onLoadMore ? { onLoadMore } : {})}
          {...(loadingMore !== undefined ? { loadingMore } : {})}
          now={view.now}
        />
      )}
    />
  );
}
