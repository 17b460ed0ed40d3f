// The page's side of the import's worker: one worker per picked file, kept while the wizard holds
// the file so the apply can pull its rows page by page, and ended when the file is dropped, when
// a read fails to start, or when the user cancels.
import type { RowCursor, RowPages } from '@repositories/import-batches';
import type { ReadRequestBody, ReadWorkerMessage } from './read-serve';
import {
  ReadSession as LocalSession,
  type PageSpec,
  type PreviewSummary,
  type ReadJob,
  type ReadSummary,
} from './read-session';
import type { ColumnMapping, PickedImportFile } from './types';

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
  /** Ends the session at once: what it held is gone. */
  signal?: AbortSignal;
}

/** A job over the session's file; a job without a file reads the last one again. */
export type SessionJob =
  | { kind: 'table'; file?: PickedImportFile }
  | (Omit<Extract<ReadJob, { kind: 'importer' }>, 'file'> & { file?: PickedImportFile });

export interface ImportReadSession {
  open(job: SessionJob, options?: ReadOptions): Promise<ReadSummary>;
  preview(mapping: ColumnMapping, noDefault: boolean): Promise<PreviewSummary>;
  /** The rows of a pass, read again from the file each time the pages are opened. */
  pages<T>(spec: PageSpec, total: number): RowPages<T>;
  close(): void;
}

/** The bytes a file goes to the worker with, moved rather than copied where they can be. */
function moved(job: SessionJob): [SessionJob, Transferable[]] {
  const file = job.file;
  if (!file || !('bytes' in file)) return [job, []];
  const b = file.bytes;
  const own = b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b : b.slice();
  return [{ ...job, file: { ...file, bytes: own } }, [own.buffer as ArrayBuffer]];
}

function localSession(): ImportReadSession {
  const session = new LocalSession();
  let closed = false;
  const alive = () => {
    if (closed) throw new ImportReadCancelled();
  };
  return {
    async open(job, options = {}) {
      alive();
      if (options.signal?.aborted) throw new ImportReadCancelled();
      return session.open(job, options.onProgress);
    },
    async preview(mapping, noDefault) {
      alive();
      return session.preview(mapping, noDefault);
    },
    pages<T>(spec: PageSpec, total: number): RowPages<T> {
      return {
        total,
        open(): RowCursor<T> {
          const it = session.pages(spec);
          return {
            async next() {
              alive();
              const n = it.next();
              return n.done ? null : (n.value as T[]);
            },
            close: () => void it.return(undefined),
          };
        },
      };
    },
    close() {
      closed = true;
    },
  };
}

/**
 * A session over a worker. Once a pass over a text file is over, the worker is ended: a walk
 * over a large file leaves its worker's heap full of what it read, which its collector keeps
 * for long; the next request starts a fresh worker that takes the job up again from the picked
 * blob, which the page keeps (a handle, not the bytes).
 */
function workerSession(): ImportReadSession {
  let worker: Worker | null = null;
  let closed = false;
  let nextId = 1;
  let nextCursor = 1;
  let onProgress: ((fraction: number) => void) | undefined;
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  /** The last job opened over a blob, for a fresh worker to take up. */
  let resumeJob: ReadJob | null = null;
  let resumable = false;
  let openCursors = 0;
  const end = (error: unknown) => {
    if (closed) return;
    closed = true;
    worker?.terminate();
    worker = null;
    for (const p of pending.values()) p.reject(error);
    pending.clear();
  };
  const retire = () => {
    if (!resumable || !resumeJob || !worker || pending.size > 0 || openCursors > 0) return;
    worker.terminate();
    worker = null;
  };
  const spawn = (): Worker => {
    const w = new Worker(new URL('./read-worker.ts', import.meta.url), { type: 'module' });
    w.onmessage = (e: MessageEvent<ReadWorkerMessage>) => {
      if (w !== worker) return;
      const m = e.data;
      if (m.type === 'progress') {
        onProgress?.(m.fraction);
        return;
      }
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.type === 'reply') {
        resumable = m.resumable === true;
        p.resolve(m.value);
      } else p.reject(new WorkerError(m.name, m.message));
    };
    w.onerror = (e) => {
      e.preventDefault();
      if (w === worker) end(new Error(workerFailed(e.message || 'ошибка воркера')));
    };
    return w;
  };
  const post = <T>(w: Worker, request: ReadRequestBody, transfer: Transferable[]): Promise<T> => {
    const id = nextId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      w.postMessage({ ...request, id }, transfer);
    });
  };
  const ask = async <T>(request: ReadRequestBody, transfer: Transferable[] = []): Promise<T> => {
    if (closed) throw new ImportReadCancelled();
    if (!worker) {
      worker = spawn();
      // Every request but a new file's open goes after the job taken up again.
      if (resumeJob && !(request.type === 'open' && request.job.file)) {
        const resumed = post(worker, { type: 'resume', job: resumeJob }, []);
        return resumed.then(() => post<T>(worker as Worker, request, transfer));
      }
    }
    return post<T>(worker, request, transfer);
  };
  return {
    async open(job, options = {}) {
      const { signal } = options;
      if (signal?.aborted) {
        end(new ImportReadCancelled());
        throw new ImportReadCancelled();
      }
      const cancel = () => end(new ImportReadCancelled());
      signal?.addEventListener('abort', cancel);
      onProgress = options.onProgress;
      try {
        const file = job.file ?? resumeJob?.file;
        const [sent, transfer] = moved(job);
        if (job.file) {
          resumeJob = null;
          resumable = false;
        }
        const summary = await ask<ReadSummary>({ type: 'open', job: sent }, transfer);
        resumeJob = file && 'blob' in file ? ({ ...job, file } as ReadJob) : null;
        retire();
        return summary;
      } finally {
        onProgress = undefined;
        signal?.removeEventListener('abort', cancel);
      }
    },
    async preview(mapping, noDefault) {
      const summary = await ask<PreviewSummary>({ type: 'preview', mapping, noDefault });
      retire();
      return summary;
    },
    pages<T>(spec: PageSpec, total: number): RowPages<T> {
      return {
        total,
        open(): RowCursor<T> {
          const cursor = nextCursor++;
          let started = false;
          let done = false;
          const finish = () => {
            if (done) return;
            done = true;
            openCursors--;
          };
          openCursors++;
          return {
            async next() {
              const first = !started;
              started = true;
              const page = await ask<T[] | null>({ type: 'next', cursor, ...(first ? { spec } : {}) });
              if (page === null) {
                finish();
                retire();
              }
              return page;
            },
            close() {
              if (done) return;
              finish();
              if (!closed && worker) void ask({ type: 'close', cursor }).then(retire, () => {});
            },
          };
        },
      };
    },
    close: () => end(new ImportReadCancelled()),
  };
}

/** A session in the import's worker, or on the page's thread where there are no workers. */
export const startReadSession = (): ImportReadSession =>
  typeof Worker === 'undefined' ? localSession() : workerSession();
