// The handlers on transfers: between two accounts of the open book, and between books.
import type { ReadyStore } from '@data/store';
import type {
  CrossBookNewValues,
  CrossBookUpdateValues,
  NewTransferValues,
  TransferUpdateValues,
} from '@operations/drawer/model';
import type { TransactionRow } from '@repositories/rows';
import { createCrossBookTransfer, updateCrossBookTransfer } from '@repositories/transfer-crossbook';
import { createTransfer, updateTransfer } from '@repositories/transfers';
import { loadMark } from '../../loaders/book';
import { actionSpecs } from '../convention';
import { OPERATION_TEXTS, type OperationsHost, orNull, PHRASES, rememberTime } from './host';
import { joined, keysAround, keysOf, transferKeys } from './keys';

export type {
  CrossBookNewValues,
  CrossBookUpdateValues,
  NewTransferValues,
  TransferUpdateValues,
} from '@operations/drawer/model';

function createTransferFor(store: ReadyStore, v: NewTransferValues) {
  return createTransfer(
    store.db,
    {
      bookId: store.book.id,
      sourceAccountId: v.sourceAccountId,
      targetAccountId: v.targetAccountId,
      amountSourceMinor: v.amountSourceMinor,
      amountTargetMinor: v.amountTargetMinor ?? null,
      exchangeRate: v.exchangeRate ?? null,
      categoryId: v.categoryId ?? null,
      occurredAt: v.occurredAt,
      description: orNull(v.description),
    },
    store.ctx(),
  );
}

export function transferSpecs(host: OperationsHost) {
  return actionSpecs({
    submitTransfer: {
      phrase: PHRASES.transfer,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (_store, v: NewTransferValues) => ({
        ...keysOf([
          { accountId: v.sourceAccountId, categoryId: v.categoryId ?? null },
          { accountId: v.targetAccountId, categoryId: v.categoryId ?? null },
        ]),
        mark: loadMark(host.state),
      }),
      wrote: (rows: TransactionRow[]) => rows,
      run: async (store, v: NewTransferValues) => {
        const { source, target } = await createTransferFor(store, v);
        return [source, target];
      },
      remember: (_r: unknown, v: NewTransferValues) => rememberTime(host, v.occurredAt),
    },
    saveTransferEdit: {
      phrase: PHRASES.transferEdit,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, v: TransferUpdateValues) =>
        joined(
          await transferKeys(store, v.linkId),
          keysOf([
            { accountId: v.sourceAccountId, categoryId: v.categoryId },
            { accountId: v.targetAccountId, categoryId: v.categoryId },
          ]),
        ),
      run: async (store, v: TransferUpdateValues) => {
        await updateTransfer(
          store.db,
          v.linkId,
          {
            sourceAccountId: v.sourceAccountId,
            targetAccountId: v.targetAccountId,
            amountSourceMinor: v.amountSourceMinor,
            ...(v.amountTargetMinor !== undefined ? { amountTargetMinor: v.amountTargetMinor } : {}),
            ...(v.exchangeRate !== undefined ? { exchangeRate: v.exchangeRate } : {}),
            categoryId: v.categoryId,
            occurredAt: v.occurredAt,
            description: orNull(v.description),
          },
          store.ctx(),
        );
      },
      remember: (_r: unknown, v: TransferUpdateValues) => rememberTime(host, v.occurredAt),
    },
    submitCrossBookTransfer: {
      phrase: PHRASES.crossBook,
      reload: 'refreshAll',
      change: true,
      close: true,
      // In the open book the transfer is one new expense; the other book changes too.
      touches: async (_store, v: CrossBookNewValues) => ({
        ...keysOf([{ accountId: v.sourceAccountId, categoryId: v.categoryId }]),
        mark: loadMark(host.state),
        otherBooks: true,
      }),
      wrote: (rows: TransactionRow[]) => rows,
      remember: (_r: unknown, v: CrossBookNewValues) => rememberTime(host, v.occurredAt),
      run: async (store, v: CrossBookNewValues): Promise<TransactionRow[]> => {
        // The drawer greys out read-only books; the rule holds here too.
        const target = host.state.get().crossBookTargets.find((x) => x.book.id === v.targetBookId);
        if (!target || target.role === 'viewer') throw new Error(OPERATION_TEXTS.noWriteTarget);
        const bundle = await createCrossBookTransfer(
          store.db,
          {
            sourceBookId: store.book.id,
            targetBookId: v.targetBookId,
            sourceAccountId: v.sourceAccountId,
            targetAccountId: v.targetAccountId,
            amountMinor: v.amountMinor,
            amountTargetMinor: v.amountTargetMinor ?? null,
            occurredAt: v.occurredAt,
            description: orNull(v.description),
            categoryId: v.categoryId,
          },
          store.ctx(),
        );
        // The side in the open book, as read back after the write.
        return [bundle.source];
      },
    },
    saveCrossBookTransferEdit: {
      phrase: PHRASES.crossBookEdit,
      reload: 'refreshAll',
      change: true,
      close: true,
      // From the book it was sent from only its own side changes; in the receiving book the
      // edit may also create the category it maps to, so the whole book is read again there.
      touches: async (store, v: CrossBookUpdateValues) => {
        const sent = await keysAround(
          store,
          { crossBookSent: { linkId: v.linkId, bookId: store.book.id } },
          true,
        );
        if (!sent.rows?.length) return null;
        return { ...joined(sent, keysOf([{ categoryId: v.categoryId }])), otherBooks: true };
      },
      remember: (_r: unknown, v: CrossBookUpdateValues) => rememberTime(host, v.occurredAt),
      run: async (store, v: CrossBookUpdateValues) => {
        await updateCrossBookTransfer(
          store.db,
          v.linkId,
          {
            amountMinor: v.amountMinor,
            ...(v.amountTargetMinor !== undefined ? { amountTargetMinor: v.amountTargetMinor } : {}),
            categoryId: v.categoryId,
            occurredAt: v.occurredAt,
            description: orNull(v.description),
          },
          store.ctx(),
        );
      },
    },
  });
}
