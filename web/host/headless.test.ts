import { existsSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { type HeadlessHost, headlessBinaryPath, startHeadlessHost } from './headless';
import { invoke } from './invoke';
import { headlessHost, stopHeadlessHost } from './testing';
import { HostCommandError } from './transport';

describe('headless host transport', () => {
  let host: HeadlessHost | null = null;
  afterEach(async () => {
    await host?.stop();
    host = null;
    await stopHeadlessHost();
  });

  it('answers commands through invoke, with failures as HostCommandError', async () => {
    headlessHost();
    await expect(invoke('plugin:app|version')).resolves.toMatch(/^\d+\.\d+\.\d+$/);
    const failure = await invoke('no_such_command').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HostCommandError);
    expect((failure as HostCommandError).command).toBe('no_such_command');
    expect((failure as Error).message).toMatch(/no_such_command/);
  });

  it('keeps answers apart when many calls are in flight', async () => {
    host = startHeadlessHost();
    const answers = await Promise.all(
      Array.from({ length: 50 }, (_, i) =>
        i % 2 ? host!.invoke('plugin:app|version', {}) : host!.invoke('plugin:app|name', {}),
      ),
    );
    expect(new Set(answers.filter((_, i) => i % 2)).size).toBe(1);
    expect(new Set(answers.filter((_, i) => !(i % 2))).size).toBe(1);
  });

  it('gives each host its own temporary folders and removes them on stop', async () => {
    host = startHeadlessHost();
    const other = startHeadlessHost();
    expect(other.root).not.toBe(host.root);
    expect(host.dataHome.startsWith(host.root)).toBe(true);
    await other.stop();
    expect(existsSync(other.root)).toBe(false);
    await expect(other.invoke('plugin:app|version', {})).rejects.toThrow(/exited/);
  });

  it('says clearly where it looked when the binary is missing', () => {
    expect(() => startHeadlessHost({ binary: '/nonexistent/quorva-headless' })).toThrow(
      /quorva-headless not found at \/nonexistent\/quorva-headless: build it first/,
    );
  });

  it('finds the binary from QUORVA_HEADLESS, else in the build folder', () => {
    expect(headlessBinaryPath({ QUORVA_HEADLESS: '/opt/q/quorva-headless' })).toBe('/opt/q/quorva-headless');
    expect(headlessBinaryPath({})).toMatch(/\/build\/bin\/quorva-headless$/);
    expect(headlessBinaryPath({ BUILD_DIR: 'build-x' })).toMatch(/\/build-x\/bin\/quorva-headless$/);
  });
});
