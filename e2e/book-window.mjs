// A seeded book's window: started in Russian and waited for until its summary is in, and the
// clicks and typing the operation drawer's tests share.
import assert from 'node:assert/strict';
import { keys } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { startPrepared } from './opened.mjs';

export const RUSSIAN_UI = { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' };

export const present = (s, selector) =>
  s.execute('return !!document.querySelector(arguments[0])', [selector]);

/** The application over `dataHome`, once its summary has its figures; closed if they never come. */
export const openOnSummary = (dataHome) =>
  startPrepared({ dataHome, env: RUSSIAN_UI }, ({ session }) =>
    waitFor(() => present(session, 'main.main:not([aria-busy]) [data-testid=summary-screen]'), {
      what: 'the summary',
      timeoutMs: 30000,
    }),
  );

/** Clicks the first element matching `selector` whose text includes `text` (any when omitted). */
export async function clickFirst(s, selector, text) {
  const ok = await s.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
     if (!el) return false;
     el.scrollIntoView({ block: 'center' });
     el.click();
     return true;`,
    [selector, text ?? null],
  );
  assert.ok(ok, `nothing to click: ${selector} ${text ?? ''}`);
}

/** Types into the input named `name` inside the operation drawer, replacing its text. */
export async function typeIntoDrawer(s, name, text) {
  await s.execute(
    `const el = document.querySelector('[data-testid=tx-drawer] input[name="' + arguments[0] + '"]');
     el.focus(); el.select();`,
    [name],
  );
  await keys(s, text);
}
