import { join } from 'node:path';
import { headlessHost, stopHeadlessHost } from '@host/testing';
import { setTransport } from '@host/transport';
import { afterAll, describe, expect, it } from 'vitest';
import { databaseFilePath, logToNative } from './store';

afterAll(() => stopHeadlessHost());

describe('fatal-screen helpers inside the host', () => {
  it('resolves the database file below the local data folder', async () => {
    const host = headlessHost();
    await expect(databaseFilePath()).resolves.toBe(
      join(host.dataHome, 'Quorva', 'database', 'quorva.sqlite'),
    );
  });

  it('writes log lines to the host log and swallows every failure', async () => {
    const host = headlessHost();
    await logToNative('error', 'openStore final fail after 3 attempts: x');
    // The log line may reach standard error just after the answer.
    await expect.poll(() => host.stderr()).toMatch(/\[ERROR\] openStore final fail after 3 attempts: x/);
    setTransport({
      invoke: () => Promise.reject(new Error('gone')),
      subscribe: () => () => {},
    });
    await expect(logToNative('info', 'lost')).resolves.toBeUndefined();
    await expect(databaseFilePath()).resolves.toBeUndefined();
  });

  it('answers nothing outside the host', async () => {
    await stopHeadlessHost();
    await expect(databaseFilePath()).resolves.toBeUndefined();
    await expect(logToNative('info', 'nowhere')).resolves.toBeUndefined();
  });
});
