// The book lists with each book's summary, the cross-book targets, and the open book's members.
import type { ReadyStore } from '@data/store';
import { listAccounts } from '@repositories/accounts';
import {
  listActiveBooks,
  listArchivedBooks,
  listBookMemberships,
  listMembers,
  PLACEHOLDER_BOOK_NAME,
} from '@repositories/books';
import type { AccountRow } from '@repositories/rows';
import {
  actorTotals,
  countCompletedTransactions,
  countTransactionsByActor,
  sumBalancesByAccount,
} from '@repositories/transactions';
import { type BookSummary, type CrossBookTarget, type MemberPair, withFigure } from '../../state';
import { type LoaderContext, nowOf } from './context';
import { balancesByCurrency } from './figures';
import type { OpenBookReads } from './full-load';
import { thisMonthRange } from './query';

export async function reloadBooks(
  ctx: LoaderContext,
  store: ReadyStore,
  shared?: OpenBookReads,
): Promise<void> {
  const { db } = store;
  const figuresOf = (bookId: string, known?: OpenBookReads) =>
    Promise.all([
      known?.accounts ?? listAccounts(db, bookId),
      countCompletedTransactions(db, bookId),
      known?.balances ?? sumBalancesByAccount(db, bookId),
    ]);
  // The open book's figures go with the lists rather than after them: over a large book they are
  // the longest reads. Unused when the book is no longer active.
  const openFigures = figuresOf(store.book.id, shared);
  openFigures.catch(() => {});
  const [active, archived] = await (shared?.books ??
    Promise.all([listActiveBooks(db), listArchivedBooks(db)]));
  const summaries = await Promise.all(
    active.map(async (book): Promise<BookSummary> => {
      const [accounts, count, balances] = await (book.id === store.book.id
        ? openFigures
        : figuresOf(book.id));
      // The total is the accounts screen's "Общий остаток" (archived accounts hold money too);
      // the count, like that screen's subtitle, is of the active ones.
      return {
        book,
        accountsCount: accounts.filter((a) => a.archived_at === null).length,
        totals: balancesByCurrency(
          accounts.map((a) => ({ ...a, balanceMinor: a.initial_balance_minor + (balances.get(a.id) ?? 0) })),
        ),
        totalOpsCount: count,
        isBootstrapping: book.name === PLACEHOLDER_BOOK_NAME,
      };
    }),
  );
  let targets: CrossBookTarget[] = [];
  try {
    const me = store.currentMemberId;
    targets = await Promise.all(
      active
        .filter((b) => b.id !== store.book.id)
        .map(async (book): Promise<CrossBookTarget> => {
          const [accounts, memberships] = await Promise.all([
            listAccounts(db, book.id),
            listBookMemberships(db, book.id),
          ]);
          const mine = me ? memberships.find((m) => m.member_id === me) : undefined;
          return {
            book: { id: book.id, name: book.name },
            accounts: accounts.filter((a: AccountRow) => a.archived_at === null),
            role: mine?.role ?? 'editor',
          };
        }),
    );
  } catch (e) {
    console.error('cross-book targets recompute failed', e);
    targets = [];
  }
  if (ctx.scope.cancelled) return;
  ctx.state.set((s) => ({
    activeBooks: active,
    archivedBooks: archived,
    bookSummaries: new Map(summaries.map((b) => [b.book.id, b])),
    crossBookTargets: targets,
    figures: withFigure(s, 'books', 'ready'),
  }));
}

export async function loadFamilyMembers(ctx: LoaderContext, store: ReadyStore): Promise<MemberPair[]> {
  const { db } = store;
  const month = thisMonthRange(nowOf(ctx));
  const [memberships, members, counts, totals] = await Promise.all([
    listBookMemberships(db, store.book.id),
    listMembers(db),
    countTransactionsByActor(db, store.book.id, month.from, month.to - 1),
    actorTotals(db, store.book.id, month.from, month.to - 1),
  ]);
  const byId = new Map(members.map((m) => [m.id, m]));
  const pairs = memberships.map((membership) => ({
    membership,
    member: byId.get(membership.member_id) ?? null,
  }));
  if (!ctx.scope.cancelled) {
    ctx.state.set((s) => ({
      familyMembers: pairs,
      operationsByMember: counts,
      contributionsByMember: totals,
      figures: withFigure(s, 'family', 'ready'),
    }));
  }
  return pairs;
}
