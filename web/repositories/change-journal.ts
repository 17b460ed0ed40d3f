// The sync settings the start reads (the last sync time, the cloud connection and session), the
// journal's and the sync engine's helpers re-exported, and the slot for the store's batch executor.

import { parseJsonObject } from '@data/json';
import { readSetting, upsertSetting } from './app-settings';
import { deleteSecret, getSecret, setSecret } from './secrets';
import type { Db } from './statements';

export {
  BULK_SLICE_SIZE,
  type BulkEvent,
  deleteJournaled,
  type FieldClockRecord,
  insertJournaled,
  journaled,
  recordBulkSyncEvents,
  recordSyncEvent,
  type SyncEventInput,
  type SyncOp,
  updateJournaled,
} from './journal';
export * from './sync-events';

// ---- sync settings

const lastAtKey = (bookId: string) => `sync.last_at.${bookId}`;

export const CLOUD_CONNECTION_KEY = 'sync.cloud_connection';
export const CLOUD_SESSION_KEY = 'sync.cloud_session';
export const CLOUD_LAST_EMAIL_KEY = 'sync.cloud_last_email';

export async function getLastSyncAt(db: Db, bookId: string): Promise<number | null> {
  const v = await readSetting(db, lastAtKey(bookId));
  if (v === null || v.trim() === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

/** The row's `updated_at` is the sync time itself. */
export async function setLastSyncAt(db: Db, bookId: string, ms: number): Promise<void> {
  await upsertSetting(db, lastAtKey(bookId), String(ms), ms);
}

// ---- cloud connection and session; their tokens live in the desktop's secret store

export interface CloudConnection {
  provider: string;
  config: {
    apiBase: string;
    accessToken: string;
    email?: string;
    createdAt?: string;
    authMethod?: string;
  };
  connectedAt: number;
}

export interface CloudUser {
  id: string;
  email: string;
  createdAt?: string;
  authMethod?: string;
  displayName?: string;
  avatarUrl?: string;
  providers?: string[];
}

export interface CloudSession {
  user: CloudUser;
  tokens: {
    accessToken: string;
    refreshToken: string;
    accessExpiresAt: number;
    refreshExpiresAt: number;
  };
}

const readSecretJson = async (key: string): Promise<Record<string, unknown> | null> =>
  parseJsonObject(await getSecret(key));

export async function getCloudConnection(db: Db): Promise<CloudConnection | null> {
  return cloudConnectionOf(await readSetting(db, CLOUD_CONNECTION_KEY));
}

/** The connection a stored setting's text holds, its access token put back from the secret store. */
export async function cloudConnectionOf(text: string | null): Promise<CloudConnection | null> {
  const stored = parseJsonObject(text);
  if (!stored) return null;
  const config = (stored.config ?? {}) as Record<string, unknown>;
  if (typeof config.accessToken !== 'string') {
    const secret = await readSecretJson(CLOUD_CONNECTION_KEY);
    if (secret && typeof secret.accessToken === 'string') {
      return {
        ...stored,
        config: { ...config, accessToken: secret.accessToken },
      } as unknown as CloudConnection;
    }
  }
  return stored as unknown as CloudConnection;
}

export async function setCloudConnection(db: Db, connection: CloudConnection, now: number): Promise<void> {
  const { accessToken, ...config } = connection.config;
  // The secret goes first: a failing secret store must not leave the token in the clear.
  await setSecret(CLOUD_CONNECTION_KEY, JSON.stringify({ accessToken }));
  await upsertSetting(db, CLOUD_CONNECTION_KEY, JSON.stringify({ ...connection, config }), now);
}

export async function clearCloudConnection(db: Db, now: number): Promise<void> {
  await upsertSetting(db, CLOUD_CONNECTION_KEY, 'null', now);
  await deleteSecret(CLOUD_CONNECTION_KEY);
}

/** The e-mail of the account this device signed in as (the session's, else the last one), without its tokens. */
export async function getCloudAccountEmail(db: Db): Promise<string | null> {
  const stored = parseJsonObject(await readSetting(db, CLOUD_SESSION_KEY));
  const user = stored?.user as Record<string, unknown> | undefined;
  if (user && typeof user === 'object' && typeof user.email === 'string' && user.email.trim() !== '')
    return user.email;
  return getCloudLastEmail(db);
}

/** The signed-in account's id and e-mail, from the session's public half; null when signed out. */
export async function getCloudAccount(
  db: Db,
): Promise<{ userId: string | null; email: string | null } | null> {
  const user = parseJsonObject(await readSetting(db, CLOUD_SESSION_KEY))?.user as
    | Record<string, unknown>
    | undefined;
  if (!user || typeof user !== 'object') return null;
  const text = (v: unknown) =>
    typeof v === 'string' && v.trim() !== '' ? v : typeof v === 'number' ? String(v) : null;
  const account = { userId: text(user.id), email: text(user.email) };
  return account.userId === null && account.email === null ? null : account;
}

export async function getCloudSession(db: Db): Promise<CloudSession | null> {
  const stored = parseJsonObject(await readSetting(db, CLOUD_SESSION_KEY));
  if (!stored) return null;
  const user = stored.user as Record<string, unknown> | undefined;
  if (!user || typeof user !== 'object' || user.id === undefined || user.id === null || user.id === '') {
    return null;
  }
  const tokens = (stored.tokens ?? {}) as Record<string, unknown>;
  if (typeof tokens.accessToken !== 'string' || typeof tokens.refreshToken !== 'string') {
    const secret = await readSecretJson(CLOUD_SESSION_KEY);
    if (secret) return { ...stored, tokens: { ...tokens, ...secret } } as unknown as CloudSession;
  }
  return stored as unknown as CloudSession;
}

export async function setCloudSession(db: Db, session: CloudSession, now: number): Promise<void> {
  const { accessToken, refreshToken, ...rest } = session.tokens;
  await setSecret(CLOUD_SESSION_KEY, JSON.stringify({ accessToken, refreshToken }));
  await upsertSetting(db, CLOUD_SESSION_KEY, JSON.stringify({ ...session, tokens: rest }), now);
}

export async function clearCloudSession(db: Db, now: number): Promise<void> {
  await upsertSetting(db, CLOUD_SESSION_KEY, 'null', now);
  await deleteSecret(CLOUD_SESSION_KEY);
}

export async function getCloudLastEmail(db: Db): Promise<string | null> {
  const v = await readSetting(db, CLOUD_LAST_EMAIL_KEY);
  if (v === null || v === '' || v === 'null') return null;
  return v;
}

export async function setCloudLastEmail(db: Db, email: string, now: number): Promise<void> {
  await upsertSetting(db, CLOUD_LAST_EMAIL_KEY, email, now);
}

// ---- batch executor slot: the store opening leaves it on the adapter

export { attachBatchExecutor, type BatchExecutor, type BatchItem, getBatchExecutor } from '@data/adapter';
