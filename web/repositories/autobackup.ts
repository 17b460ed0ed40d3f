// Settings of the automatic backups, kept in app_setting and never journaled.
import {
  SETTING_AUTOBACKUP_BEFORE_SYNC,
  SETTING_AUTOBACKUP_EVERY_N_OPS,
  SETTING_AUTOBACKUP_ON_IMPORT,
  SETTING_AUTOBACKUP_ON_IMPORT_ROLLBACK,
  SETTING_AUTOBACKUP_ON_SYNC,
  SETTING_AUTOBACKUP_RETAIN_DAYS,
} from '@data/settings';
import { readSetting, upsertSetting } from './app-settings';
import type { Db } from './statements';

export { readSetting };

/**
 * The settings as last read, per database: every local change asks for the every-N count, and
 * nothing but this module's writes changes them (they are never journaled or synced).
 */
const cache = new WeakMap<Db, Promise<AutobackupSettings>>();

/** Writes one setting; a cached read of the autobackup settings is dropped once it is written. */
export async function writeSetting(db: Db, key: string, value: string, now: number): Promise<void> {
  try {
    await upsertSetting(db, key, value, now);
  } finally {
    cache.delete(db);
  }
}

export const AUTOBACKUP_EVERY_N_OPS_CHOICES = [10, 50, 100] as const;
export const AUTOBACKUP_RETAIN_DAYS_CHOICES = [7, 30, 180, 365] as const;

export interface AutobackupSettings {
  beforeSync: boolean;
  onSync: boolean;
  onImport: boolean;
  onImportRollback: boolean;
  /** 0 = off. */
  everyNOps: number;
  /** 0 = keep all. */
  retainDays: number;
}

const flag = (value: string | null, fallback: boolean) => (value === null ? fallback : value === '1');

function choice(value: string | null, choices: readonly number[], fallback: number): number {
  if (value === null || value === '') return fallback;
  const n = Number.parseInt(value, 10);
  if (n === 0) return 0;
  return choices.includes(n) ? n : fallback;
}

export async function getAutobackupSettings(db: Db): Promise<AutobackupSettings> {
  let read = cache.get(db);
  if (!read) {
    const fresh = readAutobackupSettings(db);
    read = fresh;
    cache.set(db, fresh);
    // A failed read is not kept: the next one asks again.
    fresh.catch(() => {
      if (cache.get(db) === fresh) cache.delete(db);
    });
  }
  return { ...(await read) };
}

async function readAutobackupSettings(db: Db): Promise<AutobackupSettings> {
  const [beforeSync, onSync, onImport, onImportRollback, everyNOps, retainDays] = await Promise.all(
    [
      SETTING_AUTOBACKUP_BEFORE_SYNC,
      SETTING_AUTOBACKUP_ON_SYNC,
      SETTING_AUTOBACKUP_ON_IMPORT,
      SETTING_AUTOBACKUP_ON_IMPORT_ROLLBACK,
      SETTING_AUTOBACKUP_EVERY_N_OPS,
      SETTING_AUTOBACKUP_RETAIN_DAYS,
    ].map((k) => readSetting(db, k)),
  );
  return {
    beforeSync: flag(beforeSync ?? null, true),
    onSync: flag(onSync ?? null, false),
    onImport: flag(onImport ?? null, true),
    onImportRollback: flag(onImportRollback ?? null, true),
    everyNOps: choice(everyNOps ?? null, AUTOBACKUP_EVERY_N_OPS_CHOICES, 0),
    retainDays: choice(retainDays ?? null, AUTOBACKUP_RETAIN_DAYS_CHOICES, 30),
  };
}

const setFlag = (key: string) => (db: Db, value: boolean, now: number) =>
  writeSetting(db, key, value ? '1' : '0', now);

export const setAutobackupBeforeSync = setFlag(SETTING_AUTOBACKUP_BEFORE_SYNC);
export const setAutobackupOnSync = setFlag(SETTING_AUTOBACKUP_ON_SYNC);
export const setAutobackupOnImport = setFlag(SETTING_AUTOBACKUP_ON_IMPORT);
export const setAutobackupOnImportRollback = setFlag(SETTING_AUTOBACKUP_ON_IMPORT_ROLLBACK);

export async function setAutobackupEveryNOps(db: Db, n: number, now: number): Promise<void> {
  if (n !== 0 && !(AUTOBACKUP_EVERY_N_OPS_CHOICES as readonly number[]).includes(n)) {
    throw new Error(`Invalid autobackup.every_n_ops: ${n}`);
  }
  await writeSetting(db, SETTING_AUTOBACKUP_EVERY_N_OPS, String(n), now);
}

export async function setAutobackupRetainDays(db: Db, n: number, now: number): Promise<void> {
  if (n !== 0 && !(AUTOBACKUP_RETAIN_DAYS_CHOICES as readonly number[]).includes(n)) {
    throw new Error(`Invalid autobackup.retain_days: ${n}`);
  }
  await writeSetting(db, SETTING_AUTOBACKUP_RETAIN_DAYS, String(n), now);
}
