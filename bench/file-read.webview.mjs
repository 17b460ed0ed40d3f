// A file read into the page in pieces, as the import's pick and a restore read it, in the real
// window: each piece as the command's JSON answer (Base64 text, decoded in the page) beside the
// same pieces fetched as raw bytes, alternating in one run. Needs a built application
// (scripts/build.sh).
// Usage: node bench/file-read.webview.mjs [megabytes] [piece KB] [rounds]
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { startApp, waitFor } from '../e2e/harness.mjs';

const megabytes = Number(process.argv[2] ?? 20);
const pieceKb = Number(process.argv[3] ?? 256);
const rounds = Number(process.argv[4] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;

console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
const app = await startApp();
try {
  const s = app.session;
  await waitFor(async () => (await s.execute('return document.readyState')) === 'complete', {
    what: 'the page',
  });
  const dir = (await s.hostCommand('plugin:path|resolve_directory', { directory: 'appData' })).ok;
  mkdirSync(dir, { recursive: true });
  const path = `${dir}/read-bench.bin`;
  const bytes = Buffer.alloc(megabytes * 1024 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >>> 11)) & 255;
  writeFileSync(path, bytes);
  const times = { base64: [], fetched: [] };
  for (let round = 0; round < rounds; round++) {
    const r = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const [path, size, piece] = arguments;
       const args = (offset) => ({ path, offset, length: piece });
       (async () => {
         let check = 0;
         let t = performance.now();
         for (let at = 0; at < size; at += piece) {
           const text = await window.webkit.messageHandlers.quorva.postMessage(
             JSON.stringify({ cmd: 'plugin:fs|read_file_chunk', args: args(at) }));
           const binary = atob(JSON.parse(text).ok.data);
           const b = new Uint8Array(binary.length);
           for (let i = 0; i < binary.length; i++) b[i] = binary.charCodeAt(i);
           check += b[b.length - 1];
         }
         const base64 = performance.now() - t;
         t = performance.now();
         for (let at = 0; at < size; at += piece) {
           const res = await fetch('/.host?args=' + encodeURIComponent(JSON.stringify(args(at))), {
             headers: { 'X-Quorva-Command': 'plugin:fs|read_file_chunk' }, cache: 'no-store' });
           const b = new Uint8Array(await res.arrayBuffer());
           check -= b[b.length - 1];
         }
         done({ base64, fetched: performance.now() - t, check });
       })().catch((e) => done({ error: String(e) }));`,
      [path, bytes.length, pieceKb * 1024],
    );
    if (r.error || r.check !== 0) throw new Error(`round ${round + 1}: ${r.error ?? 'the two reads differ'}`);
    times.base64.push(r.base64);
    times.fetched.push(r.fetched);
  }
  const b = median(times.base64);
  const f = median(times.fetched);
  console.log(
    `read ${megabytes} MB in ${pieceKb} KB pieces, median of ${rounds}: raw bytes ${f.toFixed(0)} ms beside Base64 in JSON ${b.toFixed(0)} ms (${(f / b).toFixed(2)} ×)`,
  );
} finally {
  await app.close();
}
