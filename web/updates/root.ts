// What the root controller runs for the updater, telemetry and feedback: the handlers behind the
// about tab and the background schedules of the automatic check and the ping.
import type { QueryDb } from '@data/adapter';
import { automaticChecksAllowed } from './base';
import {
  AUTO_UPDATE_FIRST_DELAY_MS,
  BACKGROUND_LOOK_INTERVAL_MS,
  TELEMETRY_FIRST_DELAY_MS,
} from './constants';
import { shouldRunAutoUpdateCheck, shouldSendTelemetryPing } from './decisions';
import { type FeedbackResult, type FeedbackSubmission, submitFeedback } from './feedback';
import { detectPlatformTarget, webViewLocale } from './platform';
import {
  getAutoUpdateCheckEnabled,
  getLastUpdateCheckAt,
  getOrCreateTelemetryInstallId,
  getTelemetryLastPingAt,
  getTelemetryOptIn,
  getUpdaterChannel,
  setAutoUpdateCheckEnabled,
  setLastUpdateCheckAt,
  setTelemetryLastPingAt,
  setTelemetryOptIn,
} from './settings';
import type { UpdateStatus } from './status';
import { buildTelemetryPing, sendTelemetryPing } from './telemetry';

/** The update check result of the host. */
export interface ChannelCheckResult {
  channel: string;
  available: boolean;
  currentVersion: string;
  latestVersion: string | null;
  notes: string | null;
  pubDate: string | null;
  downloadUrl: string | null;
}

export const DESKTOP_ONLY_UPDATER = 'Обновления работают только в настольном приложении';

/** The part of the root's state the updater reads and writes; the open book's store is the same
 * object for as long as that book stays open. */
export interface UpdatesState {
  store: { db: QueryDb } | null;
  updaterChannel: string;
  updaterStatus: UpdateStatus;
  updaterAutoCheckEnabled: boolean;
  updaterLastCheckAt: number | null;
  telemetryOptIn: boolean;
  appVersion: string;
}

export interface UpdatesHost {
  state: { get(): UpdatesState; set(patch: Partial<Omit<UpdatesState, 'store'>>): void };
  isDesktopShell: boolean;
  storeBuild: boolean;
  now(): number;
  checkUpdate(channel: string): Promise<unknown>;
  installUpdate(channel: string): Promise<unknown>;
  restart(): Promise<unknown>;
  showBanner(text: string | null, kind?: 'warning' | 'success' | 'error'): void;
  telemetryBase: string;
  fetchFn?: typeof fetch;
}

const db = (s: UpdatesState): QueryDb | null => s.store?.db ?? null;
const asText = (e: unknown) => String((e as Error)?.message ?? e);

function applyCheckResult(host: UpdatesHost, result: unknown, onlyWhileIdle: boolean) {
  const r = result as ChannelCheckResult | null;
  if (r?.available) {
    host.state.set({
      updaterStatus: { kind: 'available', info: r as unknown as { latestVersion?: string } },
    });
  } else if (!onlyWhileIdle || host.state.get().updaterStatus.kind === 'idle') {
    host.state.set({ updaterStatus: { kind: 'up-to-date', checkedAt: host.now() } });
  }
}

export function updatesHandlers(host: UpdatesHost) {
  const { state } = host;
  return {
    async handleCheckForUpdate() {
      if (!host.isDesktopShell) {
        state.set({ updaterStatus: { kind: 'error', message: DESKTOP_ONLY_UPDATER } });
        return;
      }
      state.set({ updaterStatus: { kind: 'checking' } });
      try {
        const result = await host.checkUpdate(state.get().updaterChannel);
        applyCheckResult(host, result, false);
        const d = db(state.get());
        if (d) {
          const now = host.now();
          state.set({ updaterLastCheckAt: now });
          await setLastUpdateCheckAt(d, now);
        }
      } catch (e) {
        state.set({ updaterStatus: { kind: 'error', message: asText(e) } });
      }
    },
    async handleInstallUpdate() {
      const s = state.get();
      if (!host.isDesktopShell || s.updaterStatus.kind !== 'available') return;
      const version = s.updaterStatus.info.latestVersion ?? '';
      state.set({ updaterStatus: { kind: 'installing', latestVersion: version } });
      try {
        await host.installUpdate(s.updaterChannel);
      } catch (e) {
        state.set({ updaterStatus: { kind: 'error', message: asText(e) } });
        return;
      }
      state.set({ updaterStatus: { kind: 'installed', version } });
      try {
        await host.restart();
      } catch (e) {
        console.error('relaunch failed, leaving status as installed', e);
      }
    },
    async handleToggleUpdaterAutoCheck(on: boolean) {
      state.set({ updaterAutoCheckEnabled: on });
      const d = db(state.get());
      try {
        if (d) await setAutoUpdateCheckEnabled(d, on, host.now());
      } catch (e) {
        host.showBanner(`Не удалось сохранить настройку автопроверки: ${asText(e)}`, 'error');
      }
    },
    async handleToggleTelemetry(on: boolean) {
      state.set({ telemetryOptIn: on });
      const d = db(state.get());
      try {
        if (d) await setTelemetryOptIn(d, on, host.now());
      } catch (e) {
        host.showBanner(`Не удалось сохранить настройку телеметрии: ${asText(e)}`, 'error');
        throw e;
      }
    },
    handleSubmitFeedback(submission: FeedbackSubmission, apiBase: string): Promise<FeedbackResult> {
      return submitFeedback(submission, { apiBase });
    },
  };
}

/** One look of the automatic check; `current` says whether its results still apply. */
export async function runAutoUpdateCheck(host: UpdatesHost, current: () => boolean = () => true) {
  const { state } = host;
  const d = db(state.get());
  if (!d) return;
  try {
    const [enabled, channel, lastCheckAt] = await Promise.all([
      getAutoUpdateCheckEnabled(d),
      getUpdaterChannel(d),
      getLastUpdateCheckAt(d),
    ]);
    if (!current()) return;
    const now = host.now();
    const decision = shouldRunAutoUpdateCheck({ enabled, channel, lastCheckAt, now });
    if (!decision.run) {
      if (decision.reason === 'invalid-clock') {
        state.set({ updaterLastCheckAt: now });
        await setLastUpdateCheckAt(d, now);
      }
      return;
    }
    const result = await host.checkUpdate(channel);
    if (!current()) return;
    const at = host.now();
    state.set({ updaterLastCheckAt: at });
    await setLastUpdateCheckAt(d, at);
    applyCheckResult(host, result, true);
  } catch (e) {
    console.error('auto-update check failed', e);
  }
}

/** One look of the telemetry schedule: pings when opted in and a day has passed. */
export async function runTelemetryPing(host: UpdatesHost, current: () => boolean = () => true) {
  const { state } = host;
  const d = db(state.get());
  if (!d) return;
  try {
    const [optIn, lastPingAt, channel] = await Promise.all([
      getTelemetryOptIn(d),
      getTelemetryLastPingAt(d),
      getUpdaterChannel(d),
    ]);
    if (!current()) return;
    const now = host.now();
    const decision = shouldSendTelemetryPing({ optIn, lastPingAt, now });
    if (!decision.run) {
      if (decision.reason === 'invalid-clock') await setTelemetryLastPingAt(d, now);
      return;
    }
    const ping = buildTelemetryPing({
      installId: await getOrCreateTelemetryInstallId(d, now),
      appVersion: state.get().appVersion,
      channel,
      os: detectPlatformTarget(),
      locale: webViewLocale() ?? 'ru-RU',
    });
    try {
      const status = await sendTelemetryPing(host.telemetryBase, ping, host.fetchFn);
      if (status < 200 || status > 299) console.warn('telemetry ping rejected', status);
    } finally {
      // A rejected or lost ping still counts: the next one is due a day later.
      if (current()) await setTelemetryLastPingAt(d, host.now());
    }
  } catch (e) {
    console.error('telemetry pulse failed', e);
  }
}

/** The automatic check and the telemetry ping of one open store; answers their stop. */
export function startUpdateSchedules(host: UpdatesHost): () => void {
  const { state } = host;
  let alive = true;
  const timers: ReturnType<typeof setTimeout>[] = [];
  const start = state.get().store;
  const current = () => alive && state.get().store === start;
  const every = (first: number, fn: (host: UpdatesHost, current: () => boolean) => Promise<void>) => {
    const run = () => {
      if (alive) void fn(host, current);
    };
    timers.push(setTimeout(run, first));
    timers.push(setInterval(run, BACKGROUND_LOOK_INTERVAL_MS));
  };
  if (host.isDesktopShell && !host.storeBuild) {
    // Asked at each run: an end-to-end test names its loopback server after the page started.
    every(AUTO_UPDATE_FIRST_DELAY_MS, (h, cur) =>
      automaticChecksAllowed() ? runAutoUpdateCheck(h, cur) : Promise.resolve(),
    );
  }
  if (host.isDesktopShell) every(TELEMETRY_FIRST_DELAY_MS, runTelemetryPing);
  return () => {
    alive = false;
    for (const t of timers) clearTimeout(t);
  };
}
