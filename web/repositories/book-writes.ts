// Books' writes: creation, the legal passport of a business book and its checks, archive and
// delete. Apart from the reads, so the first screen's script does not carry them.
import { isValidInn, isValidKpp, isValidOgrn, isValidSettlementAccount } from '@base/requisites';
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { type CreateBookInput, getBook, newBookRow, trimmed } from './book-rows';
import { setBookSyncState } from './book-sync-state';
import { BookNotArchivedError, BookNotFoundError, BusinessPassportValidationError } from './errors';
import {
  type BulkEvent,
  deleteJournaled,
  insertJournaled,
  journaled,
  recordBulkSyncEvents,
  updateJournaled,
} from './journal';
import { deleteStamps, insertStamps, updateStamps } from './row-writes';
import type { BookRow, TaxRegime } from './rows';
import { type Db, type Fields, ident, selectColumn, type WriteContext } from './statements';

export async function createBook(db: Db, input: CreateBookInput, ctx: WriteContext): Promise<BookRow> {
  const row = newBookRow(newId(), input, insertStamps(ctx));
  const fields = row as unknown as Fields;
  await insertJournaled(db, 'book', fields, row.id, ctx);
  return row;
}

async function requireBook(db: Db, id: string): Promise<BookRow> {
  const book = await getBook(db, id);
  if (!book) throw new BookNotFoundError(id);
  return book;
}

export interface UpdateBookInput {
  id: string;
  name?: string;
  defaultCurrency?: string;
  icon?: string | null;
  color?: string | null;
}

export async function updateBook(db: Db, input: UpdateBookInput, ctx: WriteContext): Promise<BookRow> {
  const book = await requireBook(db, input.id);
  const fields: Fields = {
    name: input.name ?? book.name,
    default_currency: input.defaultCurrency ?? book.default_currency,
    icon: input.icon !== undefined ? input.icon : book.icon,
    color: input.color !== undefined ? input.color : book.color,
    ...updateStamps(ctx),
  };
  await updateJournaled(db, 'book', book.id, fields, book.id, ctx);
  return (await getBook(db, book.id)) ?? { ...book, ...(fields as Partial<BookRow>) };
}

// ---- legal passport

export interface BusinessPassport {
  legalName?: string | null;
  inn?: string | null;
  ogrn?: string | null;
  kpp?: string | null;
  taxRegime?: TaxRegime | null;
  vatEnabled?: boolean;
  bankBik?: string | null;
  bankAccount?: string | null;
  mainAccountId?: string | null;
}

export interface PassportColumns {
  legal_name: string | null;
  inn: string | null;
  ogrn: string | null;
  kpp: string | null;
  tax_regime: TaxRegime | null;
  vat_enabled: number;
  bank_bik: string | null;
  bank_account: string | null;
  main_account_id: string | null;
}

export function validateBusinessPassport(passport: BusinessPassport): PassportColumns {
  const inn = trimmed(passport.inn);
  const ogrn = trimmed(passport.ogrn);
  const kpp = trimmed(passport.kpp);
  const bik = trimmed(passport.bankBik);
  const account = trimmed(passport.bankAccount);
  const fail = (field: ConstructorParameters<typeof BusinessPassportValidationError>[0], message: string) => {
    throw new BusinessPassportValidationError(field, message);
  };
  if (inn !== null && !isValidInn(inn))
    fail('inn', 'ИНН не прошёл проверку контрольной суммы по алгоритму ФНС.');
  if (ogrn !== null && !isValidOgrn(ogrn)) fail('ogrn', 'ОГРН/ОГРНИП не прошёл проверку контрольной суммы.');
  if (kpp !== null) {
    if (!isValidKpp(kpp)) fail('kpp', 'КПП должен быть 9 символов.');
    if (inn !== null && inn.length === 12) {
      fail('kpp', 'КПП не задаётся для индивидуального предпринимателя (12-значный ИНН).');
    }
  }
  if (bik !== null && !/^[0-9]{9}$/.test(bik)) fail('bank_bik', 'БИК должен быть 9 цифр.');
  if (account !== null) {
    if (bik === null) fail('bank_account', 'Для проверки расчётного счёта требуется БИК.');
    else if (!isValidSettlementAccount(account, bik)) {
      fail('bank_account', 'Расчётный счёт не прошёл проверку контрольной суммы (положение 762-П ЦБ РФ).');
    }
  }
  const regime = passport.taxRegime ?? null;
  let vat = passport.vatEnabled === true ? 1 : 0;
  if (regime === 'npd' || regime === 'patent') vat = 0;
  else if (regime === 'osn') vat = passport.vatEnabled === false ? 0 : 1;
  return {
    legal_name: trimmed(passport.legalName),
    inn,
    ogrn,
    kpp,
    tax_regime: regime,
    vat_enabled: vat,
    bank_bik: bik,
    bank_account: account,
    main_account_id: trimmed(passport.mainAccountId),
  };
}

const PASSPORT_KEYS = [
  'legalName',
  'inn',
  'ogrn',
  'kpp',
  'taxRegime',
  'vatEnabled',
  'bankBik',
  'bankAccount',
  'mainAccountId',
] as const;

export async function updateBusinessPassport(
  db: Db,
  bookId: string,
  changes: BusinessPassport,
  ctx: WriteContext,
): Promise<BookRow> {
  const book = await requireBook(db, bookId);
  if (book.kind !== 'business') {
    throw new BusinessPassportValidationError(
      'tax_regime',
      'Юридический паспорт доступен только для бизнес-книги.',
    );
  }
  const merged: BusinessPassport = {
    legalName: book.legal_name,
    inn: book.inn,
    ogrn: book.ogrn,
    kpp: book.kpp,
    taxRegime: book.tax_regime,
    vatEnabled: book.vat_enabled === 1,
    bankBik: book.bank_bik,
    bankAccount: book.bank_account,
    mainAccountId: book.main_account_id,
  };
  const target = merged as Record<string, unknown>;
  for (const key of PASSPORT_KEYS) {
    if (key in changes) target[key] = (changes as Record<string, unknown>)[key];
  }
  const fields: Fields = { ...validateBusinessPassport(merged), ...updateStamps(ctx) };
  await updateJournaled(db, 'book', bookId, fields, bookId, ctx);
  return requireBook(db, bookId);
}

// ---- archive and delete

async function setArchived(db: Db, bookId: string, archived: boolean, ctx: WriteContext): Promise<void> {
  const book = await requireBook(db, bookId);
  if ((book.archived_at !== null) === archived) return;
  const fields: Fields = { archived_at: archived ? ctx.now : null, ...updateStamps(ctx) };
  await updateJournaled(db, 'book', bookId, fields, bookId, ctx);
  await setBookSyncState(db, bookId, 'paused_manual', ctx.now);
}

export const archiveBook = (db: Db, bookId: string, ctx: WriteContext) => setArchived(db, bookId, true, ctx);
export const unarchiveBook = (db: Db, bookId: string, ctx: WriteContext) =>
  setArchived(db, bookId, false, ctx);

/** Tables soft-deleted with an archived book, in this order. */
const BOOK_CONTENT_TABLES = [
  'transfer_link',
  'transaction',
  'category',
  'counterparty',
  'cashback_rule',
  'budget',
  'account',
  'book_membership',
] as const;

export async function deleteArchivedBook(db: Db, bookId: string, ctx: WriteContext): Promise<void> {
  const book = await getBook(db, bookId);
  if (!book) throw new BookNotFoundError(bookId);
  if (book.archived_at === null) throw new BookNotArchivedError(bookId);

  const linkIds = await selectColumn<string>(
    db,
    sql`SELECT "id" FROM "cross_book_transfer_link"
        WHERE "deleted_at" IS NULL AND ("source_book_id" = ${bookId} OR "target_book_id" = ${bookId})`,
  );
  // Each transfer with another book goes as its own change: it reaches that book's journal too.
  // Their code is fetched only here, so the books' reads at start come without it.
  if (linkIds.length > 0) {
    const { softDeleteCrossBookTransfer } = await import('./transfer-crossbook');
    for (const linkId of linkIds) await softDeleteCrossBookTransfer(db, String(linkId), ctx);
  }

  await journaled(db, async (change) => {
    for (const table of BOOK_CONTENT_TABLES) {
      const ids = (
        await selectColumn<string>(
          db,
          sql`SELECT "id" FROM ${ident(table)} WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
        )
      ).map(String);
      if (ids.length === 0) continue;
      const stamps = deleteStamps(ctx);
      await change.run(
        sql`UPDATE ${ident(table)} SET "deleted_at" = ${stamps.deleted_at}, "updated_at" = ${stamps.updated_at},
            "hlc" = ${stamps.hlc}, "device_id" = ${stamps.device_id}, "actor_member_id" = ${stamps.actor_member_id}
          WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
      );
      const events: BulkEvent[] = ids.map((id) => ({
        tableName: table,
        rowId: id,
        op: 'delete',
        fields: null,
      }));
      await recordBulkSyncEvents(change, bookId, events, ctx);
    }
    await deleteJournaled(change, 'book', bookId, bookId, ctx);
    await setBookSyncState(change, bookId, 'paused_manual', ctx.now);
  });
}

// ---- current book and member
