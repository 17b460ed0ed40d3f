// Categories' writes: creation, the copy under a given id, edits, and the deletion that moves
// their operations to another category.
import { validateColorId } from '@base/color-keys';
import { validateIconKey } from '@base/icon-keys';
import { normalizeSearchText } from '@base/search-text';
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { getCategory } from './category-reads';
import {
  CategoryNotFoundError,
  CategoryReassignKindMismatchError,
  CategoryReassignRequiredError,
  CategoryReassignTargetNotFoundError,
} from './errors';
import { deleteJournaled, insertJournaled, journaled, updateJournaled } from './journal';
import { insertStamps, updateStamps } from './row-writes';
import { CATEGORY_COLUMNS, type CategoryKind, type CategoryRow, selectFirst } from './rows';
import { type Db, type Fields, selectColumn, type WriteContext } from './statements';

export interface CreateCategoryInput {
  bookId: string;
  parentId?: string | null;
  name: string;
  kind: CategoryKind;
  icon?: string | null;
  color?: string | null;
  sortOrder?: number;
}

async function insertCategory(db: Db, row: Omit<CategoryRow, 'name_norm'>, ctx: WriteContext) {
  const fields = row as unknown as Fields;
  await insertJournaled(db, 'category', fields, row.book_id, ctx);
  return { ...row, name_norm: normalizeSearchText(row.name) } as CategoryRow;
}

export async function createCategory(
  db: Db,
  input: CreateCategoryInput,
  ctx: WriteContext,
): Promise<CategoryRow> {
  const icon = validateIconKey(input.icon ?? null);
  const color = validateColorId(input.color ?? null);
  return insertCategory(
    db,
    {
      id: newId(),
      book_id: input.bookId,
      parent_id: input.parentId ?? null,
      name: input.name,
      kind: input.kind,
      icon,
      color,
      sort_order: input.sortOrder ?? 0,
      ...insertStamps(ctx),
    },
    ctx,
  );
}

const getCategoryAnyState = (db: Db, bookId: string, id: string) =>
  selectFirst<CategoryRow>(db, 'category', CATEGORY_COLUMNS, sql`"book_id" = ${bookId} AND "id" = ${id}`);

export interface EnsureCategoryInput {
  bookId: string;
  id: string;
  name: string;
  kind: CategoryKind;
  icon?: string | null;
  color?: string | null;
  sortOrder?: number;
}

/** Inserts a root category under a given id unless that (book, id) exists in any state. */
export async function ensureCategoryWithId(
  db: Db,
  input: EnsureCategoryInput,
  ctx: WriteContext,
): Promise<void> {
  if (await getCategoryAnyState(db, input.bookId, input.id)) return;
  await insertCategory(
    db,
    {
      id: input.id,
      book_id: input.bookId,
      parent_id: null,
      name: input.name,
      kind: input.kind,
      icon: input.icon ?? null,
      color: input.color ?? null,
      sort_order: input.sortOrder ?? 0,
      ...insertStamps(ctx),
    },
    ctx,
  );
}

export interface UpdateCategoryInput {
  bookId: string;
  id: string;
  name?: string | null;
  parentId?: string | null;
  icon?: string | null;
  color?: string | null;
  sortOrder?: number | null;
}

export async function updateCategory(
  db: Db,
  input: UpdateCategoryInput,
  ctx: WriteContext,
): Promise<CategoryRow> {
  const stored = await getCategory(db, input.bookId, input.id);
  if (!stored) throw new CategoryNotFoundError(input.id);
  const fields: Fields = {
    name: input.name ?? stored.name,
    parent_id: input.parentId !== undefined ? input.parentId : stored.parent_id,
    icon: input.icon !== undefined ? validateIconKey(input.icon) : stored.icon,
    color: input.color !== undefined ? validateColorId(input.color) : stored.color,
    sort_order: input.sortOrder ?? stored.sort_order,
    ...updateStamps(ctx),
  };
  await updateJournaled(db, 'category', stored.id, fields, stored.book_id, ctx, { byBook: true });
  return (await getCategory(db, stored.book_id, stored.id)) ?? stored;
}

export async function softDeleteCategory(
  db: Db,
  bookId: string,
  categoryId: string,
  options: { reassignTo?: string | null },
  ctx: WriteContext,
): Promise<void> {
  const target =
    typeof options?.reassignTo === 'string' && options.reassignTo !== '' ? options.reassignTo : null;
  if (target === categoryId) throw new CategoryReassignKindMismatchError('self', 'self');
  const cat = await getCategoryAnyState(db, bookId, categoryId);
  if (!cat) return;
  if (target !== null) {
    const t = await getCategoryAnyState(db, bookId, target);
    if (!t || t.deleted_at !== null) throw new CategoryReassignTargetNotFoundError(target);
    if (t.kind !== cat.kind) throw new CategoryReassignKindMismatchError(cat.kind, t.kind);
  }
  const txIds = (
    await selectColumn<string>(
      db,
      sql`SELECT "id" FROM "transaction"
          WHERE "book_id" = ${bookId} AND "category_id" = ${categoryId} AND "deleted_at" IS NULL`,
    )
  ).map(String);
  if (txIds.length > 0 && target === null) throw new CategoryReassignRequiredError();
  await journaled(db, async (change) => {
    for (const txId of txIds) {
      const fields: Fields = { category_id: target, ...updateStamps(ctx) };
      await updateJournaled(change, 'transaction', txId, fields, bookId, ctx);
    }
    await deleteJournaled(change, 'category', categoryId, bookId, ctx, { byBook: true });
  });
}
