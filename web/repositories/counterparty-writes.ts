// Counterparties' writes: creation with their Russian requisites, edits, and the deletion that
// moves their operations elsewhere.
import { isColorId } from '@base/color-keys';
import { isCounterpartyIconKey } from '@base/icon-keys';
import { normalizeSearchText } from '@base/search-text';
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { getCounterparty } from './counterparty-reads';
import {
  CounterpartyNotFoundError,
  CounterpartyReassignTargetNotFoundError,
  InvalidCounterpartyColorError,
  InvalidCounterpartyIconError,
} from './errors';
import { deleteJournaled, insertJournaled, journaled, updateJournaled } from './journal';
import { insertStamps, updateStamps } from './row-writes';
import type { CounterpartyKind, CounterpartyRow, EgrulStatus, LegalForm } from './rows';
import { type Db, type Fields, selectColumn, type WriteContext } from './statements';

function checkIcon(icon: string | null | undefined): string | null {
  if (icon === null || icon === undefined) return null;
  if (!isCounterpartyIconKey(icon)) throw new InvalidCounterpartyIconError(icon);
  return icon;
}

function checkColor(color: string | null | undefined): string | null {
  if (color === null || color === undefined) return null;
  if (!isColorId(color)) throw new InvalidCounterpartyColorError(color);
  return color;
}

export interface CounterpartyInput {
  name: string;
  parentId?: string | null;
  kind?: CounterpartyKind | null;
  inn?: string | null;
  ogrn?: string | null;
  kpp?: string | null;
  address?: string | null;
  egrulStatus?: EgrulStatus | null;
  legalForm?: LegalForm | null;
  note?: string | null;
  icon?: string | null;
  color?: string | null;
  isFavorite?: boolean | null;
}

/** A new counterparty's row as it is written (its search name is the database's to fill). */
export function newCounterpartyRow(
  input: CounterpartyInput & { bookId: string },
  ctx: WriteContext,
): Omit<CounterpartyRow, 'name_norm'> {
  return {
    id: newId(),
    book_id: input.bookId,
    name: input.name,
    kind: input.kind ?? 'other',
    inn: input.inn ?? null,
    note: input.note ?? null,
    ...insertStamps(ctx),
    icon: checkIcon(input.icon),
    color: checkColor(input.color),
    parent_id: input.parentId ?? null,
    is_favorite: input.isFavorite ?? false,
    ogrn: input.ogrn ?? null,
    kpp: input.kpp ?? null,
    address: input.address ?? null,
    egrul_status: input.egrulStatus ?? null,
    legal_form: input.legalForm ?? null,
  };
}

export async function createCounterparty(
  db: Db,
  input: CounterpartyInput & { bookId: string },
  ctx: WriteContext,
): Promise<CounterpartyRow> {
  const row = newCounterpartyRow(input, ctx);
  await insertJournaled(db, 'counterparty', row as unknown as Fields, row.book_id, ctx);
  return { ...row, name_norm: normalizeSearchText(row.name) };
}

const keep = <T>(given: T | undefined, stored: T): T => (given === undefined ? stored : given);

export async function updateCounterparty(
  db: Db,
  input: Partial<Omit<CounterpartyInput, 'name'>> & { id: string; name?: string | null },
  ctx: WriteContext,
): Promise<CounterpartyRow> {
  const stored = await getCounterparty(db, input.id);
  if (!stored) throw new CounterpartyNotFoundError(input.id);
  const fields: Fields = {
    name: input.name ?? stored.name,
    kind: input.kind ?? stored.kind,
    parent_id: keep(input.parentId, stored.parent_id),
    inn: keep(input.inn, stored.inn),
    ogrn: keep(input.ogrn, stored.ogrn),
    kpp: keep(input.kpp, stored.kpp),
    address: keep(input.address, stored.address),
    egrul_status: keep(input.egrulStatus, stored.egrul_status),
    legal_form: keep(input.legalForm, stored.legal_form),
    note: keep(input.note, stored.note),
    icon: input.icon === undefined ? stored.icon : checkIcon(input.icon),
    color: input.color === undefined ? stored.color : checkColor(input.color),
    is_favorite: input.isFavorite === undefined ? stored.is_favorite : Boolean(input.isFavorite),
    ...updateStamps(ctx),
  };
  await updateJournaled(db, 'counterparty', stored.id, fields, stored.book_id, ctx);
  return (await getCounterparty(db, stored.id)) ?? stored;
}

export async function softDeleteCounterparty(
  db: Db,
  counterpartyId: string,
  options: { reassignTo: string | null } | undefined,
  ctx: WriteContext,
): Promise<void> {
  if (!options) throw new TypeError('Выберите, куда перенести операции контрагента, или «Без контрагента».');
  const target = options.reassignTo ?? null;
  if (target === counterpartyId) throw new CounterpartyReassignTargetNotFoundError(counterpartyId);
  const [bookId] = await selectColumn<string>(
    db,
    sql`SELECT "book_id" FROM "counterparty" WHERE "id" = ${counterpartyId}`,
  );
  if (bookId === undefined || bookId === null) return;
  if (target !== null) {
    const t = await getCounterparty(db, target);
    if (!t || t.book_id !== bookId) throw new CounterpartyReassignTargetNotFoundError(target);
  }
  const txIds = (
    await selectColumn<string>(
      db,
      sql`SELECT "id" FROM "transaction"
          WHERE "book_id" = ${bookId} AND "counterparty_id" = ${counterpartyId} AND "deleted_at" IS NULL`,
    )
  ).map(String);
  await journaled(db, async (change) => {
    for (const txId of txIds) {
      const fields: Fields = { counterparty_id: target, ...updateStamps(ctx) };
      await updateJournaled(change, 'transaction', txId, fields, String(bookId), ctx);
    }
    await deleteJournaled(change, 'counterparty', counterpartyId, String(bookId), ctx);
  });
}
