// The stdio transport to quorva-headless, for Node tests and tools: the same router, SQL bridge
// and migrations as the application, without a window.
import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { HostCommandError, type HostEventHandler, type HostTransport } from './transport';

// From the file path, not a URL object: DOM test environments replace the global URL.
const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** QUORVA_HEADLESS, else bin/quorva-headless in the CMake build folder (BUILD_DIR, default build). */
export function headlessBinaryPath(env: NodeJS.ProcessEnv = process.env): string {
  const explicit = env.QUORVA_HEADLESS;
  if (explicit) return isAbsolute(explicit) ? explicit : resolve(REPO_ROOT, explicit);
  return resolve(REPO_ROOT, env.BUILD_DIR || 'build', 'bin', 'quorva-headless');
}

export interface HeadlessHost extends HostTransport {
  /** The temporary folder that stands for the home folder; XDG folders live below it. */
  readonly root: string;
  readonly dataHome: string;
  readonly configHome: string;
  readonly cacheHome: string;
  /** The host's standard error so far (its log). */
  stderr(): string;
  /** Ends the host (end of input, then a kill after a grace period) and removes its folders. */
  stop(): Promise<void>;
}

export interface HeadlessOptions {
  binary?: string;
  /** Use this folder as root instead of a new temporary one; it is not removed on stop. */
  root?: string;
  env?: Record<string, string>;
}

type Pending = { cmd: string; resolve(value: unknown): void; reject(error: unknown): void };

export function startHeadlessHost(options: HeadlessOptions = {}): HeadlessHost {
  const binary = options.binary ?? headlessBinaryPath();
  if (!existsSync(binary)) {
    throw new Error(
      `quorva-headless not found at ${binary}: build it first (cmake -S . -B build -G Ninja && cmake --build build --target quorva-headless) or point QUORVA_HEADLESS at it`,
    );
  }
  const ownRoot = options.root === undefined;
  const root = options.root ?? mkdtempSync(join(tmpdir(), 'quorva-headless-'));
  const dataHome = join(root, 'data');
  const configHome = join(root, 'config');
  const cacheHome = join(root, 'cache');
  const child: ChildProcessWithoutNullStreams = spawn(binary, [], {
    cwd: root,
    env: {
      ...process.env,
      HOME: root,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: configHome,
      XDG_CACHE_HOME: cacheHome,
      XDG_STATE_HOME: join(root, 'state'),
      XDG_RUNTIME_DIR: join(root, 'runtime'),
      XDG_DOWNLOAD_DIR: join(root, 'Downloads'),
      // The tests' own schema scripts go by the host's test lane (testScript), never the page's SQL.
      QUORVA_TEST_LANE: '1',
      ...options.env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });

  let nextId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<HostEventHandler>>();
  let log = '';
  let exited: string | null = null;
  const exitPromise = new Promise<void>((done) => {
    child.on('exit', (code, signal) => {
      exited = `quorva-headless exited (${signal ?? `code ${code}`})`;
      failAll();
      done();
    });
  });
  child.on('error', (e) => {
    exited = `quorva-headless failed: ${e.message}`;
    failAll();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => {
    log += chunk;
  });

  function failAll() {
    const tail = log.trim().split('\n').slice(-5).join('\n');
    for (const [id, p] of pending) {
      pending.delete(id);
      p.reject(new Error(`${exited}; command ${p.cmd} got no answer${tail ? `\n${tail}` : ''}`));
    }
  }

  const lines = createInterface({ input: child.stdout, crlfDelay: Number.POSITIVE_INFINITY });
  lines.on('line', (line) => {
    if (line.trim() === '') return;
    let message: { id?: unknown; ok?: unknown; error?: unknown; event?: unknown; payload?: unknown };
    try {
      message = JSON.parse(line);
    } catch {
      log += `[headless transport] unreadable line: ${line}\n`;
      return;
    }
    if (typeof message.event === 'string') {
      for (const h of listeners.get(message.event) ?? []) {
        try {
          h(message.payload);
        } catch (e) {
          console.error('[quorva] event handler failed', message.event, e);
        }
      }
      return;
    }
    const p = typeof message.id === 'number' ? pending.get(message.id) : undefined;
    if (!p) return;
    pending.delete(message.id as number);
    if ('error' in message) {
      p.reject(
        new HostCommandError(
          p.cmd,
          typeof message.error === 'string' ? message.error : JSON.stringify(message.error),
        ),
      );
    } else {
      p.resolve(message.ok ?? null);
    }
  });

  let stopping: Promise<void> | null = null;
  return {
    root,
    dataHome,
    configHome,
    cacheHome,
    stderr: () => log,
    invoke(cmd, args) {
      if (exited) return Promise.reject(new Error(`${exited}; cannot send ${cmd}`));
      const id = nextId++;
      return new Promise((resolvePromise, reject) => {
        pending.set(id, { cmd, resolve: resolvePromise, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    subscribe(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(handler);
      return () => set.delete(handler);
    },
    stop() {
      stopping ??= (async () => {
        if (!exited) {
          child.stdin.end();
          const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
          await exitPromise;
          clearTimeout(timer);
        }
        lines.close();
        if (ownRoot) rmSync(root, { recursive: true, force: true });
      })();
      return stopping;
    },
  };
}
