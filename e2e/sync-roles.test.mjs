// A role change that reaches a member late, on two instances of the real executable over the cloud
// stand-in: the owner makes the member a viewer while the member is away; the member, not having
// heard, spends and pushes (the cloud still lists it as an editor). The log refuses that edit on
// every device: the member's sync screen says so, and neither book keeps it.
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
import { startStandin } from './standin.mjs';
import {
  clickText,
  cloudReady,
  headOf,
  invitationCode,
  kick,
  liveWith,
  onboard,
  signedIn,
  startReady,
} from './sync-window-helpers.mjs';

const REFUSED = 'Борис, до того как узнал';

const page = (app, path, ...args) => automation(app.session, path, ...args);
/** Kicks passes until the app's pull cursor stands at the cloud's head (and `also` holds). */
async function caughtUp(app, cloud, bookId, what, also = async () => true) {
  await waitFor(
    async () => {
      await kick(app);
      const rows = await select(app.session, 'SELECT value FROM app_setting WHERE key LIKE ?', [
        `sync.pull_cursor.${bookId}.%`,
      ]);
      const at = Math.max(0, ...rows.map((r) => JSON.parse(r.value).appliedSeq ?? 0));
      return at >= headOf(cloud, bookId) && headOf(cloud, bookId) > 0 && (await also());
    },
    { what, timeoutMs: 60000, intervalMs: 2000 },
  );
}
describe('a role change that reaches a member late', () => {
  it('the edit of a member made a viewer while away is shown to it as refused and kept by neither book', () =>
    withOpened(async (keep) => {
      const cloud = keep(await startStandin());
      cloud.hooks.createUser('anna@example.test', 'anna-pass');
      const boris = cloud.hooks.createUser('boris@example.test', 'boris-pass');
      const ownerHome = join(mkdtempSync(join(tmpdir(), 'quorva-roles-')), 'data');
      const guestHome = join(mkdtempSync(join(tmpdir(), 'quorva-roles-')), 'data');
      await withHeadless(ownerHome, (h) => seedBook(h, { name: 'Семья', operations: 2 }));
      const owner = keep(await startReady({ dataHome: ownerHome }));
      const s = owner.session;
      const bookId = await signedIn(s, cloud, 'anna@example.test', 'anna-pass');

      // The owner's member comes with the family screen; its invitation lets Борис in.
      const code = await invitationCode(s);
      await waitFor(
        async () => {
          await kick(owner);
          return headOf(cloud, bookId) > 0;
        },
        { what: 'the book in the cloud', timeoutMs: 60000, intervalMs: 2000 },
      );

      let guest = keep(await startReady({ dataHome: guestHome }));
      await onboard(guest, cloud, { email: 'boris@example.test', password: 'boris-pass', invite: code });

      // The owner hears of Борис's membership, then Борис goes away.
      let membership;
      await waitFor(
        async () => {
          await kick(guest);
          await kick(owner);
          // His own, not the invitation's placeholder: the one that names his account.
          [membership] = await select(
            s,
            `SELECT bm.id FROM book_membership bm LEFT JOIN member m ON m.id = bm.member_id
             WHERE bm.deleted_at IS NULL AND bm.role = 'editor' AND (m.cloud_user_id = ? OR bm.member_hint_email = ?)`,
            [boris.userId, 'boris@example.test'],
          );
          return membership;
        },
        { what: "Борис's membership on the owner", timeoutMs: 30000, intervalMs: 1000 },
      );
      await guest.close();

      // While he is away the owner makes him a viewer; the cloud still lists him as an editor.
      const before = headOf(cloud, bookId);
      assert.ok(!(await page(owner, 'setMembershipRole', membership.id, 'viewer')).error);
      await waitFor(
        async () => {
          await kick(owner);
          return headOf(cloud, bookId) > before;
        },
        { what: 'the role change in the cloud', timeoutMs: 60000, intervalMs: 2000 },
      );
      assert.equal(cloud.hooks.books.get(bookId)?.members.get(boris.userId), 'editor');

      // Back, but without the cloud for a while, he spends; then the cloud answers again.
      cloud.hooks.addFault({ path: `/books/${bookId}/`, status: 503, times: 1_000_000 });
      guest = keep(await startReady({ dataHome: guestHome }));
      const g2 = guest.session;
      await cloudReady(g2, cloud, 'the guest again');
      // Written as a screen writes it; not awaited through WebDriver, as the failing passes around
      // it may hold the page longer than one command may take.
      await g2.execute('void window.__quorvaAutomation.addOperation(-99000, arguments[0]); return true', [
        REFUSED,
      ]);
      await waitFor(async () => (await liveWith(g2, REFUSED)) === 1, {
        what: 'the edit made away from the cloud',
        timeoutMs: 60000,
        intervalMs: 500,
      });
      cloud.hooks.clearFaults();
      await caughtUp(
        guest,
        cloud,
        bookId,
        'the guest back in step',
        async () => (await liveWith(g2, REFUSED)) === 0,
      );

      assert.ok(await clickText(g2, 'Синхронизация'));
      await waitFor(() => g2.execute("return !!document.querySelector('[data-testid=sync-refused]')"), {
        what: 'the refused note on the guest',
        timeoutMs: 30000,
        intervalMs: 500,
      }).catch(async (e) => {
        const cursors = await select(
          g2,
          "SELECT key, value FROM app_setting WHERE key LIKE 'sync.pull_cursor.%'",
        );
        const roles = await select(g2, 'SELECT member_id, role, deleted_at FROM book_membership');
        throw new Error(`${e.message}: ${JSON.stringify({ cursors, roles })}`);
      });
      const note = await g2.execute(
        "return document.querySelector('[data-testid=sync-refused]').textContent",
      );
      assert.match(note, /не приняли ваши изменения/);
      assert.match(note, /роль наблюдателя/);
      for (const theme of ['light', 'dark']) {
        await waitFor(
          () =>
            g2.execute(
              "const b = document.querySelector('[data-testid=sync-now]'); return !!b && !b.disabled && !!document.querySelector('[data-testid=sync-refused]')",
            ),
          { what: 'the idle card', timeoutMs: 30000 },
        );
        await g2.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
        await new Promise((r) => setTimeout(r, 1000));
        // A picture is for the eye only: a screenshot the driver does not give fails nothing.
        await shot(g2, `sync-refused-${theme}`).catch((e) => console.error(`no shot: ${e.message}`));
      }
      assert.equal(await liveWith(g2, REFUSED), 0);
      await caughtUp(owner, cloud, bookId, 'the owner in step');
      assert.equal(await liveWith(s, REFUSED), 0);
      assert.equal(
        (await select(s, 'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL'))[0].n,
        (await select(g2, 'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL'))[0].n,
      );
    }));
});
