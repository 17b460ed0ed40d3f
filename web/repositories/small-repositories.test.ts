import { beforeEach, describe, expect, it } from 'vitest';
import {
  addAttachment,
  attachmentFileName,
  deleteAttachment,
  listAttachmentsByTransaction,
  shaFromStorageUri,
  toAttachmentViews,
} from './attachments';
import {
  getAutobackupSettings,
  setAutobackupBeforeSync,
  setAutobackupEveryNOps,
  setAutobackupOnImport,
  setAutobackupOnImportRollback,
  setAutobackupOnSync,
  setAutobackupRetainDays,
  writeSetting,
} from './autobackup';
import { createBudget, deleteBudget, getBudget, listBudgets, updateBudget } from './budgets';
import { createCashbackRule, listCashbackRules, updateCashbackRule } from './cashback';
import { createCategory } from './categories';
import { createCounterparty } from './counterparties';
import type { Db } from './statements';
import { bookWithAccounts, contexts, eventsOf, freshDb } from './testing';
import { createTransaction } from './transaction-writes';

const SHA = 'abcdef012345'.padEnd(64, '0');

describe('budgets, cashback, attachments, autobackup', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
  });

  it('keeps a budget by its subject and replaces the subject only when it differs', async () => {
    const cat = await createCategory(db, { bookId: fx.book.id, name: 'Еда', kind: 'expense' }, ctx());
    const cp = await createCounterparty(db, { bookId: fx.book.id, name: 'Магазин' }, ctx());
    await expect(
      createBudget(
        db,
        {
          bookId: fx.book.id,
          subject: { kind: 'category', categoryId: cat.id },
          limitMinor: 0,
          currency: 'RUB',
        },
        ctx(),
      ),
    ).rejects.toMatchObject({ name: 'InvalidBudgetLimitError', limit: 0 });
    const b = await createBudget(
      db,
      {
        bookId: fx.book.id,
        subject: { kind: 'category', categoryId: cat.id },
        limitMinor: 1000,
        currency: 'RUB',
      },
      ctx(),
    );
    expect(b).toMatchObject({ period: 'month', name: '', subject: { kind: 'category', categoryId: cat.id } });
    const before = (await eventsOf(db, fx.book.id)).length;
    await updateBudget(db, { id: b.id, name: 'x', subject: { kind: 'category', categoryId: cat.id } }, ctx());
    expect((await eventsOf(db, fx.book.id)).slice(before).map((e) => e.table)).toEqual(['budget']);
    const moved = await updateBudget(
      db,
      { id: b.id, subject: { kind: 'counterparty', counterpartyId: cp.id } },
      ctx(),
    );
    expect(moved.subject).toEqual({ kind: 'counterparty', counterpartyId: cp.id });
    expect((await eventsOf(db, fx.book.id)).slice(-2).map((e) => [e.table, e.op])).toEqual([
      ['budget_category', 'delete'],
      ['budget_counterparty', 'insert'],
    ]);
    await deleteBudget(db, b.id, ctx());
    expect(await listBudgets(db, fx.book.id)).toEqual([]);
    expect(await getBudget(db, b.id)).toBeNull();
    await expect(updateBudget(db, { id: b.id, name: 'y' }, ctx())).rejects.toMatchObject({
      name: 'BudgetNotFoundError',
    });
  });

  it.each([
    [{ pct: 100.5 }, 'InvalidCashbackPctError'],
    [{ pct: Number.NaN }, 'InvalidCashbackPctError'],
    [{ target: { kind: 'category', category: '  ' } }, 'InvalidCashbackCategoryError'],
    [{ target: { kind: 'counterparty', counterpartyId: ' ' } }, 'InvalidCashbackCounterpartyError'],
    [{ periodKind: 'until' }, 'InvalidCashbackPeriodError'],
    [{ monthlyLimitMinor: 0 }, 'InvalidCashbackLimitError'],
  ])('refuses cashback %o with %s', async (change, name) => {
    await expect(
      createCashbackRule(
        db,
        {
          bookId: fx.book.id,
          accountId: fx.card.id,
          target: { kind: 'category', category: 'Еда' },
          pct: 5,
          ...change,
        } as never,
        ctx(),
      ),
    ).rejects.toMatchObject({ name });
  });

  it('refuses a fractional cashback limit and lists higher percentages first', async () => {
    const base = {
      bookId: fx.book.id,
      accountId: fx.card.id,
      target: { kind: 'category', category: ' Еда ' },
    } as const;
    await expect(
      createCashbackRule(db, { ...base, pct: 3, monthlyLimitMinor: 1500.7 }, ctx()),
    ).rejects.toThrow('1500.7');
    const three = await createCashbackRule(db, { ...base, pct: 3, monthlyLimitMinor: 1500 }, ctx());
    await createCashbackRule(db, { ...base, pct: 5 }, ctx());
    await createCashbackRule(db, { ...base, pct: 0 }, ctx());
    expect(three).toMatchObject({
      monthlyLimitMinor: 1500,
      target: { category: 'Еда' },
      periodKind: 'month',
    });
    expect((await listCashbackRules(db, fx.book.id)).map((r) => r.pct)).toEqual([5, 3, 0]);
    const until = await updateCashbackRule(
      db,
      { id: three.id, periodKind: 'until', periodUntil: 99, pct: 100 },
      ctx(),
    );
    expect(until).toMatchObject({ periodKind: 'until', periodUntil: 99, pct: 100, monthlyLimitMinor: 1500 });
  });

  it('adds, lists and deletes attachments, refusing keys of the wrong form', async () => {
    const tx = await createTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.card.id,
        kind: 'expense',
        amountMinor: 1,
        currency: 'RUB',
        occurredAt: 1,
      },
      ctx(),
    );
    const base = {
      transactionId: tx.id,
      kind: 'image',
      mimeType: 'image/png',
      sha256: SHA,
      storageUri: `local:${SHA}`,
    } as const;
    await expect(addAttachment(db, { ...base, byteSize: 0 }, ctx())).rejects.toMatchObject({
      name: 'InvalidAttachmentByteSizeError',
    });
    await expect(
      addAttachment(db, { ...base, transactionId: 'nope', byteSize: 1 }, ctx()),
    ).rejects.toMatchObject({
      name: 'TransactionForAttachmentNotFoundError',
    });
    const a = await addAttachment(db, { ...base, byteSize: 10 }, ctx());
    const evil = await addAttachment(
      db,
      { ...base, byteSize: 1, storageUri: 'local:../../etc/passwd', sha256: '../x' },
      ctx(),
    );
    const asked: string[] = [];
    const views = await toAttachmentViews(
      { exists: async (book, key) => (asked.push(`${book}/${key}`), true) },
      fx.book.id,
      (await listAttachmentsByTransaction(db, [tx.id])).get(tx.id) ?? [],
    );
    expect(views.map((v) => [v.displayName, v.availableLocally])).toEqual([
      ['abcdef012345.png', true],
      [expect.any(String), false],
    ]);
    expect(asked).toEqual([`${fx.book.id}/${SHA}`]);
    expect(await toAttachmentViews({ exists: async () => true }, '../b', [a])).toMatchObject([
      { availableLocally: false },
    ]);
    expect(shaFromStorageUri('cloud:x')).toBeNull();
    expect(attachmentFileName(SHA, 'text/plain')).toBe('abcdef012345');
    await deleteAttachment(db, evil.id, ctx());
    expect((await listAttachmentsByTransaction(db, [tx.id])).get(tx.id)).toHaveLength(1);
    expect((await listAttachmentsByTransaction(db, [])).size).toBe(0);
  });

  it('reads autobackup settings with their fallbacks', async () => {
    expect(await getAutobackupSettings(db)).toEqual({
      beforeSync: true,
      onSync: false,
      onImport: true,
      onImportRollback: true,
      everyNOps: 0,
      retainDays: 30,
    });
    for (const [stored, read] of [
      ['25', 0],
      ['abc', 0],
      ['50', 50],
    ] as const) {
      await writeSetting(db, 'autobackup.every_n_ops', stored, 1);
      expect((await getAutobackupSettings(db)).everyNOps).toBe(read);
    }
    await writeSetting(db, 'autobackup.retain_days', '0', 1);
    await writeSetting(db, 'autobackup.on_sync', 'true', 1);
    expect(await getAutobackupSettings(db)).toMatchObject({ retainDays: 0, onSync: false });
    await expect(setAutobackupEveryNOps(db, 25, 1)).rejects.toThrow('Invalid autobackup.every_n_ops: 25');
    await expect(setAutobackupRetainDays(db, 1, 1)).rejects.toThrow('Invalid autobackup.retain_days: 1');
  });

  it('reads the autobackup settings again after each of them is saved', async () => {
    const CHANGES: [(db: Db, v: never, now: number) => Promise<void>, boolean | number, string][] = [
      [setAutobackupEveryNOps as never, 10, 'everyNOps'],
      [setAutobackupOnSync as never, true, 'onSync'],
      [setAutobackupBeforeSync as never, false, 'beforeSync'],
      [setAutobackupOnImport as never, false, 'onImport'],
      [setAutobackupOnImportRollback as never, false, 'onImportRollback'],
      [setAutobackupRetainDays as never, 365, 'retainDays'],
      [setAutobackupEveryNOps as never, 0, 'everyNOps'],
    ];
    expect((await getAutobackupSettings(db)).everyNOps).toBe(0);
    for (const [save, value, field] of CHANGES) {
      await save(db, value as never, 2);
      expect(await getAutobackupSettings(db)).toMatchObject({ [field]: value });
    }
    // A refused value leaves the last one saved.
    await expect(setAutobackupEveryNOps(db, 7, 3)).rejects.toThrow();
    expect((await getAutobackupSettings(db)).everyNOps).toBe(0);
  });
});
