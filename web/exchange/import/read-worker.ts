// The import's worker: a file is read and parsed here, so a large or hostile file never holds the
// page's thread, and the wizard can stop it at once by ending the worker.
import { type ReadJob, runReadJob } from './read-job';

export type ReadWorkerMessage =
  | { type: 'progress'; fraction: number }
  | { type: 'done'; result: Awaited<ReturnType<typeof runReadJob>> }
  | { type: 'error'; name: string; message: string };

const post = (m: ReadWorkerMessage) => (self as unknown as Worker).postMessage(m);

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
    post({ type: 'done', result });
  } catch (err) {
    const error = err instanceof Error ? err : new Error(String(err));
    post({ type: 'error', name: error.name, message: error.message });
  }
};
