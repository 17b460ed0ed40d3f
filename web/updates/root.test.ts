// The background check and ping against a real store and the cloud stand-in.
import {
  getSetting,
  SETTING_TELEMETRY_LAST_PING_AT,
  SETTING_UPDATER_CHANNEL,
  setSetting,
} from '@data/settings';
import type { Store } from '@data/store';
import { freshStore } from '@data/testing';
import { type AppState, createAppStore, initialAppState } from '@shell/state';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { runAutoUpdateCheck, runTelemetryPing, type UpdatesHost, updatesHandlers } from './root';
import {
  SETTING_TELEMETRY_INSTALL_ID,
  setAutoUpdateCheckEnabled,
  setLastUpdateCheckAt,
  setTelemetryLastPingAt,
  setTelemetryOptIn,
} from './settings';

const NOW = 1_765_000_000_000;
let cloud: CloudStandin;
let store: Store;

beforeAll(async () => {
  cloud = await startCloudStandin();
});
afterAll(() => cloud.stop());
beforeEach(async () => {
  store = await freshStore();
  cloud.hooks.telemetry.length = 0;
});

function host(over: Partial<UpdatesHost> = {}): UpdatesHost {
  const state = createAppStore({
    ...initialAppState(),
    store: store as unknown as AppState['store'],
    appVersion: '1.0.3',
  });
  return {
    state,
    isDesktopShell: true,
    storeBuild: false,
    now: () => NOW,
    checkUpdate: vi.fn(async () => ({ available: true, latestVersion: '1.0.4', currentVersion: '1.0.3' })),
    installUpdate: vi.fn(async () => ({ installedVersion: '1.0.4' })),
    restart: vi.fn(async () => null),
    showBanner: vi.fn(),
    telemetryBase: cloud.url,
    ...over,
  };
}

describe('telemetry ping', () => {
  it('sends the installation id and nothing of the device', async () => {
    await setTelemetryOptIn(store.db, true, NOW);
    await runTelemetryPing(host());
    expect(cloud.hooks.telemetry).toHaveLength(1);
    const body = JSON.stringify(cloud.hooks.telemetry[0]);
    expect(body).not.toContain(store.deviceId);
    const id = await getSetting(store.db, SETTING_TELEMETRY_INSTALL_ID);
    expect(cloud.hooks.telemetry[0]).toMatchObject({
      device_hash: id,
      app_version: '1.0.3',
      channel: 'stable',
    });
    expect(id).toMatch(/^[0-9a-f]{64}$/);
    // A day later the same id goes again.
    await runTelemetryPing(host({ now: () => NOW + 86_400_000 }));
    expect((cloud.hooks.telemetry[1] as { device_hash: string }).device_hash).toBe(id);
  });

  it('never sends while opted out, also without a last ping', async () => {
    await runTelemetryPing(host());
    await setTelemetryOptIn(store.db, false, NOW);
    await runTelemetryPing(host());
    expect(cloud.hooks.telemetry).toEqual([]);
  });

  it('counts a rejected ping as sent and resets a clock from the future', async () => {
    await setTelemetryOptIn(store.db, true, NOW);
    cloud.hooks.addFault({ method: 'POST', path: '/telemetry/ping', status: 500 });
    await runTelemetryPing(host());
    expect(await getSetting(store.db, SETTING_TELEMETRY_LAST_PING_AT)).toBe(String(NOW));
    await setTelemetryLastPingAt(store.db, NOW + 3_600_000);
    await runTelemetryPing(host());
    expect(await getSetting(store.db, SETTING_TELEMETRY_LAST_PING_AT)).toBe(String(NOW));
  });
});

describe('automatic update check', () => {
  it('checks a stable channel and shows the found update', async () => {
    const h = host();
    await runAutoUpdateCheck(h);
    expect(h.checkUpdate).toHaveBeenCalledWith('stable');
    expect(h.state.get().updaterStatus.kind).toBe('available');
    expect(h.state.get().updaterLastCheckAt).toBe(NOW);
  });

  it.each([
    ['beta channel', async () => setSetting(store.db, SETTING_UPDATER_CHANNEL, 'beta', NOW)],
    ['switched off', async () => setAutoUpdateCheckEnabled(store.db, false, NOW)],
    ['checked an hour ago', async () => setLastUpdateCheckAt(store.db, NOW - 3_600_000)],
  ])('does not check when %s', async (_name, prepare) => {
    await prepare();
    const h = host();
    await runAutoUpdateCheck(h);
    expect(h.checkUpdate).not.toHaveBeenCalled();
  });

  it('leaves an error of a manual check in place when nothing is found', async () => {
    const h = host({ checkUpdate: vi.fn(async () => ({ available: false })) });
    h.state.set({ updaterStatus: { kind: 'error', message: 'boom' } });
    await runAutoUpdateCheck(h);
    expect(h.state.get().updaterStatus).toEqual({ kind: 'error', message: 'boom' });
  });
});

describe('install', () => {
  it('installs, then restarts; a failed install shows the host text and does not restart', async () => {
    const h = host();
    const handlers = updatesHandlers(h);
    await handlers.handleCheckForUpdate();
    await handlers.handleInstallUpdate();
    expect(h.state.get().updaterStatus).toEqual({ kind: 'installed', version: '1.0.4' });
    expect(h.restart).toHaveBeenCalledTimes(1);

    const bad = host({
      installUpdate: vi.fn(async () => {
        throw new Error('update install failed: bad signature');
      }),
    });
    const b = updatesHandlers(bad);
    await b.handleCheckForUpdate();
    await b.handleInstallUpdate();
    expect(bad.state.get().updaterStatus).toEqual({
      kind: 'error',
      message: 'update install failed: bad signature',
    });
    expect(bad.restart).not.toHaveBeenCalled();
  });
});
