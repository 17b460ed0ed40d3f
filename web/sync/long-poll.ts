// The change long-poll of one open book: the server holds the request until the book's manifest
// changes (200) or the wait ends (204); a change wakes the caller's sync pass.

import { ID_SEGMENT } from './envelope';
import { LONG_POLL_TIMEOUT_MS, type SyncHttpClient } from './http';

export const LONG_POLL_WAIT_MS = 25_000;
export const LONG_POLL_BACKOFF_START_MS = 5_000;
export const LONG_POLL_BACKOFF_MAX_MS = 30_000;
export const LONG_POLL_PAUSE_AFTER_CHANGE_MS = 1_000;
export const LONG_POLL_PAUSE_AFTER_IDLE_MS = 250;

/** What the loop needs of the page; tests give their own. */
export interface PollEnvironment {
  isHidden(): boolean;
  /** Resolves when the document becomes visible (or the signal aborts). */
  whenVisible(signal: AbortSignal): Promise<void>;
  /** Calls back when the document becomes hidden; returns the unsubscribe. */
  onHidden(cb: () => void): () => void;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

export interface ChangeLongPollOptions {
  apiBase: string;
  bookId: string;
  getToken(): Promise<string>;
  onChange(): void;
  http: SyncHttpClient;
  environment?: PollEnvironment;
}

const abortableSleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    if (signal.aborted) return resolve();
    const t = setTimeout(done, ms);
    function done() {
      clearTimeout(t);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done);
  });

export function documentEnvironment(): PollEnvironment {
  const doc = typeof document === 'undefined' ? null : document;
  return {
    isHidden: () => doc?.visibilityState === 'hidden',
    whenVisible: (signal) =>
      new Promise<void>((resolve) => {
        if (doc?.visibilityState !== 'hidden' || signal.aborted) return resolve();
        const done = () => {
          if (doc.visibilityState === 'hidden' && !signal.aborted) return;
          doc.removeEventListener('visibilitychange', done);
          signal.removeEventListener('abort', done);
          resolve();
        };
        doc.addEventListener('visibilitychange', done);
        signal.addEventListener('abort', done);
      }),
    onHidden: (cb) => {
      if (!doc) return () => {};
      const h = () => {
        if (doc.visibilityState === 'hidden') cb();
      };
      doc.addEventListener('visibilitychange', h);
      return () => doc.removeEventListener('visibilitychange', h);
    },
    sleep: abortableSleep,
  };
}

/** Starts the loop; the answer stops it and aborts the request in flight. */
export function startChangeLongPoll(options: ChangeLongPollOptions): () => void {
  if (!ID_SEGMENT.test(options.bookId)) throw new Error('long-poll: book id is not an identifier');
  const env = options.environment ?? documentEnvironment();
  const stop = new AbortController();
  const url = `${options.apiBase.replace(/\/$/, '')}/v1/books/${encodeURIComponent(options.bookId)}/events?wait=${LONG_POLL_WAIT_MS}`;
  void (async () => {
    let backoff = LONG_POLL_BACKOFF_START_MS;
    const fail = async () => {
      await env.sleep(backoff, stop.signal);
      backoff = Math.min(backoff * 2, LONG_POLL_BACKOFF_MAX_MS);
    };
    while (!stop.signal.aborted) {
      if (env.isHidden()) {
        await env.whenVisible(stop.signal);
        continue;
      }
      let token: string;
      try {
        token = await options.getToken();
      } catch {
        await fail();
        continue;
      }
      if (stop.signal.aborted) break;
      const request = new AbortController();
      const onStop = () => request.abort();
      stop.signal.addEventListener('abort', onStop);
      const unhide = env.onHidden(() => request.abort());
      try {
        const r = await options.http.request({
          method: 'GET',
          url,
          headers: { Authorization: `Bearer ${token}` },
          timeoutMs: LONG_POLL_TIMEOUT_MS,
          signal: request.signal,
        });
        if (r.status === 200) {
          backoff = LONG_POLL_BACKOFF_START_MS;
          try {
            options.onChange();
          } catch (e) {
            console.warn('[quorva-sync] long-poll onChange failed', e);
          }
          await env.sleep(LONG_POLL_PAUSE_AFTER_CHANGE_MS, stop.signal);
        } else if (r.status === 204) {
          backoff = LONG_POLL_BACKOFF_START_MS;
          await env.sleep(LONG_POLL_PAUSE_AFTER_IDLE_MS, stop.signal);
        } else {
          await fail();
        }
      } catch {
        if (!env.isHidden() && !stop.signal.aborted) await fail();
      } finally {
        unhide();
        stop.signal.removeEventListener('abort', onStop);
      }
    }
  })();
  return () => stop.abort();
}
