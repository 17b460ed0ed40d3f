// The owner's way back from a snapshot she refuses, on the real executable over the cloud stand-in:
// a member's token puts a book under a new manifest whose snapshot her device cannot read; her book
// stays as it was, and from the sync screen she makes her copy the book for everyone again.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { sqlSelect as select } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { opened } from './opened.mjs';
import { shot } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { startStandin, appendEnvelope as writeEnvelope } from './standin.mjs';
import { clickText, kick, signedIn, startReady } from './sync-window-helpers.mjs';

const has = (s, selector) => s.execute('return !!document.querySelector(arguments[0])', [selector]);
const manifestOf = (cloud, bookId) => {
  const m = cloud.hooks.books.get(bookId)?.manifest;
  return m ? JSON.parse(m.text) : null;
};
const operations = async (s) =>
  (await select(s, 'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL'))[0].n;

const pullCursor = async (s, bookId) => {
  const rows = await select(s, 'SELECT value FROM app_setting WHERE key LIKE ?', [
    `sync.pull_cursor.${bookId}.%`,
  ]);
  return rows.map((r) => JSON.parse(r.value));
};
const ownerOf = async (s, bookId) =>
  (
    await select(
      s,
      "SELECT member_id FROM book_membership WHERE book_id = ? AND role = 'owner' AND deleted_at IS NULL",
      [bookId],
    )
  )[0].member_id;

/** Her book in the cloud, then another member's forged manifest her device refuses; the sync screen open. */
async function refusedBook(options) {
  const own = opened();
  try {
    return await refusedBookIn((thing) => own.keep(thing), options);
  } catch (error) {
    await own.closeAll();
    throw error;
  }
}

async function refusedBookIn(keep, { ahead }) {
  const cloud = keep(await startStandin());
  cloud.hooks.createUser('anna@example.test', 'anna-pass');
  const home = join(mkdtempSync(join(tmpdir(), 'quorva-republish-')), 'data');
  await withHeadless(home, (h) => seedBook(h, { name: 'Семья', operations: 3 }));
  const app = keep(await startReady({ dataHome: home }));
  const s = app.session;
  const bookId = await signedIn(s, cloud, 'anna@example.test', 'anna-pass', 'the book');
  const held = await operations(s);

  // Her owner's membership comes with the family screen.
  assert.ok(await clickText(s, 'Семейный доступ'));
  await waitFor(() => has(s, '[data-testid=invite-create]'), {
    what: 'the family screen',
    timeoutMs: 15000,
  });
  await waitFor(
    async () => {
      await kick(app);
      return (manifestOf(cloud, bookId)?.head_seq ?? 0) > 0;
    },
    { what: 'the book in the cloud', timeoutMs: 60000, intervalMs: 2000 },
  );
  if (ahead) {
    // Another device of hers, its clock a day ahead: her device holds its change until then. It
    // signs with her key, as a device of hers whose key she confirmed would.
    const { ok: key } = await s.hostCommand('plugin:secret|get', { key: 'sync.device-key.ed25519' });
    assert.ok(key);
    writeEnvelope(cloud, bookId, {
      device: 'kitchen-tablet',
      actor: await ownerOf(s, bookId),
      at: Date.now() + 24 * 60 * 60 * 1000,
      fields: { name: 'Семья завтра' },
      signWith: key,
    });
    await waitFor(
      async () => {
        await kick(app);
        return (await pullCursor(s, bookId)).some((c) => (c.held ?? []).length > 0);
      },
      { what: 'the change from ahead held', timeoutMs: 60000, intervalMs: 2000 },
    );
  }

  // Another member's token: a new manifest over a snapshot that is no book.
  const book = cloud.hooks.books.get(bookId);
  const real = manifestOf(cloud, bookId);
  const forged = {
    ...real,
    manifest_id: `forged-${randomBytes(6).toString('hex')}`,
    compaction_seq: real.head_seq,
    head_snapshot_uri: `snapshots/${String(real.head_seq).padStart(10, '0')}.snap`,
    head_snapshot_size_bytes: 64,
    events_index: [],
  };
  book.blobs.set(forged.head_snapshot_uri, new Uint8Array(randomBytes(64)));
  book.manifest = { text: JSON.stringify(forged), etag: randomBytes(8).toString('hex') };
  book.version += 1;
  await waitFor(
    async () => {
      await kick(app);
      return (await pullCursor(s, bookId)).some((c) => c.lastError);
    },
    { what: 'the forged snapshot refused', timeoutMs: 60000, intervalMs: 2000 },
  );
  assert.equal(await operations(s), held);

  assert.ok(await clickText(s, 'Синхронизация'));
  await waitFor(() => has(s, `[data-book="${bookId}"] [data-testid=sync-republish]`), {
    what: 'the way back on the sync screen',
    timeoutMs: 30000,
    intervalMs: 500,
  });
  await waitFor(() => s.execute("return !document.querySelector('[data-testid=sync-republish]').disabled"), {
    what: 'an idle pass',
    timeoutMs: 60000,
    intervalMs: 500,
  });
  return { cloud, app, s, bookId, book, forged, held };
}

const shots = async (s, name) => {
  for (const theme of ['light', 'dark']) {
    await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
    await new Promise((r) => setTimeout(r, 500));
    await shot(s, `${name}-${theme}`).catch((e) => console.error(`no shot: ${e.message}`));
  }
};

/** Her copy is the book in the cloud again, a pass over it goes through, and her book is as it was. */
async function backInTheCloud({ cloud, app, s, bookId, book, forged, held }) {
  await waitFor(() => manifestOf(cloud, bookId).manifest_id !== forged.manifest_id, {
    what: 'her copy in the cloud',
    timeoutMs: 60000,
    intervalMs: 500,
  });
  const back = manifestOf(cloud, bookId);
  const snapshot = book.blobs.get(back.head_snapshot_uri);
  assert.equal(snapshot.byteLength, back.head_snapshot_size_bytes);
  await waitFor(
    async () => {
      await kick(app);
      return (await pullCursor(s, bookId)).some((c) => c.manifestId === back.manifest_id && !c.lastError);
    },
    { what: 'a pass over her manifest', timeoutMs: 60000, intervalMs: 2000 },
  );
  assert.equal(await operations(s), held);
}

describe("the owner's way back from a snapshot she refuses", () => {
  it('her book stays, and a confirmed click makes her copy the book for everyone', async () => {
    const world = await refusedBook({ ahead: false });
    const { cloud, app, s, forged } = world;
    try {
      // The screen says why nothing of the cloud's book came, and where her way back is; the
      // pass's own error is not shown beside it.
      const refusal = await s.execute(
        "return document.querySelector('[data-testid=sync-pull-refused]')?.textContent ?? ''",
      );
      // Her device signs: the forged snapshot is refused as one her statement does not vouch for.
      assert.match(
        refusal,
        /Книга из облака не получена: .*snapshot seq=\d+ is not the one the owner vouches for/,
      );
      assert.match(refusal, /Вы владелец этой книги: нажмите «Вернуть книгу всем»/);
      assert.doesNotMatch(await s.execute('return document.body.textContent'), /Попробуйте ещё раз/);
      await shots(s, 'sync-republish');
      // Cancelling leaves the forged manifest where it is.
      assert.ok(await clickText(s, 'Вернуть книгу всем'));
      await waitFor(() => has(s, '[data-testid=sync-republish-confirm]'), { what: 'the confirm' });
      await shots(s, 'sync-republish-confirm');
      assert.ok(await clickText(s, 'Отмена'));
      assert.equal(manifestOf(cloud, world.bookId).manifest_id, forged.manifest_id);

      assert.ok(await clickText(s, 'Вернуть книгу всем'));
      await waitFor(() => has(s, '[data-testid=sync-republish-confirm]'), { what: 'the confirm' });
      // Her log holds nothing her device still waits for: the confirm names no held changes.
      assert.equal(await has(s, '[data-testid=sync-republish-held]'), false);
      assert.ok(await clickText(s, 'Сделать книгой для всех'));
      await backInTheCloud(world);

      // Above her compaction another member writes first in her device's id: the log binds the id
      // to him, and her device says, in one line, that it writes under a new one.
      const mine = await s.execute("return localStorage.getItem('quorva.device_id')");
      writeEnvelope(cloud, world.bookId, {
        device: mine,
        actor: 'someone-else',
        at: Date.now(),
        fields: { name: 'Чужая' },
      });
      await kick(app);
      await waitFor(() => has(s, '[data-testid=sync-renewed]'), {
        what: 'the line about the new id',
        timeoutMs: 60000,
        intervalMs: 500,
      });
      assert.match(
        await s.execute("return document.querySelector('[data-testid=sync-renewed]').textContent"),
        /это устройство пишет в облако под новым именем: под прежним писал другой участник/,
      );
      await shots(s, 'sync-renewed');
    } finally {
      await app.close();
      await cloud.stop();
    }
  });

  it('a change her device still waits for is named, and goes only on a second confirm', async () => {
    const world = await refusedBook({ ahead: true });
    const { cloud, app, s, forged } = world;
    try {
      // The screen names the change it waits for.
      await waitFor(() => has(s, '[data-testid=sync-held]'), { what: 'the held change on the screen' });
      assert.ok(await clickText(s, 'Вернуть книгу всем'));
      await waitFor(() => has(s, '[data-testid=sync-republish-confirm]'), { what: 'the confirm' });
      assert.ok(await clickText(s, 'Сделать книгой для всех'));
      // The read before the write finds it: nothing is written, and a confirm of its own names it.
      await waitFor(() => has(s, '[data-testid=sync-republish-held]'), {
        what: 'the confirm that names the held change',
        timeoutMs: 60000,
        intervalMs: 500,
      });
      const named = await s.execute(
        "return document.querySelector('[data-testid=sync-republish-held]').textContent",
      );
      assert.match(named, /Ещё 1 изменение ждёт на этом устройстве/);
      assert.match(named, /оно не войдёт и пропадёт/);
      assert.equal(manifestOf(cloud, world.bookId).manifest_id, forged.manifest_id);
      await shots(s, 'sync-republish-held');
      assert.ok(await clickText(s, 'Вернуть без этих изменений'));
      await backInTheCloud(world);
      // What waited is gone with the log her copy replaced (her device may since have said its key,
      // in an envelope of no changes).
      assert.deepEqual(
        manifestOf(cloud, world.bookId).events_index.filter((e) => e.event_count > 0),
        [],
      );
      const [{ name }] = await select(s, 'SELECT name FROM book WHERE id = ?', [world.bookId]);
      assert.equal(name, 'Семья');
    } finally {
      await app.close();
      await cloud.stop();
    }
  });
});
