// Screenshots of the overview screens and drawers over fixed data (bench/overview-preview) in both
// themes, wide and narrow, for looking at them.
// Usage: node bench/overview-screens.mjs [out-folder] [screen,screen,...]
import { shootPreview } from './preview-shots.mjs';

const only = process.argv[3]?.split(',');
await shootPreview({
  name: 'overview',
  out: process.argv[2],
  shots: [
    'screen=summary',
    'screen=analytics',
    'screen=accounts',
    'screen=detail',
    'screen=budgets',
    'screen=budgets&blank=1',
    'screen=cashback',
    'screen=cashback&blank=1',
    'screen=categories',
    'screen=counterparties',
    'screen=counterparties&grouped=1',
    'screen=account-drawer',
    'screen=budget-drawer',
    'screen=cashback-drawer',
    'screen=category-drawer',
    'screen=counterparty-drawer',
    'screen=operations',
    'screen=tx-drawer',
    'screen=tx-drawer&edit=1',
    'screen=planned-drawer',
  ].filter((q) => !only || only.some((o) => q === `screen=${o}` || q.startsWith(`screen=${o}&`))),
  ready: 'document.querySelector("[data-testid$=screen], [data-testid=account-detail], [role=dialog]")',
  // The count-up figures run 1.2 s.
  settleMs: 1200,
});
