// The updater's and telemetry's app_setting values. The install id is made once and kept only in
// this installation's database.
import type { QueryDb } from '@data/adapter';
import {
  getSetting,
  readMillis,
  readTelemetryOptIn,
  readUpdaterAutoCheck,
  readUpdaterChannel,
  SETTING_TELEMETRY_LAST_PING_AT,
  SETTING_TELEMETRY_OPT_IN,
  SETTING_UPDATER_AUTO_CHECK,
  SETTING_UPDATER_CHANNEL,
  SETTING_UPDATER_LAST_CHECK_AT,
  setSetting,
  type UpdaterChannel,
} from '@data/settings';

export const SETTING_TELEMETRY_INSTALL_ID = 'telemetry.install_id';
const INSTALL_ID = /^[0-9a-f]{64}$/;

export const getUpdaterChannel = async (db: QueryDb): Promise<UpdaterChannel> =>
  readUpdaterChannel(await getSetting(db, SETTING_UPDATER_CHANNEL));
export const getAutoUpdateCheckEnabled = async (db: QueryDb) =>
  readUpdaterAutoCheck(await getSetting(db, SETTING_UPDATER_AUTO_CHECK));
export const setAutoUpdateCheckEnabled = (db: QueryDb, on: boolean, now: number) =>
  setSetting(db, SETTING_UPDATER_AUTO_CHECK, on ? '1' : '0', now);
export const getLastUpdateCheckAt = async (db: QueryDb) =>
  readMillis(await getSetting(db, SETTING_UPDATER_LAST_CHECK_AT));
export const setLastUpdateCheckAt = (db: QueryDb, ms: number) =>
  setSetting(db, SETTING_UPDATER_LAST_CHECK_AT, String(ms), ms);

export const getTelemetryOptIn = async (db: QueryDb) =>
  readTelemetryOptIn(await getSetting(db, SETTING_TELEMETRY_OPT_IN));
export const setTelemetryOptIn = (db: QueryDb, on: boolean, now: number) =>
  setSetting(db, SETTING_TELEMETRY_OPT_IN, on ? '1' : '0', now);
export const getTelemetryLastPingAt = async (db: QueryDb) =>
  readMillis(await getSetting(db, SETTING_TELEMETRY_LAST_PING_AT));
export const setTelemetryLastPingAt = (db: QueryDb, ms: number) =>
  setSetting(db, SETTING_TELEMETRY_LAST_PING_AT, String(ms), ms);

function randomHex(bytes: number): string {
  const buf = new Uint8Array(bytes);
  crypto.getRandomValues(buf);
  return Array.from(buf, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The random identifier of this installation, made on first use; nothing derives it from the device. */
export async function getOrCreateTelemetryInstallId(db: QueryDb, now: number): Promise<string> {
  const stored = await getSetting(db, SETTING_TELEMETRY_INSTALL_ID);
  if (stored && INSTALL_ID.test(stored)) return stored;
  const id = randomHex(32);
  await setSetting(db, SETTING_TELEMETRY_INSTALL_ID, id, now);
  return id;
}
