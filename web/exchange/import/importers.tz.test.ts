import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { importerAmount } from './importers/cell-values';
import { hasAccountBlock, qifAmount, qifDate } from './importers/coinkeeper';
import { BOOK_NEGATIVE_ERROR, STATEMENT_NEGATIVE_INCOME_ERROR } from './importers/elba';
import { type ALL_PARSERS, detectBestSource, parserFor } from './registry';
import { openpyxlWorkbook, pyRows } from './testing';
import type { ImportParseResult } from './types';

const fixture = (name: string) =>
  new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

const day = (ms: number) => {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  // A day with no time of its own is kept at noon: shown as the bare day.
  const time = d.getHours() === 12 && d.getMinutes() === 0 ? '' : ` ${p(d.getHours())}:${p(d.getMinutes())}`;
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}${time}`;
};

/** Each row as [kind, amount, account, currency, date, description] or ['skip', error]. */
const summary = (r: ImportParseResult) =>
  r.rows.map((row) =>
    row.tx
      ? [
          row.tx.kind,
          row.tx.amountMinor,
          row.tx.accountId.replace(/^pending-account:/, ''),
          day(row.tx.occurredAt),
          row.tx.description ?? null,
        ]
      : ['skip', row.error],
  );

const parse = (source: string, fileName: string, bytes: Uint8Array, hints = {}) =>
  (parserFor(source) as (typeof ALL_PARSERS)[number]).parse({ bytes, fileName, hints });

describe('ZenMoney', () => {
  const book = () =>
    openpyxlWorkbook(
      pyRows([
        [
          'date',
          'categoryName',
          'payee',
          'comment',
          'outcomeAccountName',
          'outcome',
          'outcomeCurrencyShortTitle',
          'incomeAccountName',
          'income',
          'incomeCurrencyShortTitle',
        ],
        ['2024-03-15', 'Еда/Кафе', 'Кофейня', 'латте', 'Карта', '350,5', 'RUB', '', '', ''],
        ['15.03.2024 10:00', 'Зарплата', '', '', '', '', '', 'Карта', '100000', 'RUB'],
        ['2024-03-16', '', '', '', 'Карта', '100', 'RUB', 'Наличные', '100', 'RUB'],
        ['2024-03-16', '', '', '', 'Карта', '9000', 'RUB', 'Карта', '100', 'USD'],
        ['2024-03-17', '', '', '', 'Карта', '5', 'RUB', 'Карта', '5', 'RUB'],
        ['2024-03-17', 'Долги', '', '', 'Карта', '5', 'RUB', '', '', ''],
        ['2024-03-18', '', '', '', 'Карта', '0', 'RUB', '', '', ''],
        ['2024-03-18', '', '', '', 'Карта', 'x', 'RUB', '', '', ''],
        ['завтра', '', '', '', 'Карта', '1', 'RUB', '', '', ''],
      ]),
    );

  it('reads operations, transfers, exchanges, skips debts and self-transfers', async () => {
    const r = await parse('zenmoney', 'zenmoney.xlsx', book());
    expect(summary(r)).toEqual([
      ['expense', 35050, 'Карта:RUB', '2024-03-15', 'Кофейня · латте'],
      ['income', 10000000, 'Карта:RUB', '2024-03-15 10:00', null],
      ['expense', 10000, 'Карта:RUB', '2024-03-16', 'Перевод: Карта → Наличные'],
      ['income', 10000, 'Наличные:RUB', '2024-03-16', 'Перевод: Карта → Наличные'],
      ['expense', 900000, 'Карта:RUB', '2024-03-16', 'Обмен валют: Карта → Карта'],
      ['income', 10000, 'Карта:USD', '2024-03-16', 'Обмен валют: Карта → Карта'],
      ['skip', 'Перевод сам себе — игнорируется'],
      ['skip', 'Долги Дзен-мани не переносятся, внесите вручную'],
      ['skip', 'Нулевая операция (нет ни списания, ни зачисления)'],
      ['skip', 'Не распознана сумма (списание «x», зачисление «»)'],
      ['skip', 'Не распознана дата «завтра»'],
    ]);
    expect(r.suggestedAccounts).toEqual([
      { name: 'Карта', currency: 'RUB' },
      { name: 'Карта', currency: 'USD' },
      { name: 'Наличные', currency: 'RUB' },
    ]);
    expect(r.suggestedCategories).toEqual([
      { name: 'Зарплата', kind: 'income' },
      { name: 'Кафе', kind: 'expense', parentName: 'Еда' },
    ]);
    expect(r.rows[0]?.tx?.categoryPath).toEqual(['Еда', 'Кафе']);
    expect(r.suggestedCounterparties).toEqual([{ name: 'Кофейня' }]);
    expect(r.warnings).toEqual([
      'Найдены «переводы сами себе» (одинаковый счёт списания и зачисления) — пропущены.',
      'Счёт «Карта» использует несколько валют (RUB, USD). В квор.ва он будет разделён на отдельные счета по валютам.',
      'Найдено мульти-валютных счетов: 1. Каждая валюта станет отдельным счётом в квор.ва.',
      'Обнаружены обмены валют: 1. Перенесены парой transfer-строк — проверьте курс перед подтверждением.',
      'Пропущено долговых операций: 1. Долги Дзен-мани в квор.ва не переносятся — внесите вручную.',
    ]);
  });

  it('names the missing columns', async () => {
    const bytes = openpyxlWorkbook(
      pyRows([
        ['date', 'outcome'],
        ['2024-01-01', '1'],
      ]),
    );
    await expect(parse('zenmoney', 'z.xlsx', bytes)).rejects.toThrow(
      'Не похоже на выгрузку Дзен-мани: в файле «z.xlsx» нет колонок outcomeAccountName, incomeAccountName, income.',
    );
  });
});

describe('CoinKeeper', () => {
  it('reads its CSV', async () => {
    const r = await parse('coinkeeper', 'coinkeeper.csv', fixture('coinkeeper.csv'));
    expect(summary(r)).toEqual([
      ['expense', 35050, 'Карта:RUB', '2024-03-15 10:30', 'Обед #работа #еда'],
      ['income', 10000000, 'Карта:RUB', '2024-03-15', null],
      ['expense', 500000, 'Карта:RUB', '2024-03-16 09:00', 'Перевод: Карта → Копилка на отпуск'],
      ['income', 500000, 'Копилка на отпуск:RUB', '2024-03-16 09:00', 'Перевод: Карта → Копилка на отпуск'],
      ['skip', 'Перевод сам себе — игнорируется'],
      ['expense', 2000, 'Наличные:USD', '2024-03-18', null],
      ['skip', 'Не распознана дата «вчера»'],
      ['skip', 'Не распознана сумма «abc»'],
    ]);
    expect(r.suggestedAccounts).toContainEqual({
      name: 'Копилка на отпуск',
      currency: 'RUB',
      kind: 'savings',
    });
    expect(r.suggestedCategories).toEqual([
      { name: 'Кафе', kind: 'expense', parentName: 'Еда' },
      { name: 'Зарплата', kind: 'income' },
    ]);
    expect(r.warnings.at(-1)).toMatch(/^Теги CoinKeeper экспортированы/);
  });

  it('reads its QIF, keeping the decimal comma', async () => {
    const r = await parse('coinkeeper', 'export.qif', fixture('coinkeeper.qif'), { currency: 'EUR' });
    expect(summary(r)).toEqual([
      ['expense', 15050, 'Карта:EUR', '2024-03-04', 'Кофейня · Капучино'],
      ['income', 123456, 'Карта:EUR', '2024-03-15', null],
      ['expense', 50000, 'Карта:EUR', '2024-03-16', 'Перевод: Карта → Наличные · снял'],
      ['income', 50000, 'Наличные:EUR', '2024-03-16', 'Перевод: Карта → Наличные · снял'],
      ['skip', 'Перевод сам себе — игнорируется'],
      ['skip', 'QIF-запись без даты — пропущено'],
      ['expense', 700, 'Карта:EUR', '2024-03-18', null],
    ]);
    expect(r.rows[0]?.raw).toBe("D03/04'24\nT-150,50\nPКофейня\nMКапучино\nLЕда:Кафе\n^");
  });

  // A bank's QIF has a "!Type:Bank" list and no account block: its records go to the wizard's
  // default account (before, "Распознано 0 операций" with no reason shown).
  it.each([
    [{ currency: 'RUB', defaultAccountId: 'Расчётный счёт' }, 'Расчётный счёт:RUB'],
    [{ currency: 'RUB' }, 'Основной:RUB'],
  ])('reads a bare bank QIF into the default account (hints %j)', async (hints, account) => {
    const bytes = new TextEncoder().encode(
      '!Type:Bank\r\nD01/15/2024\r\nT-1,500.00\r\nPАптека\x00\r\n^\r\nD01/16/2024\r\nT2000\r\n^\r\n',
    );
    const r = await parse('coinkeeper', 'bank.qif', bytes, hints);
    expect(summary(r)).toEqual([
      ['expense', 150000, account, '2024-01-15', 'Аптека'],
      ['income', 200000, account, '2024-01-16', null],
    ]);
    expect(r.warnings).toContain(
      `В файле нет блока !Account: операции без счёта записаны на счёт «${account.split(':')[0]}».`,
    );
  });

  // A record before the first account block went to the default account with the warning that
  // the file has no account block, which it has.
  it('skips a record outside the account blocks of a file that has them', async () => {
    const text = '!Type:Bank\nD01/14/2024\nT-10\n^\n!Account\nNКарта\n^\n!Type:Bank\nD01/15/2024\nT-20\n^\n';
    // The file's bytes are looked through a piece at a time: the block is found wherever a piece ends.
    const encoded = new TextEncoder().encode(text);
    for (let step = 1; step <= 40; step++) {
      expect(hasAccountBlock(encoded, step), `pieces of ${step}`).toBe(true);
      expect(
        hasAccountBlock(encoded.slice(0, encoded.indexOf(0x21, 5)), step),
        `none, pieces of ${step}`,
      ).toBe(false);
    }
    for (const bytes of [new TextEncoder().encode(text), new TextEncoder().encode(`\ufeff${text}`)]) {
      const r = await parse('coinkeeper', 'bank.qif', bytes, { currency: 'RUB' });
      expect(summary(r)).toEqual([
        ['skip', 'QIF-запись вне !Account-блока — пропущено'],
        ['expense', 2000, 'Карта:RUB', '2024-01-15', null],
      ]);
      expect(r.warnings.join()).not.toContain('нет блока !Account');
    }
  });

  it.each([
    ['-150,50', -15050],
    ['1,234.56', 123456],
    ['1.234,56', 123456],
    ['1,234', 123400],
    ['-7', -700],
    ['abc', null],
  ])('QIF amount %j', (text, minor) => {
    expect(qifAmount(text)).toBe(minor);
  });

  it('reads QIF dates month first', () => {
    expect(day(qifDate("03/04'24") as number)).toBe('2024-03-04');
    expect(day(qifDate('12/31/2023') as number)).toBe('2023-12-31');
    expect(qifDate('13/01/24')).toBeNull();
  });

  it('refuses binary files and QIF without records', async () => {
    await expect(parse('coinkeeper', 'a.bin', new Uint8Array([1, 0, 2]))).rejects.toThrow(
      'Файл «a.bin» не похож на CSV или QIF CoinKeeper — поддерживаются только текстовые форматы.',
    );
    await expect(parse('coinkeeper', 'a.qif', new TextEncoder().encode('!Type:Bank\n'))).rejects.toThrow(
      'Не похоже на QIF-выгрузку CoinKeeper: «a.qif» не содержит записей.',
    );
  });
});

describe('1Money', () => {
  it('reads its CSV', async () => {
    const r = await parse('onemoney', 'onemoney.csv', fixture('onemoney.csv'));
    expect(summary(r)).toEqual([
      ['expense', 35050, 'Карта:RUB', '2024-03-15', 'Кофейня · обед'],
      ['expense', 10000, 'Карта:RUB', '2024-03-16', 'Перевод: Карта → Наличные'],
      ['income', 10000, 'Наличные:RUB', '2024-03-16', 'Перевод: Карта → Наличные'],
      ['income', 5000000, 'Карта:RUB', '2024-03-17', 'ООО Ромашка'],
      ['skip', 'Нулевая сумма по обеим колонкам (income/expense)'],
      ['skip', 'Не указан счёт операции — пропущено'],
    ]);
    expect(r.suggestedCategories).toEqual([
      { name: 'Кафе', kind: 'expense', parentName: 'Еда' },
      { name: 'Зарплата', kind: 'income' },
    ]);
  });

  it('reads its spreadsheet and names a spreadsheet without the columns', async () => {
    const ok = openpyxlWorkbook(
      pyRows([
        ['Дата', 'Счёт', 'Сумма'],
        ['2024-03-15', 'Карта', -10],
      ]),
    );
    expect(summary(await parse('onemoney', '1money.xlsx', ok))).toEqual([
      ['expense', 1000, 'Карта:RUB', '2024-03-15', null],
    ]);
    const bad = openpyxlWorkbook(
      pyRows([
        ['Дата', 'Сумма'],
        ['2024-03-15', 1],
      ]),
    );
    await expect(parse('onemoney', '1money.xlsx', bad)).rejects.toThrow(
      'Не удалось прочитать XLSX 1Money «1money.xlsx»: Не похоже на выгрузку 1Money: в файле «1money.xlsx» нет обязательных колонок date/account.',
    );
  });
});

describe('Эльба', () => {
  it('reads a bank statement into one account', async () => {
    const bytes = openpyxlWorkbook(
      pyRows([
        ['Дата', 'Контрагент', 'Назначение платежа', 'Приход', 'Расход'],
        ['15.03.2024', 'ООО Ромашка', 'Оплата по счёту 1', 1000, null],
        ['16.03.2024', 'ИП Иванов', 'Аренда', null, '250,5'],
        ['17.03.2024', '', '', 10, 10],
        ['18.03.2024', '', '', null, null],
      ]),
    );
    const r = await parse('elba', 'выписка.xlsx', bytes, { currency: 'RUB' });
    expect(summary(r)).toEqual([
      ['income', 100000, 'Расчётный счёт:RUB', '2024-03-15', 'ООО Ромашка · Оплата по счёту 1'],
      ['expense', 25050, 'Расчётный счёт:RUB', '2024-03-16', 'ИП Иванов · Аренда'],
      ['skip', 'Одновременно заполнены приход и расход — внесите вручную'],
      ['skip', 'Нулевая операция (нет ни прихода, ни расхода)'],
    ]);
    expect(r.warnings).toEqual([
      'Эльба не отдаёт остатки на начало периода — внесите вступительный баланс операцией «Корректировка».',
    ]);
  });

  it('reads the income-and-expense book, each filled column its own operation', async () => {
    const bytes = openpyxlWorkbook(
      pyRows([
        [
          'Дата и номер первичного документа',
          'Содержание операции',
          'Доходы, учитываемые при исчислении налоговой базы',
          'Доходы, неучитываемые',
          'Расходы, учитываемые при исчислении налоговой базы',
          'Графа 7',
        ],
        ['15.03.2024', 'Выручка и комиссия', 1000, null, 30, null],
        ['16.03.2024', 'Возврат займа', null, 500, null, null],
        ['Итого за квартал', '', 1000, 500, 30, null],
        ['', '', null, null, null, null],
        ['17.03.2024', 'пусто', null, null, null, null],
      ]),
    );
    const r = await parse('elba', 'kudir.xlsx', bytes, { defaultAccountId: 'Р/с в банке' });
    expect(summary(r)).toEqual([
      ['income', 100000, 'Р/с в банке:RUB', '2024-03-15', 'Выручка и комиссия'],
      ['expense', 3000, 'Р/с в банке:RUB', '2024-03-15', 'Выручка и комиссия'],
      ['income', 50000, 'Р/с в банке:RUB', '2024-03-16', 'Возврат займа'],
      ['skip', 'Итоговая строка КУДиР — пропущено'],
      ['skip', 'Нулевая строка КУДиР (графы 4–7 пусты)'],
    ]);
    expect(r.suggestedCategories).toEqual([
      { name: 'Расходы УСН', kind: 'expense' },
      { name: 'Доходы вне налоговой базы', kind: 'income' },
      { name: 'Доходы УСН', kind: 'income' },
    ]);
    expect(r.warnings).toHaveLength(3);
  });

  // Every row whose date stood in the official column as "01.09.2026 №5" was dropped as a
  // "Итоговая строка КУДиР".
  it('reads the date of the column of date and number of the primary document', async () => {
    const bytes = openpyxlWorkbook(
      pyRows([
        ['№ п/п', 'Дата и номер первичного документа', 'Содержание операции', 'Графа 4', 'Графа 6'],
        [1, '01.09.2026 №5', 'Оплата по договору', 1000, null],
        [2, '02.09.2026, п/п № 17', 'Аренда', null, 250],
        [3, '№ 6 от 03.09.2026', 'Оплата по счёту', 300, null],
        [4, '31.09.2026 №7', 'Опечатка в дате', 10, null],
        [5, 'б/н', 'Без даты', 20, null],
        ['', 'Итого за III квартал', '', 1310, 250],
      ]),
    );
    const r = await parse('elba', 'kudir.xlsx', bytes);
    expect(summary(r)).toEqual([
      ['income', 100000, 'Расчётный счёт:RUB', '2026-09-01', 'Оплата по договору'],
      ['expense', 25000, 'Расчётный счёт:RUB', '2026-09-02', 'Аренда'],
      ['income', 30000, 'Расчётный счёт:RUB', '2026-09-03', 'Оплата по счёту'],
      ['skip', 'Не распознана дата «31.09.2026 №7»'],
      ['skip', 'Не распознана дата «б/н»'],
      ['skip', 'Итоговая строка КУДиР — пропущено'],
    ]);
  });
});

describe('importerAmount', () => {
  // Kopecks by decimal arithmetic, halves up: a float times 100 gave 0,28 for "0.285" and 1,00 for
  // "1.005".
  it.each([
    ['0.285', 29],
    ['1.005', 101],
    ['-1.005', -101],
    ['2.675', 268],
    ['1234,56', 123456],
    ['10', 1000],
    ['0.004', 0],
    ['90071992547409.91', 9007199254740991],
    ['90071992547409.93', null],
    ['1.2.3', null],
  ])('%j is %j kopecks', (text, minor) => {
    expect(importerAmount(text)).toBe(minor);
  });
});

describe('Эльба: a minus, as the book writes a return', () => {
  // A return to a buyer stands in the book's income column with a minus and lowers the income;
  // it was dropped as an empty row, so the book kept the income the return took back.
  it('skips a row with a negative amount, saying so, and never reads it as income', async () => {
    const bytes = openpyxlWorkbook(
      pyRows([
        ['Дата и номер первичного документа', 'Содержание операции', 'Графа 4', 'Графа 6'],
        ['04.09.2026 №8', 'Возврат покупателю', -200, null],
        ['05.09.2026 №9', 'Возврат от поставщика', null, '-30,00'],
        ['06.09.2026 №10', 'Оплата', 500, null],
      ]),
    );
    const r = await parse('elba', 'kudir.xlsx', bytes);
    expect(summary(r)).toEqual([
      ['skip', BOOK_NEGATIVE_ERROR],
      ['skip', BOOK_NEGATIVE_ERROR],
      ['income', 50000, 'Расчётный счёт:RUB', '2026-09-06', 'Оплата'],
    ]);
  });

  it('skips a statement’s negative income with its reason; a minus in the expense column is an expense', async () => {
    const bytes = openpyxlWorkbook(
      pyRows([
        ['Дата', 'Контрагент', 'Назначение платежа', 'Приход', 'Расход'],
        ['15.03.2024', 'ООО Ромашка', 'Сторно', -1000, null],
        ['16.03.2024', 'ИП Иванов', 'Аренда', null, '-250,5'],
      ]),
    );
    const r = await parse('elba', 'выписка.xlsx', bytes);
    expect(summary(r)).toEqual([
      ['skip', STATEMENT_NEGATIVE_INCOME_ERROR],
      ['expense', 25050, 'Расчётный счёт:RUB', '2024-03-16', 'ИП Иванов · Аренда'],
    ]);
  });
});

describe('Alzex Finance', () => {
  it('reads its CSV with category paths, tags, and skips debts and plans', async () => {
    const r = await parse('alzex', 'alzex.csv', fixture('alzex.csv'));
    expect(summary(r)).toEqual([
      ['expense', 120000, 'Карта:RUB', '2024-03-05 14:05', 'Леруа · краска #дом'],
      ['income', 500000, 'Карта:RUB', '2024-03-05', null],
      ['expense', 300000, 'Карта:RUB', '2024-03-06', 'Перевод: Карта → Вклад'],
      ['income', 300000, 'Вклад:RUB', '2024-03-06', 'Перевод: Карта → Вклад'],
      ['skip', 'Долги Alzex не переносятся, внесите вручную'],
      ['skip', 'Запланированные операции Alzex не переносятся'],
      ['expense', 30000, 'Карта:RUB', '2024-03-09', null],
    ]);
    expect(r.suggestedCategories).toEqual([
      { name: 'Ремонт', kind: 'expense', path: ['Дом', 'Ремонт'] },
      { name: 'Свет', kind: 'expense', path: ['Дом', 'Свет'] },
      { name: 'Работа', kind: 'income', path: ['Работа'] },
    ]);
    expect(r.warnings).toHaveLength(3);
  });
});

describe('spreadsheet template', () => {
  it('reads the CSV template; a row without an account goes to "Основной"', async () => {
    const r = await parse('spreadsheet-template', 'шаблон.csv', fixture('template.csv'));
    expect(summary(r)).toEqual([
      ['expense', 120000, 'Основной:RUB', '2024-03-15', 'Магазин · молоко'],
      // A written 12:00 is the same moment a day alone is kept at.
      ['income', 500000, 'Карта:RUB', '2024-03-16', null],
      ['skip', 'Нулевая сумма — пропущено'],
      ['skip', 'Не распознана сумма «x»'],
    ]);
    expect(r.suggestedCategories).toEqual([
      { name: 'Продукты', kind: 'expense' },
      { name: 'Зарплата', kind: 'income' },
    ]);
  });

  it('reads the spreadsheet template and names missing columns', async () => {
    const ok = openpyxlWorkbook(
      `ws.append(['Дата', 'Сумма', 'Счёт'])\nws.append([date(2024, 3, 15), -5, 'Нал'])`,
    );
    expect(summary(await parse('spreadsheet-template', 't.xlsx', ok))).toEqual([
      ['expense', 500, 'Нал:RUB', '2024-03-15', null],
    ]);
    await expect(
      parse('spreadsheet-template', 't.csv', new TextEncoder().encode('Сумма;Описание\n1;x')),
    ).rejects.toThrow(
      /нет обязательных колонок \(Дата\)\. Скачайте свежий шаблон со страницы https:\/\/.+\/migrate\/spreadsheet\.$/,
    );
  });
});

describe('detectBestSource', () => {
  const zip = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0]);
  const qif = new TextEncoder().encode('!Type:Bank\nD1/1/24\n');
  it.each([
    ['zenmoney.csv', undefined, 'zenmoney', 0.85],
    ['zenmoney.xlsx', undefined, 'zenmoney', 0.95],
    ['Дзен мани.xls', undefined, 'zenmoney', 0.95],
    ['coinkeeper.qif', undefined, 'coinkeeper', 0.95],
    ['export.txt', qif, 'coinkeeper', 0.55],
    ['1money.csv', undefined, 'onemoney', 0.95],
    ['money manager', undefined, 'onemoney', 0.7],
    ['kudir.xlsx', undefined, 'elba', 0.9],
    ['Выписка по р/с.dat', zip, 'elba', 0.4],
    ['alzex.csv', undefined, 'alzex', 0.95],
    ['шаблон.xlsx', undefined, 'spreadsheet-template', 0.85],
    ['bank.xlsx', undefined, 'spreadsheet-template', 0.3],
    ['notes.txt', undefined, null, 0],
  ])('%s', (fileName, firstBytes, source, confidence) => {
    const d = detectBestSource({ fileName, firstBytes });
    expect(d ? [d.source, d.confidence] : [null, 0]).toEqual([source, confidence]);
  });
});
