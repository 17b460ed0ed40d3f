// Books, their legal passport, the local members and their memberships, the current book and
// member, the per-book sync state, and the shell books that cloud discovery makes.
import { NEVER_SYNCED_HLC } from '@data/hlc';
import { newId } from '@data/ids';
import { isValidInn, isValidKpp, isValidOgrn, isValidSettlementAccount } from '@data/requisites';
import { type SQL, sql } from 'drizzle-orm';
import { clearSyncCursors } from './change-journal';
import { BookNotArchivedError, BookNotFoundError, BusinessPassportValidationError } from './errors';
import {
  type BulkEvent,
  deleteJournaled,
  insertJournaled,
  journaled,
  recordBulkSyncEvents,
  updateJournaled,
} from './journal';
import {
  BOOK_COLUMNS,
  type BookKind,
  type BookRow,
  MEMBER_COLUMNS,
  MEMBERSHIP_COLUMNS,
  type MemberRow,
  type MembershipRole,
  type MembershipRow,
  selectFirst,
  selectFrom,
  type TaxRegime,
} from './rows';
import {
  type Db,
  deleteSetting,
  deleteStamps,
  type Fields,
  ident,
  insertRow,
  insertSettingIfAbsent,
  insertStamps,
  listSettingKeys,
  readSetting,
  selectColumn,
  selectScalar,
  updateRow,
  updateStamps,
  upsertSetting,
  type WriteContext,
} from './shared';
import { softDeleteCrossBookTransfer } from './transfer-crossbook';

export { NEVER_SYNCED_HLC };
export const PLACEHOLDER_BOOK_NAME = 'Загружаем…';

export const normalizeBookKind = (kind: unknown): BookKind => (kind === 'business' ? 'business' : 'personal');

// ---- books

export interface CreateBookInput {
  name: string;
  kind: BookRow['kind'];
  defaultCurrency: string;
  icon?: string | null;
  color?: string | null;
}

function newBookRow(id: string, input: CreateBookInput, stamps: ReturnType<typeof insertStamps>): BookRow {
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

export async function createBook(db: Db, input: CreateBookInput, ctx: WriteContext): Promise<BookRow> {
  const row = newBookRow(newId(), input, insertStamps(ctx));
  const fields = row as unknown as Fields;
  await insertJournaled(db, 'book', fields, row.id, ctx);
  return row;
}

const live = sql`"deleted_at" IS NULL`;

export const getBook = (db: Db, id: string): Promise<BookRow | null> =>
  selectFirst<BookRow>(db, 'book', BOOK_COLUMNS, sql`"id" = ${id} AND ${live}`);

const getBookAnyState = (db: Db, id: string): Promise<BookRow | null> =>
  selectFirst<BookRow>(db, 'book', BOOK_COLUMNS, sql`"id" = ${id}`);

export const listActiveBooks = (db: Db): Promise<BookRow[]> =>
  selectFrom<BookRow>(db, 'book', BOOK_COLUMNS, sql`${live} AND "archived_at" IS NULL`);

export const listArchivedBooks = (db: Db): Promise<BookRow[]> =>
  selectFrom<BookRow>(db, 'book', BOOK_COLUMNS, sql`${live} AND "archived_at" IS NOT NULL`);

export async function listDeletedBookIds(db: Db): Promise<string[]> {
  return (await selectColumn<string>(db, sql`SELECT "id" FROM "book" WHERE "deleted_at" IS NOT NULL`)).map(
    String,
  );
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

const trimmed = (v: string | null | undefined): string | null => {
  if (v === null || v === undefined) return null;
  const t = String(v).trim();
  return t === '' ? null : t;
};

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
  for (const linkId of linkIds) await softDeleteCrossBookTransfer(db, String(linkId), ctx);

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

export const getCurrentBookId = (db: Db) => readSetting(db, 'current_book_id');
export const setCurrentBookId = (db: Db, id: string, now: number) =>
  upsertSetting(db, 'current_book_id', id, now);
export const getCurrentMemberId = (db: Db) => readSetting(db, 'current_member_id');
export const setCurrentMemberId = (db: Db, id: string, now: number) =>
  upsertSetting(db, 'current_member_id', id, now);

// ---- cloud books (never journaled)

export interface PlaceholderBookInput {
  id: string;
  name: string;
  kind: string | null;
  defaultCurrency: string;
  now: number;
  deviceId: string;
}

export async function ensurePlaceholderBook(db: Db, input: PlaceholderBookInput): Promise<void> {
  const existing = await getBookAnyState(db, input.id);
  if (existing && existing.deleted_at !== null) {
    await purgeBookData(db, input.id, input.now, input.name);
    return;
  }
  const row = newBookRow(
    input.id,
    { name: input.name, kind: normalizeBookKind(input.kind), defaultCurrency: input.defaultCurrency },
    {
      created_at: input.now,
      updated_at: input.now,
      deleted_at: null,
      hlc: NEVER_SYNCED_HLC,
      device_id: input.deviceId,
      actor_member_id: null,
    },
  );
  const cols = BOOK_COLUMNS;
  const fields = row as unknown as Fields;
  await db.run(
    sql`INSERT INTO "book" (${sql.join(
      cols.map((c) => ident(c)),
      sql`, `,
    )}) VALUES (${sql.join(
      cols.map((c) => sql`${fields[c] ?? null}`),
      sql`, `,
    )}) ON CONFLICT ("id") DO NOTHING`,
  );
}

export async function bookHasNoEvents(db: Db, bookId: string): Promise<boolean> {
  const book = await getBook(db, bookId);
  if (!book) return false;
  const hit = await selectScalar(db, sql`SELECT 1 FROM "sync_event" WHERE "book_id" = ${bookId} LIMIT 1`);
  return hit === null;
}

const stateKey = (bookId: string) => `sync.book.state.${bookId}`;
const legacyKey = (bookId: string) => `sync.book.${bookId}`;
const restoredKey = (bookId: string) => `sync.book.restored_at.${bookId}`;
const lastOwnerKey = (bookId: string) => `sync.book.last_owner.${bookId}`;
const pendingLeaveKey = (bookId: string) => `sync.pending_leave.${bookId}`;

/** Rows of a table that belong to the book, as a condition on the table's own columns. */
const OF_BOOK = (bookId: string): [table: string, where: SQL][] => {
  const tx = sql`SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId}`;
  const budgets = sql`SELECT "id" FROM "budget" WHERE "book_id" = ${bookId}`;
  const batches = sql`SELECT "id" FROM "import_batch" WHERE "book_id" = ${bookId}`;
  const byBook = sql`"book_id" = ${bookId}`;
  return [
    ['cross_book_transfer_link', sql`"source_book_id" = ${bookId} OR "target_book_id" = ${bookId}`],
    [
      'planned_transaction_link',
      sql`"planned_transaction_id" IN (${tx}) OR "actual_transaction_id" IN (${tx})`,
    ],
    ['attachment', sql`"transaction_id" IN (${tx})`],
    ['transaction_tag', sql`"transaction_id" IN (${tx})`],
    ['transaction_split', sql`"book_id" = ${bookId} OR "transaction_id" IN (${tx})`],
    ['import_record', sql`"import_batch_id" IN (${batches})`],
    ['budget_tag', sql`"budget_id" IN (${budgets})`],
    ['budget_counterparty', sql`"budget_id" IN (${budgets})`],
    ['budget_category', sql`"book_id" = ${bookId} OR "budget_id" IN (${budgets})`],
    ['cashback_rule', byBook],
    ['budget', byBook],
    // Operations go before the transfer links: a transfer without its link breaks the table's check.
    ['transaction', byBook],
    ['transfer_link', byBook],
    ['recurring_transaction', byBook],
    ['import_batch', byBook],
    ['category', byBook],
    ['counterparty', byBook],
    ['tag', byBook],
    ['account', byBook],
    ['account_group', byBook],
    ['book_membership', byBook],
  ];
};

/**
 * Removes every row of the book in every table, its journal, clocks, dead letters, cursors and
 * sync settings in one host transaction, and leaves a shell row. The parent references of
 * categories and counterparties are cleared first (their RESTRICT rule would stop a deeper tree
 * half-way).
 */
export async function purgeBookData(db: Db, bookId: string, now: number, name?: string): Promise<void> {
  const tables = OF_BOOK(bookId);
  const statements: SQL[] = [
    sql`UPDATE "category" SET "parent_id" = NULL WHERE "book_id" = ${bookId} AND "parent_id" IS NOT NULL`,
    sql`UPDATE "counterparty" SET "parent_id" = NULL WHERE "book_id" = ${bookId} AND "parent_id" IS NOT NULL`,
  ];
  // Clocks name rows, not books: they go while the rows still say which book they are in.
  for (const [table, where] of tables) {
    statements.push(
      sql`DELETE FROM "field_clock" WHERE "table_name" = ${table}
            AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${where})`,
    );
  }
  statements.push(sql`DELETE FROM "field_clock" WHERE "table_name" = 'book' AND "row_id" = ${bookId}`);
  for (const [table, where] of tables) statements.push(sql`DELETE FROM ${ident(table)} WHERE ${where}`);
  for (const table of ['sync_event', 'sync_dead_letter', 'sync_cursor']) {
    statements.push(sql`DELETE FROM ${ident(table)} WHERE "book_id" = ${bookId}`);
  }
  for (const key of [
    legacyKey(bookId),
    stateKey(bookId),
    lastOwnerKey(bookId),
    restoredKey(bookId),
    pendingLeaveKey(bookId),
    `sync.last_at.${bookId}`,
  ]) {
    statements.push(sql`DELETE FROM "app_setting" WHERE "key" = ${key}`);
  }
  statements.push(
    sql`UPDATE "book" SET "deleted_at" = NULL, "archived_at" = NULL, "name" = ${name ?? PLACEHOLDER_BOOK_NAME},
          "hlc" = ${NEVER_SYNCED_HLC}, "updated_at" = ${now}
        WHERE "id" = ${bookId}`,
  );
  await journaled(db, async (change) => {
    for (const s of statements) await change.run(s);
    await clearSyncCursors(change, bookId);
  });
}

export async function resetRediscoveredBook(db: Db, bookId: string, now: number): Promise<void> {
  const book = await getBookAnyState(db, bookId);
  if (!book) return;
  if (book.deleted_at !== null) {
    await purgeBookData(db, bookId, now);
    return;
  }
  if (!(await bookHasNoEvents(db, bookId))) return;
  await db.run(
    sql`UPDATE "book" SET "archived_at" = NULL, "hlc" = ${NEVER_SYNCED_HLC}, "updated_at" = ${now} WHERE "id" = ${bookId}`,
  );
  await deleteSetting(db, stateKey(bookId));
  await deleteSetting(db, legacyKey(bookId));
  await db.run(sql`DELETE FROM "sync_event" WHERE "book_id" = ${bookId}`);
}

export const queuePendingLeave = (db: Db, bookId: string, ms: number) =>
  insertSettingIfAbsent(db, pendingLeaveKey(bookId), String(ms), ms);

export const clearPendingLeave = (db: Db, bookId: string) => deleteSetting(db, pendingLeaveKey(bookId));

export async function listPendingLeaves(db: Db): Promise<string[]> {
  const prefix = 'sync.pending_leave.';
  const ids = (await listSettingKeys(db, prefix))
    .map((k) => k.slice(prefix.length))
    .filter((id) => id !== '');
  return [...new Set(ids)];
}

// ---- book sync state

export type BookSyncState = 'active' | 'paused_manual' | 'paused_cloud_access_lost' | 'paused_after_restore';
const SYNC_STATES = new Set<string>([
  'active',
  'paused_manual',
  'paused_cloud_access_lost',
  'paused_after_restore',
]);

async function liveMembershipCount(db: Db, bookId: string): Promise<number> {
  const n = await selectScalar<number>(
    db,
    sql`SELECT count(*) FROM "book_membership" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
  );
  return Number(n ?? 0);
}

export const isSharedBook = async (db: Db, bookId: string) => (await liveMembershipCount(db, bookId)) > 1;

export async function getBookSyncState(db: Db, bookId: string): Promise<BookSyncState> {
  const stored = await readSetting(db, stateKey(bookId));
  if (stored !== null && SYNC_STATES.has(stored)) return stored as BookSyncState;
  if ((await readSetting(db, legacyKey(bookId))) === '1') return 'active';
  return (await isSharedBook(db, bookId)) ? 'active' : 'paused_manual';
}

export async function setBookSyncState(
  db: Db,
  bookId: string,
  state: BookSyncState,
  now: number,
): Promise<void> {
  if (state !== 'active' && (await isSharedBook(db, bookId))) {
    console.warn(
      `[book-sync] setBookSyncState(${bookId}, ${state}) ignored: shared books always sync (ADR-0043).`,
    );
    return;
  }
  await upsertSetting(db, stateKey(bookId), state, now);
  await upsertSetting(db, legacyKey(bookId), state === 'active' ? '1' : '0', now);
}

export const isBookSyncActive = async (db: Db, bookId: string) =>
  (await getBookSyncState(db, bookId)) === 'active';

export const setBookSyncEnabled = (db: Db, bookId: string, enabled: boolean, now: number) =>
  setBookSyncState(db, bookId, enabled ? 'active' : 'paused_manual', now);

export async function getBookRestoredAt(db: Db, bookId: string): Promise<number | null> {
  const v = await readSetting(db, restoredKey(bookId));
  if (v === null || v.trim() === '') return null;
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export async function setBookRestoredAt(
  db: Db,
  bookId: string,
  ms: number | null,
  now: number,
): Promise<void> {
  if (ms === null) {
    await deleteSetting(db, restoredKey(bookId));
    return;
  }
  await upsertSetting(db, restoredKey(bookId), String(Math.floor(ms)), now);
}

export async function markBookRestored(db: Db, bookId: string, ms: number): Promise<void> {
  await setBookRestoredAt(db, bookId, ms, ms);
  if ((await getBookSyncState(db, bookId)) === 'active') {
    await setBookSyncState(db, bookId, 'paused_after_restore', ms);
  }
}

export interface BookLastOwner {
  userId: string | null;
  email: string | null;
}

export async function getBookLastOwner(db: Db, bookId: string): Promise<BookLastOwner> {
  const v = await readSetting(db, lastOwnerKey(bookId));
  const none = { userId: null, email: null };
  if (v === null) return none;
  try {
    const parsed: unknown = JSON.parse(v);
    if (!parsed || typeof parsed !== 'object') return none;
    const p = parsed as Record<string, unknown>;
    return {
      userId: typeof p.userId === 'string' ? p.userId : null,
      email: typeof p.email === 'string' ? p.email : null,
    };
  } catch {
    return none;
  }
}

export const setBookLastOwner = (db: Db, bookId: string, owner: BookLastOwner, now: number) =>
  upsertSetting(db, lastOwnerKey(bookId), JSON.stringify({ userId: owner.userId, email: owner.email }), now);

export async function initBookSyncStates(db: Db, now: number): Promise<void> {
  for (const book of await listActiveBooks(db)) {
    const state = await readSetting(db, stateKey(book.id));
    const legacy = await readSetting(db, legacyKey(book.id));
    if (state === null && legacy === null) {
      await setBookSyncState(db, book.id, 'active', now);
      continue;
    }
    if (
      (await getBookSyncState(db, book.id)) === 'paused_manual' &&
      book.hlc === NEVER_SYNCED_HLC &&
      (await liveMembershipCount(db, book.id)) >= 1
    ) {
      await setBookSyncState(db, book.id, 'active', now);
    }
  }
}

export async function listSyncActiveBooks(db: Db): Promise<BookRow[]> {
  const out: BookRow[] = [];
  for (const book of await listActiveBooks(db)) {
    if ((await getBookSyncState(db, book.id)) === 'active') out.push(book);
  }
  return out;
}

// ---- members (local to this device, never journaled)

export interface CreateMemberInput {
  id?: string;
  displayName: string;
  avatarColor?: string | null;
  cloudUserId?: string | null;
}

export async function createMember(db: Db, input: CreateMemberInput, ctx: WriteContext): Promise<MemberRow> {
  const row: MemberRow = {
    id: input.id ?? newId(),
    display_name: input.displayName,
    avatar_color: input.avatarColor ?? null,
    cloud_user_id: input.cloudUserId ?? null,
    ...insertStamps(ctx),
  };
  await insertRow(db, 'member', row as unknown as Fields);
  return row;
}

export const listMembers = (db: Db) => selectFrom<MemberRow>(db, 'member', MEMBER_COLUMNS, live);
export const getMember = (db: Db, id: string) =>
  selectFirst<MemberRow>(db, 'member', MEMBER_COLUMNS, sql`"id" = ${id} AND ${live}`);
export const findMemberByCloudUserId = (db: Db, cloudUserId: string) =>
  selectFirst<MemberRow>(db, 'member', MEMBER_COLUMNS, sql`"cloud_user_id" = ${cloudUserId} AND ${live}`);

export async function ensureCloudMember(
  db: Db,
  input: { cloudUserId: string; displayName: string; avatarColor?: string | null },
  ctx: WriteContext,
): Promise<MemberRow> {
  const found = await findMemberByCloudUserId(db, input.cloudUserId);
  if (found) {
    if (input.displayName && input.displayName !== found.display_name) {
      await renameMember(db, found.id, input.displayName, ctx);
      return { ...found, display_name: input.displayName, ...updateStamps(ctx) };
    }
    return found;
  }
  return createMember(
    db,
    {
      displayName: input.displayName,
      avatarColor: input.avatarColor ?? null,
      cloudUserId: input.cloudUserId,
    },
    ctx,
  );
}

export async function renameMember(db: Db, memberId: string, name: string, ctx: WriteContext): Promise<void> {
  await updateRow(db, 'member', memberId, { display_name: name, ...updateStamps(ctx) });
  await updateMemberHintName(db, memberId, name, ctx);
}

// ---- memberships

export interface AddMembershipInput {
  bookId: string;
  memberId: string;
  role: MembershipRole;
  joinedAt?: number;
  memberHintDisplayName?: string | null;
  memberHintEmail?: string | null;
}

export async function addBookMembership(
  db: Db,
  input: AddMembershipInput,
  ctx: WriteContext,
): Promise<MembershipRow> {
  const row: MembershipRow = {
    id: newId(),
    book_id: input.bookId,
    member_id: input.memberId,
    role: input.role,
    joined_at: input.joinedAt ?? ctx.now,
    member_hint_display_name: trimmed(input.memberHintDisplayName),
    member_hint_email: trimmed(input.memberHintEmail),
    ...insertStamps(ctx),
  };
  await insertJournaled(db, 'book_membership', row as unknown as Fields, row.book_id, ctx);
  return row;
}

export const listBookMemberships = (db: Db, bookId: string) =>
  selectFrom<MembershipRow>(
    db,
    'book_membership',
    MEMBERSHIP_COLUMNS,
    sql`"book_id" = ${bookId} AND ${live}`,
  );

export const findBookMembership = (db: Db, bookId: string, memberId: string) =>
  selectFirst<MembershipRow>(
    db,
    'book_membership',
    MEMBERSHIP_COLUMNS,
    sql`"book_id" = ${bookId} AND "member_id" = ${memberId} AND ${live}`,
  );

export async function getMemberRoles(db: Db, bookId: string): Promise<Map<string, MembershipRole>> {
  const rows = await listBookMemberships(db, bookId);
  return new Map(rows.map((r) => [r.member_id, r.role]));
}

async function updateMemberHint(
  db: Db,
  memberId: string,
  column: 'member_hint_display_name' | 'member_hint_email',
  value: string | null | undefined,
  ctx: WriteContext,
): Promise<void> {
  const hint = trimmed(value);
  const rows = await selectFrom<MembershipRow>(
    db,
    'book_membership',
    MEMBERSHIP_COLUMNS,
    sql`"member_id" = ${memberId} AND ${live} AND ${ident(column)} IS NOT ${hint}`,
  );
  for (const row of rows) {
    const fields: Fields = { [column]: hint, ...updateStamps(ctx) };
    await updateJournaled(db, 'book_membership', row.id, fields, row.book_id, ctx);
  }
}

export const updateMemberHintName = (db: Db, memberId: string, name: string | null, ctx: WriteContext) =>
  updateMemberHint(db, memberId, 'member_hint_display_name', name, ctx);

export const updateMemberHintEmail = (db: Db, memberId: string, email: string | null, ctx: WriteContext) =>
  updateMemberHint(db, memberId, 'member_hint_email', email, ctx);

export interface SelfMembershipOptions {
  currentMemberId: string;
  displayName?: string | null;
  email?: string | null;
  role?: MembershipRole;
  createIfMissing?: boolean;
}

export async function ensureSelfMembership(
  db: Db,
  bookId: string,
  ctx: WriteContext,
  options: SelfMembershipOptions,
): Promise<void> {
  const existing = await findBookMembership(db, bookId, options.currentMemberId);
  if (!existing) {
    if (options.createIfMissing === false) return;
    await addBookMembership(
      db,
      {
        bookId,
        memberId: options.currentMemberId,
        role: options.role ?? 'editor',
        memberHintDisplayName: options.displayName ?? null,
        memberHintEmail: options.email ?? null,
      },
      ctx,
    );
    return;
  }
  const name = trimmed(options.displayName);
  if (name !== null && name !== existing.member_hint_display_name) {
    await updateMemberHintName(db, options.currentMemberId, name, ctx);
  }
  const email = trimmed(options.email);
  if (email !== null && email !== existing.member_hint_email) {
    await updateMemberHintEmail(db, options.currentMemberId, email, ctx);
  }
}

const getMembershipAnyState = (db: Db, id: string) =>
  selectFirst<MembershipRow>(db, 'book_membership', MEMBERSHIP_COLUMNS, sql`"id" = ${id}`);

export async function setMembershipRole(
  db: Db,
  membershipId: string,
  role: MembershipRole,
  ctx: WriteContext,
): Promise<void> {
  const row = await getMembershipAnyState(db, membershipId);
  if (!row) throw new Error(`book_membership ${membershipId} не найден`);
  if (row.role === role) return;
  const fields: Fields = { role, ...updateStamps(ctx) };
  await updateJournaled(db, 'book_membership', membershipId, fields, row.book_id, ctx);
}

export async function removeBookMembership(db: Db, membershipId: string, ctx: WriteContext): Promise<void> {
  const row = await getMembershipAnyState(db, membershipId);
  if (!row) return;
  await deleteJournaled(db, 'book_membership', membershipId, row.book_id, ctx);
}
