// Personal books as people use them, on the real executable: a transfer between books opened from
// the summary is edited as the transfer it is (both books agree after the edit, by hand), and an
// archived account is brought back from the accounts screen.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clickFirst, openOnSummary, present, typeIntoDrawer } from './book-window.mjs';
import { waitFor } from './harness.mjs';
import {
  accountBalance,
  seedBook,
  seedFamilyBook,
  selectIn,
  setSetting,
  stampsOf,
  withHeadless,
} from './shell-seed.mjs';

const stampAt = stampsOf('0190a000-0000-7000-8000-00000000e2e7');
const stamp = (n) => stampAt(Date.now(), n);

const drawerOpen = (s) => present(s, '[data-testid=tx-drawer]');

describe('personal books', () => {
  let app;
  let s;
  let dataHome;
  const balanceOf = (name) => accountBalance(dataHome, name);
  const archivedAt = async (name) =>
    (await selectIn(dataHome, 'SELECT archived_at FROM account WHERE name = ?', [name]))[0].archived_at;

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
      await seedFamilyBook(h, 110000, [stamp(2), stamp(3)]);
    });
    app = await openOnSummary(dataHome);
    s = app.session;
  });
  after(async () => app?.close());

  it('a transfer between books opened from the summary is edited as one; both books agree', async () => {
    const card = await balanceOf('Карта');
    await clickFirst(s, '[data-testid=nav-diary]');
    await waitFor(() => present(s, '[data-testid=ops-new]'), { what: 'the operations screen' });
    await clickFirst(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickFirst(s, '[data-testid=tx-drawer] [role=radio]', 'Перевод');
    await clickFirst(s, '[data-testid=tx-drawer] [role=switch]');
    await typeIntoDrawer(s, 'amount', '1500');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the transfer saved' });
    // Семья 1 100 + 1 500 = 2 600; Карта less 1 500.
    assert.equal(await balanceOf('Общий'), 260_000);
    assert.equal(await balanceOf('Карта'), card - 150_000);

    await clickFirst(s, '[data-testid=nav-summary]');
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('.ov-op-row')].some((r) => r.textContent.includes('1 500,00'))",
        ),
      { what: 'the transfer among the recent operations' },
    );
    await clickFirst(s, '.ov-op-row', '1 500,00');
    await waitFor(() => drawerOpen(s), { what: 'the edit drawer from the summary' });
    const sw = await s.execute(
      "const el = document.querySelector('[data-testid=tx-drawer] [role=switch]'); return el && [el.getAttribute('aria-checked'), el.disabled];",
    );
    assert.deepEqual(sw, ['true', true], 'opened as a transfer between books, its books locked');
    await typeIntoDrawer(s, 'amount', '1700');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the edit saved' });
    // Семья 1 100 + 1 700 = 2 800; Карта less 1 700.
    await waitFor(async () => (await balanceOf('Общий')) === 280_000, { what: 'the other book follows' });
    assert.equal(await balanceOf('Карта'), card - 170_000);
  });

  it('an archived account is brought back from the accounts screen', async () => {
    assert.notEqual(await archivedAt('Старая карта'), null);
    await clickFirst(s, '[data-testid=nav-accounts]');
    await waitFor(() => present(s, '[data-testid=accounts-archived]'), { what: 'the archived accounts' });
    await clickFirst(s, '[data-testid=accounts-archived] button');
    await waitFor(() => present(s, '[data-testid=archived-account-row]'), { what: 'the archived row' });
    await clickFirst(s, '[data-testid=archived-account-row]', 'Старая карта');
    await waitFor(() => present(s, '[data-testid=account-drawer]'), { what: "the account's card" });
    await clickFirst(s, 'button', 'Вернуть');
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
