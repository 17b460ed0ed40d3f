import { until } from '@base/testing';
// @vitest-environment happy-dom
// The start opens the ready shell before the figures over the book's operations are read: every
// screen that shows one keeps its place with a loading state meanwhile, never a zero, and shows
// the figure once it is in. (The family screen's own states are tested with the screen.)
import { forgetSharedStore } from '@data/store';
import { act, cleanup, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { type ReactElement, Suspense } from 'react';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { createRootController, type RootController } from '../controller';
import { loadFamilyMembers, reloadBookData, reloadBooks } from '../loaders/book';
import { freshReadyStore, holdNextCall, insertOperations, testControllerDeps } from '../testing';
import { preloadViews } from './lazy';
import { DiaryScreen } from './operations-views';
import { AccountsTab } from './overview-views';
import { BooksScreenEntry } from './settings-views';
import { SummaryScreen } from './summary-view';

vi.mock('../loaders/book', async (importOriginal) => {
  const real = await importOriginal<typeof import('../loaders/book')>();
  return {
    ...real,
    reloadBookData: vi.fn(real.reloadBookData),
    reloadBooks: vi.fn(real.reloadBooks),
    loadFamilyMembers: vi.fn(real.loadFamilyMembers),
  };
});

let controller: RootController | null = null;
afterEach(() => {
  cleanup();
  controller?.stop();
  controller = null;
  forgetSharedStore();
});

const flat = (text: string | null | undefined) => (text ?? '').replace(/\s/g, ' ');

/** The first book with three operations on its account: -2,50, +10,00 and -1,25. */
async function bookWithOperations() {
  const store = await freshReadyStore();
  const account = store.account;
  if (!account) throw new Error('expected the book to have an account');
  expect(account.initial_balance_minor).toBe(0);
  await insertOperations(store, [-250, 1000, -125]);
}

/** A started controller, ready, with the start's reads of the figures held until released. */
async function readyWithFiguresHeld(tab: Parameters<typeof testControllerDeps>[0]) {
  await bookWithOperations();
  const release = [holdNextCall(reloadBookData), holdNextCall(reloadBooks), holdNextCall(loadFamilyMembers)];
  const c = createRootController(testControllerDeps(tab));
  controller = c;
  c.start();
  await until(() => c.state.get().mode === 'ready');
  expect(c.state.get().mode).toBe('ready');
  expect(c.state.get().figures).toEqual({ book: 'loading', books: 'loading', family: 'loading' });
  return {
    c,
    release: async () => {
      await act(async () => {
        for (const r of release) r();
      });
      await until(() => !Object.values(c.state.get().figures).includes('loading'), {
        step: (wait) => act(wait),
      });
    },
  };
}

/** Rendered once the views' code and dictionaries are in: a view loads them on its first render. */
async function shown(view: ReactElement) {
  preloadViews();
  return act(async () => render(<Suspense fallback={<p>code</p>}>{view}</Suspense>));
}

// The screens' dictionaries are in before they render, as the shell's loading boundary sees to.
beforeAll(async () => {
  await Promise.all(['summary', 'operations', 'settings'].map((area) => loadNamespace('ru', area)));
  // So are the screens' own chunks, which load on first use.
  await Promise.all([
    import('@overview/AccountsLoading'),
    import('@overview/AccountsScreen'),
    import('@operations/OperationsScreen'),
    import('@sync/family/FamilyScreen'),
  ]);
}, 60_000);

it.each([
  {
    screen: 'the summary',
    tab: 'summary' as const,
    view: (c: RootController) => <SummaryScreen controller={c} bookKind="personal" />,
    figure: '[data-testid=kpi-balance]',
    // 10,00 earned less 2,50 and 1,25 spent.
    expected: '6,25 ₽',
  },
  {
    screen: 'the accounts',
    tab: 'accounts' as const,
    view: (c: RootController) => <AccountsTab controller={c} bookKind="personal" />,
    figure: '[data-testid=account-balance]',
    expected: '6,25 ₽',
  },
  {
    screen: 'the operations list and its count',
    tab: 'diary' as const,
    view: (c: RootController) => <DiaryScreen controller={c} bookKind="personal" />,
    figure: '[data-testid=ops-subtitle]',
    expected: '3 операции',
  },
  {
    screen: 'the books',
    tab: 'books' as const,
    view: (c: RootController) => <BooksScreenEntry controller={c} bookKind="personal" />,
    figure: '[data-testid=book-card-total]',
    expected: '6,25 ₽',
  },
])(
  '$screen: a loading state while the figures are read, then the figures',
  async (row) => {
    const { c, release } = await readyWithFiguresHeld(row.tab);
    const view = await shown(row.view(c));
    const place = await screen.findByTestId(
      row.figure.slice('[data-testid='.length, -1),
      {},
      { timeout: 40_000 },
    );
    // The figure's place holds a loading state, and no zero stands anywhere in the screen.
    expect(view.container.querySelector('[data-testid=figure-loading], .ops-skel, .sa-skel')).not.toBeNull();
    expect(flat(place.textContent)).not.toContain('0');
    expect(flat(view.container.textContent)).not.toMatch(/0,00|Нет операций|0 операций/);
    await release();
    await vi.waitFor(
      () => expect(flat(view.container.querySelector(row.figure)?.textContent)).toContain(row.expected),
      { timeout: 40_000 },
    );
    expect(view.container.querySelector('[data-testid=figure-loading]')).toBeNull();
  },
  60_000,
);

/** A started controller, ready, after the start's read of the book's figures failed. */
async function readyAfterFailedBookRead(tab: Parameters<typeof testControllerDeps>[0]) {
  await bookWithOperations();
  vi.mocked(reloadBookData).mockImplementationOnce(async () => {
    throw new Error('disk I/O error');
  });
  const c = createRootController(testControllerDeps(tab));
  controller = c;
  c.start();
  for (
    let i = 0;
    i < 500 && (c.state.get().mode !== 'ready' || c.state.get().figures.book === 'loading');
    i++
  )
    await new Promise((r) => setTimeout(r, 10));
  expect(c.state.get().mode).toBe('ready');
  expect(c.state.get().figures.book).toBe('failed');
  return c;
}

it('a figure that cannot be read says so in its place and in the banner, not as a zero', async () => {
  const c = await readyAfterFailedBookRead('summary');
  expect(c.state.get().banner).toEqual({
    text: 'Не удалось прочитать данные книги: disk I/O error',
    kind: 'error',
  });
  const view = await shown(<SummaryScreen controller={c} bookKind="personal" />);
  const place = await screen.findByTestId('summary-balance', {}, { timeout: 40_000 });
  expect(flat(place.textContent)).toBe('Не удалось прочитать данные книги');
  expect(view.container.querySelector('.sa-skel')).toBeNull();
});

it('after the start failed to read the book, a list read again under a filter shows its rows', async () => {
  const c = await readyAfterFailedBookRead('diary');
  const view = await shown(<DiaryScreen controller={c} bookKind="personal" />);
  await act(async () => {
    c.setOperationsFilter({ ...c.state.get().operationsFilter, kind: 'expense' });
  });
  // The two expenses, -2,50 and -1,25, listed under the new filter.
  await vi.waitFor(() => expect(view.container.querySelectorAll('[data-testid=ops-row]')).toHaveLength(2), {
    timeout: 40_000,
  });
  expect(flat(view.container.querySelector('[data-testid=ops-subtitle]')?.textContent)).toContain(
    '2 операции',
  );
}, 60_000);
