// The anonymous daily ping. Its identifier is the installation's random id: nothing in it can be
// matched with the device id that the cloud's manifests carry.

export interface TelemetryPing {
  device_hash: string;
  app_version: string;
  channel: string;
  os: string;
  locale: string;
  event?: string;
}

export function buildTelemetryPing(input: {
  installId: string;
  appVersion: string;
  channel: string;
  os: string;
  locale: string;
  event?: string;
}): TelemetryPing {
  if (!input.installId) throw new Error('installId is required');
  if (!input.appVersion) throw new Error('appVersion is required');
  const ping: TelemetryPing = {
    device_hash: input.installId,
    app_version: input.appVersion,
    channel: input.channel,
    os: input.os || 'unknown',
    locale: input.locale || 'ru-RU',
  };
  if (input.event) ping.event = input.event;
  return ping;
}

export const telemetryUrl = (base: string) => `${base.replace(/\/+$/, '')}/v1/telemetry/ping`;

/** POSTs the ping without credentials; answers the status. */
export async function sendTelemetryPing(
  base: string,
  ping: TelemetryPing,
  fetchFn: typeof fetch = fetch,
): Promise<number> {
  const res = await fetchFn(telemetryUrl(base), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(ping),
    credentials: 'omit',
  });
  return res.status;
}
