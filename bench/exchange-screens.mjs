// Screenshots of the export dialog in each of its states over fixed data (bench/exchange-preview)
// in both themes, wide and narrow, for looking at them.
// Usage: node bench/exchange-screens.mjs [out-folder]
import { shootPreview } from './preview-shots.mjs';

await shootPreview({
  name: 'exchange',
  out: process.argv[2],
  shots: ['state=choose', 'state=choose&count=1', 'state=saving', 'state=done', 'state=failed'],
  height: 800,
  ready: 'document.querySelector("[data-testid=export-run]")',
  settleMs: 400,
  // Every state but the choice is reached by running the export.
  prepare: async (exec, q) => {
    if (!q.includes('choose')) await exec('document.querySelector("[data-testid=export-run]").click()');
  },
});
