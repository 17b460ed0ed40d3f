// The import's worker. Its code loads as a chunk of its own, apart from this entry: the importers
// it loads share that code, and an entry they imported again would run a second time and take
// over the worker's messages with a session that holds no file.
import type { ReadRequest } from './read-serve';

const early: MessageEvent<ReadRequest>[] = [];
self.onmessage = (e: MessageEvent<ReadRequest>) => void early.push(e);
void import('./read-serve').then(
  // Handed over, not kept: the first request carries the picked file's bytes.
  (m) => m.serve(early.splice(0)),
  (e: unknown) => {
    // Every request is answered, or the wizard would wait for ever.
    const fail = (m: MessageEvent<ReadRequest>) =>
      self.postMessage({ type: 'error', id: m.data.id, name: 'Error', message: String(e) });
    for (const m of early) fail(m);
    self.onmessage = fail;
  },
);
