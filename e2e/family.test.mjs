// Sharing a book between two instances of the real executable through the cloud stand-in: the
// owner signs in, becomes the book's owner and makes an invitation; a fresh device joins by the
// code from its onboarding and opens the same book with its operations.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { automation, sqlSelect as select } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { withOpened } from './opened.mjs';
import { shot } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { appendEnvelope, pointAtStandin, startStandin } from './standin.mjs';
import { clickText, ready, startReady, typeInto } from './sync-window-helpers.mjs';

const ENGLISH = { LANG: 'en_US.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };
const familyText = (s) =>
  s.execute("return document.querySelector('[data-testid=family-screen]')?.innerText ?? ''");

describe('family sharing', () => {
  it('an English window shows the family screen in English, before and after the cloud', () =>
    withOpened(async (keep) => {
      const cloud = keep(await startStandin());
      cloud.hooks.createUser('owner@example.test', 'owner-pass');
      const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-family-en-')), 'data');
      await withHeadless(dataHome, (h) => seedBook(h, { name: 'Home', operations: 2 }));
      const app = keep(await startReady({ dataHome, env: ENGLISH }));
      const s = app.session;
      await waitFor(() => ready(s), { what: 'the book', timeoutMs: 30000 });
      await pointAtStandin(s, cloud.url);
      assert.ok(await clickText(s, 'Family access'));
      await waitFor(async () => /Connect quorva cloud/.test(await familyText(s)), {
        what: 'the connect box',
        timeoutMs: 15000,
      });
      assert.doesNotMatch(await familyText(s), /[А-Яа-яЁё]/);
      assert.ok(await clickText(s, 'Open Sync'));
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-login]')"), {
        what: 'the sync screen',
      });
      await waitFor(() => s.execute('return !!window.__quorvaAutomation'), { what: 'the cloud' });
      const signIn = await automation(
        s,
        'cloud.signInWithPassword',
        'owner@example.test',
        'owner-pass',
        cloud.url,
      );
      assert.ok(!signIn.error, signIn.error);
      assert.ok(await clickText(s, 'Family access'));
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=invite-create]')"), {
        what: 'the invitation panel',
        timeoutMs: 15000,
      });
      await s.execute("document.querySelector('[data-testid=invite-create]').click()");
      await waitFor(async () => /QRVLX3-/.test(await familyText(s)), {
        what: 'the invitation code',
        timeoutMs: 30000,
      });
      const shown = await familyText(s);
      assert.match(shown, /you · owner/);
      assert.match(shown, /Copy the link/);
      assert.doesNotMatch(shown, /[А-Яа-яЁё]/);
      for (const theme of ['light', 'dark']) {
        await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
        await shot(s, `family-en-${theme}`);
      }
    }));

  it('the owner invites and a second device joins the shared book by the code', () =>
    withOpened(async (keep) => {
      const cloud = keep(await startStandin());
      cloud.hooks.createUser('owner@example.test', 'owner-pass');
      cloud.hooks.createUser('guest@example.test', 'guest-pass');
      const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-family-')), 'data');
      await withHeadless(dataHome, (h) => seedBook(h, { name: 'Семья Ивановых', operations: 4 }));
      const owner = keep(await startReady({ dataHome }));
      const s = owner.session;
      await waitFor(() => ready(s), { what: 'the owner book', timeoutMs: 30000 });
      await pointAtStandin(s, cloud.url);
      assert.ok(await clickText(s, 'Синхронизация'));
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-login]')"), {
        what: 'the login card',
        timeoutMs: 15000,
      });
      await typeInto(s, '[data-testid=sync-login] input[type=email]', 'owner@example.test');
      await typeInto(s, '[data-testid=sync-login] input[type=password]', 'owner-pass');
      await s.execute("document.querySelector('[data-testid=sync-submit]').click()");
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-last]')"), {
        what: 'the first pass',
        timeoutMs: 30000,
      });
      // Signed in, the family screen makes its owner from the account's e-mail on the way in.
      assert.ok(await clickText(s, 'Семейный доступ'));
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=invite-create]')"), {
        what: 'the invitation panel',
        timeoutMs: 15000,
      });
      const owners = await select(
        s,
        "SELECT m.display_name AS name FROM book_membership bm JOIN member m ON m.id = bm.member_id WHERE bm.role = 'owner' AND bm.deleted_at IS NULL",
      );
      assert.deepEqual(owners, [{ name: 'owner' }]);
      await s.execute(
        "window.__errs = []; const o = console.error; console.error = (...a) => { window.__errs.push(a.map((x) => String(x)).join(' ')); o(...a); }; document.querySelector('[data-testid=invite-create]').click()",
      );
      let code = null;
      await waitFor(
        async () => {
          code = await s.execute(
            "return document.querySelector('[data-testid=invite-code]')?.textContent ?? ''",
          );
          // After a dot, the fingerprint of her key once her device signs.
          return /^QRVLX3-[A-Za-z0-9_-]{20,80}(\.[0-9a-f]{32})?$/.test(code);
        },
        { what: 'the invitation code', timeoutMs: 30000 },
      ).catch(async (e) => {
        throw new Error(`${e.message}: ${await s.execute('return JSON.stringify(window.__errs)')}`);
      });
      // This month's count reads as Russian does: "за декабрь", not "в декабрь".
      const ownerLine = await s.execute(
        "return document.querySelector('[data-person] .family-person-text .t-small')?.textContent ?? ''",
      );
      assert.match(ownerLine, /(операци[яий]|нет операций) за [а-я]+$/);
      for (const theme of ['light', 'dark']) {
        await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
        await shot(s, `family-${theme}`);
      }
      await s.execute("document.documentElement.dataset.theme = 'light'");
      // The owner's membership and the pending invitee reach the cloud before the guest joins.
      assert.ok(await clickText(s, 'Синхронизация'));
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-now]')"), {
        what: 'the sync button',
        timeoutMs: 15000,
      });
      await s.execute("document.querySelector('[data-testid=sync-now]').click()");
      await waitFor(
        async () =>
          (await s.execute("return document.querySelector('[data-testid=sync-now]')?.textContent")) ===
          'Обновить сейчас',
        { what: 'the pass to end', timeoutMs: 30000 },
      );
      // A shared book always syncs: its switch cannot be turned off, and the row says why.
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-shared]')"), {
        what: 'the shared note',
        timeoutMs: 15000,
      });
      const sharedSwitch = () =>
        s.execute(
          "const b = document.querySelector('[data-testid=sync-scope] [role=switch]'); b.click(); return { on: b.getAttribute('aria-checked'), disabled: b.disabled }",
        );
      assert.deepEqual(await sharedSwitch(), { on: 'true', disabled: true });
      assert.match(
        await s.execute("return document.querySelector('[data-testid=sync-shared]').textContent"),
        /Общая книга синхронизируется всегда/,
      );
      for (const theme of ['light', 'dark']) {
        await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
        await shot(s, `sync-shared-${theme}`);
      }
      await s.execute("document.documentElement.dataset.theme = 'light'");

      const guest = keep(await startReady());
      const g = guest.session;
      await waitFor(
        async () =>
          (await g.execute("return document.querySelector('[data-testid=onboarding]')?.dataset.step")) ===
          'choice',
        {
          what: 'the guest onboarding',
          timeoutMs: 20000,
        },
      );
      await pointAtStandin(g, cloud.url);
      await g.execute("document.querySelector('[data-pick=invite]').click()");
      await g.execute("document.querySelector('[data-testid=onboarding-next]').click()");
      await waitFor(
        async () =>
          (await g.execute("return document.querySelector('[data-testid=onboarding]')?.dataset.step")) ===
          'login',
        {
          what: 'the guest login',
        },
      );
      assert.ok(await clickText(g, 'Вход', 'button, [role=radio], [role=tab]'));
      await typeInto(g, 'input[type=email]', 'guest@example.test');
      await typeInto(g, 'input[type=password]', 'guest-pass');
      await waitFor(
        () =>
          g.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Войти' && !b.disabled)",
          ),
        { what: 'the sign-in button' },
      );
      assert.ok(await clickText(g, 'Войти'));
      await waitFor(
        async () =>
          (await g.execute("return document.querySelector('[data-testid=onboarding]')?.dataset.step")) ===
          'invite',
        {
          what: 'the invite step',
          timeoutMs: 40000,
        },
      ).catch(async (e) => {
        const shown = await g.execute("return document.querySelector('[data-testid=onboarding]')?.innerText");
        throw new Error(`${e.message}: ${shown}`);
      });
      const inputs = await g.execute(
        "return document.querySelectorAll('[data-testid=onboarding] input').length",
      );
      assert.equal(inputs, 2);
      await typeInto(g, '[data-testid=onboarding] form input:nth-of-type(1)', code);
      const second = await g.execute(
        "const i = document.querySelectorAll('[data-testid=onboarding] form input')[1]; i.focus(); return true",
      );
      assert.ok(second);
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
      await waitFor(() => ready(g), { what: 'the shared book on the guest', timeoutMs: 40000 });
      const books = await select(g, 'SELECT name FROM book');
      assert.deepEqual(books, [{ name: 'Семья Ивановых' }]);
      const ops = await select(g, 'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL');
      assert.equal(ops[0].n, 4);
      const roles = await select(
        g,
        'SELECT role FROM book_membership WHERE deleted_at IS NULL ORDER BY role',
      );
      assert.ok(roles.some((r) => r.role === 'owner'));
      assert.ok(roles.some((r) => r.role === 'editor'));
      // The sign-in made on the way in is this desktop's session, and the devices card says so.
      assert.ok(await clickText(g, 'Синхронизация'));
      await waitFor(
        () =>
          g.execute(
            "return [...document.querySelectorAll('.sync-device')].find((d) => d.textContent.includes('текущее'))?.textContent ?? null",
          ),
        { what: 'the current session on the devices card', timeoutMs: 20000 },
      ).then((row) => assert.match(row, /^Десктоп/));

      // A change of the owner's that waits (her device's clock a day ahead) is named by her name
      // here, where her member travels only as the hints of her membership.
      const [{ id: sharedId }] = await select(g, 'SELECT id FROM book WHERE deleted_at IS NULL');
      const [{ member_id: ownerMember }] = await select(
        g,
        "SELECT member_id FROM book_membership WHERE role = 'owner' AND deleted_at IS NULL",
      );
      // Signed by her device's key: the book's devices take nothing unsigned in her name.
      const { ok: ownerKey } = await owner.session.hostCommand('plugin:secret|get', {
        key: 'sync.device-key.ed25519',
      });
      assert.ok(ownerKey);
      appendEnvelope(cloud, sharedId, {
        device: 'owner-tablet',
        actor: ownerMember,
        at: Date.now() + 24 * 60 * 60 * 1000,
        fields: { name: 'Завтра' },
        signWith: ownerKey,
      });
      await waitFor(
        async () => {
          await g.execute('void window.__quorvaAutomation.cloud.runSync({ manual: true })');
          const [cursor] = await select(
            g,
            "SELECT value FROM app_setting WHERE key LIKE 'sync.pull_cursor.%'",
          );
          return (JSON.parse(cursor?.value ?? '{}').held ?? []).length > 0;
        },
        { what: 'the change held on the guest', timeoutMs: 30000, intervalMs: 3000 },
      );
      // The screen's list, once the pass is over.
      const waiting = await waitFor(
        () => g.execute("return document.querySelector('[data-testid=sync-held] li')?.textContent ?? null"),
        { what: 'the waiting change on the screen', timeoutMs: 30000 },
      );
      assert.match(waiting, /^owner — 1 изменение: часы устройства спешат/);
      for (const theme of ['light', 'dark']) {
        await g.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
        await shot(g, `sync-held-named-${theme}`);
      }

      // "Исключить" while the cloud is slow to answer: the row says it is at work, then goes.
      const [{ id: bookId }] = await select(s, 'SELECT id FROM book WHERE deleted_at IS NULL');
      const guestUser = [...cloud.hooks.books.get(bookId).members].find(([, r]) => r !== 'owner')[0];
      await waitFor(
        async () => {
          await s.execute('void window.__quorvaAutomation.cloud.runSync({ manual: true })');
          return (
            await select(s, 'SELECT count(*) AS n FROM book_membership WHERE member_hint_email = ?', [
              'guest@example.test',
            ])
          )[0].n;
        },
        { what: "the guest's membership on the owner", timeoutMs: 30000, intervalMs: 1000 },
      );
      assert.ok(await clickText(s, 'Семейный доступ'));
      const guestRow = '[data-person^="cloud:"]:not(:first-child)';
      await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [guestRow]), {
        what: "the guest's row",
        timeoutMs: 15000,
      });
      cloud.hooks.addFault({
        method: 'DELETE',
        path: `/books/${bookId}/members/${guestUser}`,
        delayMs: 3000,
      });
      await s.execute('window.confirm = () => true');
      await s.execute("document.querySelector(arguments[0]).querySelector('[aria-label=Действия]').click()", [
        guestRow,
      ]);
      assert.ok(await clickText(s, 'Исключить', '[role=menuitem]'));
      assert.match(
        await waitFor(
          () => s.execute("return document.querySelector('[data-testid=family-removing]')?.textContent"),
          { what: 'the removal at work', timeoutMs: 5000, intervalMs: 20 },
        ),
        /Исключаем/,
      );
      await shot(s, 'family-removing-light');
      await waitFor(() => s.execute('return !document.querySelector(arguments[0])', [guestRow]), {
        what: 'the guest gone from the list',
        timeoutMs: 30000,
      });
      assert.equal(cloud.hooks.books.get(bookId).members.has(guestUser), false);
    }));
});
