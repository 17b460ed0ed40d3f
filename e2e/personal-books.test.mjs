// Personal books as people use them, on the real executable: a transfer between books opened from
// the summary is edited as the transfer it is (both books agree after the edit, by hand), and an
// archived account is brought back from the accounts screen.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { keys } from './driver.mjs';
import { startApp, waitFor } from './harness.mjs';
import { openHeadless, seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const DEVICE = '0190a000-0000-7000-8000-00000000e2e7';
const stamp = (n) => [
  Date.now(),
  Date.now(),
  `${String(Date.now()).padStart(15, '0')}-${String(n).padStart(8, '0')}-${DEVICE}`,
  DEVICE,
];

async function clickText(s, selector, text) {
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
const present = (s, selector) => s.execute('return !!document.querySelector(arguments[0])', [selector]);
const drawerOpen = (s) => present(s, '[data-testid=tx-drawer]');

async function typeInto(s, name, text) {
  await s.execute(
    `const el = document.querySelector('[data-testid=tx-drawer] input[name="' + arguments[0] + '"]');
     el.focus(); el.select();`,
    [name],
  );
  await keys(s, text);
}

describe('personal books', () => {
  let app;
  let s;
  let dataHome;
  const one = async (query, values) => {
    const h = openHeadless(dataHome);
    try {
      await h.load();
      const [r] = await h.select(query, values);
      return Object.values(r)[0];
    } finally {
      await h.close();
    }
  };
  const balanceOf = async (name) =>
    Number(
      await one(
        `SELECT a.initial_balance_minor + COALESCE((SELECT sum(t.amount_minor) FROM "transaction" t WHERE t.account_id = a.id AND t.deleted_at IS NULL AND t.status = 'completed'), 0) AS b FROM account a WHERE a.name = ?`,
        [name],
      ),
    );
  const archivedAt = (name) => one('SELECT archived_at FROM account WHERE name = ?', [name]);

  before(async () => {
    dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-personal-')), 'data');
    await withHeadless(dataHome, async (h) => {
      const bookId = await seedBook(h, { name: 'Моя книга', operations: 2 });
      await setSetting(h, 'app.language', 'ru');
      await h.execute(
        `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, archived_at, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, 'Старая карта', 'card', 'RUB', 60000, ?, ?, ?, ?, ?)`,
        [randomUUID(), bookId, Date.now() - 86_400_000, ...stamp(1)],
      );
      const family = randomUUID();
      await h.execute(
        'INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
        [family, 'Семья', 'personal', 'RUB', ...stamp(2)],
      );
      await h.execute(
        `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, 'Общий', 'cash', 'RUB', 110000, ?, ?, ?, ?)`,
        [randomUUID(), family, ...stamp(3)],
      );
    });
    app = await startApp({ dataHome, env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' } });
    s = app.session;
    await waitFor(() => present(s, 'main.main:not([aria-busy]) [data-testid=summary-screen]'), {
      what: 'the summary',
      timeoutMs: 30000,
    });
  });
  after(async () => app?.close());

  it('a transfer between books opened from the summary is edited as one; both books agree', async () => {
    const card = await balanceOf('Карта');
    await clickText(s, '[data-testid=nav-diary]');
    await waitFor(() => present(s, '[data-testid=ops-new]'), { what: 'the operations screen' });
    await clickText(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickText(s, '[data-testid=tx-drawer] [role=radio]', 'Перевод');
    await clickText(s, '[data-testid=tx-drawer] [role=switch]');
    await typeInto(s, 'amount', '1500');
    await clickText(s, '[data-testid=tx-save]');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the transfer saved' });
    // Семья 1 100 + 1 500 = 2 600; Карта less 1 500.
    assert.equal(await balanceOf('Общий'), 260_000);
    assert.equal(await balanceOf('Карта'), card - 150_000);

    await clickText(s, '[data-testid=nav-summary]');
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('.ov-op-row')].some((r) => r.textContent.includes('1 500,00'))",
        ),
      { what: 'the transfer among the recent operations' },
    );
    await clickText(s, '.ov-op-row', '1 500,00');
    await waitFor(() => drawerOpen(s), { what: 'the edit drawer from the summary' });
    const sw = await s.execute(
      "const el = document.querySelector('[data-testid=tx-drawer] [role=switch]'); return el && [el.getAttribute('aria-checked'), el.disabled];",
    );
    assert.deepEqual(sw, ['true', true], 'opened as a transfer between books, its books locked');
    await typeInto(s, 'amount', '1700');
    await clickText(s, '[data-testid=tx-save]');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the edit saved' });
    // Семья 1 100 + 1 700 = 2 800; Карта less 1 700.
    await waitFor(async () => (await balanceOf('Общий')) === 280_000, { what: 'the other book follows' });
    assert.equal(await balanceOf('Карта'), card - 170_000);
  });

  it('an archived account is brought back from the accounts screen', async () => {
    assert.notEqual(await archivedAt('Старая карта'), null);
    await clickText(s, '[data-testid=nav-accounts]');
    await waitFor(() => present(s, '[data-testid=accounts-archived]'), { what: 'the archived accounts' });
    await clickText(s, '[data-testid=accounts-archived] button');
    await waitFor(() => present(s, '[data-testid=archived-account-row]'), { what: 'the archived row' });
    await clickText(s, '[data-testid=archived-account-row]', 'Старая карта');
    await waitFor(() => present(s, '[data-testid=account-drawer]'), { what: "the account's card" });
    await clickText(s, 'button', 'Вернуть');
    await waitFor(async () => (await archivedAt('Старая карта')) === null, { what: 'the account back' });
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('[data-testid=account-card]')].some((c) => c.textContent.includes('Старая карта'))",
        ),
      { what: 'its card among the active accounts' },
    );
  });
});
