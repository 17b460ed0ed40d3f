// The bootstrap of every ready start: this device's row, the seeded currencies and the first live
// book with its first account and categories. Its code is fetched beside the store's open, so it
// brings only the reads a book that exists needs; making a first book loads the rest on demand.

import { isColorId } from '@base/color-keys';
import { CURRENCIES, CURRENCY_CODES } from '@base/currencies';
import { isIconKey } from '@base/icon-keys';
import { listAccounts } from '@repositories/accounts';
import { listActiveBooks } from '@repositories/books';
import { listCategories } from '@repositories/categories';
import { runStatements } from '@repositories/journal';
import type { AccountRow, BookRow, CategoryRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { sql } from 'drizzle-orm';
import type { ContextFactory } from './types';

export const SEED_CURRENCIES = CURRENCY_CODES.map((code) => {
  const { name, sign, minorUnit } = CURRENCIES[code];
  return { code, name, symbol: sign, minorUnit };
});

export interface DeviceRowInput {
  id: string;
  name: string;
  kind: string;
  os: string | null;
}

const deviceUpsert = (device: DeviceRowInput, now: number) =>
  sql`INSERT INTO "device" ("id", "name", "kind", "os", "created_at", "last_seen_at")
      VALUES (${device.id}, ${device.name}, ${device.kind}, ${device.os}, ${now}, ${now})
      ON CONFLICT ("id") DO UPDATE SET "last_seen_at" = excluded."last_seen_at"`;

// One statement for all of them; each row still takes its own write context.
function currencyInserts(ctx: ContextFactory) {
  const rows = SEED_CURRENCIES.map((c) => {
    const w = ctx();
    return sql`(${c.code}, ${c.name}, ${c.symbol}, ${c.minorUnit}, 0, ${w.now}, ${w.now}, NULL, ${w.hlc}, ${w.deviceId}, NULL)`;
  });
  return sql`INSERT INTO "currency" ("code", "name", "symbol", "minor_unit", "is_custom",
      "created_at", "updated_at", "deleted_at", "hlc", "device_id", "actor_member_id")
      VALUES ${sql.join(rows, sql`, `)}
      ON CONFLICT ("code") DO NOTHING`;
}

export async function upsertThisDevice(db: Db, device: DeviceRowInput): Promise<void> {
  await db.run(deviceUpsert(device, Date.now()));
}

/** Inserts the seeded currencies that are missing; an existing row, changed or deleted, stays. */
export async function seedCurrencies(db: Db, ctx: ContextFactory): Promise<void> {
  await db.run(currencyInserts(ctx));
}

/** An icon or colour the registries do not know; NULL is none, not unknown. */
export const hasUnknownStyle = (c: CategoryRow): boolean =>
  (c.icon !== null && !isIconKey(c.icon)) || (c.color !== null && !isColorId(c.color));

export interface DefaultBook {
  book: BookRow;
  account: AccountRow | null;
  categories: CategoryRow[];
  backfilledCategoryStyles: number;
}

/** Reads of the first live book already under way; the bootstrap takes them instead of its own. */
export interface KnownBookReads {
  bookId: string;
  accounts: Promise<AccountRow[]>;
  categories: Promise<CategoryRow[]>;
}

/** The bootstrap of a ready start: idempotent after its first run. */
export async function ensureDefaultBook(
  db: Db,
  ctx: ContextFactory,
  device: DeviceRowInput,
  language: string,
  activeBooks?: readonly BookRow[],
  known?: KnownBookReads,
): Promise<DefaultBook> {
  // The device and the currencies go as one host transaction, beside the reads that follow.
  const writing = runStatements(db, [deviceUpsert(device, Date.now()), currencyInserts(ctx)]);
  writing.catch(() => {});

  let books = activeBooks ? [...activeBooks] : await listActiveBooks(db);
  let created = false;
  if (books.length === 0) {
    const making = import('./making');
    making.catch(() => {});
    await writing;
    const { createBookWithCategories, loadSeed } = await making;
    const seed = await loadSeed(language);
    await createBookWithCategories(
      db,
      ctx,
      {
        name: seed.bookName.personal,
        kind: 'personal',
        defaultCurrency: 'RUB',
        icon: 'wallet',
        color: '#7e9b59',
      },
      language,
    );
    created = true;
    books = await listActiveBooks(db);
  }
  const book = books[0];
  if (!book) throw new Error('ensureDefaultBook: no active book after creating one');
  const reads = !created && known?.bookId === book.id ? known : undefined;

  const firstAccount = async () => {
    const accounts = await (reads?.accounts ?? listAccounts(db, book.id));
    if (!created || accounts.length > 0) return accounts[0] ?? null;
    await (await import('./making')).createFirstAccount(db, ctx, book.id, language);
    return (await listAccounts(db, book.id))[0] ?? null;
  };
  const styledCategories = async () => {
    const categories = await (reads?.categories ?? listCategories(db, book.id));
    if (!categories.some(hasUnknownStyle)) return { backfilled: 0, categories };
    const backfilled = await (await import('./making')).backfillCategoryStyles(db, ctx, categories);
    return { backfilled, categories: backfilled > 0 ? await listCategories(db, book.id) : categories };
  };
  const [, account, { backfilled, categories }] = await Promise.all([
    writing,
    firstAccount(),
    styledCategories(),
  ]);
  return { book, account, categories, backfilledCategoryStyles: backfilled };
}
