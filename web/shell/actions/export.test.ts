import type { ReadyStore } from '@data/store';
import { freshStore } from '@data/testing';
import { decode } from '@exchange/export/testing';
import { insertBulkOperations } from '@exchange/export/testing-seed';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { bookWithAccounts, contexts } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { createTransfer } from '@repositories/transfers';
import { describe, expect, it } from 'vitest';
import { clampBusinessFuture } from '../loaders/book';
import { DEFAULT_OPERATIONS_FILTER } from '../operations-filter';
import { createAppStore, initialAppState } from '../state';
import { countExport, createExportActions, exportCount, exportFilter } from './export';

const { ctx } = contexts('device-export');

async function setup() {
  const base = await freshStore();
  const { book, card, cash } = await bookWithAccounts(base.db, ctx);
  const store: ReadyStore = { ...base, book, account: card, categories: [], cloudConnection: null };
  const state = createAppStore(initialAppState('diary'));
  state.set({ accounts: [card, cash].map((a) => ({ ...a, balanceMinor: 0 })) });
  const saved: { base: string; ext: string; bytes: Uint8Array }[] = [];
  const host = {
    state,
    store: () => store,
    refreshAll: async () => {},
    reloadBooks: async () => {},
    notifyDataChanged: () => {},
    closeOverlay: () => {},
    showBanner: () => {},
    openOverlay: (o: unknown) => state.set({ overlay: o as never }),
  };
  const actions = createExportActions(host, {
    now: () => new Date(2026, 2, 15, 9, 5).getTime(),
    save: async (b, e, bytes) => {
      saved.push({ base: b, ext: e, bytes });
      return { path: `/dl/${b}.${e}`, fileName: `${b}.${e}` };
    },
  });
  return { host, store, state, actions, saved, book, card, cash };
}

describe('export handler', () => {
  it('reads every operation of the book, past the usual 10,000, and names the file by the minute', async () => {
    const { store, actions, saved, book, card, cash } = await setup();
    await insertBulkOperations(store.db, {
      bookId: book.id,
      accountIds: [card.id, cash.id],
      count: 10_050,
      fromAt: Date.UTC(2025, 0, 1),
      stepMs: 60_000,
    });
    const result = await actions.handleExportOperations('csv');
    expect(result.fileName).toBe('quorva_export_20260315_0905.csv');
    const lines = decode(saved[0]?.bytes ?? new Uint8Array()).split('\r\n');
    expect(lines).toHaveLength(10_050 + 2);
    expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d;(Доход|Расход);(Карта|Нал);/);
  }, 60_000);

  it('takes the account of the detail view, else the list query without its page', async () => {
    const { host, store, state, actions, saved, book, card, cash } = await setup();
    await createTransfer(
      store.db,
      {
        bookId: book.id,
        sourceAccountId: card.id,
        targetAccountId: cash.id,
        amountSourceMinor: 5000,
        occurredAt: Date.UTC(2026, 1, 1),
      },
      ctx(),
    );
    await actions.handleExportOperations('json', card.id);
    const doc = JSON.parse(decode(saved[0]?.bytes ?? new Uint8Array()));
    expect(doc.count).toBe(1);
    // The other leg is on an account outside the export, and the file still names it.
    expect(doc.items[0]).toMatchObject({
      kind: 'transfer',
      account_name: 'Карта',
      account_destination_name: 'Нал',
    });
    expect(doc.filter_summary).toBe('счёт: Карта');

    state.set({
      lastQuery: { bookId: book.id, kind: 'transfer', limit: 200, cursor: { occurredAt: 1, id: 'z' } },
    });
    expect(exportFilter(state.get(), book.id)).toEqual({
      bookId: book.id,
      kind: 'transfer',
      limit: 'unbounded',
    });
    await actions.handleExportOperations('json');
    const both = JSON.parse(decode(saved[1]?.bytes ?? new Uint8Array()));
    expect(
      both.items.map((i: { account_destination_name: string }) => i.account_destination_name).sort(),
      // Each side names the other side's account.
    ).toEqual(['Карта', 'Нал']);
    expect(both.filter_summary).toBe('тип: переводы');

    state.set({ activeTab: 'accounts', detailAccountId: cash.id, transactionsTotal: 7 });
    actions.handleOpenExport();
    expect(state.get().overlay).toEqual({ kind: 'export-operations', accountIdOverride: cash.id });
    expect(exportCount(state.get())).toBe(7);
    // The dialog of an account's export announces the account's rows, none of which the list loaded.
    expect(exportCount(state.get(), cash.id)).toBe(0);
    expect(await countExport(host, cash.id)).toBe(1);
  }, 30_000);

  // A business book's list leaves out a completed operation dated after today, and the export
  // took the list's query: "Будет выгружено 10 строк" of 11, the JSON's filter ending at today.
  it("exports every operation of a business book the balances count, the list's future ones too", async () => {
    const { store, state, saved, host } = await setup();
    const book = await createBook(
      store.db,
      { name: 'Мастерская', kind: 'business', defaultCurrency: 'RUB' },
      ctx(),
    );
    const bank = await createAccount(
      store.db,
      { bookId: book.id, name: 'Расчётный', kind: 'bank', currency: 'RUB' },
      ctx(),
    );
    const now = new Date(2026, 2, 15, 9, 5).getTime();
    for (let i = 0; i < 11; i++) {
      await createTransaction(
        store.db,
        {
          bookId: book.id,
          accountId: bank.id,
          kind: 'income',
          amountMinor: 1000 + i,
          currency: 'RUB',
          // The last one is due in a week.
          occurredAt: i < 10 ? now - (i + 1) * 86_400_000 : now + 7 * 86_400_000,
        },
        ctx(),
      );
    }
    const listQuery = clampBusinessFuture({ bookId: book.id }, 'business', now);
    state.set({
      store: { ...store, book, account: bank },
      operationsFilter: DEFAULT_OPERATIONS_FILTER,
      lastQuery: { ...listQuery, limit: 200 },
      transactionsTotal: 10,
      accounts: [{ ...bank, balanceMinor: 0 }],
    });
    expect(exportFilter(state.get(), book.id, undefined, now)).toEqual({
      bookId: book.id,
      limit: 'unbounded',
    });
    const business = { ...host, store: () => state.get().store as ReadyStore };
    expect(await countExport(business)).toBe(11);
    const exporting = createExportActions(business, {
      now: () => now,
      save: async (b, e, bytes) => {
        saved.push({ base: b, ext: e, bytes });
        return { path: `/dl/${b}.${e}`, fileName: `${b}.${e}` };
      },
    });
    await exporting.handleExportOperations('json');
    const doc = JSON.parse(decode(saved.at(-1)?.bytes ?? new Uint8Array()));
    expect(doc.count).toBe(11);
    expect(doc.filter_summary).toBe('все операции книги');
    // A period the person chose still bounds the export.
    state.set({
      operationsFilter: {
        ...DEFAULT_OPERATIONS_FILTER,
        period: 'custom',
        customFrom: '2026-03-01',
        customTo: '2026-03-31',
      },
    });
    expect(await countExport(business)).toBe(11);
    state.set({
      operationsFilter: {
        ...DEFAULT_OPERATIONS_FILTER,
        period: 'custom',
        customFrom: '2026-03-01',
        customTo: '2026-03-15',
      },
    });
    expect(await countExport(business)).toBe(10);
  });
});
