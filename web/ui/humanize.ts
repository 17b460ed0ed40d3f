// Turns a failure into the text a banner shows: a known error name or server code has its own
// text, a failed request says so, anything else names the action that failed.

import { type Translate, t as translate } from '@ui/i18n';
import { ruCore } from '@ui/i18n/dict/ru/core';

const SESSION_CODES: ReadonlySet<string> = new Set([
  'invalid_token',
  'session_expired',
  'not_access_token',
  'not_refresh_token',
]);

const hasKey = (key: string) => Object.hasOwn(ruCore, key);

/** The text of a server code: null when the code is unknown (the search goes on). */
function codeText(code: string, t: Translate): string | null {
  if (code === 'owner_required') return '';
  if (SESSION_CODES.has(code)) return t('error.sessionExpired');
  if (hasKey(`error.api.${code}`)) return t(`error.api.${code}`);
  return null;
}

const API_CODE = /api\/([a-z_]+)/i;
const JWT_FIELD = /"error"\s*:\s*"jwt:\s*([a-z_]+)"/i;
const ERROR_FIELD = /"error"\s*:\s*"([a-z_]+)"/i;

function codeInMessage(message: string): string | null {
  const api = API_CODE.exec(message);
  if (api?.[1]) return api[1];
  const jwt = JWT_FIELD.exec(message);
  if (jwt?.[1]) return jwt[1].toLowerCase() === 'expired' ? 'session_expired' : 'invalid_token';
  const field = ERROR_FIELD.exec(message);
  return field?.[1] ?? null;
}

export function humanizeError(
  error: unknown,
  opts: { action?: string } = {},
  t: Translate = translate,
): string {
  const fallback = () => t('error.fallback', { action: opts.action ?? t('error.fallback.defaultAction') });
  if (error === null || error === undefined) return fallback();
  if (typeof error === 'object') {
    const e = error as { name?: unknown; code?: unknown; message?: unknown };
    if (typeof e.name === 'string' && hasKey(`error.name.${e.name}`)) return t(`error.name.${e.name}`);
    if (typeof e.code === 'string') {
      const text = codeText(e.code, t);
      if (text !== null) return text;
    }
    if (typeof e.message === 'string' && e.message !== '') {
      const code = codeInMessage(e.message);
      const text = code === null ? null : codeText(code, t);
      if (text !== null) return text;
    }
    if (e.name === 'TypeError') return t('error.network');
  }
  return fallback();
}
