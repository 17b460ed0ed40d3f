// At the window's minimum size, 960×600, in both themes: the onboarding's «Дальше», the business
// onboarding's create button and every entry of a business book's side bar are on screen, or
// brought there by a scroll the user can make (only scrollable boxes may move to show them).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { painted, startApp, waitFor } from './harness.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const RUSSIAN = { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' };
const MINIMUM = { width: 960, height: 600 };

/**
 * Scrolls the element into view as far as the page's scroll boxes allow and says whether it then
 * lies whole in the viewport, uncovered, having moved only boxes that show a scroll bar.
 */
const reach = (s, selector) =>
  s.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return { found: false };
     const boxes = [];
     for (let p = el.parentElement; p; p = p.parentElement) boxes.push([p, p.scrollTop, p.scrollLeft]);
     const root = document.scrollingElement;
     const rootAt = [root.scrollTop, root.scrollLeft];
     el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
     const locked = [];
     for (const [p, top, left] of boxes) {
       if (p === root) continue;
       const style = getComputedStyle(p);
       const can = (v) => v === 'auto' || v === 'scroll';
       if (p.scrollTop !== top && !can(style.overflowY)) locked.push(p.className || p.tagName);
       if (p.scrollLeft !== left && !can(style.overflowX)) locked.push(p.className || p.tagName);
     }
     const rootStyle = getComputedStyle(root);
     if ((root.scrollTop !== rootAt[0] || root.scrollLeft !== rootAt[1]) && rootStyle.overflow === 'hidden')
       locked.push('the page');
     const r = el.getBoundingClientRect();
     const inside = r.width > 0 && r.height > 0 && r.left >= -0.5 && r.top >= -0.5 &&
       r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return { found: true, inside, covered: !(hit && (hit === el || el.contains(hit))), locked,
              rect: [r.left, r.top, r.right, r.bottom].map(Math.round) };`,
    [selector],
  );

async function assertReachable(s, selector, what) {
  await painted(s);
  const r = await reach(s, selector);
  assert.equal(r.found, true, `${what}: not in the page`);
  assert.deepEqual(r.locked, [], `${what}: shown only by moving a box the user cannot scroll`);
  assert.equal(r.inside, true, `${what}: out of the window at ${JSON.stringify(r.rect)}`);
  assert.equal(r.covered, false, `${what}: covered at ${JSON.stringify(r.rect)}`);
}

async function shot(s, name) {
  if (!process.env.QUORVA_SHOTS) return;
  mkdirSync(process.env.QUORVA_SHOTS, { recursive: true });
  const png = await s.cmd('GET', '/screenshot');
  writeFileSync(join(process.env.QUORVA_SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
}

async function atMinimum(s) {
  await s.setWindowRect(MINIMUM);
  await waitFor(
    () => s.execute('return innerWidth === arguments[0] && innerHeight <= arguments[1]', [960, 600]),
    { what: 'the window at its minimum size' },
  );
}

const step = (s) =>
  s.execute("return document.querySelector('[data-testid=onboarding]')?.dataset.step ?? null");

for (const theme of ['light', 'dark']) {
  describe(`the window at 960×600, ${theme} theme`, () => {
    it('the onboarding keeps «Дальше» and the business book’s create button reachable', async () => {
      const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-minimum-')), 'data');
      await withHeadless(dataHome, (h) => setSetting(h, 'app.theme', theme));
      const app = await startApp({ dataHome, env: RUSSIAN });
      try {
        const s = app.session;
        await atMinimum(s);
        await waitFor(async () => (await step(s)) === 'choice', {
          what: 'the choice step',
          timeoutMs: 30000,
        });
        await s.execute("document.querySelector('[data-pick=business]').click()");
        await assertReachable(s, '[data-testid=onboarding-next]', '«Дальше»');
        await shot(s, `minimum-onboarding-${theme}`);
        await s.execute("document.querySelector('[data-testid=onboarding-next]').click()");
        await waitFor(async () => (await step(s)) === 'details', { what: 'the details step' });
        await assertReachable(s, '[data-testid=onboarding-create]', 'the create button');
        await shot(s, `minimum-onboarding-details-${theme}`);
      } finally {
        await app.close();
      }
    });

    it('a business book’s side bar keeps every entry reachable, «Настройки» too', async () => {
      const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-minimum-')), 'data');
      await withHeadless(dataHome, async (h) => {
        await seedBook(h, { kind: 'business', name: 'ИП Соколова' });
        await setSetting(h, 'app.theme', theme);
      });
      const app = await startApp({ dataHome, env: RUSSIAN });
      try {
        const s = app.session;
        await atMinimum(s);
        await waitFor(() => s.execute('return !!document.querySelector("[data-testid=nav-settings]")'), {
          what: 'the side bar',
          timeoutMs: 30000,
        });
        const entries = await s.execute(
          'return [...document.querySelectorAll("[data-testid^=nav-]")].map((e) => e.dataset.testid)',
        );
        assert.ok(entries.includes('nav-settings') && entries.length > 6, `the side bar: ${entries}`);
        for (const id of entries) await assertReachable(s, `[data-testid=${id}]`, id);
        await shot(s, `minimum-business-sidebar-${theme}`);
      } finally {
        await app.close();
      }
    });
  });
}
