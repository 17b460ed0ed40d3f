import { HostCommandError, setTransport } from '@host/transport';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createStore,
  describeOpenError,
  detectOs,
  HostUnavailableError,
  openErrorCode,
  openStore,
  SchemaAheadError,
  SchemaBehindError,
  thisDeviceRow,
} from './store';

const withCode = (message: string, code: unknown, name = 'Error') =>
  Object.assign(Object.assign(new Error(message), { code }), { name });

describe('open error helpers', () => {
  it.each([
    [withCode('boom', 'EACCES'), 'EACCES'],
    [withCode('disk: SQLITE_BUSY and SQLITE_LOCKED', ''), 'SQLITE_BUSY'],
    [new Error('(code: 5) SQLITE_BUSY_RECOVERY'), 'SQLITE_BUSY'],
    [new TypeError('x is undefined'), 'TypeError'],
    [new SchemaBehindError(31, 32), 'SchemaBehindError'],
    [new Error('plain'), 'UNKNOWN'],
    ['error returned from database: (code: 14) unable to open database file', 'UNKNOWN'],
    [new HostCommandError('plugin:sql|load', 'error returned from database: (code: 14) unable'), 'UNKNOWN'],
    [null, 'UNKNOWN'],
  ])('openErrorCode of %o is %s', (error, code) => {
    expect(openErrorCode(error)).toBe(code);
  });

  it.each([
    [new Error('boom'), 'Error: boom'],
    [withCode('denied', 'EACCES', 'FsError'), 'FsError: denied [code=EACCES]'],
    [withCode('denied', '', 'FsError'), 'FsError: denied'],
    ['plain text', 'plain text'],
    [new HostCommandError('plugin:sql|load', 'migration 3 failed: x'), 'migration 3 failed: x'],
    [42, '42'],
  ])('describeOpenError of %o is %j', (error, text) => {
    expect(describeOpenError(error)).toBe(text);
  });

  it('builds the schema errors with their numbers', () => {
    const behind = new SchemaBehindError(31, 32);
    expect([behind.name, behind.stored, behind.expected, behind.message]).toEqual([
      'SchemaBehindError',
      31,
      32,
      'schema_version 31 < ожидаемой 32: миграции не применены',
    ]);
    const ahead = new SchemaAheadError(33, 32);
    expect([ahead.name, ahead.message]).toEqual([
      'SchemaAheadError',
      'schema_version 33 > поддерживаемой 32: база от более новой версии',
    ]);
  });
});

describe('outside the desktop host', () => {
  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
  });

  it('refuses at once, without retrying', async () => {
    setTransport(null);
    await expect(createStore()).rejects.toBeInstanceOf(HostUnavailableError);
    const started = Date.now();
    const error = await openStore().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HostUnavailableError);
    expect((error as Error).name).toBe('HostUnavailableError');
    expect(Date.now() - started).toBeLessThan(150);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
  ])('detects the system from %j', (userAgent, os) => {
    vi.stubGlobal('navigator', { userAgent });
    expect(detectOs()).toBe(os);
    expect(thisDeviceRow('d1')).toEqual({ id: 'd1', name: 'Этот компьютер', kind: 'desktop', os });
  });

  it('counts a page without a navigator as windows', () => {
    vi.stubGlobal('navigator', undefined);
    expect(detectOs()).toBe('windows');
  });
});
