// The sync screen on the real executable against the cloud stand-in: a seeded book signs in
// from the cloud tab, syncs, and its devices and books show.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { pointAtStandin, startStandin } from './standin.mjs';

const RUSSIAN = { LANG: 'ru_RU.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };

async function element(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
const typeInto = async (s, selector, text) =>
  s.cmd('POST', `/element/${await element(s, selector)}/value`, { text });
const bodyText = (s) => s.execute('return document.body.innerText');

describe('sync screen', () => {
  it('signs a seeded book in to the cloud, syncs it and lists the device and the book', async () => {
    const cloud = await startStandin();
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-sync-screen-')), 'data');
    await withHeadless(dataHome, (h) => seedBook(h, { name: 'Домашняя книга', operations: 3 }));
    const app = await startApp({ dataHome, env: RUSSIAN });
    try {
      const s = app.session;
      unlockKeyring(app);
      cloud.hooks.createUser('anna@example.test', 'secret-pass');
      await waitFor(
        () =>
          s.execute(
            "return performance.getEntriesByType('mark').some((m) => m.name === 'quorva:mode:ready')",
          ),
        { what: 'the ready book', timeoutMs: 30000 },
      );
      await pointAtStandin(s, cloud.url);
      await s.execute(
        "[...document.querySelectorAll('nav a, nav button, a, button')].find((e) => e.textContent.trim() === 'Синхронизация').click()",
      );
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-login]')"), {
        what: 'the login card',
        timeoutMs: 15000,
      });
      await typeInto(s, '[data-testid=sync-login] input[type=email]', 'anna@example.test');
      await typeInto(s, '[data-testid=sync-login] input[type=password]', 'secret-pass');
      await s.execute("document.querySelector('[data-testid=sync-submit]').click()");
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sync-status]')"), {
        what: 'the status card',
        timeoutMs: 30000,
      });
      await waitFor(async () => (await bodyText(s)).includes('anna@example.test'), { what: 'the account' });
      await waitFor(
        async () =>
          (
            await s.execute("return document.querySelector('[data-testid=sync-last]')?.textContent ?? ''")
          ).includes('Домашняя книга'),
        {
          what: 'the last sync line',
          timeoutMs: 30000,
        },
      );
      await waitFor(async () => (await bodyText(s)).includes('Десктоп'), {
        what: 'this device',
        timeoutMs: 15000,
      });
      const scope = await s.execute("return document.querySelector('[data-testid=sync-scope]').innerText");
      assert.match(scope, /Домашняя книга/);
    } finally {
      await app.close();
      await cloud.stop();
    }
  });
});
