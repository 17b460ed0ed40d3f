// Screenshots of the family and sync screens over fixed data (bench/sync-preview) in both themes,
// wide and narrow, for looking at them.
// Usage: node bench/sync-screens.mjs [out-folder]
import { shootPreview } from './preview-shots.mjs';

await shootPreview({
  name: 'sync',
  out: process.argv[2],
  shots: [
    'screen=family',
    'screen=family-connect',
    'screen=sync-login',
    'screen=sync-status',
    'screen=sync-progress',
  ],
  ready: 'document.querySelector("[data-testid$=screen], [role=dialog]")',
  // The devices load and the animations settle.
  settleMs: 1400,
});
