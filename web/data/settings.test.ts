import { describe, expect, it } from 'vitest';
import {
  bookCursorKeyPrefixes,
  bookSyncStateKeys,
  readAutobackupSettings,
  readCloudLastEmail,
  readEveryNOps,
  readFlag,
  readLanguage,
  readLastOwner,
  readMillis,
  readPushCursor,
  readRestoredAt,
  readRetainDays,
  readSyncBookState,
  readTelemetryOptIn,
  readThemePreference,
  readUpdaterAutoCheck,
  readUpdaterChannel,
} from './settings';

describe('settings readers', () => {
  it.each([
    [
      readEveryNOps,
      ['0', '10', '50', '100', '20', '', '010', null, undefined],
      [0, 10, 50, 100, 0, 0, 0, 0, 0],
    ],
    [readRetainDays, ['0', '7', '30', '180', '365', '14', 'x', null], [0, 7, 30, 180, 365, 30, 30, 30]],
    [
      readUpdaterChannel,
      ['stable', 'beta', 'nightly', 'dev', 'Beta', null],
      ['stable', 'beta', 'nightly', 'stable', 'stable', 'stable'],
    ],
    [readUpdaterAutoCheck, ['1', '0', 'true', null], [true, false, false, true]],
    [readTelemetryOptIn, ['1', '0', 'yes', null], [true, false, false, false]],
    [readMillis, ['1700000000000', ' ', 'abc', 'Infinity', null], [1700000000000, null, null, null, null]],
    [readPushCursor, ['42', '', 'x', '-3', '1.5', null], [42, 0, 0, 0, 0, 0]],
    [readRestoredAt, ['5', '0', '-1', 'x', null], [5, null, null, null, null]],
    [readCloudLastEmail, ['a@b.c', 'null', '', null], ['a@b.c', null, null, null]],
  ] as const)('%o reads its values with their fallbacks', (reader, inputs, outputs) => {
    expect(inputs.map((v) => (reader as (v: string | null | undefined) => unknown)(v))).toEqual(outputs);
  });

  it('reads a flag as on only when it is exactly "1", an absent one as its default', () => {
    expect([readFlag('1', false), readFlag('0', true), readFlag('yes', true), readFlag(null, true)]).toEqual([
      true,
      false,
      false,
      true,
    ]);
  });

  it('fills the automatic backup settings with their defaults', () => {
    expect(readAutobackupSettings(new Map())).toEqual({
      beforeSync: true,
      onSync: false,
      onImport: true,
      onImportRollback: true,
      everyNOps: 0,
      retainDays: 30,
    });
    const stored = new Map([
      ['autobackup.before_sync', '0'],
      ['autobackup.on_sync', '1'],
      ['autobackup.every_n_ops', '50'],
      ['autobackup.retain_days', '14'],
    ]);
    expect(readAutobackupSettings(stored)).toMatchObject({
      beforeSync: false,
      onSync: true,
      everyNOps: 50,
      retainDays: 30,
    });
  });

  it('prefers the setting over the local mirror for theme and language', () => {
    expect(readThemePreference('dark', 'light')).toBe('dark');
    expect(readThemePreference('sepia', 'light')).toBe('light');
    expect(readThemePreference(null, 'blue')).toBeNull();
    expect(readLanguage('en', 'ru')).toBe('en');
    expect(readLanguage('de', 'ru')).toBe('ru');
    expect(readLanguage(undefined, 'de')).toBeNull();
  });

  it.each([
    ['paused_after_restore', '1', 3, 'paused_after_restore'],
    [null, '1', 1, 'active'],
    [null, '0', 2, 'active'],
    ['bogus', '0', 1, 'paused_manual'],
    [null, null, 0, 'paused_manual'],
  ])('book sync state %j with flag %j and %i memberships reads %s', (state, flag, members, expected) => {
    expect(readSyncBookState(state, flag, members)).toBe(expected);
  });

  it('reads the last owner with both fields null when absent or unreadable', () => {
    expect(readLastOwner('{"userId":"u1","email":"a@b.c"}')).toEqual({ userId: 'u1', email: 'a@b.c' });
    expect(readLastOwner('{"userId":7}')).toEqual({ userId: null, email: null });
    expect(readLastOwner('not json')).toEqual({ userId: null, email: null });
    expect(readLastOwner(null)).toEqual({ userId: null, email: null });
  });

  it('names the keys of a book’s local sync state', () => {
    expect(bookSyncStateKeys('b1')).toEqual([
      'sync.book.b1',
      'sync.book.state.b1',
      'sync.book.last_owner.b1',
      'sync.book.restored_at.b1',
      'sync.last_at.b1',
    ]);
    expect(bookCursorKeyPrefixes('b1')).toEqual(['sync.push_cursor.b1.', 'sync.pull_cursor.b1.']);
  });
});
