// The root's book handlers: create a book (with its categories and first account), open, edit
// its card and passport, archive, restore from the archive, delete for good, apply a tax regime.
import type { BusinessPassportFormValue } from '@business/BusinessPassportForm';
import { toTaxRegime } from '@business/regimes';
import { createAccount } from '@repositories/accounts';
import {
  archiveBook,
  type BusinessPassport,
  deleteArchivedBook,
  getBook,
  listActiveBooks,
  setCurrentBookId,
  unarchiveBook,
  updateBook,
  updateBusinessPassport,
  validateBusinessPassport,
} from '@repositories/books';
import { BookNotFoundError, BusinessPassportValidationError } from '@repositories/errors';
import type { TaxRegime } from '@repositories/rows';
import { createBookWithCategories, defaultAccountName } from '@repositories/seed/index';
import type { BookEditorSubmission } from '@settings/books-data';
import { currentLanguage } from '@ui/i18n';
import { safeSessionStorage } from '@ui/storage';
import type { RootController } from '../controller';
import { humanizeError } from '../humanize';
import { STORAGE_KEYS } from '../storage';
import { defineActions } from './convention';

export const LAST_ACTIVE_BOOK_TEXT = 'Нельзя архивировать последнюю активную книгу.';
export const CLOUD_REQUIRED_TEXT =
  'Многопользовательский доступ работает только при подключённом квор.ва облаке. Откройте «Синхронизация» и подключите квор.ва облако.';
export const PASSPORT_BUSINESS_ONLY = 'Юридический паспорт доступен только для бизнес-книги.';
export const ACTION_UPDATE_BOOK = 'обновить книгу';
export const ACTION_DELETE_BOOK = 'удалить книгу';
export const ACTION_ARCHIVE_BOOK = 'архивировать книгу';
export const ACTION_UNARCHIVE_BOOK = 'восстановить книгу из архива';
export const ACTION_APPLY_REGIME = 'сменить налоговый режим';

const digits = (text: string): string | null => {
  const d = text.replace(/[^0-9]/g, '');
  return d === '' ? null : d;
};

/** The form's passport as the repository stores it; an unregistered one clears every field. */
export function passportChanges(value: BusinessPassportFormValue, saving: boolean): BusinessPassport {
  if (!value.registered && saving) {
    return {
      legalName: null,
      inn: null,
      ogrn: null,
      kpp: null,
      taxRegime: null,
      vatEnabled: false,
      mainAccountId: null,
    };
  }
  const legal = value.legalName.trim();
  return {
    legalName: legal === '' ? null : legal,
    inn: digits(value.inn),
    ogrn: digits(value.ogrn),
    kpp: digits(value.kpp),
    taxRegime: toTaxRegime(value.taxRegime),
    vatEnabled: value.vatEnabled,
    mainAccountId: value.mainAccountId.trim() === '' ? null : value.mainAccountId,
  };
}

/** The sync screen's list of books follows this counter. */
export const bumpBooksVersion = (controller: RootController) =>
  controller.state.set((s) => ({ booksVersion: s.booksVersion + 1 }));

export function bookActions(controller: RootController) {
  const banner = (error: unknown, action: string) => {
    const text = humanizeError(error, { action });
    if (text) controller.showBanner(text, 'warning');
    console.error(`[quorva] failed to ${action}`, error);
  };
  const store = () => {
    const s = controller.store();
    if (!s) throw new Error('store not ready');
    return s;
  };

  const table = defineActions(controller, {
    unarchive: {
      phrase: ACTION_UNARCHIVE_BOOK,
      run: (s, bookId: string) => unarchiveBook(s.db, bookId, s.ctx()),
      reload: async (host) => {
        await host.reloadBooks();
        bumpBooksVersion(controller);
      },
    },
    deleteArchived: {
      phrase: ACTION_DELETE_BOOK,
      run: (s, bookId: string) => deleteArchivedBook(s.db, bookId, s.ctx()),
      reload: async (host) => {
        await host.reloadBooks();
        bumpBooksVersion(controller);
      },
    },
  });

  /** Creation yields the new book's id; a failure reaches the wizard, which shows it. */
  async function handleBookEditorSubmit(sub: BookEditorSubmission): Promise<{ bookId: string } | undefined> {
    if (sub.mode === 'accept') throw new Error(CLOUD_REQUIRED_TEXT);
    if (sub.mode === 'edit') {
      await saveBookSettings(sub);
      return undefined;
    }
    const s = store();
    const language = currentLanguage();
    const { book } = await createBookWithCategories(
      s.db,
      () => s.ctx(),
      {
        name: sub.name,
        kind: sub.kind === 'business' ? 'business' : 'personal',
        defaultCurrency: sub.defaultCurrency,
        icon: sub.kind === 'business' ? 'wallet' : 'home',
        color: null,
      },
      language,
    );
    try {
      if (sub.kind === 'business' && sub.passport?.registered) {
        await updateBusinessPassport(s.db, book.id, passportChanges(sub.passport, false), s.ctx());
      }
      await createAccount(
        s.db,
        { bookId: book.id, name: defaultAccountName(language), kind: 'card', currency: sub.defaultCurrency },
        s.ctx(),
      );
    } catch (e) {
      // A book without its passport or account is no book the user asked for: it goes again.
      try {
        await archiveBook(s.db, book.id, s.ctx());
        await deleteArchivedBook(s.db, book.id, s.ctx());
      } catch (cleanup) {
        console.error('[quorva] removing a half-made book failed', cleanup);
      }
      throw e;
    }
    controller.showBanner(null);
    await setCurrentBookId(s.db, book.id, Date.now());
    return { bookId: book.id };
  }

  /** The card form's save: it throws so the form shows the failure, and closes on success. */
  async function saveBookSettings(sub: Extract<BookEditorSubmission, { mode: 'edit' }>): Promise<void> {
    const s = store();
    const before = await getBook(s.db, sub.id);
    if (!before) throw new BookNotFoundError(sub.id);
    const regimeBefore: TaxRegime | null = before.tax_regime;
    const changes = sub.passport ? passportChanges(sub.passport, true) : null;
    // The passport is checked before anything is written, so a refused one leaves the name too.
    if (changes) {
      if (before.kind !== 'business') {
        throw new BusinessPassportValidationError('tax_regime', PASSPORT_BUSINESS_ONLY);
      }
      validateBusinessPassport({ bankBik: before.bank_bik, bankAccount: before.bank_account, ...changes });
    }
    let updated = await updateBook(
      s.db,
      { id: sub.id, name: sub.name, defaultCurrency: sub.defaultCurrency },
      s.ctx(),
    );
    if (changes) updated = await updateBusinessPassport(s.db, sub.id, changes, s.ctx());
    const open = s.book.id === sub.id;
    // The store keeps its identity; the books reload below notifies the screens that read it.
    if (open) s.book = updated;
    await controller.reloadBooks();
    bumpBooksVersion(controller);
    controller.closeOverlay();
    if (open && updated.tax_regime !== regimeBefore) controller.reloadBook();
  }

  async function handleSaveBookSettings(sub: Extract<BookEditorSubmission, { mode: 'edit' }>) {
    try {
      await saveBookSettings(sub);
    } catch (e) {
      banner(e, ACTION_UPDATE_BOOK);
      throw e;
    }
  }

  async function handleOpenBook(bookId: string): Promise<void> {
    try {
      await controller.openBook(bookId);
    } catch (e) {
      banner(e, 'открыть книгу');
    }
  }

  function handleOpenBookEditor(bookId: string): void {
    const s = controller.state.get();
    const known = s.store?.book.id === bookId || s.activeBooks.some((b) => b.id === bookId);
    if (known) controller.openOverlay({ kind: 'book-edit', bookId });
  }

  /** Archives a book; the open one only while another active book remains to open instead. */
  async function handleArchiveBook(bookId: string): Promise<void> {
    try {
      const s = store();
      if (s.book.id === bookId) {
        const others = (await listActiveBooks(s.db)).filter((b) => b.id !== bookId);
        const next = others[0];
        if (!next) {
          controller.showBanner(LAST_ACTIVE_BOOK_TEXT, 'warning');
          return;
        }
        await archiveBook(s.db, bookId, s.ctx());
        await setCurrentBookId(s.db, next.id, Date.now());
        bumpBooksVersion(controller);
        safeSessionStorage.set(STORAGE_KEYS.initialTab, 'books');
        controller.switchBook(next.id);
        return;
      }
      await archiveBook(s.db, bookId, s.ctx());
      await controller.reloadBooks();
      bumpBooksVersion(controller);
      controller.closeOverlay();
    } catch (e) {
      banner(e, ACTION_ARCHIVE_BOOK);
    }
  }

  /** The taxes screen's regime choice for the open book; the whole root remounts on it. */
  async function handleApplyRegime(regime: TaxRegime): Promise<void> {
    try {
      const s = store();
      await updateBusinessPassport(s.db, s.book.id, { taxRegime: regime }, s.ctx());
      await controller.reloadBooks();
      controller.reloadBook();
    } catch (e) {
      banner(e, ACTION_APPLY_REGIME);
    }
  }

  return {
    handleBookEditorSubmit,
    handleSaveBookSettings,
    handleOpenBook,
    handleOpenBookEditor,
    handleArchiveBook,
    handleUnarchiveBook: table.unarchive,
    handleDeleteArchivedBook: table.deleteArchived,
    handleApplyRegime,
  };
}

export type BookActions = ReturnType<typeof bookActions>;
