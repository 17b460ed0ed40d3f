// The page's side of the import's worker: one worker per file, ended when the file is read, when
// it fails, or when the user cancels.
import { type ReadJob, type ReadResult, runReadJob } from './read-job';
import type { ReadWorkerMessage } from './read-worker';
import type { ImportParseResult } from './types';

export const READ_CANCELLED = 'Чтение файла отменено';
export const workerFailed = (cause: string) => `Не удалось запустить чтение файла: ${cause}`;

export class ImportReadCancelled extends Error {
  override name = 'ImportReadCancelled';
  constructor() {
    super(READ_CANCELLED);
  }
}

/** A reader's failure as it was raised in the worker: the same class name and text. */
class WorkerError extends Error {
  constructor(name: string, message: string) {
    super(message);
    this.name = name;
  }
}

export interface ReadOptions {
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
}

/** The result with the rows that came ahead of it put back (none came when it holds its own). */
function withRows(result: ReadResult, rows: unknown[]): ReadResult {
  if (rows.length === 0) return result;
  if (result.kind === 'table') return { ...result, table: { ...result.table, rows: rows as string[][] } };
  return { ...result, result: { ...result.result, rows: rows as ImportParseResult['rows'] } };
}

export function readFileJob(job: ReadJob, options: ReadOptions = {}): Promise<ReadResult> {
  const { onProgress, signal } = options;
  if (signal?.aborted) return Promise.reject(new ImportReadCancelled());
  if (typeof Worker === 'undefined') return runReadJob(job, onProgress);
  return new Promise<ReadResult>((resolve, reject) => {
    const worker = new Worker(new URL('./read-worker.ts', import.meta.url), { type: 'module' });
    const finish = () => {
      worker.terminate();
      signal?.removeEventListener('abort', cancel);
    };
    const cancel = () => {
      finish();
      reject(new ImportReadCancelled());
    };
    const rows: unknown[] = [];
    worker.onmessage = (e: MessageEvent<ReadWorkerMessage>) => {
      const m = e.data;
      if (m.type === 'progress') onProgress?.(m.fraction);
      else if (m.type === 'rows') {
        for (const r of m.rows) rows.push(r);
      } else {
        finish();
        if (m.type === 'done') resolve(withRows(m.result, rows));
        else reject(new WorkerError(m.name, m.message));
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      finish();
      reject(new Error(workerFailed(e.message || 'ошибка воркера')));
    };
    signal?.addEventListener('abort', cancel);
    worker.postMessage({ job });
  });
}
