// Round trip of a trivial SQL select from the page through the WebKit transport and back, and
// of the cheapest command (the version), measured inside the page over many calls.
// Needs a built application (scripts/build.sh). Usage: node bench/webkit_roundtrip.mjs [calls]
import { startApp } from '../e2e/harness.mjs';

const calls = Number(process.argv[2] ?? 2000);
const app = await startApp();
try {
  const result = await app.session.executeAsync(
    `const [n, done] = arguments;
     const post = (cmd, args) =>
       window.webkit.messageHandlers.quorva.postMessage(JSON.stringify({ cmd, args })).then((r) => JSON.parse(r));
     (async () => {
       const load = await post('plugin:sql|load', { db: 'sqlite:quorva.sqlite' });
       if (load && load.error) throw new Error(load.error);
       // The page's clock is coarse (about 1 ms): time batches of calls and take per-call means.
       const measure = async (cmd, args) => {
         for (let k = 0; k < 50; k++) await post(cmd, args);
         const batch = 100;
         const means = [];
         for (let b = 0; b < Math.max(1, Math.floor(n / batch)); b++) {
           const t = performance.now();
           for (let k = 0; k < batch; k++) {
             const r = await post(cmd, args);
             if (r && r.error) throw new Error(r.error);
           }
           means.push((performance.now() - t) / batch);
         }
         means.sort((a, b) => a - b);
         const q = (p) => means[Math.min(means.length - 1, Math.floor(p * means.length))];
         return { median: q(0.5), p90: q(0.9), p99: q(0.99) };
       };
       done({
         select: await measure('plugin:sql|select', { db: 'sqlite:quorva.sqlite', query: 'SELECT 1 AS one', values: [] }),
         version: await measure('plugin:app|version', {}),
       });
     })().catch((e) => done({ error: String(e) }));`,
    [calls],
  );
  if (result.error) throw new Error(result.error);
  const fmt = (s) =>
    `median ${s.median.toFixed(3)} ms, p90 ${s.p90.toFixed(3)}, max ${s.p99.toFixed(3)} (per-call means of batches of 100)`;
  console.log(`webkit round trip, ${calls} calls each`);
  console.log(`  plugin:sql|select 'SELECT 1': ${fmt(result.select)}`);
  console.log(`  plugin:app|version:          ${fmt(result.version)}`);
} finally {
  await app.close();
}
