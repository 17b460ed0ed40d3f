// A book's category tree as read. A category is identified by (book, id): a cross-book transfer
// may copy it into another book under the same id, and each copy lives its own life.
import { sql } from 'drizzle-orm';
import { CATEGORY_COLUMNS, type CategoryRow, selectFirst, selectFrom } from './rows';
import type { Db } from './statements';

export const getCategory = (db: Db, bookId: string, id: string): Promise<CategoryRow | null> =>
  selectFirst<CategoryRow>(
    db,
    'category',
    CATEGORY_COLUMNS,
    sql`"book_id" = ${bookId} AND "id" = ${id} AND "deleted_at" IS NULL`,
  );

export const listCategories = (db: Db, bookId: string): Promise<CategoryRow[]> =>
  selectFrom<CategoryRow>(
    db,
    'category',
    CATEGORY_COLUMNS,
    sql`"book_id" = ${bookId} AND "deleted_at" IS NULL`,
  );

/** The root and all its descendants in `categories`, breadth first, each once. */
export function categoryWithDescendants(
  rootId: string,
  categories: readonly Pick<CategoryRow, 'id' | 'parent_id'>[],
): string[] {
  const seen = new Set<string>([rootId]);
  const out = [rootId];
  for (let i = 0; i < out.length; i++) {
    const parent = out[i];
    for (const c of categories) {
      if (c.parent_id === parent && !seen.has(c.id)) {
        seen.add(c.id);
        out.push(c.id);
      }
    }
  }
  return out;
}
