// The handlers on one income or expense: create it (alone, with its attachments, or as a
// repeating rule), edit it, delete it (a transfer goes with its other side).

import type { RecurrenceSchedule } from '@base/recurrence';
import { signedAmount } from '@repositories/amounts';
import { createPersonalRecurrence } from '@repositories/recurring';
import type { TransactionRow } from '@repositories/rows';
import {
  asWritten,
  createTransaction,
  softDeleteTransaction,
  updateTransaction,
} from '@repositories/transaction-writes';
import { getTransaction, type TransactionAttributes } from '@repositories/transactions';
import { softDeleteTransfer } from '@repositories/transfers';
import { loadMark } from '../../loaders/book';
import { lastUsedAccountStore } from '../../storage';
import { actionSpecs } from '../convention';
import { type AttachmentSlot, type OperationsDeps, storePending } from './attachments';
import { accountOf, currencyOf, type OperationsHost, orNull, PHRASES, rememberTime } from './host';
import { joined, keysAround, keysOf } from './keys';

export interface NewOperationValues {
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  categoryId?: string;
  counterpartyId?: string;
  description: string;
  occurredAt: number;
  attributes?: TransactionAttributes;
  recurrence?: RecurrenceSchedule;
}

export interface EditOperationValues {
  id: string;
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  categoryId: string | null;
  counterpartyId: string | null;
  description: string;
  occurredAt: number;
  attributes?: TransactionAttributes;
}

export function operationSpecs(host: OperationsHost, deps: OperationsDeps) {
  // What an edit's or a delete's keys read found, for its write: no second read of the row.
  const readBefore = new WeakMap<EditOperationValues, TransactionRow[]>();
  const deletedBefore = new Map<string, TransactionRow[]>();
  const deletedAcrossBooks = new Set<string>();
  return actionSpecs({
    submitTransaction: {
      phrase: PHRASES.submit,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (_store, v: NewOperationValues, slot?: AttachmentSlot) => {
        const keys = keysOf([v]);
        // A rule writes its due repeats at once, on its template's keys; which rows, only the
        // database tells.
        if (v.recurrence) return keys;
        // A retry after a failed attachment wrote the row already.
        if (slot?.get().createdId) return keys;
        return {
          ...keys,
          added: {
            accountId: v.accountId,
            amountMinor: signedAmount(v.kind, v.amountMinor),
            occurredAt: v.occurredAt,
          },
          mark: loadMark(host.state),
        };
      },
      wrote: (written: string | TransactionRow[] | null) => written,
      // One change of state: each one renders the open screen again.
      remember: (_written: unknown, values: NewOperationValues, _slot?: AttachmentSlot) =>
        host.state.set({ lastUsedAccountId: values.accountId, lastOccurredAt: values.occurredAt }),
      run: async (store, values: NewOperationValues, slot?: AttachmentSlot) => {
        const account = accountOf(host, values.accountId);
        let id: string | null = null;
        let created: TransactionRow | null = null;
        if (values.recurrence) {
          await createPersonalRecurrence(
            store.db,
            {
              bookId: store.book.id,
              template: {
                kind: values.kind,
                amountMinor: values.amountMinor,
                accountId: account.id,
                currency: account.currency,
                categoryId: values.categoryId ?? null,
                counterpartyId: values.counterpartyId ?? null,
                description: orNull(values.description),
              },
              schedule: values.recurrence,
            },
            store.ctx(),
          );
        } else {
          id = slot?.get().createdId ?? null;
          if (id === null) {
            const row = await createTransaction(
              store.db,
              {
                bookId: store.book.id,
                accountId: account.id,
                kind: values.kind,
                amountMinor: values.amountMinor,
                currency: account.currency,
                occurredAt: values.occurredAt,
                categoryId: values.categoryId ?? null,
                counterpartyId: values.counterpartyId ?? null,
                description: orNull(values.description),
                attributes: values.attributes ?? null,
              },
              store.ctx(),
            );
            id = row.id;
            created = row;
            slot?.set({ createdId: id });
          }
          if (slot) await storePending(store, deps, slot, id);
        }
        lastUsedAccountStore.write(store.book.id, account.id);
        // The row as written, when this run wrote it: its place in the list needs no read.
        return created ? [created] : id;
      },
    },
    updateTransaction: {
      phrase: PHRASES.update,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, v: EditOperationValues) => {
        const mark = loadMark(host.state);
        const keys = await keysAround(store, { ids: [v.id] }, true, (rows) => readBefore.set(v, rows));
        return { ...joined(keys, keysOf([v])), mark };
      },
      wrote: (r: { before: TransactionRow; after: TransactionRow } | null) =>
        r ? { updated: [r.after], replaced: [r.before] } : null,
      run: async (
        store,
        v: EditOperationValues,
      ): Promise<{ before: TransactionRow; after: TransactionRow } | null> => {
        const read = readBefore.get(v) ?? [];
        readBefore.delete(v);
        const row = read.find((r) => r.id === v.id);
        const fields = await updateTransaction(
          store.db,
          v.id,
          {
            accountId: v.accountId,
            // The amount was typed in this account's currency, the one the drawer showed.
            ...currencyOf(host, v.accountId),
            categoryId: v.categoryId,
            counterpartyId: v.counterpartyId,
            description: orNull(v.description),
            occurredAt: v.occurredAt,
            kind: v.kind,
            amountMinor: v.amountMinor,
            ...(v.attributes !== undefined ? { attributes: v.attributes } : {}),
          },
          store.ctx(),
          row ? { bookId: row.book_id } : undefined,
        );
        // Alone, with no transfer side or plan moving with it, the row as written is known.
        return fields && row && read.length === 1 ? { before: row, after: asWritten(row, fields) } : null;
      },
      remember: (_r: unknown, v: EditOperationValues) => rememberTime(host, v.occurredAt),
    },
    deleteTransaction: {
      phrase: PHRASES.delete,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string) => {
        const mark = loadMark(host.state);
        const keys = await keysAround(store, { ids: [id] }, true, (rows) => deletedBefore.set(id, rows));
        // A side of a transfer between books takes the other side along: not this row alone.
        if (keys.otherBooks) deletedAcrossBooks.add(id);
        return { ...keys, mark };
      },
      wrote: (r: { before: TransactionRow; after: TransactionRow } | null) =>
        r ? { updated: [r.after], replaced: [r.before] } : null,
      run: async (store, id: string): Promise<{ before: TransactionRow; after: TransactionRow } | null> => {
        const read = deletedBefore.get(id);
        deletedBefore.delete(id);
        const acrossBooks = deletedAcrossBooks.delete(id);
        const seen = read?.find((r) => r.id === id);
        // The link comes from the database, so a transfer opened from any screen loses both sides.
        const row = seen ? (seen.deleted_at === null ? seen : null) : await getTransaction(store.db, id);
        if (row?.kind === 'transfer' && row.transfer_link_id) {
          await softDeleteTransfer(store.db, row.transfer_link_id, store.ctx());
          return null;
        }
        const fields = await softDeleteTransaction(
          store.db,
          id,
          store.ctx(),
          seen ? { bookId: seen.book_id } : undefined,
        );
        // Alone, with no plan link or other side going with it, the row as deleted is known.
        return fields && seen && seen.deleted_at === null && read?.length === 1 && !acrossBooks
          ? { before: seen, after: asWritten(seen, fields) }
          : null;
      },
    },
  });
}
