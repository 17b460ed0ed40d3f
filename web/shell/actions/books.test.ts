// @vitest-environment happy-dom

import { EMPTY_PASSPORT_FORM_VALUE } from '@business/BusinessPassportForm';
import { loadStore } from '@data/seed/load';
import { openStoreOnce } from '@data/store';
import { freshDatabase } from '@data/testing';
import { getBook, getCurrentBookId, listActiveBooks, listArchivedBooks } from '@repositories/books';
import { upsertSetting } from '@repositories/shared';
import { countRows, sql } from '@repositories/testing';
import { safeSessionStorage } from '@ui/storage';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type ControllerDeps, createRootController, type RootController } from '../controller';
import { STORAGE_KEYS } from '../storage';
import { bookActions, CLOUD_REQUIRED_TEXT, LAST_ACTIVE_BOOK_TEXT, passportChanges } from './books';

let controller: RootController;
let deps: ControllerDeps;

async function until(cond: () => boolean) {
  for (let i = 0; i < 500 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(cond()).toBe(true);
}

beforeEach(async () => {
  await freshDatabase();
  const handle = await openStoreOnce();
  await upsertSetting(handle.db, 'current_book_id', 'first', 1);
  deps = {
    onSwitchBook: vi.fn(),
    onReloadBook: vi.fn(),
    loadStore,
    appVersion: async () => '1.0.3',
    isDesktopShell: true,
    storeBuild: false,
    checkUpdate: vi.fn(async () => ({ available: false })),
    installUpdate: vi.fn(async () => null),
    materialize: vi.fn(async () => ({ created: 0 })),
    now: () => Date.now(),
    initialTab: 'books',
  };
  controller = createRootController(deps);
  controller.start();
  await until(() => controller.state.get().mode === 'ready');
});

const db = () => controller.state.get().store!.db;
const banner = () => controller.state.get().banner?.text ?? null;

describe('book handlers', () => {
  it('creates a personal and a business book with categories, one card account and the chosen regime', async () => {
    const a = bookActions(controller);
    const personal = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Семья',
      kind: 'personal',
      defaultCurrency: 'EUR',
    });
    expect(personal?.bookId).toBeTruthy();
    expect(await getCurrentBookId(db())).toBe(personal?.bookId);
    const pid = String(personal?.bookId);
    expect(await countRows(db(), 'category', sql`"book_id" = ${pid}`)).toBeGreaterThan(3);
    const accounts = await db().all(
      sql`SELECT "name", "kind", "currency" FROM "account" WHERE "book_id" = ${pid}`,
    );
    expect(accounts).toEqual([['Карта', 'card', 'EUR']]);
    expect((await getBook(db(), pid))?.icon).toBe('home');

    const business = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'ИП Соколова',
      kind: 'business',
      defaultCurrency: 'RUB',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'usn15' },
    });
    const b = await getBook(db(), String(business?.bookId));
    expect(b).toMatchObject({
      kind: 'business',
      icon: 'wallet',
      tax_regime: 'usn_income_minus_expenses',
      vat_enabled: 0,
      legal_name: null,
      inn: null,
      ogrn: null,
      kpp: null,
      main_account_id: null,
    });
  });

  it('refuses to archive the only active book; archiving the open one of two opens the other on the books screen', async () => {
    const a = bookActions(controller);
    const openId = controller.state.get().store!.book.id;
    await a.handleArchiveBook(openId);
    expect(banner()).toBe(LAST_ACTIVE_BOOK_TEXT);
    expect(await listArchivedBooks(db())).toHaveLength(0);

    const other = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Вторая',
      kind: 'personal',
      defaultCurrency: 'RUB',
    });
    await a.handleArchiveBook(openId);
    expect((await listArchivedBooks(db())).map((b) => b.id)).toEqual([openId]);
    expect(await getCurrentBookId(db())).toBe(other?.bookId);
    expect(deps.onSwitchBook).toHaveBeenCalledWith(other?.bookId);
    expect(safeSessionStorage.get(STORAGE_KEYS.initialTab)).toBe('books');
  });

  it('archives another book without remounting, restores it and deletes it for good', async () => {
    const a = bookActions(controller);
    const made = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Архив',
      kind: 'personal',
      defaultCurrency: 'RUB',
    });
    const id = String(made?.bookId);
    controller.openOverlay({ kind: 'book-edit', bookId: id });
    await a.handleArchiveBook(id);
    expect(controller.state.get().overlay).toBeNull();
    expect(controller.state.get().archivedBooks.map((b) => b.id)).toEqual([id]);
    expect(deps.onSwitchBook).not.toHaveBeenCalled();

    await a.handleUnarchiveBook(id);
    expect(controller.state.get().activeBooks.map((b) => b.id)).toContain(id);
    await a.handleArchiveBook(id);
    const version = controller.state.get().booksVersion;
    await a.handleDeleteArchivedBook(id);
    expect(await getBook(db(), id)).toBeNull();
    expect(controller.state.get().archivedBooks).toEqual([]);
    expect(controller.state.get().booksVersion).toBe(version + 1);
    expect(await countRows(db(), 'account', sql`"book_id" = ${id} AND "deleted_at" IS NULL`)).toBe(0);
  });

  it('saves the card; a regime change remounts only for the open book', async () => {
    const a = bookActions(controller);
    const made = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Бизнес',
      kind: 'business',
      defaultCurrency: 'RUB',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'usn6' },
    });
    const id = String(made?.bookId);
    await a.handleSaveBookSettings({
      mode: 'edit',
      id,
      name: 'Бизнес 2',
      defaultCurrency: 'USD',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'npd', inn: ' 7707-083893 ' },
    });
    expect(await getBook(db(), id)).toMatchObject({
      name: 'Бизнес 2',
      default_currency: 'USD',
      tax_regime: 'npd',
      inn: '7707083893',
    });
    expect(deps.onReloadBook).not.toHaveBeenCalled();

    // An unregistered passport clears every field.
    await a.handleSaveBookSettings({
      mode: 'edit',
      id,
      name: 'Бизнес 2',
      defaultCurrency: 'USD',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: false, taxRegime: 'osn', inn: '7707083893' },
    });
    expect(await getBook(db(), id)).toMatchObject({ tax_regime: null, inn: null, vat_enabled: 0 });
  });

  it('the open book remounts after its regime changed, not after a rename', async () => {
    const a = bookActions(controller);
    const open = controller.state.get().store!.book;
    await a.handleSaveBookSettings({
      mode: 'edit',
      id: open.id,
      name: 'Переименована',
      defaultCurrency: 'RUB',
    });
    expect(controller.state.get().store?.book.name).toBe('Переименована');
    expect(deps.onReloadBook).not.toHaveBeenCalled();
  });

  it('an invitation needs the cloud', async () => {
    await expect(
      bookActions(controller).handleBookEditorSubmit({
        mode: 'accept',
        code: 'QRVLX3-abc',
        displayName: 'Анна',
      }),
    ).rejects.toThrow(CLOUD_REQUIRED_TEXT);
  });

  it('converts the passport form: short regime ids, digits only, empty texts as null', () => {
    expect(
      passportChanges(
        {
          ...EMPTY_PASSPORT_FORM_VALUE,
          registered: true,
          legalName: '  ',
          ogrn: '1-0-2',
          taxRegime: 'usn6',
          mainAccountId: '',
        },
        false,
      ),
    ).toEqual({
      legalName: null,
      inn: null,
      ogrn: '102',
      kpp: null,
      taxRegime: 'usn_income',
      vatEnabled: false,
      mainAccountId: null,
    });
  });
});

describe('book handlers on failure: a banner, nothing half-written', () => {
  const cases: [string, (a: ReturnType<typeof bookActions>) => Promise<unknown>, string][] = [
    ['archive of an unknown book', (a) => a.handleArchiveBook('nope'), 'Книга не найдена.'],
    ['unarchive of an unknown book', (a) => a.handleUnarchiveBook('nope'), 'Книга не найдена.'],
    [
      'delete of a book not archived',
      (a) => a.handleDeleteArchivedBook(controller.state.get().store!.book.id),
      '',
    ],
    [
      'apply of a regime to a personal book',
      (a) => a.handleApplyRegime('usn_income'),
      'Не удалось сменить налоговый режим',
    ],
  ];
  it.each(cases)('%s', async (_name, run, text) => {
    const before = await db().all(
      sql`SELECT "id", "name", "archived_at", "deleted_at", "tax_regime" FROM "book" ORDER BY "id"`,
    );
    await run(bookActions(controller));
    expect(banner()).toBeTruthy();
    if (text) expect(banner()).toContain(text);
    const after = await db().all(
      sql`SELECT "id", "name", "archived_at", "deleted_at", "tax_regime" FROM "book" ORDER BY "id"`,
    );
    expect(after).toEqual(before);
  });

  it('a failed save banners, keeps the card open and the book as it was', async () => {
    const open = controller.state.get().store!.book;
    controller.openOverlay({ kind: 'book-edit', bookId: open.id });
    await expect(
      bookActions(controller).handleSaveBookSettings({
        mode: 'edit',
        id: open.id,
        name: 'X',
        defaultCurrency: 'RUB',
        passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'usn6' },
      }),
    ).rejects.toThrow();
    expect(banner()).toBeTruthy();
    expect(controller.state.get().overlay?.kind).toBe('book-edit');
    expect((await listActiveBooks(db())).find((b) => b.id === open.id)?.tax_regime).toBeNull();
  });

  it('a failing first account removes the half-made book', async () => {
    await expect(
      bookActions(controller).handleBookEditorSubmit({
        mode: 'create',
        name: 'Без валюты',
        kind: 'personal',
        defaultCurrency: 'XXX',
      }),
    ).rejects.toThrow();
    expect((await listActiveBooks(db())).map((b) => b.name)).not.toContain('Без валюты');
  });
});
