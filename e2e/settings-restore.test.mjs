// Restores the backups tab refuses on the real executable: a backup of another book, a file cut
// short and a backup whose file was removed from the folder each say what is wrong with the file,
// the book keeps its figures, and the removed one leaves the list. In the English window the
// backup's card, the list, the restore's screen and a refusal say nothing in Russian.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { gunzipSync, gzipSync } from 'node:zlib';
import { waitFor } from './harness.mjs';
import { startPrepared } from './opened.mjs';
import {
  bookTotal,
  click,
  dataFolder,
  exists,
  NO_LANGUAGE,
  shot,
  text,
  texts,
  waitReady,
} from './settings-helpers.mjs';
import { seedBook, setSetting } from './shell-seed.mjs';

async function openBackups(s) {
  await click(s, '[data-testid=nav-settings]');
  await waitFor(() => exists(s, '[data-testid=settings-screen]'), { what: 'the settings screen' });
  await click(s, '[data-testid=settings-tab-backups]');
}

const REFUSAL = '[data-testid=backups-tab] .s-alert--neg';

/** Clicks the restore of the row whose time is `time` and confirms; answers the refusal it shows. */
async function restoreRow(s, time, shotName) {
  await openBackups(s);
  await waitFor(async () => (await texts(s, '[data-testid=backup-row]')).some((t) => t.startsWith(time)), {
    what: `the backup of ${time}`,
  });
  await s.execute(
    `[...document.querySelectorAll('[data-testid=backup-row]')].find((r) => r.textContent.startsWith(arguments[0]))
       .querySelector('[data-testid=backup-restore]').click()`,
    [time],
  );
  await click(s, '[data-testid=backup-restore-confirm]');
  await waitFor(() => text(s, REFUSAL), { what: 'the refusal', timeoutMs: 20000 });
  await waitFor(async () => !(await exists(s, '[data-testid=restore-progress]')), {
    what: 'the restore screen gone',
  });
  const said = await text(s, REFUSAL);
  if (shotName) {
    for (const theme of ['light', 'dark']) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await shot(s, `${shotName}-${theme}`);
    }
    await s.execute("document.documentElement.setAttribute('data-theme', 'light')");
  }
  // Closed, as a person would before the next try.
  await click(s, `${REFUSAL} .s-icon-btn`);
  return said;
}

const at = (ms) => {
  const d = new Date(ms);
  const months = ['янв', 'фев', 'мар', 'апр', 'май', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getDate()} ${months[d.getMonth()]} · ${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** Starts the application on a fresh data folder holding one seeded book, in the given language. */
async function openWithBook(name, operations, language) {
  let bookId;
  const dataHome = await dataFolder(async (h) => {
    bookId = await seedBook(h, { name, operations });
    await setSetting(h, 'app.language', language);
  });
  const app = await startPrepared({ dataHome, env: NO_LANGUAGE }, ({ session }) => waitReady(session));
  return { app, s: app.session, bookId, dataHome };
}

describe('a restore the backups tab refuses', () => {
  let app;
  let s;
  let bookId;
  let dataHome;
  before(async () => {
    ({ app, s, bookId, dataHome } = await openWithBook('Домашняя книга', 12, 'ru'));
  });
  after(async () => {
    await app?.close();
  });

  it('tells another book, a damaged file and a removed file apart, and the book keeps its figures', async () => {
    const total = await bookTotal(s);
    await openBackups(s);
    await click(s, '[data-testid=backup-now]');
    await waitFor(() => exists(s, '[data-testid=backup-row]'), { what: 'the backup', timeoutMs: 20000 });
    const folder = join(dataHome, 'Quorva', 'snapshots');
    const [made] = readdirSync(folder);
    const bytes = readFileSync(join(folder, made));
    const doc = JSON.parse(gunzipSync(bytes).toString('utf8'));
    // Files put into the folder by hand, named as backups of this book, each a day apart.
    const day = 86_400_000;
    const named = (n) => {
      const createdAt = Date.now() - n * day;
      return { createdAt, file: join(folder, `${bookId}__${String(createdAt)}__manual.snap.enc`) };
    };
    const another = named(1);
    const otherBook = '0190a000-0000-7000-8000-00000000b00c';
    writeFileSync(
      another.file,
      gzipSync(
        JSON.stringify({ ...doc, books: doc.books.map((b) => ({ ...b, id: otherBook, name: 'Дача' })) }),
      ),
    );
    const cut = named(2);
    writeFileSync(cut.file, bytes.subarray(0, bytes.length >> 1));
    const removed = named(3);
    writeFileSync(removed.file, bytes);
    await s.execute('location.reload()');
    await waitReady(s);

    assert.equal(
      await restoreRow(s, at(another.createdAt), 'restore-refused'),
      'Не удалось восстановить из бэкапаВ этом файле — бэкап другой книги, в открытую книгу его не восстановить. Книга не изменилась.',
    );
    assert.match(await restoreRow(s, at(cut.createdAt)), /Файл бэкапа повреждён.*Книга не изменилась/);

    rmSync(removed.file);
    assert.match(
      await restoreRow(s, at(removed.createdAt)),
      /Файла этого бэкапа больше нет в папке бэкапов\. Книга не изменилась\./,
    );
    const rows = await texts(s, '[data-testid=backup-row]');
    assert.equal(rows.length, 3, rows.join(' | '));
    assert.ok(!rows.some((r) => r.startsWith(at(removed.createdAt))));
    assert.equal(await bookTotal(s), total);
  });
});

/** Keeps in the page every text the backup card and the restore screen show while they work. */
const watchProgress = (s) =>
  s.execute(`
    window.__shown = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid=backup-progress-card], [data-testid=restore-progress]'))
        window.__shown.push(el.innerText);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  `);

describe('the backups in the English window', () => {
  let app;
  let s;
  let bookId;
  let dataHome;
  before(async () => {
    ({ app, s, bookId, dataHome } = await openWithBook('Home', 5, 'en'));
  });
  after(async () => {
    await app?.close();
  });

  it('tells the backup, its list, the restore and a refusal in English', async () => {
    await openBackups(s);
    await watchProgress(s);
    await click(s, '[data-testid=backup-now]');
    await waitFor(() => exists(s, '[data-testid=backup-row]'), { what: 'the backup', timeoutMs: 20000 });
    const folder = join(dataHome, 'Quorva', 'snapshots');
    const [made] = readdirSync(folder);
    // The reload below empties the page's record, so the backup card's texts are taken now.
    const backupShown = await s.execute('return window.__shown');
    const doc = JSON.parse(gunzipSync(readFileSync(join(folder, made))).toString('utf8'));
    // A day older, a backup of another book under this book's name.
    const createdAt = Date.now() - 86_400_000;
    writeFileSync(
      join(folder, `${bookId}__${createdAt}__manual.snap.enc`),
      gzipSync(
        JSON.stringify({
          ...doc,
          books: doc.books.map((b) => ({ ...b, id: '0190a000-0000-7000-8000-00000000b00c' })),
        }),
      ),
    );
    await s.execute('location.reload()');
    await waitReady(s);
    await openBackups(s);
    await watchProgress(s);
    await waitFor(async () => (await texts(s, '[data-testid=backup-row]')).length === 2, {
      what: 'two backups',
    });
    const rowTexts = await texts(s, '[data-testid=backup-row]');
    assert.match(rowTexts[0], /^[A-Z][a-z]{2} \d{1,2} · \d\d:\d\dmanual/);
    assert.match(await text(s, '[data-testid=kpi-latest]'), /just now|min ago/);

    // The newest restored, then the other book's refused.
    await s.execute(`document.querySelector('[data-testid=backup-restore]').click()`);
    await waitFor(() => exists(s, '[data-testid=backup-restore-confirm]'), { what: 'the restore dialog' });
    assert.match(await text(s, '.smodal'), /its state of [A-Z][a-z]{2} \d{1,2} · \d\d:\d\d/);
    await click(s, '[data-testid=backup-restore-confirm]');
    await waitFor(
      async () => (await texts(s, '[data-testid=backup-row]')).some((t) => t.includes('current')),
      {
        what: 'the restored backup current',
        timeoutMs: 20000,
      },
    );
    await waitFor(async () => !(await exists(s, '[data-testid=restore-progress]')), {
      what: 'the restore screen gone',
    });
    await click(s, '[data-testid=backup-row]:not(.is-current) [data-testid=backup-restore]');
    await click(s, '[data-testid=backup-restore-confirm]');
    await waitFor(() => text(s, REFUSAL), { what: 'the refusal', timeoutMs: 20000 });
    await waitFor(async () => !(await exists(s, '[data-testid=restore-progress]')), {
      what: 'the restore screen gone',
    });
    for (const theme of ['light', 'dark']) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await shot(s, `backups-english-${theme}`);
    }

    const shown = [...backupShown, ...(await s.execute('return window.__shown'))];
    assert.ok(
      backupShown.some((t) => /Backing up/.test(t)),
      backupShown.slice(-2).join(' | '),
    );
    assert.ok(
      shown.some((t) => /Restoring from the backup/.test(t)),
      shown.slice(-2).join(' | '),
    );
    const cyrillic = /[А-Яа-яЁё]/;
    assert.deepEqual(
      shown.filter((t) => cyrillic.test(t)),
      [],
    );
    const tab = await text(s, '[data-testid=backups-tab]');
    assert.doesNotMatch(tab, cyrillic, tab);
    assert.match(await text(s, REFUSAL), /another book/);
  });
});
