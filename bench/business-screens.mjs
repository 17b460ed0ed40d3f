// Screenshots of the business screens over fixed data (bench/business-preview) in both themes,
// wide and narrow, for looking at them.
// Usage: node bench/business-screens.mjs [out-folder]; BUSINESS_SHOTS=analytics takes only the
// shots whose query holds that text.
import { shootPreview } from './preview-shots.mjs';

const only = process.env.BUSINESS_SHOTS ?? '';
await shootPreview({
  name: 'business',
  out: process.argv[2],
  shots: [
    'screen=taxes',
    'screen=taxes&regime=usn_income',
    'screen=taxes&regime=usn_income&q=4',
    'screen=taxes&regime=npd',
    'screen=taxes&regime=none',
    'screen=passport',
    'screen=dashboard',
    'screen=dashboard&regime=none&blank=1',
    'screen=receivables',
    'screen=receivables&blank=1',
    'screen=analytics',
    'screen=analytics&state=mtd-only',
    'screen=analytics&state=empty',
  ].filter((q) => q.includes(only)),
  height: 1800,
  ready: '(document.getElementById("root")?.childElementCount ?? 0) > 0',
  // The charts grow in.
  settleMs: 1200,
});
