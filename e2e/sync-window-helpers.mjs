// The pieces both family e2e files drive two windows with: typing, clicks by label, passes kicked
// without waiting through WebDriver, and the operations the screens list.
import { waitFor } from './harness.mjs';
import { click, exists, texts } from './settings-helpers.mjs';

export const RUSSIAN = { LANG: 'ru_RU.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };

export async function element(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
export const typeInto = async (s, selector, value) =>
  s.cmd('POST', `/element/${await element(s, selector)}/value`, { text: value });
export const clickText = (s, label, scope = 'button, a') =>
  s.execute(
    `const el = [...document.querySelectorAll(arguments[1])].find((b) => b.textContent.trim() === arguments[0]);
     if (!el) return false; el.click(); return true;`,
    [label, scope],
  );
export const ready = (s) =>
  s.execute("return performance.getEntriesByType('mark').some((m) => m.name === 'quorva:mode:ready')");
export const step = (s) =>
  s.execute("return document.querySelector('[data-testid=onboarding]')?.dataset.step");
/** Starts a pass and returns at once: a pass on a busy machine may outlast a WebDriver command. */
export const kick = (app) =>
  app.session.execute('void window.__quorvaAutomation.cloud.runSync({ manual: true }); return true');
/** Written as a screen's handler writes it, not awaited through WebDriver for the same reason. */
export const spend = (app, minor, description) =>
  app.session.execute(
    'void window.__quorvaAutomation.addOperation(arguments[0], arguments[1]); return true',
    [minor, description],
  );
export const headOf = (cloud, bookId) => {
  const m = cloud.hooks.books.get(bookId)?.manifest;
  return m ? JSON.parse(m.text).head_seq : 0;
};

/** The descriptions the operations screen lists. */
export async function listed(s) {
  await click(s, '[data-testid=nav-diary]');
  await waitFor(() => exists(s, '[data-testid=operations-screen]'), { what: 'the operations screen' });
  return texts(s, '[data-testid=ops-row]');
}
/** Kicks both windows' passes until `done` holds of what the screens show. */
export async function until(apps, what, done) {
  await waitFor(
    async () => {
      for (const app of apps) await kick(app);
      return done();
    },
    { what, timeoutMs: 90000, intervalMs: 2000 },
  );
}
