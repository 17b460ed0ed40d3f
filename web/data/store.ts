// The page's store: the query adapter over the host's database, this device's identifier and
// clock, the current member, and the write context every repository write takes.

import { getTransport, HostCommandError } from '@host/transport';
import { and, asc, eq, isNull, sql } from 'drizzle-orm';
import { v7 as uuidv7 } from 'uuid';
import { DEFAULT_CONNECTION, openDatabase, type QueryDb } from './adapter';
import { type Hlc, HybridLogicalClock } from './hlc';
import { account, book, category, type DEVICE_OS, SCHEMA_VERSION } from './schema';
import {
  getSetting,
  getSettings,
  isSupportedLanguage,
  type Language,
  SETTING_CLOUD_CONNECTION,
  SETTING_CURRENT_BOOK_ID,
  SETTING_CURRENT_MEMBER_ID,
  SETTING_LANGUAGE,
  SETTING_SCHEMA_VERSION,
  SETTING_THEME,
  settingsQuery,
  shareSettingsRead,
} from './settings';

export type BookRow = typeof book.$inferSelect;
export type AccountRow = typeof account.$inferSelect;
export type CategoryRow = typeof category.$inferSelect;

export interface WriteContext {
  deviceId: string;
  actorMemberId: string | null;
  now: number;
  hlc: Hlc;
}

export interface Store {
  db: QueryDb;
  deviceId: string;
  hlc: HybridLogicalClock;
  currentMemberId: string | null;
  /** A context for one write; every call ticks the clock once. */
  ctx(): WriteContext;
  /** Closes the database and forgets the shared open, so the next open starts again. */
  closeDb(): Promise<void>;
  /** Objects of the book's schema its migrations did not make, as the host found them at the open. */
  schemaMismatch?: readonly string[];
}

export interface ReadyStore extends Store {
  book: BookRow;
  account: AccountRow | null;
  categories: CategoryRow[];
  cloudConnection: unknown;
}

/** `rows`: what the caller's reader of the open book gave, when it read the book that opened. */
export type LoadResult<Rows = never> =
  { mode: 'onboarding'; handle: Store } | { mode: 'ready'; store: ReadyStore; rows?: Rows };

export class HostUnavailableError extends Error {
  override name = 'HostUnavailableError';
  constructor() {
    super(
      'Десктопный хост недоступен: страница открыта вне приложения. Запустите приложение вместе с хостом командой scripts/run.sh.',
    );
  }
}

export class SchemaBehindError extends Error {
  override name = 'SchemaBehindError';
  constructor(
    readonly stored: number,
    readonly expected: number,
  ) {
    super(`schema_version ${stored} < ожидаемой ${expected}: миграции не применены`);
  }
}

export class SchemaAheadError extends Error {
  override name = 'SchemaAheadError';
  constructor(
    readonly stored: number,
    readonly expected: number,
  ) {
    super(`schema_version ${stored} > поддерживаемой ${expected}: база от более новой версии`);
  }
}

export const DEVICE_ID_KEY = 'quorva.device_id';
export const OPEN_RETRY_DELAYS_MS = [200, 500, 1200] as const;

function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

let memoryDeviceId: string | null = null;

/** This device's identifier, kept in local storage; without storage it lives for the page. */
export function getOrCreateDeviceId(): string {
  const storage = localStore();
  try {
    const stored = storage?.getItem(DEVICE_ID_KEY);
    if (stored) return stored;
  } catch {
    // Unreadable storage: fall through to a page-lifetime identifier.
  }
  const id = memoryDeviceId ?? uuidv7();
  memoryDeviceId = id;
  try {
    storage?.setItem(DEVICE_ID_KEY, id);
  } catch {
    // Not persisted; the page keeps using the same identifier.
  }
  return id;
}

/** Whether a command bridge to the host is there (the web view's, or a test's transport). */
export function hasNativeShell(): boolean {
  try {
    getTransport();
    return true;
  } catch {
    return false;
  }
}

let sharedOpen: Promise<Store> | null = null;
let sharedStore: Store | null = null;

export async function createStore(): Promise<Store> {
  if (!hasNativeShell()) throw new HostUnavailableError();
  const deviceId = getOrCreateDeviceId();
  // The clock's read and the start's first reads travel with the load: one wait for the host's
  // answer instead of three in a row.
  const { db, close, schemaMismatch } = await openDatabase(DEFAULT_CONNECTION, (q) => [
    q.all(ownClockQuery(deviceId)),
    ...openingReads(q),
  ]);
  if (schemaMismatch.length > 0) {
    // Something else wrote the book's schema (a trigger, a view): the book opens all the same.
    const text = `the book's schema is not the one its migrations made: ${schemaMismatch.join(', ')}`;
    console.error(`[quorva] ${text}`);
    void logToNative('error', text);
  }
  const hlc = new HybridLogicalClock(deviceId);
  const stored = await highestOwnClock(db, deviceId);
  if (stored !== null) hlc.seed(stored);
  const store: Store = {
    db,
    deviceId,
    hlc,
    currentMemberId: null,
    schemaMismatch,
    ctx() {
      return { deviceId, actorMemberId: store.currentMemberId, now: Date.now(), hlc: hlc.next() };
    },
    async closeDb() {
      try {
        await close();
      } finally {
        if (sharedStore === store) {
          sharedStore = null;
          sharedOpen = null;
        }
      }
    },
  };
  return store;
}

/** The highest clock value this device has written: its journal events and field clocks. */
export async function highestOwnClock(db: QueryDb, deviceId: string): Promise<string | null> {
  const rows = await db.all<unknown[]>(ownClockQuery(deviceId));
  const value = rows[0]?.[0];
  return typeof value === 'string' ? value : null;
}

const ownClockQuery = (deviceId: string) =>
  sql`SELECT max("h") FROM (
        SELECT max("hlc") AS "h" FROM "sync_event" WHERE "device_id" = ${deviceId}
        UNION ALL SELECT max("hlc") FROM "field_clock_stored" WHERE "device_id" = ${deviceId}
        UNION ALL SELECT max("hlc") FROM "row_base_clock" WHERE "device_id" = ${deviceId})`;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function openStore(): Promise<Store> {
  let last: unknown;
  for (let attempt = 1; attempt <= OPEN_RETRY_DELAYS_MS.length; attempt++) {
    try {
      return await createStore();
    } catch (error) {
      if (error instanceof HostUnavailableError) throw error;
      last = error;
      const description = describeOpenError(error);
      if (attempt < OPEN_RETRY_DELAYS_MS.length) {
        void logToNative('info', `openStore retry=${attempt} reason=${description}`);
      } else {
        void logToNative('error', `openStore final fail after ${attempt} attempts: ${description}`);
      }
      await sleep(OPEN_RETRY_DELAYS_MS[attempt - 1] as number);
    }
  }
  throw last;
}

/** One open per page: concurrent and later callers share it until it fails or is closed. */
export function openStoreOnce(): Promise<Store> {
  if (sharedOpen) return sharedOpen;
  const open = openStore().then(
    (store) => {
      if (sharedOpen === open) sharedStore = store;
      return store;
    },
    (error: unknown) => {
      if (sharedOpen === open) sharedOpen = null;
      throw error;
    },
  );
  sharedOpen = open;
  return open;
}

/** Forgets the shared open without closing anything (a test that replaced the host). */
export function forgetSharedStore(): void {
  sharedOpen = null;
  sharedStore = null;
}

const parseSchemaVersion = (value: string | null | undefined): number | null => {
  if (value === null || value === undefined) return null;
  const v = Number.parseInt(value, 10);
  return Number.isNaN(v) ? null : v;
};

export async function readSchemaVersion(db: QueryDb): Promise<number | null> {
  try {
    return parseSchemaVersion(await getSetting(db, SETTING_SCHEMA_VERSION));
  } catch {
    return null;
  }
}

function assertSchemaVersion(v: number | null): void {
  if (v === null) return;
  if (v < SCHEMA_VERSION) throw new SchemaBehindError(v, SCHEMA_VERSION);
  if (v > SCHEMA_VERSION) throw new SchemaAheadError(v, SCHEMA_VERSION);
}

export async function checkSchemaVersion(db: QueryDb): Promise<void> {
  assertSchemaVersion(await readSchemaVersion(db));
}

export async function seedLanguage(db: QueryDb): Promise<Language> {
  let setting: string | null = null;
  try {
    setting = await getSetting(db, SETTING_LANGUAGE);
  } catch {
    // Ignored: the local mirror or the default decides.
  }
  return seedLanguageOf(setting);
}

function seedLanguageOf(setting: string | null | undefined): Language {
  if (isSupportedLanguage(setting)) return setting;
  try {
    const local = localStore()?.getItem(SETTING_LANGUAGE);
    if (isSupportedLanguage(local)) return local;
  } catch {
    // Ignored.
  }
  return 'ru';
}

export type DeviceOs = (typeof DEVICE_OS)[number];

export function detectOs(): DeviceOs {
  if (typeof navigator === 'undefined') return 'windows';
  const ua = (navigator.userAgent ?? '').toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('linux')) return 'linux';
  return 'windows';
}

export interface DeviceRow {
  id: string;
  name: string;
  kind: 'desktop';
  os: DeviceOs;
}

export function thisDeviceRow(deviceId: string): DeviceRow {
  return { id: deviceId, name: 'Этот компьютер', kind: 'desktop', os: detectOs() };
}

export interface CurrentBook {
  book: BookRow;
  categories: CategoryRow[];
  account: AccountRow | null;
}

const liveCategoriesOf = (db: QueryDb, bookId: string) =>
  db
    .select()
    .from(category)
    .where(and(eq(category.book_id, bookId), isNull(category.deleted_at)));

const firstAccountOf = async (db: QueryDb, bookId: string) =>
  (await db
    .select()
    .from(account)
    .where(and(eq(account.book_id, bookId), isNull(account.deleted_at)))
    .orderBy(asc(account.sort_order), asc(account.created_at))
    .limit(1)
    .get()) ?? null;

const liveBookById = async (db: QueryDb, id: string) =>
  (await db
    .select()
    .from(book)
    .where(and(eq(book.id, id), isNull(book.deleted_at), isNull(book.archived_at)))
    .get()) ?? null;

async function currentBookOf(db: QueryDb, chosen: BookRow): Promise<CurrentBook> {
  const [categories, first] = await Promise.all([
    liveCategoriesOf(db, chosen.id),
    firstAccountOf(db, chosen.id),
  ]);
  return { book: chosen, categories, account: first };
}

/** The book named by current_book_id when it is live and not archived, else the bootstrap's. */
export async function pickCurrentBook(db: QueryDb, bootstrap: CurrentBook): Promise<CurrentBook> {
  const currentId = await getSetting(db, SETTING_CURRENT_BOOK_ID);
  if (currentId && currentId !== bootstrap.book.id) {
    const chosen = await liveBookById(db, currentId);
    if (chosen) return currentBookOf(db, chosen);
  }
  return bootstrap;
}

/** The first-book bootstrap; the ready start needs it. `activeBooks` is the live list just read. */
export type DefaultBookBootstrap = (
  db: QueryDb,
  ctx: () => WriteContext,
  device: DeviceRow,
  language: Language,
  activeBooks?: readonly BookRow[],
) => Promise<CurrentBook>;

const bootstrapNotBuilt: DefaultBookBootstrap = async () => {
  throw new Error(
    'loadStore: the ready start needs the first-book bootstrap of the repositories, which is not built yet; only onboarding mode is available',
  );
};

// What a start reads from the settings, in one read.
const OPENING_SETTINGS = [
  SETTING_SCHEMA_VERSION,
  SETTING_CURRENT_BOOK_ID,
  SETTING_LANGUAGE,
  SETTING_THEME,
  SETTING_CURRENT_MEMBER_ID,
  SETTING_CLOUD_CONNECTION,
];

const liveBooksQuery = (db: QueryDb) =>
  db
    .select()
    .from(book)
    .where(and(isNull(book.deleted_at), isNull(book.archived_at)));

// What loadStore reads first; the open sends them with its load.
const openingReads = (db: QueryDb) => [settingsQuery(db, OPENING_SETTINGS), liveBooksQuery(db)];

/** Reads the ready store's cloud connection; by default the setting's value parsed. */
export type CloudConnectionReader = (db: QueryDb, stored: string | null) => Promise<unknown>;

const parsedCloudConnection: CloudConnectionReader = async (_db, stored) => parseJsonOrNull(stored);

/**
 * Starts the reads a start makes of its open book; called as soon as that book is known, before
 * the bootstrap, and never for a book the bootstrap has to make.
 */
export type OpenBookReader<Rows> = (db: QueryDb, bookId: string) => Rows;

export async function loadStore<Rows = never>(
  ensureDefaultBook: DefaultBookBootstrap = bootstrapNotBuilt,
  readCloudConnection: CloudConnectionReader = parsedCloudConnection,
  readOpenBook?: OpenBookReader<Rows>,
): Promise<LoadResult<Rows>> {
  const handle = await openStoreOnce();
  const { db } = handle;
  // The settings and the live books are read together; the schema check still comes first, so a
  // database from another version reports its version rather than a failing query.
  const settingsRead = getSettings(db, OPENING_SETTINGS);
  const release = shareSettingsRead(db, OPENING_SETTINGS, settingsRead);
  // A query of the builder runs on every `then`: a plain promise of it runs it once.
  const booksRead = Promise.resolve(liveBooksQuery(db));
  booksRead.catch(() => {});
  try {
    const settings = await settingsRead.catch(() => null);
    assertSchemaVersion(parseSchemaVersion(settings?.get(SETTING_SCHEMA_VERSION)));
    const books = await booksRead;
    if (settings === null) await settingsRead; // its own failure
    const setting = (key: string) => settings?.get(key) ?? null;
    const currentBookId = setting(SETTING_CURRENT_BOOK_ID);
    if (books.length === 0 && currentBookId === null) return { mode: 'onboarding', handle };

    const language = seedLanguageOf(setting(SETTING_LANGUAGE));
    // The live books were just read: the current one, when live and not archived, is among them.
    const chosen = (currentBookId && books.find((b) => b.id === currentBookId)) || null;
    // The bootstrap answers the first live book; another current book is read beside it.
    const chosenRead = chosen && chosen.id !== books[0]?.id ? currentBookOf(db, chosen) : null;
    chosenRead?.catch(() => {});
    const cloudRead = readCloudConnection(db, setting(SETTING_CLOUD_CONNECTION));
    cloudRead.catch(() => {});
    // The book that opens is known here unless the bootstrap makes it: its reads go beside the
    // bootstrap's instead of after it.
    const opening = chosen ?? books[0] ?? null;
    const rows = opening && readOpenBook ? readOpenBook(db, opening.id) : undefined;
    const bootstrap = await ensureDefaultBook(
      db,
      () => handle.ctx(),
      thisDeviceRow(handle.deviceId),
      language,
      books,
    );
    let current = bootstrap;
    if (chosen && chosen.id !== bootstrap.book.id) current = await (chosenRead ?? currentBookOf(db, chosen));
    const cloudConnection = await cloudRead;
    handle.currentMemberId = setting(SETTING_CURRENT_MEMBER_ID);
    const store = handle as ReadyStore;
    store.book = current.book;
    store.account = current.account;
    store.categories = current.categories;
    store.cloudConnection = cloudConnection;
    if (rows === undefined || current.book.id !== opening?.id) return { mode: 'ready', store };
    return { mode: 'ready', store, rows };
  } finally {
    release();
  }
}

/** The ready store, or the bare handle in onboarding mode. */
export async function loadStoreOrHandle(
  ensureDefaultBook: DefaultBookBootstrap = bootstrapNotBuilt,
): Promise<ReadyStore | Store> {
  const result = await loadStore(ensureDefaultBook);
  return result.mode === 'ready' ? result.store : result.handle;
}

function parseJsonOrNull(value: string | null): unknown {
  if (value === null) return null;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

// The bridge rejects with its failure text; the transport wraps it as HostCommandError, which
// these helpers treat as that plain text.
const isErrorObject = (e: unknown): e is Error & { code?: unknown } =>
  e instanceof Error && !(e instanceof HostCommandError);

export function describeOpenError(error: unknown): string {
  if (error instanceof HostCommandError) return error.message;
  if (!isErrorObject(error)) return String(error);
  const code = typeof error.code === 'string' && error.code !== '' ? ` [code=${error.code}]` : '';
  return `${error.name}: ${error.message}${code}`;
}

export function openErrorCode(error: unknown): string {
  if (!isErrorObject(error)) return 'UNKNOWN';
  if (typeof error.code === 'string' && error.code !== '') return error.code;
  const m = /SQLITE_[A-Z]+/.exec(error.message);
  if (m) return m[0];
  return error.name !== 'Error' ? error.name : 'UNKNOWN';
}

/** Writes one line to the host log; never fails. */
export async function logToNative(level: 'info' | 'error', text: string): Promise<void> {
  if (!hasNativeShell()) return;
  try {
    const log = await import('@host/log');
    await log.log(level, text);
  } catch {
    // Logging must not break the caller.
  }
}

/** Where the database file lies, for the fatal-error screen; undefined when unknown. */
export async function databaseFilePath(): Promise<string | undefined> {
  if (!hasNativeShell()) return undefined;
  try {
    const path = await import('@host/path');
    return await path.join(await path.appLocalDataDir(), 'database', 'quorva.sqlite');
  } catch {
    return undefined;
  }
}
