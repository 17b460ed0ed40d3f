// A family in two windows of the real executable over the cloud stand-in, each with its own folders
// and keyring: Борис joins through the onboarding's sign-in form with Анна's invitation (no member is
// set by hand), his operation shows in her window, and a restore from the backups tab on the shared
// book pauses it until a way out is chosen, after which both windows show the same figures.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sqlSelect as select } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { bookTotal, click, exists, text, texts } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { startStandin } from './standin.mjs';
import {
  clickText,
  headOf,
  invitationCode,
  kick,
  listed,
  onboard,
  openSyncScreen,
  ready,
  shotsInThemes as shots,
  signedIn,
  spend,
  startReady,
  until,
} from './sync-window-helpers.mjs';

/** Each listed row's description and amount, sorted. */
async function figures(s) {
  await listed(s);
  const rows = await s.execute(`return [...document.querySelectorAll('[data-testid=ops-row]')].map((r) =>
    [...r.querySelectorAll('.ops-cell--description, .ops-cell--amount')].map((c) => c.textContent).join(' '))`);
  assert.ok(rows.length > 0 && rows.every((r) => r.includes('₽')), rows.join(' | '));
  return rows.sort();
}
/** Who wrote each live operation, as the device holds it. */
const authors = async (s) =>
  (
    await select(
      s,
      `SELECT description, actor_member_id AS actor FROM "transaction" WHERE deleted_at IS NULL ORDER BY description`,
    )
  ).map((r) => `${r.description}: ${r.actor}`);
/** The author the operations screen names on the row of `description`. */
async function shownAuthor(s, description) {
  await listed(s);
  return s.execute(
    `const row = [...document.querySelectorAll('[data-testid=ops-row]')].find((r) => r.textContent.includes(arguments[0]));
     return row?.querySelector('.ops-cell__note')?.textContent ?? null`,
    [description],
  );
}
const showsIn = async (s, description) => (await listed(s)).some((t) => t.includes(description));

async function openBackups(s) {
  await click(s, '[data-testid=nav-settings]');
  await waitFor(() => exists(s, '[data-testid=settings-screen]'), { what: 'the settings screen' });
  await click(s, '[data-testid=settings-tab-backups]');
  await waitFor(() => exists(s, '[data-testid=backups-tab]'), { what: 'the backups tab' });
}
/** A backup made now on the backups tab; answers how many rows the list then holds. */
async function backUp(s) {
  await openBackups(s);
  const before = (await texts(s, '[data-testid=backup-row]')).length;
  await click(s, '[data-testid=backup-now]');
  await waitFor(async () => (await texts(s, '[data-testid=backup-row]')).length > before, {
    what: 'the new backup',
    timeoutMs: 20000,
  });
}
/** Restores the newest backup that is not the book as it stands, from the backups tab. */
async function restoreNewest(s) {
  await openBackups(s);
  await click(s, '[data-testid=backup-row]:not(.is-current) [data-testid=backup-restore]');
  await click(s, '[data-testid=backup-restore-confirm]');
  await waitFor(async () => !(await exists(s, '[data-testid=restore-progress]')), {
    what: 'the restore done',
    timeoutMs: 30000,
  });
  await waitFor(() => ready(s), { what: 'the restored book', timeoutMs: 30000 });
}

describe('a family in two windows', () => {
  let cloud;
  let anna;
  let boris;
  let bookId;
  before(async () => {
    cloud = await startStandin();
    cloud.hooks.createUser('anna@example.test', 'anna-pass');
    cloud.hooks.createUser('boris@example.test', 'boris-pass');
    const annaHome = join(mkdtempSync(join(tmpdir(), 'quorva-two-')), 'data');
    const borisHome = join(mkdtempSync(join(tmpdir(), 'quorva-two-')), 'data');
    await withHeadless(annaHome, (h) => seedBook(h, { name: 'Семья' }));

    anna = await startReady({ dataHome: annaHome });
    const s = anna.session;
    bookId = await signedIn(s, cloud, 'anna@example.test', 'anna-pass', 'her book');

    // Her owner's membership comes with the family screen; its invitation lets Борис in.
    const code = await invitationCode(s);
    await until([anna], 'her book in the cloud', () => headOf(cloud, bookId) > 0);

    boris = await startReady({ dataHome: borisHome });
    await onboard(boris, cloud, { email: 'boris@example.test', password: 'boris-pass', invite: code });
  });
  after(async () => {
    await boris?.close();
    await anna?.close();
    await cloud?.stop();
  });

  it('an operation the joiner writes shows in the owner window after a sync', async () => {
    await spend(boris, -150_000, 'Кино');
    await until([boris, anna], 'his operation in her window', () => showsIn(anna.session, 'Кино'));
    // 100 000 ₽ on the card, less his 1 500 ₽.
    await until([boris, anna], 'the same total in both', async () => {
      const [hers, his] = [await bookTotal(anna.session), await bookTotal(boris.session)];
      return hers === his && /98\s500/.test(hers);
    });
  });

  it('a restore the owner makes on the shared book waits for her choice, then both hold her copy', async () => {
    const s = anna.session;
    const [{ actor: kino }] = await select(
      s,
      `SELECT actor_member_id AS actor FROM "transaction" WHERE description = 'Кино'`,
    );
    assert.ok(kino);
    assert.equal(await shownAuthor(boris.session, 'Кино'), 'Борис');
    await backUp(s);
    await spend(boris, -3_200_000, 'Аренда');
    await until([boris, anna], 'the rent in her window', () => showsIn(s, 'Аренда'));

    await restoreNewest(s);
    assert.equal(await showsIn(s, 'Аренда'), false);
    // Passes change nothing until she chooses: the cloud keeps the rent, her copy lacks it.
    const head = headOf(cloud, bookId);
    await kick(anna);
    await openSyncScreen(s, bookId);
    await waitFor(() => exists(s, `[data-book="${bookId}"] [data-testid=sync-restore-shared]`), {
      what: 'why the book waits',
      timeoutMs: 30000,
    });
    assert.match(
      await text(s, `[data-book="${bookId}"] [data-testid=sync-restore-shared]`),
      /до вашего выбора это устройство ничего не отправляет и не получает/,
    );
    await shots(s, 'sync-two-restore-paused');
    assert.equal(headOf(cloud, bookId), head);
    assert.equal(await showsIn(s, 'Аренда'), false);

    await openSyncScreen(s, bookId);
    await waitFor(
      () =>
        s.execute(
          "const b = document.querySelector('[data-testid=sync-republish]'); return !!b && !b.disabled",
        ),
      { what: 'her way out', timeoutMs: 60000, intervalMs: 500 },
    );
    assert.ok(await clickText(s, 'Вернуть книгу всем'));
    await waitFor(() => exists(s, '[data-testid=sync-republish-confirm]'), { what: 'the confirm' });
    assert.ok(await clickText(s, 'Сделать книгой для всех'));

    await until(
      [anna, boris],
      'her copy in his window',
      async () => !(await showsIn(boris.session, 'Аренда')),
    );
    await until([anna, boris], 'the same figures in both', async () => {
      const [hers, his] = [await bookTotal(s), await bookTotal(boris.session)];
      return hers === his && /98\s500/.test(hers);
    });
    assert.deepEqual(await figures(boris.session), await figures(s));
    // His operation stays his through her restore and her publishing: in both books, and by name
    // in his window.
    assert.deepEqual(await authors(boris.session), await authors(s));
    assert.ok((await authors(s)).includes(`Кино: ${kino}`), (await authors(s)).join(' | '));
    assert.equal(await shownAuthor(boris.session, 'Кино'), 'Борис');
  });

  it("a restore the joiner makes is left by taking the family's book back", async () => {
    const g = boris.session;
    await backUp(g);
    await spend(anna, -500_000, 'Свет');
    await until([anna, boris], 'her bill in his window', () => showsIn(g, 'Свет'));

    await restoreNewest(g);
    assert.equal(await showsIn(g, 'Свет'), false);
    await openSyncScreen(g, bookId);
    await waitFor(() => exists(g, `[data-book="${bookId}"] [data-testid=sync-restore-shared]`), {
      what: 'why his book waits',
      timeoutMs: 30000,
    });
    // Not the owner: only the family's book is offered.
    assert.equal(await exists(g, `[data-book="${bookId}"] [data-testid=sync-republish]`), false);
    await waitFor(
      () =>
        g.execute(
          "const b = document.querySelector('[data-testid=sync-take-back]'); return !!b && !b.disabled",
        ),
      { what: 'his way out', timeoutMs: 60000, intervalMs: 500 },
    );
    assert.ok(await clickText(g, 'Взять книгу семьи'));

    await until([boris, anna], "the family's book in his window", () => showsIn(g, 'Свет'));
    await until([anna, boris], 'the same figures in both', async () => {
      const [hers, his] = [await bookTotal(anna.session), await bookTotal(g)];
      return hers === his && /93\s500/.test(hers);
    });
    assert.deepEqual(await figures(g), await figures(anna.session));
    assert.deepEqual(await authors(g), await authors(anna.session));
  });
});
