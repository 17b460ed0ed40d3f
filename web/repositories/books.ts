// Books: reading, and the current book and member. The writes (creation, the legal passport of a
// business book, archive and delete) and the other book modules are re-exported here for existing
// callers.
import { sql } from 'drizzle-orm';
import { readSetting, upsertSetting } from './app-settings';
import { live } from './book-rows';
import { BOOK_COLUMNS, type BookRow, selectFrom } from './rows';
import { type Db, selectColumn } from './statements';

export * from './book-rows';
export * from './book-shells';
export * from './book-sync-state';
export * from './book-writes';
export * from './members';
export * from './memberships';

// ---- books

export const listArchivedBooks = (db: Db): Promise<BookRow[]> =>
  selectFrom<BookRow>(db, 'book', BOOK_COLUMNS, sql`${live} AND "archived_at" IS NOT NULL`);

export async function listDeletedBookIds(db: Db): Promise<string[]> {
  return (await selectColumn<string>(db, sql`SELECT "id" FROM "book" WHERE "deleted_at" IS NOT NULL`)).map(
    String,
  );
}

export const getCurrentBookId = (db: Db) => readSetting(db, 'current_book_id');
export const setCurrentBookId = (db: Db, id: string, now: number) =>
  upsertSetting(db, 'current_book_id', id, now);
export const getCurrentMemberId = (db: Db) => readSetting(db, 'current_member_id');
export const setCurrentMemberId = (db: Db, id: string, now: number) =>
  upsertSetting(db, 'current_member_id', id, now);
