import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAccount } from './accounts';
import { readSetting, upsertSetting } from './app-settings';
import {
  addBookMembership,
  archiveBook,
  createBook,
  createMember,
  deleteArchivedBook,
  ensureCloudMember,
  ensurePlaceholderBook,
  getBook,
  getBookSyncState,
  initBookSyncStates,
  listActiveBooks,
  listBookMemberships,
  listDeletedBookIds,
  listPendingLeaves,
  listSyncActiveBooks,
  markBookRestored,
  NEVER_SYNCED_HLC,
  purgeBookData,
  queuePendingLeave,
  removeBookMembership,
  resetRediscoveredBook,
  setBookSyncState,
  setMembershipRole,
  updateBusinessPassport,
  updateMemberHintName,
  validateBusinessPassport,
} from './books';
import { createBudget } from './budgets';
import { createCashbackRule } from './cashback';
import { createCategory } from './categories';
import { getLastSyncAt, setLastPushedSeq, setLastSyncAt, upsertRemoteDeviceSeen } from './change-journal';
import { createCounterparty } from './counterparties';
import { BookNotArchivedError, BookNotFoundError, BusinessPassportValidationError } from './errors';
import { applyImportBatch } from './import-batches';
import { insertJournaled } from './journal';
import { createPersonalRecurrence, materializeRecurrences } from './recurring';
import { recordDeadLetters } from './remote-apply';
import { insertStamps } from './row-writes';
import type { Db } from './statements';
import { bookWithAccounts, contexts, countRows, eventsOf, freshDb, rows, sql } from './testing';
import { createTransaction } from './transaction-writes';
import { createCrossBookTransfer } from './transfer-crossbook';
import { createTransfer } from './transfers';

describe('books', () => {
  let db: Db;
  const { ctx } = contexts();
  beforeEach(async () => {
    db = await freshDb();
  });

  it('archives once, and keeps a shared book syncing', async () => {
    const { book } = await bookWithAccounts(db, ctx);
    await archiveBook(db, book.id, ctx());
    const after = await eventsOf(db, book.id);
    await archiveBook(db, book.id, ctx());
    expect(await eventsOf(db, book.id)).toEqual(after);
    expect(await getBookSyncState(db, book.id)).toBe('paused_manual');

    const shared = await createBook(db, { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    for (const memberId of ['m1', 'm2']) {
      await addBookMembership(db, { bookId: shared.id, memberId, role: 'editor' }, ctx());
    }
    expect(await getBookSyncState(db, shared.id)).toBe('active');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await archiveBook(db, shared.id, ctx());
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('[book-sync] setBookSyncState('));
    warn.mockRestore();
    expect((await eventsOf(db, shared.id)).at(-1)).toMatchObject({
      op: 'update',
      fields: expect.arrayContaining(['archived_at']),
    });
    expect(await getBookSyncState(db, shared.id)).toBe('active');
  });

  it('derives and stores the sync state', async () => {
    const book = await createBook(db, { name: 'Б', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await addBookMembership(db, { bookId: book.id, memberId: 'm1', role: 'owner' }, ctx());
    expect(await getBookSyncState(db, book.id)).toBe('paused_manual');
    await setBookSyncState(db, book.id, 'active', 1);
    expect(await readSetting(db, `sync.book.${book.id}`)).toBe('1');
    await markBookRestored(db, book.id, 1234.7);
    expect(await getBookSyncState(db, book.id)).toBe('paused_after_restore');
    expect(await readSetting(db, `sync.book.${book.id}`)).toBe('0');
    expect(await readSetting(db, `sync.book.restored_at.${book.id}`)).toBe('1234');
    await setBookSyncState(db, book.id, 'paused_manual', 2);
    await markBookRestored(db, book.id, 5000);
    expect(await getBookSyncState(db, book.id)).toBe('paused_manual');
  });

  it.each([
    ['a KPP with a 12-digit INN', { inn: '500100732259', kpp: '773601001' }, 'kpp'],
    ['an account without BIK', { bankAccount: '40702810900000000001' }, 'bank_account'],
    ['a bad INN', { inn: '7707083894' }, 'inn'],
    ['a short BIK', { bankBik: '12345' }, 'bank_bik'],
  ] as const)('refuses %s', (_name, passport, field) => {
    expect(() => validateBusinessPassport(passport)).toThrow(
      expect.objectContaining({ name: 'BusinessPassportValidationError', field }),
    );
  });

  it.each([
    [{ taxRegime: 'osn' }, 1],
    [{ taxRegime: 'osn', vatEnabled: false }, 0],
    [{ taxRegime: 'npd', vatEnabled: true }, 0],
    [{ taxRegime: 'usn_income', vatEnabled: true }, 1],
  ] as const)('VAT of %o is %i', (passport, vat) => {
    expect(validateBusinessPassport(passport).vat_enabled).toBe(vat);
  });

  it.each([
    [
      'a stored state, whatever the flag and members',
      'paused_cloud_access_lost',
      '1',
      2,
      'paused_cloud_access_lost',
    ],
    ['the legacy flag under an unknown state', 'bogus', '1', 0, 'active'],
    ['two live members without a valid state or flag', 'bogus', '0', 2, 'active'],
    ['one live member of two', null, null, -1, 'paused_manual'],
    ['nothing stored', null, null, 0, 'paused_manual'],
  ] as const)('reads the sync state in one query: %s', async (_, state, legacy, members, expected) => {
    const book = await createBook(db, { name: 'С', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    if (state !== null) await upsertSetting(db, `sync.book.state.${book.id}`, state, 1);
    if (legacy !== null) await upsertSetting(db, `sync.book.${book.id}`, legacy, 1);
    for (const memberId of members === 0 ? [] : ['m1', 'm2']) {
      const m = await addBookMembership(db, { bookId: book.id, memberId, role: 'editor' }, ctx());
      if (members === -1 && memberId === 'm2') await removeBookMembership(db, m.id, ctx());
    }
    const reads: string[] = [];
    const counting = new Proxy(db, {
      get: (target, key, receiver) =>
        key === 'all'
          ? (...args: unknown[]) => {
              reads.push('all');
              return (target.all as (...a: unknown[]) => unknown)(...args);
            }
          : Reflect.get(target, key, receiver),
    });
    expect(await getBookSyncState(counting, book.id)).toBe(expected);
    expect(reads).toHaveLength(1);
  });

  it('keeps the passport to business books and merges changes', async () => {
    const personal = await createBook(db, { name: 'Л', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await expect(updateBusinessPassport(db, personal.id, { taxRegime: 'npd' }, ctx())).rejects.toMatchObject({
      name: 'BusinessPassportValidationError',
      field: 'tax_regime',
    });
    await expect(updateBusinessPassport(db, 'missing', {}, ctx())).rejects.toBeInstanceOf(BookNotFoundError);
    const biz = await createBook(db, { name: 'ИП', kind: 'business', defaultCurrency: 'RUB' }, ctx());
    await updateBusinessPassport(
      db,
      biz.id,
      { inn: ' 7707083893 ', taxRegime: 'osn', vatEnabled: true },
      ctx(),
    );
    const row = await updateBusinessPassport(db, biz.id, { legalName: 'ООО «Ромашка»' }, ctx());
    expect(row).toMatchObject({
      inn: '7707083893',
      tax_regime: 'osn',
      vat_enabled: 1,
      legal_name: 'ООО «Ромашка»',
    });
    expect(BusinessPassportValidationError.name).toBe('BusinessPassportValidationError');
  });

  it('brings a soft-deleted book back as a shell and leaves a live one alone', async () => {
    const live = await createBook(db, { name: 'Живая', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await ensurePlaceholderBook(db, {
      id: live.id,
      name: 'X',
      kind: 'business',
      defaultCurrency: 'USD',
      now: 1,
      deviceId: 'd',
    });
    expect(await getBook(db, live.id)).toEqual(live);

    const gone = await createBook(db, { name: 'Удалённая', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await archiveBook(db, gone.id, ctx());
    await deleteArchivedBook(db, gone.id, ctx());
    expect(await listDeletedBookIds(db)).toEqual([gone.id]);
    await ensurePlaceholderBook(db, {
      id: gone.id,
      name: 'Из облака',
      kind: 'family',
      defaultCurrency: 'RUB',
      now: 7,
      deviceId: 'd',
    });
    expect(await getBook(db, gone.id)).toMatchObject({
      name: 'Из облака',
      deleted_at: null,
      hlc: NEVER_SYNCED_HLC,
    });
    expect(await eventsOf(db, gone.id)).toEqual([]);

    const fresh = '0190a000-0000-7000-8000-0000000000ff';
    await ensurePlaceholderBook(db, {
      id: fresh,
      name: 'Загружаем…',
      kind: 'family',
      defaultCurrency: 'RUB',
      now: 9,
      deviceId: 'd',
    });
    expect(await getBook(db, fresh)).toMatchObject({
      kind: 'personal',
      hlc: NEVER_SYNCED_HLC,
      created_at: 9,
    });
  });

  it('starts sync for new books and for never-synced shells with a member, and resets rediscovered books', async () => {
    const fresh = await createBook(db, { name: 'Новая', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const paused = await createBook(db, { name: 'Пауза', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await setBookSyncState(db, paused.id, 'paused_manual', 1);
    const shellId = '0190a000-0000-7000-8000-0000000000ee';
    await ensurePlaceholderBook(db, {
      id: shellId,
      name: 'Облако',
      kind: 'personal',
      defaultCurrency: 'RUB',
      now: 1,
      deviceId: 'd',
    });
    await setBookSyncState(db, shellId, 'paused_manual', 1);
    await addBookMembership(db, { bookId: shellId, memberId: 'm', role: 'owner' }, ctx());
    await initBookSyncStates(db, 5);
    expect(await getBookSyncState(db, fresh.id)).toBe('active');
    expect(await getBookSyncState(db, paused.id)).toBe('paused_manual');
    expect(await getBookSyncState(db, shellId)).toBe('active');
    expect((await listSyncActiveBooks(db)).map((b) => b.id).sort()).toEqual([fresh.id, shellId].sort());

    await archiveBook(db, fresh.id, ctx());
    await resetRediscoveredBook(db, fresh.id, 9);
    expect((await getBook(db, fresh.id))?.archived_at).not.toBeNull(); // it has events: left alone
    const quiet = '0190a000-0000-7000-8000-0000000000ef';
    await ensurePlaceholderBook(db, {
      id: quiet,
      name: 'Тихая',
      kind: 'personal',
      defaultCurrency: 'RUB',
      now: 1,
      deviceId: 'd',
    });
    await setBookSyncState(db, quiet, 'paused_manual', 1);
    await resetRediscoveredBook(db, quiet, 9);
    expect(await getBook(db, quiet)).toMatchObject({ updated_at: 9, hlc: NEVER_SYNCED_HLC });
    expect(await readSetting(db, `sync.book.state.${quiet}`)).toBeNull();
  });

  it('queues each pending leave once with its first time', async () => {
    await queuePendingLeave(db, 'b1', 100);
    await queuePendingLeave(db, 'b1', 200);
    await queuePendingLeave(db, 'b2', 300);
    expect((await listPendingLeaves(db)).sort()).toEqual(['b1', 'b2']);
    expect(await readSetting(db, 'sync.pending_leave.b1')).toBe('100');
  });

  // A membership's member id is then the account the service lists, which no member rewrites.
  it.each([
    ['an account id', 'u-7f3a', 'u-7f3a'],
    ['an id unfit for an envelope', 'x'.repeat(200), null],
    ['an id with a quote', 'a"b', null],
  ])('makes the member of a cloud account under its user id: %s', async (_n, userId, expected) => {
    const made = await ensureCloudMember(db, { cloudUserId: userId, displayName: 'Вера' }, ctx());
    if (expected) expect(made.id).toBe(expected);
    else expect(made.id).not.toBe(userId);
    expect((await ensureCloudMember(db, { cloudUserId: userId, displayName: 'Вера' }, ctx())).id).toBe(
      made.id,
    );
  });

  it('spreads a member hint to every live membership, blank clearing it', async () => {
    const a = await createBook(db, { name: 'A', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const b = await createBook(db, { name: 'B', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const member = await createMember(db, { displayName: 'Аня' }, ctx());
    for (const book of [a, b]) {
      await addBookMembership(
        db,
        { bookId: book.id, memberId: member.id, role: 'editor', memberHintDisplayName: ' Аня ' },
        ctx(),
      );
    }
    expect((await listBookMemberships(db, a.id))[0]?.member_hint_display_name).toBe('Аня');
    await updateMemberHintName(db, member.id, '  ', ctx());
    for (const book of [a, b]) {
      expect((await listBookMemberships(db, book.id))[0]?.member_hint_display_name).toBeNull();
      expect((await eventsOf(db, book.id)).at(-1)).toMatchObject({
        table: 'book_membership',
        op: 'update',
        fields: ['member_hint_display_name', 'updated_at', 'hlc', 'device_id', 'actor_member_id'],
      });
    }
  });

  it('changes roles and removes memberships', async () => {
    const book = await createBook(db, { name: 'A', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const m = await addBookMembership(db, { bookId: book.id, memberId: 'm', role: 'viewer' }, ctx());
    await expect(setMembershipRole(db, 'nope', 'owner', ctx())).rejects.toThrow(
      'Участие в книге не найдено: nope',
    );
    const before = (await eventsOf(db, book.id)).length;
    await setMembershipRole(db, m.id, 'viewer', ctx());
    expect(await eventsOf(db, book.id)).toHaveLength(before);
    await setMembershipRole(db, m.id, 'owner', ctx());
    await removeBookMembership(db, m.id, ctx());
    await removeBookMembership(db, 'nope', ctx());
    expect(await listBookMemberships(db, book.id)).toEqual([]);
    expect((await eventsOf(db, book.id)).slice(-2).map((e) => e.op)).toEqual(['update', 'delete']);
  });

  it('deletes only archived books, with their contents and cross-book transfers', async () => {
    const { book, card, cash } = await bookWithAccounts(db, ctx);
    const other = await bookWithAccounts(db, ctx, 'Другая');
    await expect(deleteArchivedBook(db, book.id, ctx())).rejects.toBeInstanceOf(BookNotArchivedError);
    await expect(deleteArchivedBook(db, 'missing', ctx())).rejects.toBeInstanceOf(BookNotFoundError);
    await createTransfer(
      db,
      {
        bookId: book.id,
        sourceAccountId: card.id,
        targetAccountId: cash.id,
        amountSourceMinor: 100,
        occurredAt: 1,
      },
      ctx(),
    );
    const cb = await createCrossBookTransfer(
      db,
      {
        sourceBookId: other.book.id,
        targetBookId: book.id,
        sourceAccountId: other.card.id,
        targetAccountId: card.id,
        amountMinor: 50,
        occurredAt: 2,
      },
      ctx(),
    );
    await archiveBook(db, book.id, ctx());
    await deleteArchivedBook(db, book.id, ctx());
    expect(await listActiveBooks(db)).toHaveLength(1);
    expect(await countRows(db, 'transaction', sql`"book_id" = ${book.id} AND "deleted_at" IS NULL`)).toBe(0);
    expect(await countRows(db, 'account', sql`"book_id" = ${book.id} AND "deleted_at" IS NULL`)).toBe(0);
    // The other book's side of the cross-book transfer goes too, journaled there.
    expect(await countRows(db, 'transaction', sql`"id" = ${cb.source.id} AND "deleted_at" IS NOT NULL`)).toBe(
      1,
    );
    const otherEvents = await eventsOf(db, other.book.id);
    expect(otherEvents.slice(-2).map((e) => [e.table, e.op])).toEqual([
      ['transaction', 'delete'],
      ['cross_book_transfer_link', 'delete'],
    ]);
    expect((await eventsOf(db, book.id)).at(-1)).toMatchObject({ table: 'book', op: 'delete' });
  });

  it('purges a realistic book completely and turns it into a shell', async () => {
    const { book, card, cash, usd } = await bookWithAccounts(db, ctx);
    const other = await bookWithAccounts(db, ctx, 'Другая');
    const root = await createCategory(db, { bookId: book.id, name: 'Еда', kind: 'expense' }, ctx());
    const mid = await createCategory(
      db,
      { bookId: book.id, name: 'Кафе', kind: 'expense', parentId: root.id },
      ctx(),
    );
    const leaf = await createCategory(
      db,
      { bookId: book.id, name: 'Кофе', kind: 'expense', parentId: mid.id },
      ctx(),
    );
    const boss = await createCounterparty(db, { bookId: book.id, name: 'Холдинг' }, ctx());
    await createCounterparty(db, { bookId: book.id, name: 'Дочка', parentId: boss.id }, ctx());
    await createTransaction(
      db,
      {
        bookId: book.id,
        accountId: card.id,
        kind: 'expense',
        amountMinor: 300,
        currency: 'RUB',
        occurredAt: 5,
        categoryId: leaf.id,
        counterpartyId: boss.id,
      },
      ctx(),
    );
    await createTransfer(
      db,
      {
        bookId: book.id,
        sourceAccountId: card.id,
        targetAccountId: cash.id,
        amountSourceMinor: 100,
        occurredAt: 6,
      },
      ctx(),
    );
    await createTransfer(
      db,
      {
        bookId: book.id,
        sourceAccountId: card.id,
        targetAccountId: usd.id,
        amountSourceMinor: 1000,
        amountTargetMinor: 13,
        occurredAt: 7,
      },
      ctx(),
    );
    const cb = await createCrossBookTransfer(
      db,
      {
        sourceBookId: book.id,
        targetBookId: other.book.id,
        sourceAccountId: card.id,
        targetAccountId: other.card.id,
        amountMinor: 70,
        occurredAt: 8,
        categoryId: leaf.id,
      },
      ctx(),
    );
    await addBookMembership(db, { bookId: book.id, memberId: 'm1', role: 'owner' }, ctx());
    // The parts a purge used to leave behind.
    await createPersonalRecurrence(
      db,
      {
        bookId: book.id,
        template: { kind: 'expense', amountMinor: 50, accountId: card.id, currency: 'RUB' },
        schedule: { kind: 'daily', anchor: new Date(Date.now() - 3 * 86_400_000).toISOString() },
      },
      ctx(),
    );
    await insertJournaled(
      db,
      'tag',
      { id: 'tag-1', book_id: book.id, name: 'Отпуск', ...insertStamps(ctx()) },
      book.id,
      ctx(),
    );
    await insertJournaled(
      db,
      'account_group',
      { id: 'group-1', book_id: book.id, name: 'Карты', sort_order: 0, ...insertStamps(ctx()) },
      book.id,
      ctx(),
    );
    await applyImportBatch(
      db,
      {
        bookId: book.id,
        source: 'csv',
        fileName: 'a.csv',
        rows: [
          {
            raw: 'r',
            tx: { accountId: card.id, kind: 'expense', amountMinor: 9, currency: 'RUB', occurredAt: 3 },
          },
        ],
      },
      ctx(),
    );
    await createBudget(
      db,
      {
        bookId: book.id,
        subject: { kind: 'category', categoryId: leaf.id },
        limitMinor: 1000,
        currency: 'RUB',
      },
      ctx(),
    );
    await createCashbackRule(
      db,
      {
        bookId: book.id,
        accountId: card.id,
        target: { kind: 'counterparty', counterpartyId: boss.id },
        pct: 2,
      },
      ctx(),
    );
    await recordDeadLetters(db, book.id, 3, [{ table: 'account', row_id: 'x', op: 'insert', error: 'e' }], 1);
    await upsertRemoteDeviceSeen(db, book.id, 'remote-device', 7, 1);
    const ownRows = new Set((await eventsOf(db, book.id)).map((e) => e.row));
    for (const e of await eventsOf(db, other.book.id)) ownRows.delete(e.row);
    await setLastSyncAt(db, book.id, 99);
    await setLastPushedSeq(db, book.id, 'quorva-cloud', 4, 1);
    await setLastPushedSeq(db, other.book.id, 'quorva-cloud', 4, 1);
    await setBookSyncState(db, book.id, 'active', 1);
    await queuePendingLeave(db, book.id, 5);
    const otherEventsBefore = await eventsOf(db, other.book.id);

    await purgeBookData(db, book.id, 1000, 'Снова');

    const withBook = await rows<{ name: string }>(
      db,
      sql`SELECT m."name" FROM sqlite_schema m WHERE m."type" = 'table'
            AND EXISTS (SELECT 1 FROM pragma_table_info(m."name") c WHERE c."name" = 'book_id')`,
      ['name'],
    );
    expect(withBook.length).toBeGreaterThan(15);
    for (const { name } of withBook) {
      expect([name, await countRows(db, name, sql`"book_id" = ${book.id}`)]).toEqual([name, 0]);
    }
    for (const table of [
      'cross_book_transfer_link',
      'transaction_tag',
      'attachment',
      'import_record',
      'budget_counterparty',
      'budget_tag',
      'planned_transaction_link',
    ]) {
      expect([table, await countRows(db, table)]).toEqual([table, 0]);
    }
    const clocks = await rows<{ row_id: string }>(db, sql`SELECT "row_id" FROM "field_clock"`, ['row_id']);
    expect(clocks.filter((c) => ownRows.has(c.row_id))).toEqual([]);
    // Materialising the shell's recurrences finds nothing left to trip over.
    expect(await materializeRecurrences(db, { bookId: book.id, now: Date.now() }, ctx())).toMatchObject({
      rulesFailed: 0,
    });
    expect(await getBook(db, book.id)).toMatchObject({
      name: 'Снова',
      hlc: NEVER_SYNCED_HLC,
      updated_at: 1000,
      deleted_at: null,
    });
    expect(await getLastSyncAt(db, book.id)).toBeNull();
    expect(await readSetting(db, `sync.book.state.${book.id}`)).toBeNull();
    expect(await readSetting(db, `sync.push_cursor.${book.id}.quorva-cloud`)).toBeNull();
    expect(await listPendingLeaves(db)).toEqual([]);
    // The other book keeps its rows, its copy of the category and its journal.
    expect(await readSetting(db, `sync.push_cursor.${other.book.id}.quorva-cloud`)).toBe('4');
    expect(await countRows(db, 'transaction', sql`"id" = ${cb.target.id}`)).toBe(1);
    expect(await countRows(db, 'category', sql`"book_id" = ${other.book.id} AND "id" = ${leaf.id}`)).toBe(1);
    expect(await eventsOf(db, other.book.id)).toEqual(otherEventsBefore);
    await createAccount(db, { bookId: book.id, name: 'Новая', kind: 'cash', currency: 'RUB' }, ctx());
  });
});
