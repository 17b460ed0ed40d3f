import { until } from '@base/testing';
// @vitest-environment happy-dom
// Every way into an operation opens it by what it is: the summary's recent row of a transfer
// between books opens with its link (accounts and books locked), as the list opens it.
import { forgetSharedStore } from '@data/store';
import { createAccount } from '@repositories/accounts';
import { archiveBook, createBook } from '@repositories/books';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { Suspense } from 'react';
import { afterEach, beforeAll, expect, it } from 'vitest';
import type { RootController } from '../controller';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import { preloadViews } from './lazy';
import { openOperationRow } from './open-operation';
import { SummaryScreen } from './summary-view';

const settle = (cond: () => boolean) => until(cond, { step: (wait) => act(wait) });

let controller: RootController;
beforeAll(() => loadNamespace('ru', 'summary'), 60_000);
afterEach(() => {
  cleanup();
  controller.stop();
  forgetSharedStore();
});

/** The ready shell on its summary, and 1 500,00 ₽ sent from its book into a second book «Семья». */
async function readyWithTransferOut(description?: string) {
  controller = await startedOnFreshBook(testControllerDeps('summary'), settle);
  const s = controller.state.get().store!;
  const family = await createBook(s.db, { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' }, s.ctx());
  const shared = await createAccount(
    s.db,
    { bookId: family.id, name: 'Общий', kind: 'cash', currency: 'RUB' },
    s.ctx(),
  );
  const cross = await createCrossBookTransfer(
    s.db,
    {
      sourceBookId: s.book.id,
      targetBookId: family.id,
      sourceAccountId: s.account!.id,
      targetAccountId: shared.id,
      amountMinor: 150_000,
      occurredAt: Date.now() - 60_000,
      ...(description !== undefined && { description }),
    },
    s.ctx(),
  );
  return { s, family, cross };
}

it('the summary opens a transfer between books with its link, as the list does', async () => {
  const { family, cross } = await readyWithTransferOut('В семью');
  await controller.refreshAll();
  preloadViews();
  await act(async () =>
    render(
      <Suspense fallback={null}>{<SummaryScreen controller={controller} bookKind="personal" />}</Suspense>,
    ),
  );
  await settle(() => screen.queryAllByText('В семью').length > 0);

  fireEvent.click(screen.getAllByText('В семью')[0]!.closest('.ov-op-row')!);
  await settle(() => controller.state.get().overlay?.kind === 'edit-tx');
  const crossOverlay = controller.state.get().overlay;
  expect(crossOverlay?.kind === 'edit-tx' ? crossOverlay.crossBookEditContext : undefined).toMatchObject({
    linkId: cross.link.id,
    targetBookId: family.id,
  });
});

it('a transfer into a book archived since still opens with its link', async () => {
  const { s, family, cross } = await readyWithTransferOut();
  await archiveBook(s.db, family.id, s.ctx());
  await controller.refreshAll();
  await openOperationRow(controller, cross.source);
  await settle(() => controller.state.get().overlay?.kind === 'edit-tx');
  const overlay = controller.state.get().overlay;
  expect(overlay?.kind === 'edit-tx' ? overlay.crossBookEditContext : undefined).toMatchObject({
    linkId: cross.link.id,
    targetBook: { id: family.id, name: 'Семья' },
  });
});
