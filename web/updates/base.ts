// The update server's address: the build setting, or, only while WebDriver drives the page (the
// end-to-end runs, whose host accepts a loopback update server then), a loopback server named in
// session storage.
import type { CheckOptions } from '@host/app-commands';
import { safeSessionStorage } from '@ui/storage';

export const E2E_UPDATE_BASE_KEY = 'quorva.e2e.update-base';
const LOOPBACK = /^https:\/\/127\.0\.0\.1:\d{1,5}$/;

function e2eOverride(): string | null {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return null;
  const v = safeSessionStorage.get(E2E_UPDATE_BASE_KEY);
  return v && LOOPBACK.test(v) ? v : null;
}

export const updateBase = (): string => e2eOverride() ?? __QUORVA_BUILD__.UPDATE_BASE;

/** The page names only the channel, except to the end-to-end runs' loopback server. */
export function updateCheckOptions(channel: string): CheckOptions {
  const override = e2eOverride();
  return override ? { channel, baseUrl: override } : { channel };
}

/** End-to-end runs never reach the build's real update server on their own. */
export const automaticChecksAllowed = (): boolean =>
  typeof navigator === 'undefined' || navigator.webdriver !== true || e2eOverride() !== null;
