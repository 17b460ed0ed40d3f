// A second computer of the book's owner on the real executable over the cloud stand-in: Анна's
// desktop signs the book's envelopes, her laptop signed in afresh holds the book, and its key waits
// for her confirmation. The laptop's sync screen says its changes wait and shows its fingerprint;
// the desktop's lists the same fingerprint, and her click there lets the laptop's spend through.
// A member the service lists joins by her invitation, its code typed as people type it.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { automation, sqlSelect as select } from './driver.mjs';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import { exists, shot, text, texts } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { pointAtStandin, startStandin } from './standin.mjs';
import {
  clickText,
  element,
  headOf,
  invitationCode,
  kick,
  openSyncScreen as openBookSync,
  RUSSIAN,
  ready,
  signedIn,
  spend,
  step,
  typeInto,
  until,
} from './sync-window-helpers.mjs';

async function startReady(dataHome) {
  const app = await startApp({ env: RUSSIAN, dataHome });
  unlockKeyring(app);
  return app;
}
async function openSyncScreen(s) {
  await waitFor(() => clickText(s, 'Синхронизация'), { what: 'the sync screen', timeoutMs: 15000 });
  await waitFor(() => exists(s, '[data-testid=sync-now]'), { what: 'the sync status card' });
}
const shots = async (s, name) => {
  for (const theme of ['light', 'dark']) {
    await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
    await new Promise((r) => setTimeout(r, 500));
    await shot(s, `${name}-${theme}`).catch((e) => console.error(`no shot: ${e.message}`));
  }
  await s.execute("document.documentElement.dataset.theme = 'light'");
};
// The default window and the smallest the host allows.
const sizedShots = async (s, name) => {
  const wide = await s.windowRect().catch(() => null);
  await shots(s, name);
  await s.setWindowRect({ width: 960, height: 600 });
  await shots(s, `${name}-min`);
  if (wide) await s.setWindowRect({ width: wide.width, height: wide.height });
};
const liveWith = (s, description) =>
  select(s, 'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL AND description = ?', [
    description,
  ]).then((rows) => rows[0].n);
const FINGERPRINT = /[0-9a-f]{4}(?:-[0-9a-f]{4}){7}/;

describe('the owner confirms her second computer', () => {
  it('the laptop waits with its fingerprint shown; her click on the desktop lets its spend through', async () => {
    const cloud = await startStandin();
    cloud.hooks.createUser('anna@example.test', 'anna-pass');
    const desktopHome = join(mkdtempSync(join(tmpdir(), 'quorva-keys-')), 'data');
    const laptopHome = join(mkdtempSync(join(tmpdir(), 'quorva-keys-')), 'data');
    await withHeadless(desktopHome, (h) => seedBook(h, { name: 'Семья' }));
    let desktop = null;
    let laptop = null;
    try {
      desktop = await startReady(desktopHome);
      const s = desktop.session;
      await waitFor(() => ready(s), { what: 'her book', timeoutMs: 30000 });
      await pointAtStandin(s, cloud.url);
      await waitFor(() => s.execute('return !!window.__quorvaAutomation'), { what: 'the cloud on hers' });
      const signIn = await automation(
        s,
        'cloud.signInWithPassword',
        'anna@example.test',
        'anna-pass',
        cloud.url,
      );
      assert.ok(!signIn.error, signIn.error);
      const [{ id: bookId }] = await select(s, 'SELECT id FROM book WHERE deleted_at IS NULL');
      // Her owner's membership comes with the family screen.
      assert.ok(await clickText(s, 'Семейный доступ'));
      await waitFor(() => exists(s, '[data-testid=invite-create]'), {
        what: 'the family screen',
        timeoutMs: 15000,
      });
      // Her key goes with her next change.
      await spend(desktop, -10_000, 'Хлеб');
      await until([desktop], 'her signed book in the cloud', async () => {
        const m = cloud.hooks.books.get(bookId)?.manifest;
        return headOf(cloud, bookId) > 0 && !!m && JSON.parse(m.text).key_bindings !== undefined;
      });

      laptop = await startReady(laptopHome);
      const l = laptop.session;
      await waitFor(async () => (await step(l)) === 'choice', { what: 'the onboarding', timeoutMs: 20000 });
      await pointAtStandin(l, cloud.url);
      await l.execute("document.querySelector('[data-pick=connect]').click()");
      await l.execute("document.querySelector('[data-testid=onboarding-next]').click()");
      await waitFor(async () => (await step(l)) === 'login', { what: 'the sign-in form' });
      await typeInto(l, 'input[type=email]', 'anna@example.test');
      await typeInto(l, 'input[type=password]', 'anna-pass');
      await waitFor(
        () =>
          l.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Войти' && !b.disabled)",
          ),
        { what: 'the sign-in button' },
      );
      assert.ok(await clickText(l, 'Войти'));
      await waitFor(() => ready(l), { what: 'the book on the laptop', timeoutMs: 40000 });
      await waitFor(() => l.execute('return !!window.__quorvaAutomation'), {
        what: 'the cloud on the laptop',
      });

      await spend(laptop, -45_000, 'Кофе с ноутбука');
      await waitFor(async () => (await liveWith(l, 'Кофе с ноутбука')) === 1, {
        what: 'the spend on the laptop',
      });
      await openSyncScreen(l);
      let own = '';
      await until([laptop], 'the laptop says its key waits', async () => {
        own = (await text(l, '[data-testid=sync-keys]')) ?? '';
        return /ждёт подтверждения владельца/.test(own);
      });
      // Its status says why, not a failure to try again.
      await waitFor(
        async () => /не подтверждён владельцем/.test((await text(l, '[data-testid=sync-status]')) ?? ''),
        {
          what: 'why the laptop sends nothing',
          timeoutMs: 30000,
        },
      );
      const laptopPrint = own.match(FINGERPRINT)?.[0];
      assert.ok(laptopPrint, own);
      await sizedShots(l, 'sync-key-waiting-device');
      assert.equal(await liveWith(s, 'Кофе с ноутбука'), 0);

      await openSyncScreen(s);
      await until([desktop], 'the waiting laptop on her screen', async () =>
        (await texts(s, '[data-testid=sync-key-row]')).some((r) => r.includes(laptopPrint)),
      );
      const rows = await texts(s, '[data-testid=sync-key-row]');
      assert.equal(rows.length, 1, rows.join(' | '));
      await sizedShots(s, 'sync-key-confirm');
      const wide = await s.windowRect().catch(() => null);
      await s.setWindowRect({ width: 560, height: 900 });
      await shots(s, 'sync-key-confirm-narrow');
      // The row keeps its button inside the card at a narrow window.
      const fits = await s.execute(`const row = document.querySelector('[data-testid=sync-key-row]');
        const card = row.closest('[data-testid=sync-keys]');
        const b = row.querySelector('button').getBoundingClientRect();
        const c = card.getBoundingClientRect();
        return b.right <= c.right + 1 && b.left >= c.left - 1;`);
      assert.ok(fits, 'the confirm button stays inside its card');
      if (wide) await s.setWindowRect({ width: wide.width, height: wide.height });

      assert.ok(await clickText(s, 'Подтвердить'));
      await until(
        [desktop, laptop],
        'the laptop spend on her desktop',
        async () => (await liveWith(s, 'Кофе с ноутбука')) === 1,
      );
      await until(
        [laptop],
        'the laptop no longer waits',
        async () => !(await exists(l, '[data-testid=sync-keys-own]')),
      );
      await sizedShots(l, 'sync-key-after-device');
      await sizedShots(s, 'sync-key-after-owner');
      await kick(desktop);
    } finally {
      await laptop?.close();
      await desktop?.close();
      await cloud.stop();
    }
  });
});

describe('a member joins through an invitation that carries the owner key', () => {
  it('takes the code as a person types it, and his spend reaches her', async () => {
    const cloud = await startStandin();
    cloud.hooks.createUser('anna@example.test', 'anna-pass');
    cloud.hooks.createUser('boris@example.test', 'boris-pass');
    const ownerHome = join(mkdtempSync(join(tmpdir(), 'quorva-keys-')), 'data');
    await withHeadless(ownerHome, (h) => seedBook(h, { name: 'Семья' }));
    let owner = null;
    let guest = null;
    try {
      owner = await startReady(ownerHome);
      const s = owner.session;
      const bookId = await signedIn(s, cloud, 'anna@example.test', 'anna-pass');
      const code = await invitationCode(s);
      assert.match(code, /^QRVLX3-[A-Za-z0-9_-]+\.[0-9a-f]{32}$/);
      await spend(owner, -10_000, 'Хлеб');
      await until([owner], 'her signed book in the cloud', async () => {
        const m = cloud.hooks.books.get(bookId)?.manifest;
        return headOf(cloud, bookId) > 0 && !!m && JSON.parse(m.text).key_bindings !== undefined;
      });

      guest = await startReady(join(mkdtempSync(join(tmpdir(), 'quorva-keys-')), 'data'));
      const g = guest.session;
      const [token, hex] = code.slice('QRVLX3-'.length).split('.');
      await waitFor(async () => (await step(g)) === 'choice', { what: 'the onboarding', timeoutMs: 20000 });
      await pointAtStandin(g, cloud.url);
      await g.execute("document.querySelector('[data-pick=invite]').click()");
      await g.execute("document.querySelector('[data-testid=onboarding-next]').click()");
      await waitFor(async () => (await step(g)) === 'login', { what: 'the sign-in form' });
      assert.ok(await clickText(g, 'Вход', 'button, [role=radio], [role=tab]'));
      await typeInto(g, 'input[type=email]', 'boris@example.test');
      await typeInto(g, 'input[type=password]', 'boris-pass');
      await waitFor(
        () =>
          g.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Войти' && !b.disabled)",
          ),
        { what: 'the sign-in button' },
      );
      assert.ok(await clickText(g, 'Войти'));
      await waitFor(async () => (await step(g)) === 'invite', { what: 'the invite step', timeoutMs: 40000 });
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
      const submit = async (typed) => {
        const field = await element(g, '[data-testid=onboarding] form input');
        await g.cmd('POST', `/element/${field}/clear`, {});
        await typeInto(g, '[data-testid=onboarding] form input', typed);
        assert.ok(await clickText(g, 'Подключиться'));
      };
      // The token is the service's and keeps its case: a code in capitals is a code not found.
      await submit(code.toUpperCase());
      await waitFor(
        async () => /Приглашение не найдено/.test((await text(g, '[data-testid=onboarding]')) ?? ''),
        {
          what: 'why a code in capitals does not join',
          timeoutMs: 20000,
        },
      );
      // Copied out of a message that wrapped it, with the fingerprint read out in capitals.
      await submit(`  QRVLX3-${token.slice(0, 10)}\n${token.slice(10)} .${hex.toUpperCase()} `);
      await waitFor(() => ready(g), { what: 'the shared book', timeoutMs: 40000 });
      await waitFor(() => g.execute('return !!window.__quorvaAutomation'), { what: 'the cloud on his' });
      await spend(guest, -45_000, 'Кофе Бориса');
      // The service lists him: his key binds by her invitation, no confirmation waits on either side.
      await until(
        [guest, owner],
        'his spend on her desktop',
        async () => (await liveWith(s, 'Кофе Бориса')) === 1,
      );
      await openBookSync(g, bookId);
      assert.equal(await exists(g, '[data-testid=sync-keys]'), false);
      await sizedShots(g, 'sync-key-joiner');
      await openBookSync(s, bookId);
      assert.equal(await exists(s, '[data-testid=sync-keys]'), false);
    } finally {
      await guest?.close();
      await owner?.close();
      await cloud.stop();
    }
  });
});
