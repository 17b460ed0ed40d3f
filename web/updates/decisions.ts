// When the background update check and the telemetry ping run.
import {
  AUTO_UPDATE_ALLOWED_CHANNELS,
  AUTO_UPDATE_CHECK_INTERVAL_MS,
  TELEMETRY_INTERVAL_MS,
} from './constants';

export type AutoUpdateDecision =
  | { run: true }
  | { run: false; reason: 'disabled' | 'channel-not-eligible' | 'invalid-clock' | 'recently-checked' };

export function shouldRunAutoUpdateCheck(input: {
  enabled: boolean;
  channel: string;
  lastCheckAt: number | null;
  now: number;
  allowedChannels?: readonly string[];
  intervalMs?: number;
}): AutoUpdateDecision {
  const allowed = input.allowedChannels ?? AUTO_UPDATE_ALLOWED_CHANNELS;
  const interval = input.intervalMs ?? AUTO_UPDATE_CHECK_INTERVAL_MS;
  if (!input.enabled) return { run: false, reason: 'disabled' };
  if (!allowed.includes(input.channel)) return { run: false, reason: 'channel-not-eligible' };
  if (input.lastCheckAt === null) return { run: true };
  if (input.lastCheckAt > input.now) return { run: false, reason: 'invalid-clock' };
  if (input.now - input.lastCheckAt < interval) return { run: false, reason: 'recently-checked' };
  return { run: true };
}

export type TelemetryDecision =
  { run: true } | { run: false; reason: 'opted-out' | 'invalid-clock' | 'recently-pinged' };

export function shouldSendTelemetryPing(input: {
  optIn: boolean;
  lastPingAt: number | null;
  now: number;
  intervalMs?: number;
}): TelemetryDecision {
  const interval = input.intervalMs ?? TELEMETRY_INTERVAL_MS;
  if (!input.optIn) return { run: false, reason: 'opted-out' };
  if (input.lastPingAt === null) return { run: true };
  if (input.lastPingAt > input.now) return { run: false, reason: 'invalid-clock' };
  if (input.now - input.lastPingAt < interval) return { run: false, reason: 'recently-pinged' };
  return { run: true };
}
