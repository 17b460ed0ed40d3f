// One headless host per test file, installed as the page's transport. The setup file stops it
// after the file.
import { type HeadlessHost, type HeadlessOptions, startHeadlessHost } from './headless';
import { invoke } from './invoke';
import { setTransport } from './transport';

let current: HeadlessHost | null = null;

/** The running host of this test file, started on first use. */
export function headlessHost(options?: HeadlessOptions): HeadlessHost {
  if (!current) {
    current = startHeadlessHost(options);
    setTransport(current);
  }
  return current;
}

/** Stops the current host (and its folders) and starts a new one with empty folders. */
export async function restartHeadlessHost(options?: HeadlessOptions): Promise<HeadlessHost> {
  await stopHeadlessHost();
  return headlessHost(options);
}

export async function stopHeadlessHost(): Promise<void> {
  const host = current;
  if (!host) return;
  current = null;
  setTransport(null);
  await host.stop();
}

/**
 * Runs a test's own script (a table it needs, an object it plants) on a loaded database, on the
 * headless host's test lane: the page's connections change no schema.
 */
export async function testScript(sql: string, db = 'sqlite:quorva.sqlite'): Promise<void> {
  await invoke('test:sql|script', { db, sql });
}
