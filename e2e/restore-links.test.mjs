// A restore of one book keeps its transfers into another whole, on the real executable: a
// transfer made before the backup and deleted after it comes back in both books, one made after
// the backup goes from both, and the window says what changed in the other book. Both books'
// balances are read from the database against a hand computation.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openOnSummary, present } from './book-window.mjs';
import { keys } from './driver.mjs';
import { waitFor } from './harness.mjs';
import {
  accountBalance,
  seedBook,
  seedFamilyBook,
  setSetting,
  stampsOf,
  withHeadless,
} from './shell-seed.mjs';

const stampAt = stampsOf('0190a000-0000-7000-8000-00000000e2e8');
const stamp = (n) => stampAt(Date.now(), n);

async function clickText(s, selector, text) {
  await waitFor(
    () =>
      s.execute(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1]));
         if (!el) return false;
         el.scrollIntoView({ block: 'center' });
         el.click();
         return true;`,
        [selector, text ?? null],
      ),
    { what: `${selector} ${text ?? ''}` },
  );
}
const drawerOpen = (s) => present(s, '[data-testid=tx-drawer]');

describe('a restore and the transfers between books', () => {
  let app;
  let s;
  let dataHome;
  const balanceOf = (name) => accountBalance(dataHome, name);
  async function transfer(amount) {
    await clickText(s, '[data-testid=nav-diary]');
    await clickText(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickText(s, '[data-testid=tx-drawer] [role=radio]', 'Перевод');
    await clickText(s, '[data-testid=tx-drawer] [role=switch]');
    await s.execute(
      "const el = document.querySelector('[data-testid=tx-drawer] input[name=amount]'); el.focus(); el.select();",
    );
    await keys(s, amount);
    await clickText(s, '[data-testid=tx-save]');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the transfer saved' });
  }
  async function backups() {
    await clickText(s, '[data-testid=nav-settings]');
    await clickText(s, '[data-testid=settings-tab-backups]');
    await waitFor(() => present(s, '[data-testid=backups-tab]'), { what: 'the backups tab' });
  }

  before(async () => {
    dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-restore-links-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { name: 'Моя книга', operations: 1 });
      await setSetting(h, 'app.language', 'ru');
      await seedFamilyBook(h, 110000, [stamp(1), stamp(2)]);
    });
    app = await openOnSummary(dataHome);
    s = app.session;
  });
  after(async () => app?.close());

  it('both books agree after the restore, and the window says so', async () => {
    const card = await balanceOf('Карта');
    await transfer('400');
    await backups();
    await clickText(s, '[data-testid=backup-now]');
    await waitFor(
      () => s.execute("return document.querySelectorAll('[data-testid=backup-row]').length === 1"),
      { what: 'the backup', timeoutMs: 20000 },
    );
    // After the backup: the 400 deleted (from the list, with both sides), 2 000 sent.
    await clickText(s, '[data-testid=nav-diary]');
    await clickText(s, '[data-testid=ops-row]', '400,00');
    await waitFor(() => drawerOpen(s), { what: 'the transfer drawer' });
    await clickText(s, '.drawer-footer .btn-delete');
    await clickText(s, '.drawer-footer .btn--destructive', 'Удалить · Да');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the transfer deleted' });
    await transfer('2000');
    // Моя книга less 2 000; Семья 1 100 + 2 000 = 3 100.
    assert.equal(await balanceOf('Карта'), card - 200_000);
    assert.equal(await balanceOf('Общий'), 310_000);

    await backups();
    await clickText(s, '[data-testid=backup-restore]');
    await clickText(s, '[data-testid=backup-restore-confirm]');
    await waitFor(async () => (await balanceOf('Карта')) === card - 40_000, {
      what: 'Моя книга as in the backup',
      timeoutMs: 30000,
    });
    // Моя книга as backed up, less 400; Семья with it: 1 100 + 400 = 1 500.
    await waitFor(async () => (await balanceOf('Общий')) === 150_000, { what: 'Семья settled' });
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('[role=alert], .banner, [data-testid=banner]')].some((b) => b.textContent.includes('«Семья»'))",
        ),
      { what: 'the banner naming the other book', timeoutMs: 15000 },
    );
  });
});
