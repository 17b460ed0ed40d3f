import { ruCore } from '@ui/i18n/dict/ru/core';
import { describe, expect, it } from 'vitest';
import { humanizeError } from './humanize';

const t = (key: string, v?: Record<string, unknown>) =>
  (ruCore[key] ?? key).replace(/\{\{(\w+)\}\}/g, (_, n: string) => String(v?.[n] ?? ''));

const named = (name: string, message = '') => Object.assign(new Error(message), { name });

describe('humanizeError', () => {
  it.each([
    ['a known error name', named('BookNotFoundError'), 'Книга не найдена.'],
    [
      'a server code field',
      Object.assign(new Error('x'), { code: 'invalid_credentials' }),
      'Неверный e-mail или пароль.',
    ],
    ['owner_required shows nothing', Object.assign(new Error('x'), { code: 'owner_required' }), ''],
    [
      'an api code in the message',
      new Error('HTTP 413 api/quota_exceeded'),
      ruCore['error.api.quota_exceeded'],
    ],
    ['an expired jwt', new Error('{"error": "jwt: expired"}'), 'Сессия устарела. Войдите ещё раз.'],
    ['a failed request', named('TypeError', 'Load failed'), ruCore['error.network']],
    ['anything else', new Error('SQLITE_BUSY'), 'Не удалось синхронизировать. Попробуйте ещё раз.'],
  ])('%s', (_n, error, text) => {
    expect(humanizeError(error, { action: 'синхронизировать' }, t)).toBe(text);
  });

  it('falls back to the default action words', () => {
    expect(humanizeError(null, {}, t)).toBe('Не удалось выполнить операцию. Попробуйте ещё раз.');
  });
});
