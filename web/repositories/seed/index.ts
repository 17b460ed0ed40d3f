// The first start of a device and every new book: this device's row, the seeded currencies, and
// a book with the category tree of its kind and language.
import { createAccount, listAccounts } from '@repositories/accounts';
import { createBook, listActiveBooks } from '@repositories/books';
import { createCategory, listCategories, updateCategory } from '@repositories/categories';
import { runStatements } from '@repositories/journal';
import { isColorId, isIconKey } from '@repositories/registries';
import type { AccountRow, BookRow, CategoryRow } from '@repositories/rows';
import type { Db, WriteContext } from '@repositories/shared';
import { sql } from 'drizzle-orm';
import { RU_SEED } from './ru';
import type { SeedData } from './types';

export type { SeedChild, SeedData, SeedRoot } from './types';
export { RU_SEED };

export const SEED_CURRENCIES = [
  { code: 'RUB', name: 'Российский рубль', symbol: '₽' },
  { code: 'USD', name: 'Доллар США', symbol: '$' },
  { code: 'EUR', name: 'Евро', symbol: '€' },
  { code: 'CNY', name: 'Юань', symbol: '¥' },
] as const;

/** Names of a bootstrap book that was never renamed, in every seed language. */
export const DEFAULT_PERSONAL_BOOK_NAMES: ReadonlySet<string> = new Set(['Личная книга', 'Personal book']);

export type ContextFactory = () => WriteContext;

let enSeed: Promise<SeedData> | null = null;

/** The seed of a language; English is its own module, loaded on first use. */
export async function loadSeed(language: string): Promise<SeedData> {
  if (language !== 'en') return RU_SEED;
  enSeed ??= import('./en').then(
    (m) => m.EN_SEED,
    (error: unknown) => {
      enSeed = null; // a failed load is tried again next time
      throw error;
    },
  );
  return enSeed;
}

export const defaultAccountName = (language: string): string => (language === 'en' ? 'Card' : 'Карта');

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
    return sql`(${c.code}, ${c.name}, ${c.symbol}, 2, 0, ${w.now}, ${w.now}, NULL, ${w.hlc}, ${w.deviceId}, NULL)`;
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

export interface NewBookInput {
  name: string;
  kind: BookRow['kind'];
  defaultCurrency: string;
  icon: string | null;
  color: string | null;
}

export async function createBookWithCategories(
  db: Db,
  ctx: ContextFactory,
  input: NewBookInput,
  language: string,
): Promise<{ book: BookRow; categories: CategoryRow[] }> {
  const book = await createBook(db, input, ctx());
  const seed = await loadSeed(language);
  const roots = input.kind === 'business' ? seed.defaultBusinessCategories : seed.defaultCategories;
  const categories: CategoryRow[] = [];
  for (const root of roots) {
    const parent = await createCategory(
      db,
      {
        bookId: book.id,
        name: root.name,
        kind: root.kind,
        icon: root.icon,
        color: root.color,
        sortOrder: root.sortOrder,
      },
      ctx(),
    );
    categories.push(parent);
    for (const child of root.children ?? []) {
      categories.push(
        await createCategory(
          db,
          {
            bookId: book.id,
            parentId: parent.id,
            name: child.name,
            kind: root.kind,
            icon: child.icon,
            color: null,
            sortOrder: child.sortOrder,
          },
          ctx(),
        ),
      );
    }
  }
  return { book, categories };
}

/** Replaces icons and colours the registries do not know by guesses; NULL stays NULL. */
export async function backfillCategoryStyles(
  db: Db,
  ctx: ContextFactory,
  categories: readonly CategoryRow[],
): Promise<number> {
  let changed = 0;
  for (const c of categories) {
    const iconOk = c.icon === null || isIconKey(c.icon);
    const colorOk = c.color === null || isColorId(c.color);
    if (iconOk && colorOk) continue;
    const { guessColorIdByCategory, guessIconKeyByName } = await import('@base/name-guess');
    await updateCategory(
      db,
      {
        bookId: c.book_id,
        id: c.id,
        icon: iconOk ? c.icon : guessIconKeyByName(c.name),
        color: colorOk ? c.color : guessColorIdByCategory(c.kind, c.name),
      },
      ctx(),
    );
    changed++;
  }
  return changed;
}

export interface DefaultBook {
  book: BookRow;
  account: AccountRow | null;
  categories: CategoryRow[];
  backfilledCategoryStyles: number;
}

/** The bootstrap of a ready start: idempotent after its first run. */
export async function ensureDefaultBook(
  db: Db,
  ctx: ContextFactory,
  device: DeviceRowInput,
  language: string,
  activeBooks?: readonly BookRow[],
): Promise<DefaultBook> {
  // The device and the currencies go as one host transaction, beside the reads that follow.
  const writing = runStatements(db, [deviceUpsert(device, Date.now()), currencyInserts(ctx)]);
  writing.catch(() => {});
  const seeding = loadSeed(language);
  seeding.catch(() => {});

  let books = activeBooks ? [...activeBooks] : await listActiveBooks(db);
  let created = false;
  if (books.length === 0) {
    await writing;
    const seed = await seeding;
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

  const firstAccount = async () => {
    const accounts = await listAccounts(db, book.id);
    if (!created || accounts.length > 0) return accounts[0] ?? null;
    await createAccount(
      db,
      { bookId: book.id, name: (await seeding).accountName, kind: 'card', currency: 'RUB' },
      ctx(),
    );
    return (await listAccounts(db, book.id))[0] ?? null;
  };
  const styledCategories = async () => {
    const categories = await listCategories(db, book.id);
    const backfilled = await backfillCategoryStyles(db, ctx, categories);
    return { backfilled, categories: backfilled > 0 ? await listCategories(db, book.id) : categories };
  };
  const [, account, { backfilled, categories }] = await Promise.all([
    writing,
    firstAccount(),
    styledCategories(),
  ]);
  return { book, account, categories, backfilledCategoryStyles: backfilled };
}
