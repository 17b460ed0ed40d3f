// Cloud sync on the real executable: two instances with their own folders and keyrings and the
// cloud stand-in on 127.0.0.1. No screen offers the sign-in yet, so the tests call the page's own
// sign-in (exposed under WebDriver as window.__quorvaAutomation) and write operations the way a
// screen's handler does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { automation } from './driver.mjs';
import { appBinary, waitFor } from './harness.mjs';
import { startPrepared } from './opened.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { startStandin } from './standin.mjs';

const EMAIL = 'anna@example.test';
const PASSWORD = 'пароль-надёжный';
/** The session-expired text in the page's language. */
const EXPIRED = /^(Сессия устарела\. Войдите ещё раз\.|Session expired\. Sign in again\.)$/;

async function dataFolder(name) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-sync-')), 'data');
  await withHeadless(dataHome, (h) => seedBook(h, { name }));
  return dataHome;
}

const page = (app, path, ...args) => automation(app.session, path, ...args);

/** An unlocked keyring of the instance's own, on its bus (an empty password, one empty line). */
function unlockKeyring(app) {
  execFileSync('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets'], {
    env: { ...app.env, DBUS_SESSION_BUS_ADDRESS: app.busAddress(), HOME: app.env.XDG_DATA_HOME },
    input: '\n',
    timeout: 10000,
  });
}

async function start(name, env = {}) {
  return startPrepared({ dataHome: await dataFolder(name), env }, async (app) => {
    unlockKeyring(app);
    await ready(app);
  });
}

const ready = (app) =>
  waitFor(() => app.session.execute('return !!window.__quorvaAutomation'), {
    what: 'the ready shell',
    timeoutMs: 20000,
  });
const operations = async (app) => (await page(app, 'operations')).ok ?? [];

describe('cloud sync between two instances', () => {
  let cloud;
  let first;
  let second;
  let bin;
  before(async () => {
    cloud = await startStandin();
    // The system browser of these runs: it follows the start page's redirect and hands the
    // return link to the running instance as a second start would.
    bin = mkdtempSync(join(tmpdir(), 'quorva-browser-'));
    const opener = join(bin, 'xdg-open');
    writeFileSync(
      opener,
      `#!/bin/sh\nloc=$(curl -s -D - -o /dev/null "$1" | sed -n 's/^[Ll]ocation: //p' | tr -d '\\r')\nexec "${appBinary}" "$loc" >/dev/null 2>&1\n`,
    );
    chmodSync(opener, 0o755);
    first = await start('Домашняя книга', { QUORVA_AUTOMATION_UNIQUE: '1' });
  });
  after(async () => {
    await first?.close();
    await second?.close();
    await cloud?.stop();
  });

  it('signs up on the first, and the second signs in, discovers the book and shows its operations', async () => {
    assert.deepEqual(await page(first, 'cloud.register', EMAIL, PASSWORD, cloud.url), { ok: null });
    const code = cloud.hooks.lastMailedCode(EMAIL);
    assert.ok(code);
    assert.deepEqual(await page(first, 'cloud.verifyEmail', EMAIL, code, cloud.url), { ok: null });
    for (const [amount, text] of [
      [-45_000, 'Продукты'],
      [-12_000, 'Такси'],
    ]) {
      assert.ok((await page(first, 'addOperation', amount, text)).ok);
    }
    // Pushed two seconds after the last change, with the book's snapshot.
    const snapshotted = (b) => b.manifest && JSON.parse(b.manifest.text).head_snapshot_uri;
    await waitFor(() => [...cloud.hooks.books.values()].some(snapshotted), {
      what: 'the book in the cloud',
      timeoutMs: 20000,
    });

    second = await start('Личная книга');
    const signIn = await page(second, 'cloud.signInWithPassword', EMAIL, PASSWORD, cloud.url);
    assert.ok(!signIn.error, signIn.error);
    // The untouched first book went; the pulled book opens in its place.
    await waitFor(
      async () => {
        await ready(second);
        const ops = await operations(second);
        return ops.length === 2 && ops;
      },
      { what: 'the pulled operations on the second', timeoutMs: 30000 },
    );
    const texts = (await operations(second)).map((o) => o.description).sort();
    assert.deepEqual(texts, ['Продукты', 'Такси']);
  });

  it('an edit on one shows on the other through the long-poll within 5 seconds', async () => {
    const [target] = await operations(first);
    const started = Date.now();
    await page(first, 'editOperation', target.id, 'Продукты на неделю');
    await waitFor(
      async () => (await operations(second)).some((o) => o.description === 'Продукты на неделю'),
      { what: 'the edit on the second', timeoutMs: 5000, intervalMs: 100 },
    );
    assert.ok(Date.now() - started <= 5000);
  });

  it('an unsolicited OAuth return link changes nothing', async () => {
    const link = `quorva://oauth/return#access_token=forged&refresh_token=forged&access_expires_at=9999999999999&refresh_expires_at=9999999999999&email=evil%40example.test&user_id=evil`;
    execFileSync(appBinary, [link], {
      env: { ...first.env, DBUS_SESSION_BUS_ADDRESS: first.busAddress() },
      timeout: 20000,
    });
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(await page(first, 'account'), { ok: EMAIL });
    const edit = await page(first, 'addOperation', -100, 'После ссылки');
    assert.ok(edit.ok);
    await waitFor(async () => (await operations(second)).some((o) => o.description === 'После ссылки'), {
      what: 'the first still syncing as its own account',
      timeoutMs: 10000,
    });
  });

  it('a provider sign-in returns through the deep link of a second start', async () => {
    const third = await start('Личная книга', {
      QUORVA_AUTOMATION_UNIQUE: '1',
      PATH: `${bin}:${process.env.PATH}`,
    });
    try {
      cloud.hooks.oauth = { email: EMAIL };
      const outcome = await page(third, 'cloud.signInWithProvider', 'yandex', cloud.url);
      assert.deepEqual(outcome, { ok: { kind: 'success' } });
      await waitFor(
        async () => {
          await ready(third);
          return (await operations(third)).length === 3;
        },
        { what: 'the account book on the third', timeoutMs: 30000 },
      );
    } finally {
      cloud.hooks.oauth = {};
      await third.close();
    }
  });

  it('a session the service drops shows the session-lost banner and keeps the local data', async () => {
    const before = (await operations(second)).length;
    cloud.hooks.endSessions(EMAIL);
    assert.ok((await page(second, 'addOperation', -700, 'Без облака')).ok);
    await waitFor(
      async () =>
        second.session
          .execute(
            'const b = document.querySelector("[data-testid=banner]"); return b ? b.textContent : null',
          )
          .then((t) => EXPIRED.test(t ?? '')),
      { what: 'the session-lost banner', timeoutMs: 15000 },
    );
    assert.deepEqual(await page(second, 'account'), { ok: null });
    assert.equal((await operations(second)).length, before + 1);
  });
});
