// A new book with the category tree of its kind and language, and the first account of the first
// book a device makes.
import { isColorId } from '@base/color-keys';
import { isIconKey } from '@base/icon-keys';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createCategory, updateCategory } from '@repositories/categories';
import type { BookRow, CategoryRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { RU_SEED } from './ru';
import type { ContextFactory, SeedData } from './types';

export { RU_SEED };

/** Names of a bootstrap book that was never renamed, in every seed language. */
export const DEFAULT_PERSONAL_BOOK_NAMES: ReadonlySet<string> = new Set(['Личная книга', 'Personal book']);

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

/** The first account of a book the bootstrap has just made, named in the seed's language. */
export async function createFirstAccount(
  db: Db,
  ctx: ContextFactory,
  bookId: string,
  language: string,
): Promise<void> {
  const seed = await loadSeed(language);
  await createAccount(db, { bookId, name: seed.accountName, kind: 'card', currency: 'RUB' }, ctx());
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
