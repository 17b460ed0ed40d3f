// The import wizard on the real executable: a CSV and a QIF file picked through the native
// dialog (scripted answers), mapped, previewed with their row errors and applied; the rows and
// balances land in the book, and rolling a batch back from the settings' import history removes
// them again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { repoRoot, startApp, waitFor } from './harness.mjs';
import { bodyText, clickButton, openWizard, waitForText } from './import-steps.mjs';
import { startWithNav } from './opened.mjs';
import { click, exists, select, shots, sidebarBookName, text, waitReady } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const NO_LANGUAGE = { LANG: '', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };

const CSV = 'Дата;Сумма;Описание\n15.03.2024;-1 234,56;Кофе\nвчера;10;Плохая\n16.03.2024;500;Зарплата\n';

/** The batch's live operations, and every account's balance, as the book holds them. */
async function bookState(s, batchFile) {
  const ops = await select(
    s,
    `SELECT t.amount_minor AS amount, t.description AS description FROM "transaction" t
     JOIN import_batch b ON b.id = t.import_batch_id
     WHERE b.file_name = ? AND t.deleted_at IS NULL ORDER BY t.occurred_at, t.amount_minor`,
    [batchFile],
  );
  const balances = await select(
    s,
    `SELECT a.name AS name, a.initial_balance_minor + coalesce((SELECT sum(t.amount_minor) FROM "transaction" t
       WHERE t.account_id = a.id AND t.deleted_at IS NULL AND t.status = 'completed'), 0) AS balance
     FROM account a WHERE a.deleted_at IS NULL ORDER BY a.name`,
  );
  return { ops, balances: Object.fromEntries(balances.map((b) => [b.name, b.balance])) };
}

describe('the import wizard', () => {
  let app;
  let s;
  let answers;
  const files = mkdtempSync(join(tmpdir(), 'quorva-import-e2e-'));
  const pickNext = (path) => writeFileSync(answers, JSON.stringify({ open: path }));

  before(async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-import-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { name: 'Домашняя книга' });
      await setSetting(h, 'app.language', 'ru');
    });
    answers = join(files, 'answers.json');
    pickNext(null);
    app = await startWithNav({ dataHome, env: { ...NO_LANGUAGE, QUORVA_DIALOG_SCRIPT: answers } });
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('imports a CSV through the generic path, naming the row it skips', async () => {
    const path = join(files, 'выписка.csv');
    writeFileSync(path, CSV);
    pickNext(path);
    await openWizard(s);
    await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
    await clickButton(s, 'Выбрать файл');
    await waitForText(s, 'Файл: выписка.csv · CSV · ; · 3 строки.');
    await clickButton(s, 'Превью →');
    await waitForText(s, 'Импортирую 2 транзакции.');
    assert.match(await bodyText(s), /1 строка будет пропущена/);
    // The row error is named on its mark.
    assert.equal(
      await s.execute('return document.querySelector(\'[title="Не распознано: дата"]\') !== null'),
      true,
    );
    await clickButton(s, 'Импортировать 2');
    await waitForText(s, 'Импорт CSV: 2 операции из 3 строк · пропущено — ошибка парсинга: 1.', 30000);
    assert.equal(await s.execute("return document.querySelector('.imp-tiles') === null"), true);
    const state = await bookState(s, 'выписка.csv');
    assert.deepEqual(state.ops, [
      { amount: -123456, description: 'Кофе' },
      { amount: 50000, description: 'Зарплата' },
    ]);
    assert.equal(state.balances.Карта, 10_000_000 - 123456 + 50000);
  });

  it('imports a QIF file through its importer, with the account it names created and a backup before it', async () => {
    const importBackups = async () => {
      await s.execute("document.querySelector('[data-testid=nav-settings]').click()");
      await click(s, '[data-testid=settings-tab-backups]');
      await waitFor(() => exists(s, '[data-testid=backups-tab]'), { what: 'the backups tab' });
      const n = await s.execute(
        `return [...document.querySelectorAll('[data-testid=backup-row]')].filter((r) => r.textContent.includes('перед импортом')).length`,
      );
      await click(s, '[data-testid=settings-tab-general]');
      return n;
    };
    const backupsBefore = await importBackups();
    const path = join(files, 'export.qif');
    writeFileSync(path, readFileSync(join(repoRoot, 'web/exchange/import/fixtures/coinkeeper.qif')));
    pickNext(path);
    await openWizard(s);
    await clickButton(s, 'CoinKeeper', { startsWith: true });
    // A QIF from any program is announced as QIF.
    await waitForText(s, 'Превью импорта · QIF');
    assert.match(await bodyText(s), /Файл: export\.qif\. Распознано 5 операций · 2 строки будут пропущены\./);
    assert.match(await bodyText(s), /Будут созданы счета: .*Наличные/);
    await s.execute("document.querySelector('[data-testid=imp-skip-reasons]').open = true");
    assert.match(await bodyText(s), /QIF-запись без даты — пропущено: 1 строка/);
    await shots(s, 'import-parser-preview');
    await clickButton(s, 'Импортировать 5');
    await waitForText(s, 'Импорт «QIF»: 5 из 5 операций', 30000);
    const state = await bookState(s, 'export.qif');
    assert.equal(state.ops.length, 5);
    // Decimal comma kept: "T-150,50" is −150.50.
    assert.ok(state.ops.some((o) => o.amount === -15050));
    assert.equal(state.balances.Наличные, 50000);
    assert.equal(state.balances.Карта, 10_000_000 - 123456 + 50000 - 15050 + 123456 - 50000 - 700);
    // The backup the default setting "before import" asks for.
    assert.equal(await importBackups(), backupsBefore + 1);
  });

  it('rolls the CSV batch back from the settings import history', async () => {
    await s.execute("document.querySelector('[data-testid=nav-settings]').click()");
    await waitFor(
      () => s.execute('return document.querySelector(\'[title="Удалить данные этого импорта"]\') !== null'),
      { what: 'the import history', timeoutMs: 15000 },
    );
    // The newest batch comes first; roll back the CSV one, the older.
    const rows = await s.execute(
      `return [...document.querySelectorAll('[title="Удалить данные этого импорта"]')].length`,
    );
    assert.equal(rows, 2);
    const before = await bookState(s, 'выписка.csv');
    assert.equal(before.ops.length, 2);
    await s.execute(
      `const buttons = [...document.querySelectorAll('[title="Удалить данные этого импорта"]')];
       buttons[buttons.length - 1].click();`,
    );
    await waitForText(s, 'Удалить данные импорта?');
    // The batch holds two operations of its three rows (one had no date).
    assert.match(await bodyText(s), /выписка\.csv \(2\) будут помечены удалёнными/);
    await clickButton(s, 'Удалить');
    await waitForText(s, 'Импорт удалён', 30000);
    const afterRollback = await bookState(s, 'выписка.csv');
    assert.deepEqual(afterRollback.ops, []);
    assert.equal(afterRollback.balances.Карта, before.balances.Карта + 123456 - 50000);
    // The QIF batch is untouched.
    assert.equal((await bookState(s, 'export.qif')).ops.length, 5);
  });
});

const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const runPython = (script, ...args) => execFileSync(PYTHON, ['-c', script, ...args], { stdio: 'pipe' });

/** Text in windows-1251, as older bank exports write it (ASCII, Cyrillic, Ё, ё and №). */
function cp1251(text) {
  return Uint8Array.from(text, (ch) => {
    const c = ch.charCodeAt(0);
    if (c < 0x80) return c;
    if (c >= 0x410 && c <= 0x44f) return c - 0x410 + 0xc0;
    if (c === 0x401) return 0xa8;
    if (c === 0x451) return 0xb8;
    if (c === 0x2116) return 0xb9;
    throw new Error(`not in windows-1251: ${ch}`);
  });
}

/** A sole proprietor on the 6 % regime with the seeded insurance category under its parent. */
async function seedProprietor(h) {
  const now = Date.now();
  let tick = 0;
  const stamp = () => {
    const device = 'e2e-import-device';
    return [
      now,
      now,
      `${String(now).padStart(15, '0')}-${String(tick++).padStart(8, '0')}-${device}`,
      device,
    ];
  };
  const book = randomUUID();
  const taxes = randomUUID();
  await h.execute(
    `INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id)
     VALUES ('RUB', 'Российский рубль', '₽', ?, ?, ?, ?) ON CONFLICT DO NOTHING`,
    stamp(),
  );
  await h.execute(
    `INSERT INTO book (id, name, kind, default_currency, legal_name, inn, tax_regime, created_at, updated_at, hlc, device_id)
     VALUES (?, 'Мастерская', 'business', 'RUB', 'ИП Иванов П.С.', '500100732259', 'usn_income', ?, ?, ?, ?)`,
    [book, ...stamp()],
  );
  await h.execute(
    `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, 'Расчётный счёт', 'bank', 'RUB', 0, ?, ?, ?, ?)`,
    [randomUUID(), book, ...stamp()],
  );
  for (const [id, parent, name] of [
    [taxes, null, 'Налоги и сборы'],
    [randomUUID(), taxes, 'Страховые взносы ИП'],
  ]) {
    await h.execute(
      `INSERT INTO category (id, book_id, parent_id, name, kind, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, 'expense', ?, ?, ?, ?)`,
      [id, book, parent, name, ...stamp()],
    );
  }
  await setSetting(h, 'current_book_id', book);
}

/** The rows of a preview section whose title holds `title`, each a list of cell texts. */
const previewRows = (s, title) =>
  s.execute(
    `const sec = [...document.querySelectorAll('.rpt-section')].find((x) =>
       x.querySelector('.rpt-section__title')?.textContent.includes(arguments[0]));
     return sec ? [...sec.querySelectorAll('tbody tr')].map((tr) =>
       [...tr.querySelectorAll('td')].map((td) => td.textContent.replace(/\\s/g, ''))) : null;`,
    [title],
  );

describe('the import wizard in a business book', () => {
  let app;
  let s;
  let answers;
  const files = mkdtempSync(join(tmpdir(), 'quorva-import-biz-'));
  const pickNext = (path) => writeFileSync(answers, JSON.stringify({ open: path }));
  const year = new Date().getFullYear();

  before(async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-import-biz-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedProprietor(h);
      await setSetting(h, 'app.language', 'ru');
    });
    answers = join(files, 'answers.json');
    pickNext(null);
    app = await startWithNav(
      { dataHome, env: { ...NO_LANGUAGE, QUORVA_DIALOG_SCRIPT: answers } },
      'nav-reports',
    );
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  async function genericImport(path, fileLine, rows) {
    pickNext(path);
    await openWizard(s);
    await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
    await clickButton(s, 'Выбрать файл');
    await waitForText(s, fileLine, 20000);
    await clickButton(s, 'Превью →');
    await waitForText(s, `Импортирую ${rows}.`);
  }

  it('imports a windows-1251 statement with ";" and decimal commas, the INN kept out of the counterparty', async () => {
    const path = join(files, 'statement.csv');
    writeFileSync(
      path,
      cp1251(
        [
          'Дата;Сумма;Назначение платежа;Контрагент;ИНН контрагента;Категория',
          `15.01.${year};150 000,00;Оплата по договору №7;ООО Ромашка;7707083893;Выручка`,
          `20.03.${year};-12 000,00;Страховые взносы за себя;ФНС;7727406020;Страховые взносы ИП`,
          '',
        ].join('\r\n'),
      ),
    );
    await genericImport(path, 'Файл: statement.csv · CSV · ; · 2 строки.', '2 транзакции');
    const preview = await bodyText(s);
    assert.match(preview, /ООО Ромашка/);
    assert.doesNotMatch(preview, /\t7707083893\t/);
    assert.match(preview, /Оплата по договору №7/);
    await clickButton(s, 'Импортировать 2');
    await waitForText(s, 'Импорт CSV: 2 операции из 2 строк.', 30000);
  });

  it('imports an XLSX openpyxl wrote', async () => {
    const path = join(files, 'взносы.xlsx');
    runPython(
      `import sys, openpyxl
from datetime import datetime
wb = openpyxl.Workbook(); ws = wb.active
ws.append(['Дата', 'Сумма', 'Описание', 'Категория'])
ws.append([datetime(${year}, 4, 10, 9, 30), -8000, 'Взносы за II квартал', 'Страховые взносы ИП'])
ws.append([datetime(${year}, 5, 5), 50000, 'Оплата по счёту 12', 'Выручка'])
wb.save(sys.argv[1])`,
      path,
    );
    await genericImport(path, 'Файл: взносы.xlsx · Excel · «Sheet» · 2 строки.', '2 транзакции');
    await clickButton(s, 'Импортировать 2');
    await waitForText(s, 'Импорт Excel: 2 операции из 2 строк.', 30000);
  });

  it('imports a bank QIF without an account block into the default account', async () => {
    const path = join(files, 'bank.qif');
    writeFileSync(
      path,
      `!Type:Bank\r\nD07/15/${year}\r\nT-6,000.00\r\nPФНС\r\nLСтраховые взносы ИП\r\n^\r\nD07/16/${year}\r\nT20000\r\nPКлиент\r\n^\r\n`,
    );
    pickNext(path);
    await openWizard(s);
    await clickButton(s, 'CoinKeeper', { startsWith: true });
    await waitForText(s, 'Файл: bank.qif. Распознано 2 операции.', 20000);
    assert.doesNotMatch(await bodyText(s), /Будут созданы счета/);
    await clickButton(s, 'Импортировать 2');
    await waitForText(s, 'Импорт «QIF»: 2 из 2 операций', 30000);
    const [row] = await select(
      s,
      `SELECT count(*) AS n FROM account WHERE deleted_at IS NULL AND name = 'Расчётный счёт'`,
    );
    assert.equal(row.n, 1);
  });

  it('shows the contributions entered in section IV of the income book, quarter by quarter', async () => {
    // One insurance category, nested under its parent: no top-level copy was made.
    const cats = await select(
      s,
      `SELECT c.name AS name, p.name AS parent FROM category c LEFT JOIN category p ON p.id = c.parent_id
       WHERE c.deleted_at IS NULL AND c.name = 'Страховые взносы ИП'`,
    );
    assert.deepEqual(cats, [{ name: 'Страховые взносы ИП', parent: 'Налоги и сборы' }]);
    await s.execute("document.querySelector('[data-testid=nav-reports]').click()");
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=reports-catalogue]')"), {
      what: 'the catalogue',
    });
    await s.execute(
      `document.querySelector('[aria-label="Открыть параметры отчёта: КУДиР · УСН 6%"]').click()`,
    );
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=report-config]')"), {
      what: 'the report dialog',
    });
    await s.execute(
      `[...document.querySelectorAll('[data-testid=report-config] [role=radio]')].find((b) => b.textContent.trim() === 'Год').click()`,
    );
    await s.execute("document.querySelector('[data-testid=report-preview-run]').click()");
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=report-preview]')"), {
      what: 'the preview',
      timeoutMs: 20000,
    });
    await shots(s, 'import-kudir-preview');
    // By hand: 12 000 in the first quarter, 8 000 in the second, 6 000 in the third.
    const rows = await previewRows(s, 'Раздел IV');
    assert.deepEqual(
      rows.map((r) => [r[1], r[2], r[6]]),
      [
        ['ИтогозаIквартал', '12000', '12000'],
        ['ИтогозаIполугодие', '20000', '20000'],
        ['Итогоза9месяцев', '26000', '26000'],
        ['Итогозагод', '26000', '26000'],
      ],
    );
    await s.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Назад')?.click()`,
    );
    await keys(s, '\uE00C');
    await waitFor(() => s.execute("return !document.querySelector('[role=dialog]')"), {
      what: 'the dialog to close',
    });
  });

  it('refuses a spreadsheet bomb and one that lies about its size off the page thread, the wizard answering clicks meanwhile', async () => {
    const bomb = join(files, 'bomb.xlsx');
    const liar = join(files, 'liar.xlsx');
    // 250 MB of sheet in a file of a few hundred KB; and a sheet whose declared size is too small.
    runPython(
      `import sys, zipfile, struct
def book(path, sheet, lie=None):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('_rels/.rels', '<Relationships><Relationship Id="r" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<workbook><sheets><sheet name="L" r:id="rId1" xmlns:r="r"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr('xl/worksheets/sheet1.xml', sheet)
    if lie is not None:
        data = bytearray(open(path, 'rb').read())
        name = b'xl/worksheets/sheet1.xml'
        i = data.find(b'PK\\x01\\x02' )
        while i >= 0:
            n = struct.unpack_from('<H', data, i + 28)[0]
            if data[i + 46:i + 46 + n] == name:
                struct.pack_into('<I', data, i + 24, lie)
            i = data.find(b'PK\\x01\\x02', i + 4)
        open(path, 'wb').write(data)
book(sys.argv[1], '<worksheet><sheetData>' + '<row/>' * 42_000_000 + '</sheetData></worksheet>')
rows = ''.join('<row><c t="inlineStr"><is><t>%d</t></is></c></row>' % i for i in range(2000))
book(sys.argv[2], '<worksheet><sheetData>' + rows + '</sheetData></worksheet>', lie=100)`,
      bomb,
      liar,
    );
    for (const [path, refusal] of [
      [bomb, 'Лист Excel в распакованном виде больше 64 МБ'],
      [liar, 'распаковывается больше заявленного в архиве размера'],
    ]) {
      pickNext(path);
      await openWizard(s);
      await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
      const started = Date.now();
      await clickButton(s, 'Выбрать файл');
      // The page answers while the worker inflates: clicks land and the DOM is read.
      let answered = 0;
      await waitFor(
        async () => {
          await s.execute("document.querySelector('.imp-lead')?.click()");
          answered++;
          return (await bodyText(s)).includes(refusal);
        },
        { what: `the refusal «${refusal}»`, timeoutMs: 20000 },
      );
      console.log(
        `# ${path.split('/').pop()}: refused after ${Date.now() - started} ms, ${answered} clicks answered`,
      );
      assert.ok(answered >= 1);
      // The wizard is usable at once: back to the sources.
      await clickButton(s, '← Назад');
      await waitForText(s, 'Откуда переносите?');
      await clickButton(s, 'Отмена');
    }
  });
});

/** A book with what an export must carry: categories, a counterparty, two accounts, a transfer. */
async function seedSource(h) {
  const now = Date.now();
  let tick = 0;
  const device = 'e2e-roundtrip-device';
  const stamp = () => [
    now,
    now,
    `${String(now).padStart(15, '0')}-${String(tick++).padStart(8, '0')}-${device}`,
    device,
  ];
  const book = await seedBook(h, { name: 'Источник' });
  const [card] = await h.select('SELECT id FROM account WHERE book_id = ?', [book]);
  const cash = randomUUID();
  await h.execute(
    `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, 'Наличные', 'cash', 'RUB', 0, ?, ?, ?, ?)`,
    [cash, book, ...stamp()],
  );
  const ids = {};
  for (const [name, kind] of [
    ['Зарплата', 'income'],
    ['Продукты', 'expense'],
    ['Перевод', 'transfer'],
  ]) {
    ids[name] = randomUUID();
    await h.execute(
      `INSERT INTO category (id, book_id, name, kind, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
      [ids[name], book, name, kind, ...stamp()],
    );
  }
  const client = randomUUID();
  await h.execute(
    'INSERT INTO counterparty (id, book_id, name, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?)',
    [client, book, 'ООО Ромашка', ...stamp()],
  );
  const op = (id, account, kind, amount, at, extra = {}) =>
    h.execute(
      `INSERT INTO "transaction" (id, book_id, account_id, category_id, counterparty_id, kind, amount_minor, currency,
         occurred_at, description, transfer_link_id, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, ?, 'RUB', ?, ?, ?, ?, ?, ?, ?)`,
      [
        id,
        book,
        account,
        extra.category ?? null,
        extra.counterparty ?? null,
        kind,
        amount,
        at,
        extra.description ?? null,
        extra.link ?? null,
        ...stamp(),
      ],
    );
  await op(randomUUID(), card.id, 'income', 5_000_000, Date.UTC(2026, 10, 15, 21, 19, 50, 601), {
    category: ids.Зарплата,
    counterparty: client,
    description: 'Зарплата за ноябрь',
  });
  await op(randomUUID(), cash, 'expense', -123_456, Date.UTC(2026, 10, 16, 8), {
    category: ids.Продукты,
    description: 'Рынок; овощи',
  });
  const link = randomUUID();
  const [out, into] = [randomUUID(), randomUUID()];
  await h.execute(
    `INSERT INTO transfer_link (id, book_id, source_transaction_id, target_transaction_id, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    [link, book, out, into, ...stamp()],
  );
  const at = Date.UTC(2026, 10, 18, 9);
  await op(out, card.id, 'transfer', -30_000, at, { category: ids.Перевод, link, description: 'В кассу' });
  await op(into, cash, 'transfer', 30_000, at, { category: ids.Перевод, link, description: 'В кассу' });
  return book;
}

/** A book's operations and sums by account name, as the export and the import must keep them. */
async function bookContents(s, bookId) {
  const ops = await select(
    s,
    `SELECT a.name AS account, t.kind AS kind, t.amount_minor AS amount, t.currency AS currency,
       t.occurred_at AS at, t.description AS text, c.name AS category, p.name AS counterparty,
       t.transfer_link_id IS NOT NULL AS linked
     FROM "transaction" t JOIN account a ON a.id = t.account_id
     LEFT JOIN category c ON c.id = t.category_id AND c.book_id = t.book_id
     LEFT JOIN counterparty p ON p.id = t.counterparty_id
     WHERE t.book_id = ? AND t.deleted_at IS NULL ORDER BY t.occurred_at, t.amount_minor`,
    [bookId],
  );
  const sums = await select(
    s,
    `SELECT a.name AS account, a.initial_balance_minor + coalesce(sum(t.amount_minor), 0) AS balance
     FROM account a LEFT JOIN "transaction" t ON t.account_id = a.id AND t.deleted_at IS NULL
     WHERE a.book_id = ? AND a.deleted_at IS NULL GROUP BY a.id ORDER BY a.name`,
    [bookId],
  );
  return { ops, sums };
}

describe("the application's own JSON export read back through the wizard", () => {
  let app;
  let s;
  let answers;
  let source;
  let target;
  const root = mkdtempSync(join(tmpdir(), 'quorva-roundtrip-'));
  const downloads = join(root, 'Загрузки');

  before(async () => {
    mkdirSync(downloads, { recursive: true });
    const dataHome = join(root, 'data');
    await withHeadless(dataHome, async (h) => {
      target = await seedBook(h, { name: 'Приёмник' });
      source = await seedSource(h);
      await setSetting(h, 'app.language', 'ru');
    });
    answers = join(root, 'answers.json');
    writeFileSync(answers, JSON.stringify({ open: null }));
    app = await startApp({
      dataHome,
      env: { ...NO_LANGUAGE, QUORVA_DIALOG_SCRIPT: answers, XDG_DOWNLOAD_DIR: downloads },
    });
    s = app.session;
    await waitReady(s);
  });
  after(async () => {
    await app?.close();
  });

  it('exports a book and imports the file into a fresh book with the same operations and sums', async () => {
    const before = await bookContents(s, source);
    assert.equal(before.ops.length, 4);

    await click(s, '[data-testid=nav-diary]');
    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette search',
    });
    await keys(s, 'Экспорт операций', ENTER);
    await waitFor(() => exists(s, '[data-testid=export-run]'), { what: 'the export dialog' });
    await clickButton(s, 'JSON');
    await click(s, '[data-testid=export-run]');
    await waitFor(() => exists(s, '[data-testid=export-done]'), { what: 'the done state', timeoutMs: 20000 });
    const path = await text(s, '[data-testid=export-path]');
    assert.match(path, /quorva_export_\d{8}_\d{4}\.json$/);
    await clickButton(s, 'Закрыть');

    // The fresh book, opened from the books screen.
    await click(s, '[data-testid=sidebar-book]');
    await waitFor(() => exists(s, '[data-testid=books-screen]'), { what: 'the books screen' });
    await s.execute(
      `const cards = [...document.querySelectorAll('[data-testid=book-card]')];
       cards.find((c) => c.querySelector('[data-testid=book-card-name]').textContent === 'Приёмник')
         .querySelector('[data-testid=book-open]').click();`,
    );
    await waitFor(async () => (await sidebarBookName(s)) === 'Приёмник', { what: 'the fresh book open' });
    await waitReady(s);

    writeFileSync(answers, JSON.stringify({ open: path }));
    await openWizard(s);
    await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
    await clickButton(s, 'Выбрать файл');
    await waitForText(s, `Файл: ${path.split('/').pop()} · JSON · 4 строки.`);
    // The amount in kopecks is the amount: the preview opens, its sums as exported.
    await clickButton(s, 'Превью →');
    await waitForText(s, 'Превью импорта');
    assert.match(await bodyText(s), /50 000,00/);
    await clickButton(s, 'Импортировать', { startsWith: true });
    await waitForText(s, 'Импорт JSON: 2 операции из 4 строк · 1 перевод · создан 1 счёт.', 30000);

    assert.deepEqual(await bookContents(s, target), before);
  });
});
