// The cloud's address: the build setting, or, only while WebDriver drives the page (the end-to-end
// runs, whose host allows loopback then), a loopback stand-in named in session storage.
import { safeSessionStorage } from '@ui/storage';

export const E2E_API_BASE_KEY = 'quorva.e2e.api-base';
const LOOPBACK = /^http:\/\/127\.0\.0\.1:\d{1,5}$/;

export function cloudApiBase(): string {
  if (typeof navigator !== 'undefined' && navigator.webdriver === true) {
    const override = safeSessionStorage.get(E2E_API_BASE_KEY);
    if (override && LOOPBACK.test(override)) return override;
  }
  return __QUORVA_BUILD__.API_BASE;
}

/** The account web site's password-reset page. */
export const passwordResetUrl = (): string => `${__QUORVA_BUILD__.ACCOUNT_SITE.replace(/\/+$/, '')}/forgot`;
