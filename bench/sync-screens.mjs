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
    'screen=sync-login&lang=en',
    'screen=sync-register',
    'screen=sync-status',
    'screen=sync-progress',
    'screen=sync-refused',
  ],
  ready: 'document.querySelector("[data-testid$=screen], [role=dialog]")',
  // The devices load and the animations settle.
  settleMs: 1400,
  // The register tab with a new password typed, for the strength meter.
  prepare: async (exec, q) => {
    if (!q.includes('sync-register')) return;
    await exec(
      "[...document.querySelectorAll('[data-testid=sync-login] button')].find((b) => b.textContent.trim() === 'Создать аккаунт')?.click(); return true",
    );
    await exec(`
      const input = document.querySelector('[data-testid=sync-login] input[type=password]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Abcdefgh1!');
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    `);
  },
});
