// The book row as the book modules share it: its shape when made, how it is read, its kind.
import { NEVER_SYNCED_HLC } from '@data/hlc';
import { sql } from 'drizzle-orm';
import type { insertStamps } from './row-writes';
import { BOOK_COLUMNS, type BookKind, type BookRow, selectFirst, selectFrom } from './rows';
import type { Db } from './statements';

export { NEVER_SYNCED_HLC };

export interface CreateBookInput {
  name: string;
  kind: BookRow['kind'];
  defaultCurrency: string;
  icon?: string | null;
  color?: string | null;
}

export const PLACEHOLDER_BOOK_NAME = 'Загружаем…';

export const normalizeBookKind = (kind: unknown): BookKind => (kind === 'business' ? 'business' : 'personal');

export function newBookRow(
  id: string,
  input: CreateBookInput,
  stamps: ReturnType<typeof insertStamps>,
): BookRow {
  return {
    id,
    name: input.name,
    kind: input.kind,
    default_currency: input.defaultCurrency,
    icon: input.icon ?? null,
    color: input.color ?? null,
    archived_at: null,
    ...stamps,
    legal_name: null,
    inn: null,
    ogrn: null,
    kpp: null,
    tax_regime: null,
    vat_enabled: 0,
    bank_bik: null,
    bank_account: null,
    main_account_id: null,
  };
}

export const live = sql`"deleted_at" IS NULL`;

export const getBook = (db: Db, id: string): Promise<BookRow | null> =>
  selectFirst<BookRow>(db, 'book', BOOK_COLUMNS, sql`"id" = ${id} AND ${live}`);

export const getBookAnyState = (db: Db, id: string): Promise<BookRow | null> =>
  selectFirst<BookRow>(db, 'book', BOOK_COLUMNS, sql`"id" = ${id}`);

export const listActiveBooks = (db: Db): Promise<BookRow[]> =>
  selectFrom<BookRow>(db, 'book', BOOK_COLUMNS, sql`${live} AND "archived_at" IS NULL`);

/** Text with its outer spaces removed; empty text is no value. */
export const trimmed = (v: string | null | undefined): string | null => {
  if (v === null || v === undefined) return null;
  const t = String(v).trim();
  return t === '' ? null : t;
};
