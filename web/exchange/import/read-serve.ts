// What the import's worker does: a file is read and parsed here, so a large or hostile file never
// holds the page's thread, and the wizard can stop it at once by ending the worker. It lives as
// long as the wizard's file, answering the page's requests one at a time.

import type { SlashOrder } from './cells';
import {
  type HeldCurrencies,
  type PageSpec,
  type PreviewSummary,
  ReadSession,
  type ReadSummary,
} from './read-session';
import type { ColumnMapping } from './types';

export type ReadRequestBody =
  | { type: 'open'; job: Parameters<ReadSession['open']>[0] }
  | { type: 'preview'; mapping: ColumnMapping; noDefault: boolean; order?: SlashOrder; held?: HeldCurrencies }
  /** The next page of a cursor; the first request of a cursor names what it reads. */
  | { type: 'next'; cursor: number; spec?: PageSpec }
  | { type: 'close'; cursor: number };
export type ReadRequest = ReadRequestBody & { id: number };

export type ReadWorkerMessage =
  | { type: 'progress'; fraction: number }
  | { type: 'reply'; id: number; value: ReadSummary | PreviewSummary | unknown[] | null }
  | { type: 'error'; id: number; name: string; message: string };

const post = (m: ReadWorkerMessage) => (self as unknown as Worker).postMessage(m);
const session = new ReadSession();
const cursors = new Map<number, Generator<unknown[]>>();

async function answer(m: ReadRequest): Promise<unknown> {
  if (m.type === 'open') {
    let last = -1;
    cursors.clear();
    const job = m.job;
    // The message lets go of the picked bytes, so the session's copy is the only one left.
    if (job.file) {
      await session.hold(job.file);
      delete job.file;
    }
    return session.open(job, (fraction) => {
      // Whole per cent steps: enough for a bar, few enough messages.
      const step = Math.floor(fraction * 100);
      if (step > last) {
        last = step;
        post({ type: 'progress', fraction });
      }
    });
  }
  if (m.type === 'preview') return session.preview(m.mapping, m.noDefault, m.order, m.held);
  if (m.type === 'close') {
    cursors.get(m.cursor)?.return(undefined);
    cursors.delete(m.cursor);
    return null;
  }
  let cursor = cursors.get(m.cursor);
  if (!cursor) {
    if (!m.spec) return null;
    cursor = session.pages(m.spec);
    cursors.set(m.cursor, cursor);
  }
  const next = cursor.next();
  if (next.done) {
    cursors.delete(m.cursor);
    return null;
  }
  return next.value;
}

/** Answers the requests that came while this code loaded, then every later one, in order. */
export function serve(early: readonly MessageEvent<ReadRequest>[]): void {
  let queue = Promise.resolve();
  const take = (e: MessageEvent<ReadRequest>) => {
    const m = e.data;
    // A page is read only once the one before it has been sent.
    queue = queue.then(async () => {
      try {
        post({ type: 'reply', id: m.id, value: (await answer(m)) as ReadSummary });
      } catch (err) {
        const error = err instanceof Error ? err : new Error(String(err));
        post({ type: 'error', id: m.id, name: error.name, message: error.message });
      }
    });
  };
  self.onmessage = take;
  for (const e of early) take(e);
}
