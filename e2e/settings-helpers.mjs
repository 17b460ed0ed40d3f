// Small WebDriver steps the books and settings end-to-end tests share.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';
import { withHeadless } from './shell-seed.mjs';

export const NO_LANGUAGE = { LANG: '', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };

/** A fresh data folder, seeded through the headless host by `seed`. */
export async function dataFolder(seed) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-settings-')), 'data');
  await withHeadless(dataHome, async (h) => {
    if (seed) await seed(h);
  });
  return dataHome;
}

export const text = (s, selector) =>
  s.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', [
    selector,
  ]);

export const texts = (s, selector) =>
  s.execute('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent);', [selector]);

export const exists = (s, selector) =>
  s.execute('return !!document.querySelector(arguments[0]);', [selector]);

async function element(s, selector) {
  const el = await waitFor(
    async () => {
      const found = await s.cmd('POST', '/elements', { using: 'css selector', value: selector });
      return found[0];
    },
    { what: selector, timeoutMs: 15000 },
  );
  return Object.values(el)[0];
}

/** Retries a step while an animation or a closing layer keeps the element from taking input. */
const retried = (what, step) =>
  waitFor(
    async () => {
      await step();
      return true;
    },
    { what, timeoutMs: 15000, intervalMs: 150 },
  );

export async function click(s, selector) {
  await retried(`a click on ${selector}`, async () =>
    s.cmd('POST', `/element/${await element(s, selector)}/click`, {}),
  );
}

/** Clicks the first button (or element matching `selector`) whose text is `label`. */
export async function clickText(s, label, selector = 'button') {
  await waitFor(
    () =>
      s.execute(
        `const el = [...document.querySelectorAll(arguments[1])].find((b) => b.textContent.trim() === arguments[0]);
         if (!el) return false; el.click(); return true;`,
        [label, selector],
      ),
    { what: `"${label}"`, timeoutMs: 15000 },
  );
}

/** Replaces an input's text as typed keys. */
export async function type(s, selector, value) {
  await retried(`typing into ${selector}`, async () => {
    const id = await element(s, selector);
    await s.cmd('POST', `/element/${id}/clear`, {});
    if (value !== '') await s.cmd('POST', `/element/${id}/value`, { text: value });
  });
}

export const sidebarBookName = (s) => text(s, '[data-testid=sidebar-book] .book-name');

/** The open book's total on its card, once the card's figures are in. */
export async function bookTotal(s) {
  await click(s, '[data-testid=sidebar-book]');
  // The card's figures may still be read after a remount: its total is there once they are in.
  await waitFor(
    () =>
      s.execute(`const el = document.querySelector('[data-testid=book-card-total]');
        return !!el && !el.querySelector('[data-testid=figure-loading]');`),
    { what: 'the book card' },
  );
  return text(s, '[data-testid=book-card-total]');
}

export async function waitReady(s) {
  await waitFor(() => exists(s, '[data-testid=sidebar-book]'), { what: 'the ready shell', timeoutMs: 30000 });
  // The book's figures follow the ready shell: the checks start once they are in.
  await waitFor(() => exists(s, 'main.main:not([aria-busy])'), {
    what: "the book's figures",
    timeoutMs: 30000,
  });
}

/** Rows of an SQL select through the page's own bridge. */
export async function select(s, query, values = []) {
  const r = await s.hostCommand('plugin:sql|select', { db: 'sqlite:quorva.sqlite', query, values });
  if (!('ok' in r)) throw new Error(`select failed: ${JSON.stringify(r)}`);
  return r.ok;
}

export async function execute(s, query, values = []) {
  const r = await s.hostCommand('plugin:sql|execute', { db: 'sqlite:quorva.sqlite', query, values });
  if (!('ok' in r)) throw new Error(`execute failed: ${JSON.stringify(r)}`);
  return r.ok;
}

/** Saves a screenshot when QUORVA_E2E_SHOTS names a folder (two frames after the last change). */
export async function shot(s, name) {
  const folder = process.env.QUORVA_E2E_SHOTS;
  if (!folder) return;
  await s.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));',
  );
  const png = await s.screenshot();
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${name}.png`), png);
}

/** With QUORVA_E2E_SHOTS set, the window in both themes. */
export async function shots(s, name) {
  if (!process.env.QUORVA_E2E_SHOTS) return;
  for (const theme of ['light', 'dark']) {
    await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
    await shot(s, `${name}-${theme}`);
  }
  await s.execute("document.documentElement.setAttribute('data-theme', 'light')");
}
