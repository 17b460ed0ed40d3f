// Leaving a shared book on the real executable over the cloud stand-in: Борис has the family's book
// on his desktop and on his laptop, both signed in through the onboarding's form. The laptop spends
// while the cloud does not answer it; he leaves the book from the desktop's sync screen. The laptop
// keeps its unsent spend in the book, and its sync screen says why the book stopped and what stays.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { sqlSelect as select } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { withOpened } from './opened.mjs';
import { click, exists, text } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { startStandin } from './standin.mjs';
import {
  cloudReady,
  headOf,
  invitationCode,
  listed,
  liveWith,
  onboard,
  openSyncScreen,
  shotsInThemes as shots,
  signedIn,
  spend,
  startReady,
  until,
} from './sync-window-helpers.mjs';

const memberships = (s, bookId) =>
  select(s, 'SELECT count(*) AS n FROM book_membership WHERE book_id = ? AND deleted_at IS NULL', [
    bookId,
  ]).then((rows) => rows[0].n);

describe('leaving a shared book', () => {
  it('from the desktop: the laptop keeps the spend it had not sent and says why', () =>
    withOpened(async (keep) => {
      const cloud = keep(await startStandin());
      cloud.hooks.createUser('anna@example.test', 'anna-pass');
      const boris = cloud.hooks.createUser('boris@example.test', 'boris-pass');
      const annaHome = join(mkdtempSync(join(tmpdir(), 'quorva-leave-')), 'data');
      const desktopHome = join(mkdtempSync(join(tmpdir(), 'quorva-leave-')), 'data');
      const laptopHome = join(mkdtempSync(join(tmpdir(), 'quorva-leave-')), 'data');
      await withHeadless(annaHome, (h) => seedBook(h, { name: 'Семья' }));
      const anna = keep(await startReady({ dataHome: annaHome }));
      const s = anna.session;
      const bookId = await signedIn(s, cloud, 'anna@example.test', 'anna-pass', 'her book');
      const code = await invitationCode(s);
      await until([anna], 'her book in the cloud', () => headOf(cloud, bookId) > 0);

      const desktop = keep(await startReady({ dataHome: desktopHome }));
      await onboard(desktop, cloud, { email: 'boris@example.test', password: 'boris-pass', invite: code });
      await until([desktop, anna], 'his membership on hers', async () => (await memberships(s, bookId)) >= 2);
      await anna.close();

      // His laptop, signed in afresh: the family's book comes, and a pass over it goes through.
      let laptop = keep(await startReady({ dataHome: laptopHome }));
      await onboard(laptop, cloud, { email: 'boris@example.test', password: 'boris-pass' });
      const l = laptop.session;
      await until([laptop], 'the family on the laptop', async () => (await memberships(l, bookId)) >= 2);

      // Away from the cloud, the laptop spends; then it is put away.
      cloud.hooks.addFault({ path: `/books/${bookId}/`, status: 503, times: 1_000_000 });
      await spend(laptop, -70_000, 'Кофе с ноутбука');
      await waitFor(async () => (await liveWith(l, 'Кофе с ноутбука')) === 1, {
        what: 'the spend on the laptop',
        timeoutMs: 30000,
      });
      await laptop.close();
      cloud.hooks.clearFaults();

      // From the desktop he leaves the book, after a confirm that says what the laptop keeps.
      const d = desktop.session;
      await openSyncScreen(d, bookId);
      await waitFor(
        () =>
          d.execute(
            "const b = document.querySelector('[data-testid=sync-leave]'); return !!b && !b.disabled",
          ),
        { what: 'the leave', timeoutMs: 60000, intervalMs: 500 },
      );
      await click(d, '[data-testid=sync-leave]');
      await waitFor(() => exists(d, '[data-testid=sync-leave-confirm]'), { what: 'the confirm' });
      assert.match(
        await text(d, '[data-testid=sync-leave-other-devices]'),
        /других ваших устройствах с аккаунтом boris@example\.test .*не успели отправить, не пропадёт/,
      );
      await shots(d, 'sync-leave-confirm');
      await click(d, '[data-testid=sync-leave-confirm]');
      await waitFor(() => !cloud.hooks.books.get(bookId)?.members.has(boris.userId), {
        what: 'the account off the book',
        timeoutMs: 60000,
        intervalMs: 500,
      });

      // The laptop again: the cloud refuses the book, the spend stays, and the screen says so.
      laptop = keep(await startReady({ dataHome: laptopHome }));
      const l2 = laptop.session;
      await cloudReady(l2, cloud, 'the laptop');
      await until([laptop], 'the refusal on the laptop', async () => {
        await openSyncScreen(l2, bookId);
        return exists(l2, `[data-book="${bookId}"] [data-testid=sync-left-unsent]`);
      });
      assert.match(
        await text(l2, `[data-book="${bookId}"] [data-testid=sync-left]`),
        /Аккаунт boris@example\.test больше не участник этой книги в облаке/,
      );
      assert.match(
        await text(l2, `[data-book="${bookId}"] [data-testid=sync-left-unsent]`),
        /^\d+ изменени\S*, не отправленн\S* с этого устройства, сохранен\S* в этой книге здесь/,
      );
      await shots(l2, 'sync-left');
      assert.ok((await listed(l2)).some((t) => t.includes('Кофе с ноутбука')));
    }));
});
