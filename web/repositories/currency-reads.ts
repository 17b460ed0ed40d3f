// The currencies the book's store knows.
import { sql } from 'drizzle-orm';
import { type Db, selectColumn } from './statements';

/** The codes of the seeded currencies, the only ones an amount may be in. */
export async function currencyCodes(db: Db): Promise<Set<string>> {
  return new Set((await selectColumn<string>(db, sql`SELECT "code" FROM "currency"`)).map(String));
}
