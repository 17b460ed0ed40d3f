// The business book's screens on the real executable: the dashboard's figures, the passport's INN
// checked and saved from the taxes screen, the regime applied there and its tax, the receivables
// with a plan closed through the dialog and one from its row, and the analytics, over a book seeded
// through the headless host.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { keys, sqlSelect } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { startWithNav } from './opened.mjs';
import { text } from './settings-helpers.mjs';
import { setSetting, withHeadless } from './shell-seed.mjs';

const DEVICE = '0190a000-0000-7000-8000-00000000b12e';
const DAY = 86_400_000;
let tick = 0;
const stamp = (now) => [
  now,
  now,
  `${String(now).padStart(15, '0')}-${String(tick++).padStart(8, '0')}-${DEVICE}`,
  DEVICE,
];

/** The application over a fresh folder `seed` filled, once the business side bar shows. */
async function openSeeded(prefix, seed) {
  const dataHome = join(mkdtempSync(join(tmpdir(), prefix)), 'data');
  await withHeadless(dataHome, seed);
  return startWithNav(
    { dataHome, env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru', LC_ALL: '', LC_MESSAGES: '' } },
    'nav-taxes',
    30000,
  );
}

/** The rouble and a business book with its bank account, stamped `now`; answers their ids. */
async function seedBusinessBook(h, now, { name, legalName, regime = null, accountName = 'Расчётный' }) {
  const book = randomUUID();
  const account = randomUUID();
  await h.execute(
    `INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id)
     VALUES ('RUB', 'Российский рубль', '₽', ?, ?, ?, ?) ON CONFLICT DO NOTHING`,
    stamp(now),
  );
  await h.execute(
    `INSERT INTO book (id, name, kind, default_currency, legal_name, inn, tax_regime, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, 'business', 'RUB', ?, '500100732259', ?, ?, ?, ?, ?)`,
    [book, name, legalName, regime, ...stamp(now)],
  );
  await h.execute(
    `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, ?, 'bank', 'RUB', 0, ?, ?, ?, ?)`,
    [account, book, accountName, ...stamp(now)],
  );
  return { book, account };
}

/** Expense categories of `book`, each [id, parent id or null, name]. */
async function seedExpenseCategories(h, now, book, categories) {
  for (const [id, parent, name] of categories) {
    await h.execute(
      `INSERT INTO category (id, book_id, parent_id, name, kind, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, 'expense', ?, ?, ?, ?)`,
      [id, book, parent, name, ...stamp(now)],
    );
  }
}

/** Writes a completed operation of `account`, in `category` or none. */
const categoryOp =
  (h, now, book, account) =>
  (kind, amount, occurredAt, category = null) =>
    h.execute(
      `INSERT INTO "transaction" (id, book_id, account_id, category_id, kind, amount_minor, currency, occurred_at,
         status, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, 'RUB', ?, 'completed', ?, ?, ?, ?)`,
      [randomUUID(), book, account, category, kind, amount, occurredAt, ...stamp(now)],
    );

/**
 * A sole proprietor's book without a regime: income 100 000,50 from Альфа and 50 000 from Бета,
 * an expense of 20 000, all a minute ago; Альфа owes a planned 30 000 in five days, we owe Бета a
 * planned 7 000 three days overdue.
 */
async function seedBusiness(h) {
  const now = Date.now();
  const at = now - 60_000;
  const alpha = randomUUID();
  const beta = randomUUID();
  const { book, account } = await seedBusinessBook(h, now, { name: 'Студия', legalName: 'ИП Смирнова' });
  for (const [id, name] of [
    [alpha, 'Альфа'],
    [beta, 'Бета'],
  ]) {
    await h.execute(
      'INSERT INTO counterparty (id, book_id, name, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?)',
      [id, book, name, ...stamp(now)],
    );
  }
  const op = (kind, amount, counterparty, status = 'completed', occurredAt = at, expectedAt = null) =>
    h.execute(
      `INSERT INTO "transaction" (id, book_id, account_id, counterparty_id, kind, amount_minor, currency, occurred_at,
         description, status, expected_at, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, 'RUB', ?, NULL, ?, ?, ?, ?, ?, ?)`,
      [
        randomUUID(),
        book,
        account,
        counterparty,
        kind,
        amount,
        occurredAt,
        status,
        expectedAt,
        ...stamp(now),
      ],
    );
  await op('income', 10_000_050, alpha);
  await op('income', 5_000_000, beta);
  await op('expense', -2_000_000, null);
  await op('income', 3_000_000, alpha, 'planned', now + 5 * DAY, now + 5 * DAY);
  await op('expense', -700_000, beta, 'planned', now - 3 * DAY, now - 3 * DAY);
  await setSetting(h, 'current_book_id', book);
}

const digits = (s) => (s ?? '').replace(/\s/g, '');
/** "+130 000,50 ₽" as minor units, and back. */
const minorOf = (t) => {
  const m = /([+−-]?)([\d\s]+),(\d{2})/.exec(t ?? '');
  if (!m) return Number.NaN;
  const v = Number(m[2].replace(/\s/g, '')) * 100 + Number(m[3]);
  return m[1] === '−' || m[1] === '-' ? -v : v;
};
const moneyText = (minor) =>
  `${minor > 0 ? '+' : minor < 0 ? '−' : ''}${Math.trunc(Math.abs(minor) / 100)},${String(Math.abs(minor) % 100).padStart(2, '0')}`;

/** Clicks the first element matching `selector` whose text (or label) holds `label`. */
function clickOn(s, selector, label = null) {
  return waitFor(
    () =>
      s.execute(
        `const [sel, label] = arguments;
         const el = [...document.querySelectorAll(sel)].find((e) => label === null
           || (e.textContent ?? '').includes(label) || (e.getAttribute('aria-label') ?? '').includes(label));
         if (!el || el.disabled) return false;
         el.click();
         return true;`,
        [selector, label],
      ),
    { what: `${selector} ${label ?? ''}`, timeoutMs: 15000 },
  );
}

const waitText = (s, selector, wanted, what) =>
  waitFor(async () => digits(await text(s, selector)).includes(digits(wanted)), {
    what: what ?? `${selector} to show ${wanted}`,
    timeoutMs: 15000,
  });

/** With QUORVA_E2E_SHOTS set, saves the window there once the charts have grown in. */
async function shot(s, name) {
  const dir = process.env.QUORVA_E2E_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await new Promise((r) => setTimeout(r, 1200));
  writeFileSync(join(dir, `${name}.png`), await s.screenshot());
}

const rowNames = (s) =>
  s.execute("return [...document.querySelectorAll('.biz-cp-name')].map((e) => e.textContent)");

describe('business book', () => {
  let app;
  let s;
  before(async () => {
    app = await openSeeded('quorva-business-', seedBusiness);
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('the dashboard shows the book, the open balances and the money in circulation', async () => {
    await waitText(s, '.screen-header h1', 'ИП Смирнова');
    assert.match(await text(s, '.screen-header .t-label'), /ИНН 500100732259/);
    // No regime yet: the tax card asks for one.
    await waitFor(() => s.execute("return document.body.textContent.includes('Налоговый режим не задан')"), {
      what: 'the no-regime tax card',
    });
    const amounts = await s.execute(
      "return [...document.querySelectorAll('.biz-num.t-h3')].map((e) => e.textContent)",
    );
    assert.ok(amounts.map(digits).includes(digits('30 000,00 ₽')), `owed to me in ${amounts}`);
    assert.ok(amounts.map(digits).includes(digits('7 000,00 ₽')), `I owe in ${amounts}`);
    assert.equal(digits(await text(s, '[data-testid=cashflow-profit]')), digits('+130 000,50 ₽'));
    assert.ok(await s.execute("return !!document.querySelector('.chart-bars svg')"), 'the kit bars');
    await shot(s, 'dashboard');
  });

  it('checks the passport’s INN in the book editor opened from the taxes screen and saves a good one', async () => {
    await clickOn(s, '[data-testid=nav-taxes]');
    await clickOn(s, 'button', 'Заполнить');
    const inn = '[role=dialog] input[inputmode=numeric][maxlength="12"]';
    await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [inn]), {
      what: 'the passport form',
    });
    // Typed the way a keyboard does into the focused field, its old text selected first.
    const typeInn = async (value) => {
      await s.execute('const i = document.querySelector(arguments[0]); i.focus(); i.select();', [inn]);
      await keys(s, value);
    };
    const hinted = () =>
      s.execute(
        "return document.body.textContent.includes('Контрольная сумма не сходится — проверьте номер')",
      );
    // One digit off: the checksum hint shows and goes once the number is right.
    await typeInn('771234567858');
    await waitFor(hinted, { what: 'the checksum hint' });
    await typeInn('771234567859');
    await waitFor(async () => !(await hinted()), { what: 'the hint to go' });
    // An OGRNIP of three digits is refused with its own text beside it, nothing saved.
    const ogrn = '[role=dialog] input[inputmode=numeric][maxlength="15"]';
    await s.execute('const i = document.querySelector(arguments[0]); i.focus(); i.select();', [ogrn]);
    await keys(s, '123');
    await clickOn(s, 'button', 'Сохранить');
    await waitFor(() => s.execute("return document.body.textContent.includes('Невалидный ОГРН/ОГРНИП')"), {
      what: 'the OGRN flagged',
    });
    assert.equal(
      (await sqlSelect(s, 'SELECT inn FROM book WHERE deleted_at IS NULL'))[0]?.inn,
      '500100732259',
    );
    assert.equal(
      await s.execute("return document.body.textContent.includes('Не удалось обновить книгу')"),
      false,
    );
    await s.execute('const i = document.querySelector(arguments[0]); i.focus(); i.select();', [ogrn]);
    await keys(s, '\uE003');
    await waitFor(
      async () => (await s.execute('return document.querySelector(arguments[0]).value', [ogrn])) === '',
      {
        what: 'the OGRN cleared',
      },
    );
    // A company's 10-digit INN without its KPP is refused with the KPP field's own text.
    await typeInn('7707083893');
    const kpp = '[role=dialog] input[inputmode=numeric][maxlength="9"]';
    await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [kpp]), {
      what: 'the KPP field',
    });
    await clickOn(s, 'button', 'Сохранить');
    await waitFor(
      () =>
        s.execute("return document.querySelector(arguments[0]).getAttribute('aria-invalid') === 'true'", [
          kpp,
        ]),
      { what: 'the KPP flagged' },
    );
    assert.ok(await s.execute("return document.body.textContent.includes('9 цифр · обязательно для ООО')"));
    for (const theme of ['dark', 'light']) {
      await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
      await shot(s, `passport-kpp-${theme}`);
    }
    assert.equal(
      (await sqlSelect(s, 'SELECT inn FROM book WHERE deleted_at IS NULL'))[0]?.inn,
      '500100732259',
    );
    await typeInn('771234567859');
    await clickOn(s, 'button', 'Сохранить');
    await waitFor(
      async () =>
        (await sqlSelect(s, 'SELECT inn FROM book WHERE deleted_at IS NULL'))[0]?.inn === '771234567859',
      { what: 'the new INN saved', timeoutMs: 15000 },
    );
    await clickOn(s, '[data-testid=nav-dashboard]');
    await waitFor(async () => (await text(s, '.screen-header .t-label'))?.includes('771234567859'), {
      what: 'the new INN on the dashboard',
    });
  });

  it('applies a regime from the taxes screen and shows its tax there and on the dashboard', async () => {
    await clickOn(s, '[data-testid=nav-taxes]');
    await clickOn(s, 'button', 'Применить режим');
    // 6 % of 150 000,50 earned this quarter; the picker's first choice is the income regime.
    await waitText(s, '[data-testid=tax-hero-amount]', '9 000,03 ₽');
    assert.match(await text(s, '.screen-header__sub'), /^УСН 6% · [IV]+ квартал \d{4}$/);
    await shot(s, 'taxes');
    await clickOn(s, '[data-testid=nav-dashboard]');
    await waitText(s, '[data-testid=tax-amount]', '9 000,03 ₽');
  });

  it('closes a counterparty’s plans through the dialog and one plan from its row', async () => {
    await clickOn(s, '[data-testid=nav-receivables]');
    await waitFor(async () => (await rowNames(s)).length === 2, { what: 'two receivable rows' });
    // The overdue one first.
    assert.deepEqual(await rowNames(s), ['Бета', 'Альфа']);
    await shot(s, 'receivables');
    await clickOn(s, '[data-testid=receivable-row] .biz-round-btn', 'Закрыть плановые оплаты');
    await waitFor(() => s.execute("return document.body.textContent.includes('Будет создано 1 операция')"), {
      what: 'the close dialog',
    });
    await clickOn(s, '.smodal-footer button', 'Закрыть');
    await waitFor(async () => JSON.stringify(await rowNames(s)) === '["Альфа"]', {
      what: 'Бета to leave the list',
    });
    await clickOn(s, 'button[aria-expanded]', 'Развернуть');
    await clickOn(s, 'button', 'Закрыть плановую');
    await waitFor(
      () => s.execute("return document.body.textContent.includes('Здесь будут плановые операции')"),
      { what: 'the empty receivables' },
    );
    await clickOn(s, '[data-testid=nav-dashboard]');
    // The closed income counts now: 6 % of 180 000,50.
    await waitText(s, '[data-testid=tax-amount]', '10 800,03 ₽');
    await shot(s, 'dashboard-after');
  });

  it('opens the analytics', async () => {
    await clickOn(s, '[data-testid=nav-analytics]');
    await waitFor(
      () => s.execute("return document.querySelector('.screen-header h1')?.textContent === 'Аналитика'"),
      {
        what: 'the analytics header',
      },
    );
    await waitFor(
      () => s.execute("return document.body.textContent.includes('Только первый месяц данных')"),
      {
        what: 'the first-month notice',
      },
    );
    await shot(s, 'analytics');
  });
  it('the money in circulation follows an expense saved from the dashboard, for the year too', async () => {
    await clickOn(s, '[data-testid=nav-dashboard]');
    await clickOn(s, '.biz-card-title button', 'Год');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=cashflow-profit]')"), {
      what: 'the cash-flow card',
    });
    // What the plans closed above added stands; the save takes 1 000 off it.
    const before = minorOf(await text(s, '[data-testid=cashflow-profit]'));
    const after = moneyText(before - 100_000);
    await clickOn(s, '.screen-header button');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=tx-drawer]')"), {
      what: 'the new operation drawer',
    });
    await s.execute(
      "const el = document.querySelector('[data-testid=tx-drawer] input[name=amount]'); el.focus(); el.select();",
    );
    await keys(s, '1000');
    await clickOn(s, '[data-testid=tx-save]');
    await waitFor(
      async () => !(await s.execute("return !!document.querySelector('[data-testid=tx-drawer]')")),
      {
        what: 'the expense saved',
        timeoutMs: 15000,
      },
    );
    // The year's profit, read again for the book after the save.
    await waitText(s, '[data-testid=cashflow-profit]', after);
    await clickOn(s, '.biz-card-title button', '6 месяцев');
    await waitText(s, '[data-testid=cashflow-profit]', after);
  });
});

/**
 * A sole proprietor's 6 % year of the current year: income 300 000 / 200 000 / 100 000 / 400 000
 * on the 15th of each quarter's first month, the owner's contributions of 15 000 on 20 March and
 * 42 390 on 20 October, and the regime's tax paid: 3 000 on 20 April and 6 000 on 28 October.
 */
async function seedSixPercentYear(h) {
  const now = Date.now();
  const year = new Date(now).getFullYear();
  const at = (m, d) => new Date(year, m - 1, d, 12).getTime();
  const taxes = randomUUID();
  const regimeTax = randomUUID();
  const insurance = randomUUID();
  const { book, account } = await seedBusinessBook(h, now, {
    name: 'Мастерская',
    legalName: 'ИП Орлова',
    regime: 'usn_income',
  });
  await seedExpenseCategories(h, now, book, [
    [taxes, null, 'Налоги и сборы'],
    [regimeTax, taxes, 'Налог по режиму'],
    [insurance, taxes, 'Страховые взносы ИП'],
  ]);
  const op = categoryOp(h, now, book, account);
  await op('income', 30_000_000, at(1, 15));
  await op('income', 20_000_000, at(4, 15));
  await op('income', 10_000_000, at(7, 15));
  await op('income', 40_000_000, at(10, 15));
  await op('expense', -1_500_000, at(3, 20), insurance);
  await op('expense', -4_239_000, at(10, 20), insurance);
  await op('expense', -300_000, at(4, 20), regimeTax);
  await op('expense', -600_000, at(10, 28), regimeTax);
  await setSetting(h, 'current_book_id', book);
}

describe('a sole proprietor’s 6 % year with contributions and tax payments', () => {
  let app;
  let s;
  const now = new Date();
  const year = now.getFullYear();
  const quarter = Math.floor(now.getMonth() / 3) + 1;
  // Worked out by hand, per quarter: 18 000 − 15 000; 30 000 − 15 000 − 3 000; 36 000 − 15 000 − 15 000;
  // the year 60 000 − 57 390 = 2 610 against 21 000 owed before: nothing more to pay. Paid
  // 3 000 + 6 000 = 9 000, 6 390 above the year's tax; the declaration reduces the 18 390 owed beyond it.
  const PAYABLE = ['3 000,00 ₽', '12 000,00 ₽', '6 000,00 ₽', '0,00 ₽'];
  const DEDUCTION = ['−15 000,00 ₽', '−15 000,00 ₽', '−15 000,00 ₽', '−57 390,00 ₽'];
  // A deadline has passed once its day has ended; its quarter ended with the month before it.
  const passed = (m) => now.getTime() >= new Date(year, m - 1, 29).getTime();
  const ended = (m) => now.getTime() >= new Date(year, m - 1, 1).getTime();
  before(async () => {
    app = await openSeeded('quorva-business-year-', seedSixPercentYear);
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('the taxes screen takes the contributions off and marks each passed deadline by its payment', async () => {
    await clickOn(s, '[data-testid=nav-taxes]');
    await waitText(s, '[data-testid=tax-hero-amount]', PAYABLE[quarter - 1]);
    const line = (label) =>
      s.execute(
        `const row = [...document.querySelectorAll('.biz-line')].find((r) => r.firstElementChild?.textContent.startsWith(arguments[0]));
         return row ? row.querySelector('.biz-num').textContent : null;`,
        [label],
      );
    assert.equal(digits(await line('Страховые взносы к вычету')), digits(DEDUCTION[quarter - 1]));
    const overpayment = await text(s, '[data-testid=tax-overpayment]');
    const reduction = await text(s, '[data-testid=tax-advances-reduction]');
    if (quarter === 4) {
      assert.equal(digits(overpayment), digits('Переплата за год: 6 390,00 ₽'));
      assert.equal(digits(reduction), digits('Авансы к уменьшению по декларации: 18 390,00 ₽'));
    } else {
      assert.equal(overpayment, null);
      assert.equal(reduction, null);
    }
    const row = (date) =>
      s.execute(
        `const li = [...document.querySelectorAll('.biz-cal__row')].find((r) => r.firstElementChild?.textContent === arguments[0]);
         return li ? li.textContent : null;`,
        [date],
      );
    // the single tax payment settles the oldest arrears first: the 6 000 of 28 October go to the
    // second quarter's 12 000, and the third's 6 000 stays owed
    const expected = [
      [4, `28.04.${year}`, '3 000,00 ₽Уплачено'],
      [7, `28.07.${year}`, '12 000,00 ₽Не уплачено'],
      [10, `28.10.${year}`, '6 000,00 ₽Не уплачено'],
    ];
    for (const [month, date, tail] of expected) {
      const got = digits(await row(date));
      if (passed(month)) assert.ok(got.endsWith(digits(tail)), `${date}: ${got}`);
      // a quarter that has ended owes a known amount before its deadline
      else if (ended(month)) assert.ok(got.includes(digits(tail.replace(/₽.*/, '₽'))), `${date}: ${got}`);
      else assert.ok(got.includes('будетрассчитан'), `${date}: ${got}`);
    }
    for (const theme of ['dark', 'light']) {
      await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
      await shot(s, `taxes-year-${theme}`);
    }
    await s.execute('document.documentElement.dataset.theme = "light"');
  });

  it('the dashboard estimates the next deadline’s reduced amount under the VAT threshold', async () => {
    await clickOn(s, '[data-testid=nav-dashboard]');
    const next = [4, 7, 10].findIndex((m) => !passed(m));
    await waitText(s, '[data-testid=tax-amount]', PAYABLE[next === -1 ? 3 : next]);
    const threshold = year <= 2025 ? 60 : year === 2026 ? 20 : year === 2027 ? 15 : 10;
    const card = await text(s, '[data-testid=tax-card]');
    assert.ok(card.includes(`Доход 1,0 млн ₽ / порог НДС ${threshold} млн ₽`), card);
  });
});

/**
 * The sole proprietor's year of the current year with a September hire: income 300 000 /
 * 200 000 / 100 000 / 400 000 on the 15th of each quarter's first month; the owner's
 * contributions of 15 000 on 20 March, 42 390 on 20 October and the 1 % of 7 000 on 20 December;
 * a salary of 50 000 on 10 September and 15 100 of its contributions on 28 September; the
 * regime's tax paid: 3 000 on 20 April and 6 000 on 28 October.
 */
async function seedHireYear(h) {
  const now = Date.now();
  const year = new Date(now).getFullYear();
  const at = (m, d) => new Date(year, m - 1, d, 12).getTime();
  const [taxes, regimeTax, insurance, payroll, salaries, social] = Array.from({ length: 6 }, () =>
    randomUUID(),
  );
  const { book, account } = await seedBusinessBook(h, now, {
    name: 'Ателье',
    legalName: 'ИП Лебедева',
    regime: 'usn_income',
  });
  await seedExpenseCategories(h, now, book, [
    [taxes, null, 'Налоги и сборы'],
    [regimeTax, taxes, 'Налог по режиму'],
    [insurance, taxes, 'Страховые взносы ИП'],
    [payroll, null, 'Зарплата и подряд'],
    [salaries, payroll, 'Зарплата сотрудникам'],
    [social, payroll, 'Соц. взносы'],
  ]);
  const op = categoryOp(h, now, book, account);
  await op('income', 30_000_000, at(1, 15));
  await op('income', 20_000_000, at(4, 15));
  await op('income', 10_000_000, at(7, 15));
  await op('income', 40_000_000, at(10, 15));
  await op('expense', -1_500_000, at(3, 20), insurance);
  await op('expense', -4_239_000, at(10, 20), insurance);
  await op('expense', -700_000, at(12, 20), insurance);
  await op('expense', -5_000_000, at(9, 10), salaries);
  await op('expense', -1_510_000, at(9, 28), social);
  await op('expense', -300_000, at(4, 20), regimeTax);
  await op('expense', -600_000, at(10, 28), regimeTax);
  await setSetting(h, 'current_book_id', book);
}

describe('a sole proprietor’s 6 % year with a September hire', () => {
  let app;
  let s;
  const now = new Date();
  const year = now.getFullYear();
  const quarter = Math.floor(now.getMonth() / 3) + 1;
  // By hand (art. 346.21 p. 3.1: half the tax at most in a period since 1 January in which
  // individuals were paid, the periods before the first payroll in full): Q1 18 000 − 15 000 = 3 000;
  // H1 30 000 − 15 000 − 3 000 = 12 000; nine months 36 000, half 18 000 of the 30 100 paid:
  // 18 000 − 15 000 = 3 000; the year 60 000, half 30 000 of the 79 490 paid: 30 000 − 18 000 = 12 000.
  const PAYABLE = ['3 000,00 ₽', '12 000,00 ₽', '3 000,00 ₽', '12 000,00 ₽'];
  const DEDUCTION = ['−15 000,00 ₽', '−15 000,00 ₽', '−18 000,00 ₽', '−30 000,00 ₽'];
  const TITLE = ['за I квартал', 'за II квартал', 'за III квартал', 'за год'];
  // The tax since 1 January after the deduction, over the income since then.
  const YEAR_TAX = ['3 000,00 ₽', '15 000,00 ₽', '18 000,00 ₽', '30 000,00 ₽'];
  const RATE = ['1,0%', '3,0%', '3,0%', '3,0%'];
  const passed = (m) => now.getTime() >= new Date(year, m - 1, 29).getTime();
  const ended = (m) => now.getTime() >= new Date(year, m - 1, 1).getTime();
  const shots = async (name) => {
    for (const theme of ['dark', 'light']) {
      await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
      await shot(s, `${name}-${theme}`);
    }
  };
  before(async () => {
    app = await openSeeded('quorva-business-hire-', seedHireYear);
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('the taxes screen caps the deduction only from the period of the first payroll', async () => {
    await clickOn(s, '[data-testid=nav-taxes]');
    await waitText(s, '[data-testid=tax-hero-amount]', PAYABLE[quarter - 1]);
    const hero = await text(s, '.biz-hero__title');
    assert.equal(hero, `К уплате · УСН 6% ${TITLE[quarter - 1]}`);
    const line = (label) =>
      s.execute(
        `const row = [...document.querySelectorAll('.biz-line')].find((r) => r.firstElementChild?.textContent.startsWith(arguments[0]));
         return row ? row.querySelector('.biz-num').textContent : null;`,
        [label],
      );
    assert.equal(digits(await line('Страховые взносы к вычету')), digits(DEDUCTION[quarter - 1]));
    // 9 000 paid against a year's tax of 30 000: nothing above it
    assert.equal(await text(s, '[data-testid=tax-overpayment]'), null);
    const row = (date) =>
      s.execute(
        `const li = [...document.querySelectorAll('.biz-cal__row')].find((r) => r.firstElementChild?.textContent === arguments[0]);
         return li ? li.textContent : null;`,
        [date],
      );
    for (const [month, date, amount, status] of [
      [4, `28.04.${year}`, '3 000,00 ₽', 'Уплачено'],
      [7, `28.07.${year}`, '12 000,00 ₽', 'Не уплачено'],
      // the 6 000 of 28 October went to the second quarter's arrears first
      [10, `28.10.${year}`, '3 000,00 ₽', 'Не уплачено'],
    ]) {
      const got = digits(await row(date));
      if (passed(month)) assert.ok(got.endsWith(digits(amount + status)), `${date}: ${got}`);
      else if (ended(month)) assert.ok(got.includes(digits(amount)), `${date}: ${got}`);
      else assert.ok(got.includes('будетрассчитан'), `${date}: ${got}`);
    }
    await shots('taxes-hire');
  });

  it('the dashboard gives the next deadline’s amount and names the passed unpaid quarter', async () => {
    await clickOn(s, '[data-testid=nav-dashboard]');
    const next = [4, 7, 10].findIndex((m) => !passed(m));
    await waitText(s, '[data-testid=tax-amount]', PAYABLE[next === -1 ? 3 : next]);
    const unpaid = await text(s, '[data-testid=tax-unpaid]');
    if (passed(10)) {
      // 6 000 of 28 October to the second quarter's 12 000: 6 000 of it left, and the third's 3 000
      assert.equal(
        digits(unpaid),
        digits(
          `Не уплачено в срок: 9 000,00 ₽УСН за II квартал — 6 000,00 ₽, срок 28.07.${year}УСН за III квартал — 3 000,00 ₽, срок 28.10.${year}`,
        ),
      );
    } else if (passed(7)) {
      assert.equal(
        digits(unpaid),
        digits(`Не уплачено в срок: 12 000,00 ₽УСН за II квартал — 12 000,00 ₽, срок 28.07.${year}`),
      );
    } else assert.equal(unpaid, null);
    await shots('dashboard-hire');
  });

  it('the analytics show the quarters’ payments and the tax of the year so far', async (t) => {
    // Before April the book has under three months of history: no tax card yet.
    if (quarter === 1) return t.skip('the first quarter shows the first months’ placeholders');
    await clickOn(s, '[data-testid=nav-analytics]');
    await waitFor(async () => (await text(s, '[data-testid=tax-total]')) !== null, {
      what: 'the tax card',
      timeoutMs: 15000,
    });
    // the last four quarters: last year's hold nothing
    const bars = [...Array(4 - quarter).fill('0,00 ₽'), ...PAYABLE.slice(0, quarter)];
    const got = await s.execute(
      "return [...document.querySelectorAll('[data-testid=tax-quarters] .biz-num')].map((e) => e.textContent)",
    );
    assert.deepEqual(got.map(digits), bars.map(digits));
    assert.equal(digits(await text(s, '[data-testid=tax-total]')), digits(YEAR_TAX[quarter - 1]));
    assert.equal(await text(s, '[data-testid=tax-rate]'), RATE[quarter - 1]);
    assert.ok(
      await s.execute(
        "return document.body.textContent.includes('К уплате по срокам — после вычета страховых взносов и авансов')",
      ),
    );
    await s.execute("document.querySelector('[data-testid=tax-total]').scrollIntoView({ block: 'center' })");
    await shots('analytics-hire');
    await s.execute('document.documentElement.dataset.theme = "light"');
  });
});

/**
 * Last year's tax paid this spring: 500 000 of income last October (the year's tax 30 000, due
 * 28 April), 300 000 this January (the first advance 18 000, due the same day), and one payment
 * of 30 000 on 20 April in "Налог по режиму".
 */
async function seedLastYearsTax(h) {
  const now = Date.now();
  const year = new Date(now).getFullYear();
  const [taxes, regimeTax] = [randomUUID(), randomUUID()];
  const { book, account } = await seedBusinessBook(h, now, {
    name: 'Мастерская',
    legalName: 'ИП Орлова',
    regime: 'usn_income',
  });
  await seedExpenseCategories(h, now, book, [
    [taxes, null, 'Налоги и сборы'],
    [regimeTax, taxes, 'Налог по режиму'],
  ]);
  const op = categoryOp(h, now, book, account);
  await op('income', 50_000_000, new Date(year - 1, 9, 15, 12).getTime());
  await op('income', 30_000_000, new Date(year, 0, 15, 12).getTime());
  await op('expense', -3_000_000, new Date(year, 3, 20, 12).getTime(), regimeTax);
  await setSetting(h, 'current_book_id', book);
}

describe('last year’s tax paid in April is not this year’s first advance', () => {
  let app;
  let s;
  const now = new Date();
  const year = now.getFullYear();
  // The April deadline has passed once 28 April has ended.
  const aprilPassed = now.getTime() >= new Date(year, 3, 29).getTime();
  before(async () => {
    app = await openSeeded('quorva-business-last-year-', seedLastYearsTax);
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('the first quarter stays unpaid on the taxes screen and the dashboard, last year settled', async () => {
    await clickOn(s, '[data-testid=nav-taxes]');
    await waitFor(() => s.execute("return document.querySelectorAll('.biz-cal__row').length === 4"), {
      what: 'the tax calendar',
      timeoutMs: 15000,
    });
    const april = await s.execute(
      `const li = [...document.querySelectorAll('.biz-cal__row')].find((r) => r.firstElementChild?.textContent === arguments[0]);
       return li ? li.textContent : null;`,
      [`28.04.${year}`],
    );
    // 30 000 paid settles last year's 30 000; the first advance of 18 000 (6 % of 300 000) is left
    if (aprilPassed) assert.ok(digits(april).endsWith(digits('18 000,00 ₽Не уплачено')), april);
    else assert.ok(!digits(april).endsWith('Уплачено'), april);
    // nothing paid above this year's tax of 18 000
    assert.equal(await text(s, '[data-testid=tax-overpayment]'), null);
    await clickOn(s, '[data-testid=nav-dashboard]');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=tax-card]')"), {
      what: 'the tax card',
      timeoutMs: 15000,
    });
    const unpaid = await text(s, '[data-testid=tax-unpaid]');
    if (aprilPassed)
      assert.equal(
        digits(unpaid),
        digits(`Не уплачено в срок: 18 000,00 ₽УСН за I квартал — 18 000,00 ₽, срок 28.04.${year}`),
      );
    else assert.equal(unpaid, null);
  });
});

/**
 * A sole proprietor's 6 % year of the current year: 100 000 of income on 15 January and on
 * 15 April, so each of the first two quarters owes 6 000; the first paid on 20 April, the second
 * late, on 10 August.
 */
async function seedLatePayment(h) {
  const now = Date.now();
  const year = new Date(now).getFullYear();
  const at = (m, d) => new Date(year, m - 1, d, 12).getTime();
  const [taxes, regimeTax] = Array.from({ length: 2 }, () => randomUUID());
  const { book, account } = await seedBusinessBook(h, now, {
    name: 'Переплёт',
    legalName: 'ИП Зайцева',
    regime: 'usn_income',
  });
  await seedExpenseCategories(h, now, book, [
    [taxes, null, 'Налоги и сборы'],
    [regimeTax, taxes, 'Налог по режиму'],
  ]);
  const op = categoryOp(h, now, book, account);
  await op('income', 10_000_000, at(1, 15));
  await op('income', 10_000_000, at(4, 15));
  await op('expense', -600_000, at(4, 20), regimeTax);
  await op('expense', -600_000, at(8, 10), regimeTax);
  await setSetting(h, 'current_book_id', book);
}

describe('a quarter paid late is settled on the calendar and the dashboard', () => {
  let app;
  let s;
  const now = new Date();
  const year = now.getFullYear();
  // Once 10 August is over both payments are in and both deadlines have passed.
  const settled = now.getTime() >= new Date(year, 7, 11).getTime();
  before(async () => {
    app = await openSeeded('quorva-business-late-', seedLatePayment);
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('the second quarter’s 6 000 paid on 10 August settles it: paid on the calendar, nothing owed on the dashboard', async (t) => {
    if (!settled) return t.skip('the late payment is dated 10 August of this year');
    await clickOn(s, '[data-testid=nav-taxes]');
    await waitFor(() => s.execute("return document.querySelectorAll('.biz-cal__row').length === 4"), {
      what: 'the tax calendar',
      timeoutMs: 15000,
    });
    const row = (date) =>
      s.execute(
        `const li = [...document.querySelectorAll('.biz-cal__row')].find((r) => r.firstElementChild?.textContent === arguments[0]);
         return li ? li.textContent : null;`,
        [date],
      );
    assert.ok(digits(await row(`28.04.${year}`)).endsWith(digits('6 000,00 ₽Уплачено')));
    assert.ok(digits(await row(`28.07.${year}`)).endsWith(digits('6 000,00 ₽Уплачено')));
    await clickOn(s, '[data-testid=nav-dashboard]');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=tax-card]')"), {
      what: 'the tax card',
      timeoutMs: 15000,
    });
    assert.equal(await text(s, '[data-testid=tax-unpaid]'), null);
  });
});

/**
 * A self-employed book: in each of the last two months 50 000 from a person and 100 000 from a
 * company (a 10-digit INN), and no deduction used before.
 */
async function seedSelfEmployed(h) {
  const now = Date.now();
  const d = new Date(now);
  const [person, company] = Array.from({ length: 2 }, () => randomUUID());
  const { book, account } = await seedBusinessBook(h, now, {
    name: 'Фото',
    legalName: 'Кузнецова',
    regime: 'npd',
    accountName: 'Карта',
  });
  for (const [id, name, inn] of [
    [person, 'Анна', null],
    [company, 'ООО «Ромашка»', '7707083893'],
  ]) {
    await h.execute(
      `INSERT INTO counterparty (id, book_id, name, inn, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
      [id, book, name, inn, ...stamp(now)],
    );
  }
  const op = (amount, occurredAt, counterparty) =>
    h.execute(
      `INSERT INTO "transaction" (id, book_id, account_id, counterparty_id, kind, amount_minor, currency, occurred_at,
         status, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, 'income', ?, 'RUB', ?, 'completed', ?, ?, ?, ?)`,
      [randomUUID(), book, account, counterparty, amount, occurredAt, ...stamp(now)],
    );
  for (const back of [1, 0]) {
    const day = new Date(d.getFullYear(), d.getMonth() - back, 1, 12).getTime();
    await op(5_000_000, day, person);
    await op(10_000_000, day, company);
  }
  await setSetting(h, 'current_book_id', book);
}

describe('a self-employed month with a person’s and a company’s income', () => {
  let app;
  let s;
  before(async () => {
    app = await openSeeded('quorva-business-npd-', seedSelfEmployed);
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('taxes the person at 4 % and the company at 6 %, less the deduction, on the screen and the dashboard', async () => {
    // 4 % × 50 000 + 6 % × 100 000 = 8 000, less 1 % × 50 000 + 2 % × 100 000 = 2 500: 5 500,
    // whichever of the two months the next deadline is for
    await clickOn(s, '[data-testid=nav-taxes]');
    await waitText(s, '[data-testid=tax-hero-amount]', '5 500,00 ₽');
    const line = (label) =>
      s.execute(
        `const row = [...document.querySelectorAll('.biz-line')].find((r) => r.firstElementChild?.textContent.startsWith(arguments[0]));
         return row ? row.querySelector('.biz-num').textContent : null;`,
        [label],
      );
    assert.equal(digits(await line('С физлиц · 4%')), digits('50 000,00 ₽'));
    assert.equal(digits(await line('С юрлиц и ИП · 6%')), digits('100 000,00 ₽'));
    assert.equal(digits(await line('Налоговый вычет')), digits('−2 500,00 ₽'));
    await clickOn(s, '[data-testid=nav-dashboard]');
    await waitText(s, '[data-testid=tax-amount]', '5 500,00 ₽');
  });
});
