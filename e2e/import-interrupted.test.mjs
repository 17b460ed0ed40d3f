// An import cut short on the real executable: the window's close during a 30,000-row import asks
// first; closed anyway, the application ends with part of the batch written, and the next start
// takes that part back, says so, and none of it reaches the cloud.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { automation, CTRL, ENTER, keys } from './driver.mjs';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import { bodyText, clickButton as clickShown } from './import-steps.mjs';
import { NO_LANGUAGE, select, shot } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';
import { startStandin } from './standin.mjs';
import { closeWindowOf } from './window-close.mjs';
import { windowProcesses } from './window-processes.mjs';

const ROWS = 30_000;
const EMAIL = 'importer@example.test';
const PASSWORD = 'пароль-надёжный';

const clickButton = (s, label, options) => clickShown(s, label, { timeoutMs: 20000, ...options });
// Counts of five digits come in digit groups, whose space may be a no-break one.
const spaced = (text) => text.replace(/\s/g, ' ');
const waitForText = (s, text, timeoutMs = 20000) =>
  waitFor(async () => spaced(await bodyText(s)).includes(spaced(text)), {
    what: `the text «${text}»`,
    timeoutMs,
  });
const ready = (app) =>
  waitFor(() => app.session.execute('return !!window.__quorvaAutomation'), {
    what: 'the ready shell',
    timeoutMs: 30000,
  });

/** Every event the cloud holds for the book, from its envelopes and its snapshots' text. */
function cloudEvents(cloud) {
  const events = [];
  let snapshots = '';
  for (const book of cloud.hooks.books.values()) {
    for (const [name, blob] of book.blobs) {
      if (name.endsWith('.evt')) events.push(...JSON.parse(Buffer.from(blob).toString('utf8')).events);
      else if (name.endsWith('.snap')) {
        try {
          snapshots += gunzipSync(blob).toString('utf8');
        } catch {
          snapshots += Buffer.from(blob).toString('latin1');
        }
      }
    }
  }
  return { events, snapshots };
}

describe('an import cut short by closing the window', () => {
  let cloud;
  let app;
  let dataHome;
  let answers;
  const files = mkdtempSync(join(tmpdir(), 'quorva-import-cut-'));

  before(async () => {
    cloud = await startStandin();
    dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-import-cut-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { name: 'Домашняя книга' });
      await setSetting(h, 'app.language', 'ru');
    });
    answers = join(files, 'answers.json');
    writeFileSync(answers, JSON.stringify({ open: null }));
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
  });

  const start = async () => {
    app = await startApp({ dataHome, env: { ...NO_LANGUAGE, QUORVA_DIALOG_SCRIPT: answers } });
    unlockKeyring(app);
    await ready(app);
    return app.session;
  };

  it('asks before the window closes, and the next start takes the written part back without pushing it', async () => {
    let s = await start();
    assert.deepEqual(await automation(s, 'cloud.register', EMAIL, PASSWORD, cloud.url), { ok: null });
    assert.deepEqual(
      await automation(s, 'cloud.verifyEmail', EMAIL, cloud.hooks.lastMailedCode(EMAIL), cloud.url),
      { ok: null },
    );
    assert.ok((await automation(s, 'addOperation', -45_000, 'До импорта')).ok);
    await waitFor(() => cloudEvents(cloud).events.some((e) => e.fields?.description === 'До импорта'), {
      what: 'the first operation in the cloud',
      timeoutMs: 30000,
    });

    const path = join(files, 'большая.csv');
    const lines = ['Дата;Сумма;Описание'];
    for (let i = 0; i < ROWS; i++) lines.push(`${1 + (i % 28)}.03.2024;-${100 + (i % 900)},00;Строка ${i}`);
    writeFileSync(path, `${lines.join('\n')}\n`);
    writeFileSync(answers, JSON.stringify({ open: path }));
    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette search',
    });
    await keys(s, 'Импорт операций', ENTER);
    await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
    await clickButton(s, 'Выбрать файл');
    await waitForText(s, `Файл: большая.csv · CSV · ; · ${ROWS.toLocaleString('ru')} строк.`, 30000);
    await clickButton(s, 'Превью →');
    await clickButton(s, `Импортировать ${ROWS}`);
    await waitForText(s, 'Переношу строки');

    // The close is held while the import runs, and the import goes on when the person stays.
    const [host] = windowProcesses(app.env.XDG_RUNTIME_DIR).filter((p) => p.kind === 'host');
    closeWindowOf(app.display, host.pid);
    await waitForText(s, 'Импорт ещё идёт');
    assert.match(
      await bodyText(s),
      /Уже записанные операции этого импорта будут удалены при следующем запуске/,
    );
    for (const theme of ['light', 'dark']) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await shot(s, `import-close-during-import-${theme}`);
    }
    await clickButton(s, 'Продолжить импорт');
    await waitFor(async () => !(await bodyText(s)).includes('Импорт ещё идёт'), { what: 'the dialog to go' });

    // Closed anyway once a page of the batch is written.
    const written = () =>
      select(
        s,
        `SELECT count(*) AS n FROM "transaction" t JOIN import_batch b ON b.id = t.import_batch_id
         WHERE b.file_name = 'большая.csv' AND t.deleted_at IS NULL`,
      ).then((r) => r[0].n);
    await waitFor(async () => (await written()) >= 5000, { what: 'the first page', timeoutMs: 60000 });
    const [batch] = await select(s, `SELECT id FROM import_batch WHERE file_name = 'большая.csv'`);
    const ops = new Set(
      (await select(s, 'SELECT id FROM "transaction" WHERE import_batch_id = ?', [batch.id])).map(
        (r) => r.id,
      ),
    );
    closeWindowOf(app.display, host.pid);
    await waitForText(s, 'Импорт ещё идёт');
    // Clicked from the page a moment later: the application ends under the driver's click.
    await s.execute(
      `setTimeout(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Закрыть окно').click(), 100)`,
    );
    await waitFor(() => windowProcesses(app.env.XDG_RUNTIME_DIR).every((p) => p.kind !== 'host'), {
      what: 'the application to end',
      timeoutMs: 20000,
    });
    await app.close();
    app = null;

    // Started again: the written part is gone, the person is told, the history does not list it.
    s = await start();
    await waitForText(
      s,
      'Импорт «большая.csv» не был завершён: приложение закрылось во время записи.',
      30000,
    );
    assert.match(
      await bodyText(s),
      /Записанные [\d\s]+ операци[яий]+ удалены — книга такая же, как до импорта/,
    );
    for (const theme of ['light', 'dark']) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await shot(s, `import-taken-back-${theme}`);
    }
    // The figures the start shows are the book's without the batch: 100 000,00 less 450,00.
    await waitForText(s, '99 550,00 ₽');
    const [left] = await select(
      s,
      `SELECT count(*) AS n FROM "transaction" WHERE import_batch_id = ? AND deleted_at IS NULL`,
      [batch.id],
    );
    assert.equal(left.n, 0);
    const [row] = await select(
      s,
      'SELECT status, deleted_at IS NOT NULL AS aside FROM import_batch WHERE id = ?',
      [batch.id],
    );
    assert.deepEqual(row, { status: 'rolled_back', aside: 1 });

    // A change after the start is pushed; nothing of the batch went with it or before it.
    assert.ok((await automation(s, 'addOperation', -700, 'После запуска')).ok);
    await waitFor(() => cloudEvents(cloud).events.some((e) => e.fields?.description === 'После запуска'), {
      what: 'the later operation in the cloud',
      timeoutMs: 30000,
    });
    const { events, snapshots } = cloudEvents(cloud);
    assert.deepEqual(
      events.filter((e) => ops.has(e.row_id) || e.row_id === batch.id || e.table === 'import_batch'),
      [],
    );
    assert.equal(snapshots.includes(batch.id), false);
    assert.ok([...ops].slice(0, 100).every((id) => !snapshots.includes(id)));
    // The cloud may have folded the first operation into a snapshot; no other one reached it.
    assert.deepEqual(
      events
        .filter((e) => e.table === 'transaction')
        .map((e) => e.fields?.description)
        .filter((d) => d !== 'До импорта'),
      ['После запуска'],
    );
  });
});
