// The import's worker: a file is read and parsed here, so a large or hostile file never holds the
// page's thread, and the wizard can stop it at once by ending the worker.
import { type ReadJob, type ReadResult, runReadJob } from './read-job';

export type ReadWorkerMessage =
  | { type: 'progress'; fraction: number }
  /** A page of the result's rows, in order, ahead of the `done` that carries the rest of it. */
  | { type: 'rows'; rows: unknown[] }
  | { type: 'done'; result: ReadResult }
  | { type: 'error'; name: string; message: string };

/** Rows per message: each is copied alone, so no copy of every row is made at once. */
export const ROWS_PER_MESSAGE = 5000;

const post = (m: ReadWorkerMessage) => (self as unknown as Worker).postMessage(m);

/** Sends the rows in pages, dropping each page here once it is sent. */
function postRows(rows: unknown[]) {
  while (rows.length > 0) post({ type: 'rows', rows: rows.splice(0, ROWS_PER_MESSAGE) });
}

self.onmessage = async (e: MessageEvent<{ job: ReadJob }>) => {
  let last = -1;
  try {
    const result = await runReadJob(e.data.job, (fraction) => {
      // Whole per cent steps: enough for a bar, few enough messages.
      const step = Math.floor(fraction * 100);
      if (step > last) {
        last = step;
        post({ type: 'progress', fraction });
      }
    });
    if (result.kind === 'table') {
      const rows = result.table.rows;
      result.table.rows = [];
      postRows(rows);
    } else {
      const rows = result.result.rows;
      result.result.rows = [];
      postRows(rows);
    }
    post({ type: 'done', result });
  } catch (err) {
    const error = err instanceof Error ? err : new Error(String(err));
    post({ type: 'error', name: error.name, message: error.message });
  }
};
