// The page's side of the import's worker: one worker per picked file, kept while the wizard holds
// the file so the apply can pull its rows page by page, and ended when the file is dropped, when
// a read fails to start, or when the user cancels.
import type { RowCursor, RowPages } from '@repositories/import-batches';
import type { SlashOrder } from './cells';
import type { ReadRequestBody, ReadWorkerMessage } from './read-serve';
import {
  type HeldCurrencies,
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
  /** The order of slash dates is the file's own unless `order` gives the user's choice. */
  preview(
    mapping: ColumnMapping,
    noDefault: boolean,
    order?: SlashOrder,
    held?: HeldCurrencies,
  ): Promise<PreviewSummary>;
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
    async preview(mapping, noDefault, order, held) {
      alive();
      return session.preview(mapping, noDefault, order, held);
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

function workerSession(): ImportReadSession {
  const worker = new Worker(new URL('./read-worker.ts', import.meta.url), { type: 'module' });
  let closed = false;
  let nextId = 1;
  let nextCursor = 1;
  let onProgress: ((fraction: number) => void) | undefined;
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const end = (error: unknown) => {
    if (closed) return;
    closed = true;
    worker.terminate();
    for (const p of pending.values()) p.reject(error);
    pending.clear();
  };
  worker.onmessage = (e: MessageEvent<ReadWorkerMessage>) => {
    const m = e.data;
    if (m.type === 'progress') {
      onProgress?.(m.fraction);
      return;
    }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.type === 'reply') p.resolve(m.value);
    else p.reject(new WorkerError(m.name, m.message));
  };
  worker.onerror = (e) => {
    e.preventDefault();
    end(new Error(workerFailed(e.message || 'ошибка воркера')));
  };
  const ask = <T>(request: ReadRequestBody, transfer: Transferable[] = []): Promise<T> => {
    if (closed) return Promise.reject(new ImportReadCancelled());
    const id = nextId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      worker.postMessage({ ...request, id }, transfer);
    });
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
        const [sent, transfer] = moved(job);
        return await ask<ReadSummary>({ type: 'open', job: sent }, transfer);
      } finally {
        onProgress = undefined;
        signal?.removeEventListener('abort', cancel);
      }
    },
    preview: (mapping, noDefault, order, held) =>
      ask<PreviewSummary>({
        type: 'preview',
        mapping,
        noDefault,
        ...(order ? { order } : {}),
        ...(held ? { held } : {}),
      }),
    pages<T>(spec: PageSpec, total: number): RowPages<T> {
      return {
        total,
        open(): RowCursor<T> {
          const cursor = nextCursor++;
          let started = false;
          return {
            next() {
              const first = !started;
              started = true;
              return ask<T[] | null>({ type: 'next', cursor, ...(first ? { spec } : {}) });
            },
            close() {
              if (!closed) void ask({ type: 'close', cursor }).catch(() => {});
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
