// The keys the application keeps in app_setting, their value forms and how an absent or invalid
// value reads. Every value is text; writers upsert by key and stamp updated_at.

import { and, eq, gte, inArray, lt } from 'drizzle-orm';
import type { QueryDb } from './adapter';
import { parseJsonObject } from './json';
import { app_setting } from './schema';

export const SETTING_SCHEMA_VERSION = 'schema_version';
export const SETTING_CURRENT_BOOK_ID = 'current_book_id';
export const SETTING_CURRENT_MEMBER_ID = 'current_member_id';
export const SETTING_THEME = 'app.theme';
export const SETTING_LANGUAGE = 'app.language';
export const SETTING_CLOUD_CONNECTION = 'sync.cloud_connection';
export const SETTING_CLOUD_SESSION = 'sync.cloud_session';
export const SETTING_CLOUD_LAST_EMAIL = 'sync.cloud_last_email';
export const SETTING_AUTOBACKUP_BEFORE_SYNC = 'autobackup.before_sync';
export const SETTING_AUTOBACKUP_ON_SYNC = 'autobackup.on_sync';
export const SETTING_AUTOBACKUP_ON_IMPORT = 'autobackup.on_import';
export const SETTING_AUTOBACKUP_ON_IMPORT_ROLLBACK = 'autobackup.on_import_rollback';
export const SETTING_AUTOBACKUP_EVERY_N_OPS = 'autobackup.every_n_ops';
export const SETTING_AUTOBACKUP_RETAIN_DAYS = 'autobackup.retain_days';
export const SETTING_UPDATER_CHANNEL = 'updater.channel';
export const SETTING_UPDATER_AUTO_CHECK = 'updater.auto_check_enabled';
export const SETTING_UPDATER_LAST_CHECK_AT = 'updater.last_check_at';
export const SETTING_TELEMETRY_OPT_IN = 'telemetry.opt_in';
export const SETTING_TELEMETRY_LAST_PING_AT = 'telemetry.last_ping_at';

// Per-book keys.
export const syncLastAtKey = (bookId: string) => `sync.last_at.${bookId}`;
export const syncPushCursorKey = (bookId: string, targetId: string) =>
  `sync.push_cursor.${bookId}.${targetId}`;
export const syncPullCursorKey = (bookId: string, targetId: string) =>
  `sync.pull_cursor.${bookId}.${targetId}`;
export const syncBookStateKey = (bookId: string) => `sync.book.state.${bookId}`;
export const syncBookFlagKey = (bookId: string) => `sync.book.${bookId}`;
export const syncBookLastOwnerKey = (bookId: string) => `sync.book.last_owner.${bookId}`;
export const syncBookRestoredAtKey = (bookId: string) => `sync.book.restored_at.${bookId}`;
export const syncPendingLeaveKey = (bookId: string) => `sync.pending_leave.${bookId}`;

/** The exact keys removed with a book's local sync state (the cursors go by prefix). */
export const bookSyncStateKeys = (bookId: string): string[] => [
  syncBookFlagKey(bookId),
  syncBookStateKey(bookId),
  syncBookLastOwnerKey(bookId),
  syncBookRestoredAtKey(bookId),
  syncLastAtKey(bookId),
];

/** Prefixes of every push and pull cursor of a book, any target. */
export const bookCursorKeyPrefixes = (bookId: string): string[] => [
  `sync.push_cursor.${bookId}.`,
  `sync.pull_cursor.${bookId}.`,
];

/** Marks of import batches whose pages are still being written, one key per batch. */
export const UNFINISHED_IMPORT_PREFIX = 'import.unfinished.';
export const unfinishedImportKey = (batchId: string) => `${UNFINISHED_IMPORT_PREFIX}${batchId}`;
/** The end of the marks' key range: "/" follows "." in the key order. */
export const UNFINISHED_IMPORT_END = 'import.unfinished/';

type Stored = string | null | undefined;

/** A flag is on only when it is exactly "1"; an absent flag takes its default. */
export function readFlag(value: Stored, fallback: boolean): boolean {
  if (value === null || value === undefined) return fallback;
  return value === '1';
}

export const THEME_PREFERENCES = ['system', 'light', 'dark'] as const;
export type ThemePreference = (typeof THEME_PREFERENCES)[number];
export const isThemePreference = (v: unknown): v is ThemePreference =>
  typeof v === 'string' && (THEME_PREFERENCES as readonly string[]).includes(v);

export const SUPPORTED_LANGUAGES = ['ru', 'en'] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];
export const isSupportedLanguage = (v: unknown): v is Language =>
  typeof v === 'string' && (SUPPORTED_LANGUAGES as readonly string[]).includes(v);

/** The setting wins over the local-storage mirror; null when neither is valid. */
export function readThemePreference(setting: Stored, local: Stored): ThemePreference | null {
  if (isThemePreference(setting)) return setting;
  return isThemePreference(local) ? local : null;
}

export function readLanguage(setting: Stored, local: Stored): Language | null {
  if (isSupportedLanguage(setting)) return setting;
  return isSupportedLanguage(local) ? local : null;
}

/** Decimal milliseconds, or null when absent or not a finite number. */
export function readMillis(value: Stored): number | null {
  if (value === null || value === undefined || value.trim() === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

/** The last pushed journal number; 0 when absent, empty or unreadable. */
export function readPushCursor(value: Stored): number {
  const n = readMillis(value);
  return n !== null && Number.isInteger(n) && n >= 0 ? n : 0;
}

export const EVERY_N_OPS_CHOICES = [0, 10, 50, 100] as const;
export type EveryNOps = (typeof EVERY_N_OPS_CHOICES)[number];
// Compared as text, so "010" or " 10" stay invalid like any other stray value.
export function readEveryNOps(value: Stored): EveryNOps {
  return EVERY_N_OPS_CHOICES.map(String).includes(value ?? '') ? (Number(value) as EveryNOps) : 0;
}

export const RETAIN_DAYS_CHOICES = [0, 7, 30, 180, 365] as const;
export type RetainDays = (typeof RETAIN_DAYS_CHOICES)[number];
export function readRetainDays(value: Stored): RetainDays {
  return RETAIN_DAYS_CHOICES.map(String).includes(value ?? '') ? (Number(value) as RetainDays) : 30;
}

export const UPDATER_CHANNELS = ['stable', 'beta', 'nightly'] as const;
export type UpdaterChannel = (typeof UPDATER_CHANNELS)[number];
export function readUpdaterChannel(value: Stored): UpdaterChannel {
  return (UPDATER_CHANNELS as readonly string[]).includes(value ?? '') ? (value as UpdaterChannel) : 'stable';
}

export interface AutobackupSettings {
  beforeSync: boolean;
  onSync: boolean;
  onImport: boolean;
  onImportRollback: boolean;
  everyNOps: EveryNOps;
  retainDays: RetainDays;
}

export function readAutobackupSettings(values: ReadonlyMap<string, string>): AutobackupSettings {
  return {
    beforeSync: readFlag(values.get(SETTING_AUTOBACKUP_BEFORE_SYNC), true),
    onSync: readFlag(values.get(SETTING_AUTOBACKUP_ON_SYNC), false),
    onImport: readFlag(values.get(SETTING_AUTOBACKUP_ON_IMPORT), true),
    onImportRollback: readFlag(values.get(SETTING_AUTOBACKUP_ON_IMPORT_ROLLBACK), true),
    everyNOps: readEveryNOps(values.get(SETTING_AUTOBACKUP_EVERY_N_OPS)),
    retainDays: readRetainDays(values.get(SETTING_AUTOBACKUP_RETAIN_DAYS)),
  };
}

export const readUpdaterAutoCheck = (value: Stored) => readFlag(value, true);
export const readTelemetryOptIn = (value: Stored) => value === '1';

export const SYNC_BOOK_STATES = [
  'active',
  'paused_manual',
  'paused_cloud_access_lost',
  'paused_after_restore',
] as const;
export type SyncBookState = (typeof SYNC_BOOK_STATES)[number];

/** A stored state wins; else active when the flag is "1" or the book is shared. */
export function readSyncBookState(state: Stored, flag: Stored, liveMemberships: number): SyncBookState {
  if ((SYNC_BOOK_STATES as readonly string[]).includes(state ?? '')) return state as SyncBookState;
  return flag === '1' || liveMemberships > 1 ? 'active' : 'paused_manual';
}

export interface LastOwner {
  userId: string | null;
  email: string | null;
}

export function readLastOwner(value: Stored): LastOwner {
  const none = { userId: null, email: null };
  const parsed = parseJsonObject(value);
  if (!parsed) return none;
  const { userId, email } = parsed;
  return {
    userId: typeof userId === 'string' ? userId : null,
    email: typeof email === 'string' ? email : null,
  };
}

/** The time of a restore: positive decimal milliseconds, else null. */
export function readRestoredAt(value: Stored): number | null {
  const n = readMillis(value);
  return n !== null && n > 0 ? n : null;
}

/** An empty value or the text "null" counts as no e-mail. */
export function readCloudLastEmail(value: Stored): string | null {
  return value && value !== 'null' ? value : null;
}

export async function getSetting(db: QueryDb, key: string): Promise<string | null> {
  const row = await db
    .select({ value: app_setting.value })
    .from(app_setting)
    .where(eq(app_setting.key, key))
    .get();
  return row?.value ?? null;
}

/** Several settings in one read; absent keys are absent from the map. */
export async function getSettings(db: QueryDb, keys: readonly string[]): Promise<Map<string, string>> {
  const rows = await settingsQuery(db, keys);
  return new Map(rows.map((r) => [r.key, r.value]));
}

/** The query getSettings runs, built on `db`. */
export const settingsQuery = (db: QueryDb, keys: readonly string[]) =>
  db
    .select({ key: app_setting.key, value: app_setting.value })
    .from(app_setting)
    .where(inArray(app_setting.key, [...keys]));

// The start-up reads several settings at once; readers alongside it (the theme and language
// preferences) take their values from that read instead of asking again. Held only while the
// read's owner runs, and dropped by any write of a setting through here.
const sharedReads = new WeakMap<QueryDb, { keys: ReadonlySet<string>; read: Promise<Map<string, string>> }>();

/** Lends `read` of `keys` to `getSharedSetting` until the returned release is called. */
export function shareSettingsRead(
  db: QueryDb,
  keys: readonly string[],
  read: Promise<Map<string, string>>,
): () => void {
  const entry = { keys: new Set(keys), read };
  sharedReads.set(db, entry);
  return () => {
    if (sharedReads.get(db) === entry) sharedReads.delete(db);
  };
}

/** A setting, from a shared start-up read when one holds the key, else read on its own. */
export async function getSharedSetting(db: QueryDb, key: string): Promise<string | null> {
  const shared = sharedReads.get(db);
  if (shared?.keys.has(key)) {
    try {
      return (await shared.read).get(key) ?? null;
    } catch {
      // The shared read failed; this reader asks on its own and gets its own failure.
    }
  }
  return getSetting(db, key);
}

export async function setSetting(db: QueryDb, key: string, value: string, now: number): Promise<void> {
  sharedReads.delete(db);
  await db
    .insert(app_setting)
    .values({ key, value, updated_at: now })
    .onConflictDoUpdate({ target: app_setting.key, set: { value, updated_at: now } });
}

export async function deleteSetting(db: QueryDb, key: string): Promise<void> {
  sharedReads.delete(db);
  await db.delete(app_setting).where(eq(app_setting.key, key));
}

/** Whether an import batch was left unfinished (the application ended while it was written). */
export async function hasUnfinishedImports(db: QueryDb): Promise<boolean> {
  const row = await db
    .select({ key: app_setting.key })
    .from(app_setting)
    .where(and(gte(app_setting.key, UNFINISHED_IMPORT_PREFIX), lt(app_setting.key, UNFINISHED_IMPORT_END)))
    .limit(1)
    .get();
  return row !== undefined;
}
