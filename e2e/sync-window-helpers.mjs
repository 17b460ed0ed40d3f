// The pieces the family and sync e2e files drive their windows with: a window started ready for
// the cloud, the owner's sign-in and invitation, a device joining through the onboarding, typing,
// clicks by label, passes kicked without waiting through WebDriver, and the operations listed.
import assert from 'node:assert/strict';
import { automation, sqlSelect as select } from './driver.mjs';
import { unlockKeyring, waitFor } from './harness.mjs';
import { startPrepared } from './opened.mjs';
import { click, exists, shot, text, texts } from './settings-helpers.mjs';
import { pointAtStandin } from './standin.mjs';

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

/** A Russian window with an unlocked keyring; `options` go to startApp. */
export const startReady = (options = {}) => startPrepared({ env: RUSSIAN, ...options }, unlockKeyring);

/** Waits for the window's book, then points it at the stand-in and waits for its automation. */
export async function cloudReady(s, cloud, what) {
  await waitFor(() => ready(s), { what, timeoutMs: 30000 });
  await pointAtStandin(s, cloud.url);
  await waitFor(() => s.execute('return !!window.__quorvaAutomation'), { what: `the cloud on ${what}` });
}

/** Signs the window's book in to the stand-in through the page's automation; answers the book's id. */
export async function signedIn(s, cloud, email, password, what = 'the owner book') {
  await cloudReady(s, cloud, what);
  const signIn = await automation(s, 'cloud.signInWithPassword', email, password, cloud.url);
  assert.ok(!signIn.error, signIn.error);
  const [{ id }] = await select(s, 'SELECT id FROM book WHERE deleted_at IS NULL');
  return id;
}

/** A new invitation from the family screen: its code. */
export async function invitationCode(s) {
  assert.ok(await clickText(s, 'Семейный доступ'));
  await waitFor(() => exists(s, '[data-testid=invite-create]'), {
    what: 'the invitation panel',
    timeoutMs: 15000,
  });
  await s.execute("document.querySelector('[data-testid=invite-create]').click()");
  let code = '';
  await waitFor(
    async () => {
      code = (await text(s, '[data-testid=invite-code]')) ?? '';
      return /^QRVLX3-/.test(code);
    },
    { what: 'the invitation code', timeoutMs: 30000 },
  );
  return code;
}

/** Signs in through the onboarding's form; `invite` then joins with its code as Борис. */
export async function onboard(app, cloud, { email, password, invite }) {
  const g = app.session;
  await waitFor(async () => (await step(g)) === 'choice', { what: 'the onboarding', timeoutMs: 20000 });
  await pointAtStandin(g, cloud.url);
  await g.execute('document.querySelector(arguments[0]).click()', [
    invite ? '[data-pick=invite]' : '[data-pick=connect]',
  ]);
  await g.execute("document.querySelector('[data-testid=onboarding-next]').click()");
  await waitFor(async () => (await step(g)) === 'login', { what: 'the sign-in form' });
  // The invitation's form opens on the sign-up; the connect way's on the sign-in already.
  if (invite) assert.ok(await clickText(g, 'Вход', 'button, [role=radio], [role=tab]'));
  await typeInto(g, 'input[type=email]', email);
  await typeInto(g, 'input[type=password]', password);
  await waitFor(
    () =>
      g.execute(
        "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Войти' && !b.disabled)",
      ),
    { what: 'the sign-in button' },
  );
  assert.ok(await clickText(g, 'Войти'));
  if (invite) {
    await waitFor(async () => (await step(g)) === 'invite', { what: 'the invite step', timeoutMs: 40000 });
    await typeInto(g, '[data-testid=onboarding] form input:nth-of-type(1)', invite);
    await g.execute("document.querySelectorAll('[data-testid=onboarding] form input')[1].focus()");
    await g.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'kb',
          actions: [...'Борис'].flatMap((c) => [
            { type: 'keyDown', value: c },
            { type: 'keyUp', value: c },
          ]),
        },
      ],
    });
    assert.ok(await clickText(g, 'Подключиться'));
  }
  await waitFor(() => ready(g), { what: 'the shared book', timeoutMs: 40000 });
  await waitFor(() => g.execute('return !!window.__quorvaAutomation'), { what: 'the cloud' });
}

/** How many live operations carry `description`. */
export const liveWith = (s, description) =>
  select(s, 'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL AND description = ?', [
    description,
  ]).then((rows) => rows[0].n);

/** Opens the sync screen on the book's card. */
export async function openSyncScreen(s, bookId) {
  await waitFor(() => clickText(s, 'Синхронизация'), { what: 'the sync screen', timeoutMs: 15000 });
  await waitFor(() => exists(s, `[data-book="${bookId}"]`), { what: 'the book on the sync screen' });
}

/** The window in both themes; a picture is for the eye only, and one the driver does not give fails nothing. */
export async function shotsInThemes(s, name) {
  for (const theme of ['light', 'dark']) {
    await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
    await new Promise((r) => setTimeout(r, 500));
    await shot(s, `${name}-${theme}`).catch((e) => console.error(`no shot: ${e.message}`));
  }
  await s.execute("document.documentElement.dataset.theme = 'light'");
}
