// Layouts of the files people really bring, each written small here: dates, signs and columns
// read as the file means them, or the user asked.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { parseAmountCell, parseDateCell } from './cells';
import { decodeTextBytes } from './decode';
import { qifDate } from './importers/coinkeeper';
import { convertMappedRow, guessColumnTargets } from './mapping';
import { ReadSession, type ReadSummary } from './read-session';
import { detectBestSource, parserFor } from './registry';
import type { ColumnMapping, ImportParseResult } from './types';

const ymd = (ms: number | null) => {
  if (ms === null) return null;
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  const time = d.getHours() === 12 && d.getMinutes() === 0 ? '' : ` ${p(d.getHours())}:${p(d.getMinutes())}`;
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}${time}`;
};

const qif = async (text: string, hints = {}): Promise<ImportParseResult> =>
  (parserFor('coinkeeper') as { parse: (i: unknown) => Promise<ImportParseResult> }).parse({
    bytes: new TextEncoder().encode(text),
    fileName: 'file.qif',
    hints,
  });

const drafts = (r: ImportParseResult) =>
  r.rows.map((row) =>
    row.tx
      ? [
          row.tx.kind,
          row.tx.amountMinor,
          ymd(row.tx.occurredAt),
          (row.tx.categoryPath as string[] | undefined)?.join('/') ?? null,
        ]
      : ['skip', row.error],
  );

describe('QIF dates', () => {
  it.each([
    // GnuCash's and Quicken's space-padded forms; a year written 97 is 1997, not 2097.
    ['8/ 1/97', 'month-first', '1997-08-01'],
    [' 8/ 1/97', 'month-first', '1997-08-01'],
    ['12/31/89', 'month-first', '1989-12-31'],
    ['1/ 1/69', 'month-first', '2069-01-01'],
    ['1/ 1/70', 'month-first', '1970-01-01'],
    // The apostrophe is Quicken's year of this century.
    ["1/ 1'00", 'month-first', '2000-01-01'],
    ["03/04'24", 'month-first', '2024-03-04'],
    ['3/4/2024', 'month-first', '2024-03-04'],
    ['30/12/2025', 'day-first', '2025-12-30'],
    ['05/12/2025', 'day-first', '2025-12-05'],
    // Read against the file's order, a date is refused, never swapped.
    ['30/12/2025', 'month-first', null],
    ['15.03.24', 'month-first', '2024-03-15'],
  ] as const)('%j read %s', (text, order, day) => {
    expect(ymd(qifDate(text, order))).toBe(day);
  });

  it.each([
    [
      // KMyMoney writes the day first: one day above 12 tells it for the whole file.
      'KMyMoney',
      '!Type:Bank\nD05/12/2025\nT-10\n^\nD30/12/2025\nT-20\n^\n',
      [
        ['expense', 1000, '2025-12-05', null],
        ['expense', 2000, '2025-12-30', null],
      ],
    ],
    [
      // Quicken's month first stays when nothing in the file says otherwise.
      'GnuCash',
      '!Type:Bank\nD8/ 1/97\nT-1.00\n^\nD8/14/97\nT2.00\n^\n',
      [
        ['expense', 100, '1997-08-01', null],
        ['income', 200, '1997-08-14', null],
      ],
    ],
  ])('decides the order from the file (%s)', async (_name, text, rows) => {
    expect(drafts(await qif(text))).toEqual(rows);
  });
});

describe('a kind column signs an unsigned amount', () => {
  const mapping: ColumnMapping = { 0: 'date', 1: 'kind', 2: 'amount' };
  it.each([
    ['Расход', '359.67', -35967],
    ['Списание', '370', -37000],
    ['expense', '10', -1000],
    ['Debit', '10', -1000],
    ['withdrawal', '10', -1000],
    ['outcome', '10', -1000],
    ['Доход', '100', 10000],
    ['Пополнение', '100', 10000],
    // A sign written in the file is the file's.
    ['Расход', '-5', -500],
    ['Доход', '-5', -500],
    ['Расход', '+5', 500],
    ['', '7', 700],
  ])('%j %j', (kind, amount, minor) => {
    const r = convertMappedRow(['2024-01-01', kind, amount], mapping, ',');
    expect([r.amountMinor, r.sign]).toEqual([minor, Math.sign(minor)]);
  });
});

describe('several columns guessed as one target', () => {
  const kept = (headers: string[], first?: string[]) => {
    const m = guessColumnTargets(headers, first);
    return headers.map((h, i) => [h, m[i]]).filter(([, t]) => t !== 'ignore');
  };
  it.each([
    [
      'Сбербанк: the operation’s date before the processing date',
      ['Дата совершения операции', 'Дата обработки операции', 'Сумма в валюте счёта', 'Описание'],
      ['16.06.2024 10:00', '17.06.2024', '-100', 'Кафе'],
      [
        ['Дата совершения операции', 'date'],
        ['Сумма в валюте счёта', 'amount'],
        ['Описание', 'description'],
      ],
    ],
    [
      'Т-Банк: the operation’s date before the payment date',
      ['Дата операции', 'Дата платежа', 'Номер карты', 'Сумма операции', 'Валюта операции'],
      ['16.06.2024 10:00:00', '17.06.2024', '*6833', '-100', 'RUB'],
      [
        ['Дата операции', 'date'],
        ['Сумма операции', 'amount'],
      ],
    ],
    [
      'a filled date before an empty one',
      ['date2', 'transactionDate', 'amount'],
      ['', '2024-01-05', '1'],
      [
        ['transactionDate', 'date'],
        ['amount', 'amount'],
      ],
    ],
    [
      'income and expense columns',
      ['Дата', 'Приход', 'Расход'],
      ['01.01.2024', '', '5'],
      [
        ['Дата', 'date'],
        ['Приход', 'amount-credit'],
        ['Расход', 'amount-debit'],
      ],
    ],
  ])('%s', (_name, headers, first, expected) => {
    expect(kept(headers, first)).toEqual(expected);
  });

  it('reads the first filled of two date columns the user mapped', () => {
    const r = convertMappedRow(['', '05.01.2024', '1'], { 0: 'date', 1: 'date', 2: 'amount' }, ',');
    expect(ymd(r.date)).toBe('2024-01-05');
  });
});

describe('slash dates in the generic wizard', () => {
  const open = async (text: string) => {
    const session = new ReadSession();
    const read = (await session.open({
      kind: 'table',
      file: { name: 'statement.csv', kind: 'csv', text },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    return { session, mapping: guessColumnTargets(read.table.headers, read.table.firstRow) };
  };
  const days = (rows: { date: number | null }[]) => rows.map((r) => ymd(r.date));

  it.each([
    // PayPal writes the month first: 10/19 tells it, so 10/01 is 1 October.
    ['Date,Amount\n10/01/2019,1\n10/19/2019,2\n', 'month-first', ['2019-10-01', '2019-10-19']],
    ['Date,Amount\n10/01/2019,1\n19/10/2019,2\n', 'day-first', ['2019-01-10', '2019-10-19']],
  ])('takes the order the file shows (%#)', async (text, order, read) => {
    const { session, mapping } = await open(text);
    const p = session.preview(mapping, false);
    expect([p.order, p.ambiguousDate, days(p.first)]).toEqual([order, null, read]);
    const pages = [...session.pages({ kind: 'preview', mapping, noDefault: false, order: p.order })];
    expect(days(pages.flat() as { date: number | null }[])).toEqual(read);
  });

  it('asks when no date tells, and reads the order the user chose', async () => {
    const { session, mapping } = await open('Date,Amount\n10/01/2019,1\n11/02/2019,2\n');
    const p = session.preview(mapping, false);
    expect(p.ambiguousDate).toBe('10/01/2019');
    const chosen = session.preview(mapping, false, 'month-first');
    expect([chosen.order, chosen.ambiguousDate, days(chosen.first)]).toEqual([
      'month-first',
      '10/01/2019',
      ['2019-10-01', '2019-11-02'],
    ]);
  });
});

describe('what the preview promises is what the apply writes', () => {
  const held = {
    currency: 'RUB',
    defaultAccount: 'RUB',
    accounts: [
      ['карта', 'RUB'],
      ['usd', 'USD'],
    ] as [string, string][],
    known: ['RUB', 'USD', 'EUR'],
  };
  it('reads RUR as the rouble, and marks a currency the account cannot take', async () => {
    const session = new ReadSession();
    const text = [
      'Дата;Сумма;Валюта;Счёт',
      '01.02.2024;-370;RUR;',
      '02.02.2024;-10;EUR;',
      '03.02.2024;-10;EUR;Карта',
      '04.02.2024;5;USD;USD',
      '05.02.2024;5;PLN;Новый',
      '06.02.2024;5;USD;Новый',
    ].join('\n');
    const read = (await session.open({
      kind: 'table',
      file: { name: 'a.csv', kind: 'csv', text },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
    const p = session.preview(mapping, false, undefined, held);
    expect(p.first.map((r) => [r.currency, r.error])).toEqual([
      ['RUB', null],
      ['EUR', 'Валюта строки «EUR» не совпадает с валютой счёта «RUB»'],
      ['EUR', 'Валюта строки «EUR» не совпадает с валютой счёта «RUB»'],
      ['USD', null],
      // A new account takes the row's currency, one the book holds.
      ['PLN', 'Неизвестная валюта «PLN»'],
      ['USD', null],
    ]);
    expect([p.good, p.bad]).toEqual([3, 3]);
  });

  it('gives an importer’s RUR rows to the rouble account', async () => {
    const r = await qif('!Type:Bank\nD01/15/2024\nT-1\n^\n', { currency: 'RUR', defaultAccountId: 'Карта' });
    expect([r.rows[0]?.tx?.accountId, r.rows[0]?.tx?.currency]).toEqual(['pending-account:Карта:RUB', 'RUB']);
  });
});

describe('other programs’ own exports', () => {
  const parse = (source: string, fileName: string, text: string) =>
    (parserFor(source) as { parse: (i: unknown) => Promise<ImportParseResult> }).parse({
      bytes: new TextEncoder().encode(text),
      fileName,
      hints: { currency: 'RUB' },
    });
  const list = (r: ImportParseResult) =>
    r.rows.map((row) =>
      row.tx
        ? [
            row.tx.kind,
            row.tx.amountMinor,
            row.tx.accountId.replace(/^pending-account:/, ''),
            ymd(row.tx.occurredAt),
            (row.tx.categoryPath as string[] | undefined)?.join('/') ?? null,
          ]
        : ['skip', row.error],
    );

  it('reads CoinKeeper’s CSV: the sep line, "Из" and "В", month-first dates, and stops at its sections', async () => {
    const text = readFileSync(new URL('./fixtures/coinkeeper-export.csv', import.meta.url), 'utf8');
    const r = await parse('coinkeeper', 'coinkeeper-export.csv', text);
    expect(list(r)).toEqual([
      ['expense', 35967, 'Карта:RUB', '2019-03-01', 'Продукты'],
      // The income's source is its category, never an account.
      ['income', 10000000, 'Карта:RUB', '2019-03-02', 'Зарплата'],
      ['expense', 100000, 'Карта:RUB', '2019-03-13', null],
      ['income', 100000, 'Наличные:RUB', '2019-03-13', null],
      ['expense', 650000, 'Карта:RUB', '2019-03-14', null],
      ['income', 10000, 'Доллары:USD', '2019-03-14', null],
    ]);
    expect(r.suggestedAccounts.map((a) => a.name)).toEqual(['Доллары', 'Карта', 'Наличные']);
  });
});

describe('1Money’s and ZenMoney’s own CSV', () => {
  const parse = (source: string, name: string) =>
    (parserFor(source) as { parse: (i: unknown) => Promise<ImportParseResult> }).parse({
      bytes: new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url))),
      fileName: name,
      hints: { currency: 'RUB' },
    });
  const list = (r: ImportParseResult) =>
    r.rows.map((row) =>
      row.tx
        ? [
            row.tx.kind,
            row.tx.amountMinor,
            row.tx.accountId.replace(/^pending-account:/, ''),
            ymd(row.tx.occurredAt),
            (row.tx.categoryPath as string[] | undefined)?.join('/') ?? null,
          ]
        : ['skip', row.error],
    );

  it('reads 1Money’s: "Расход" is an expense, the income’s source its category, the balances left out', async () => {
    const r = await parse('onemoney', 'onemoney-export.csv');
    expect(list(r)).toEqual([
      ['expense', 35967, 'Карта:RUB', '2024-03-01', 'Продукты'],
      ['expense', 29793, 'Карта:RUB', '2024-03-02', 'Кафе'],
      ['income', 100000, 'Карта:RUB', '2024-03-03', 'Зарплата'],
      ['expense', 900000, 'Карта:RUB', '2024-03-04', null],
      ['income', 10000, 'Доллары:USD', '2024-03-04', null],
    ]);
    // By hand: 100 000 − 359,67 − 297,93 + 1 000 − 9 000 = 91 342,40 from a card at 100 000.
  });

  it('reads ZenMoney’s ";" CSV', async () => {
    const r = await parse('zenmoney', 'zenmoney-export.csv');
    expect(list(r)).toEqual([
      ['expense', 35050, 'Карта:RUB', '2024-03-15', 'Кафе'],
      ['expense', 10000, 'Карта:RUB', '2024-03-16', null],
      ['income', 10000, 'Наличные:RUB', '2024-03-16', null],
    ]);
  });

  it.each([
    ['coinkeeper-export.csv', 'export.csv', 'coinkeeper'],
    ['onemoney-export.csv', 'export.csv', 'onemoney'],
    ['zenmoney-export.csv', 'export.csv', 'zenmoney'],
  ])('tells %s by its header', (fixture, fileName, source) => {
    const firstBytes = new Uint8Array(readFileSync(new URL(`./fixtures/${fixture}`, import.meta.url))).slice(
      0,
      4096,
    );
    expect(detectBestSource({ fileName, firstBytes })?.source).toBe(source);
  });
});

describe('QIF content', () => {
  it('keeps each split’s category and amount, an opening balance in its own account, and no list as records', async () => {
    const text = [
      '!Option:AutoSwitch',
      '!Account',
      'NChecking',
      'TBank',
      '^',
      'NSavings',
      'TBank',
      '^',
      '!Clear:AutoSwitch',
      '!Type:Cat',
      'NHousehold',
      'E',
      '^',
      'NFood',
      'E',
      '^',
      '!Type:Class',
      'NBusiness',
      '^',
      '!Account',
      'NChecking',
      'TBank',
      '^',
      '!Type:Bank',
      'D1/ 1/97',
      'T5,762.36',
      'POpening Balance',
      'L[Checking]',
      '^',
      'D8/ 1/97',
      'T-100.00',
      'PShop',
      'LFood/Business',
      'SFood/Business',
      '$-55.25',
      'SHousehold',
      'EBulbs',
      '$-44.75',
      '^',
      'D8/ 2/97',
      'T-10.00',
      'SFood',
      '$-4.00',
      'S[Savings]',
      '$-6.00',
      '^',
      '!Account',
      'NBroker',
      'TInvst',
      '^',
      '!Type:Invst',
      'D8/ 3/97',
      'NBuy',
      'YACME',
      'T1,000.00',
      '^',
    ].join('\n');
    const r = await qif(text);
    expect(drafts(r)).toEqual([
      ['income', 576236, '1997-01-01', null],
      ['expense', 5525, '1997-08-01', 'Food'],
      ['expense', 4475, '1997-08-01', 'Household'],
      ['expense', 400, '1997-08-02', 'Food'],
      ['expense', 600, '1997-08-02', null],
      ['income', 600, '1997-08-02', null],
      ['skip', 'Операция инвестиционного счёта (!Type:Invst) — не переносится'],
    ]);
    expect(r.rows[0]?.tx?.description).toBe('Начальный остаток');
    expect(r.rows[2]?.tx?.description).toBe('Shop · Bulbs');
    expect(r.suggestedAccounts.map((a) => a.name)).toEqual(['Checking', 'Savings']);
    expect(r.sourceLabel).toBe('QIF');
    expect(r.warnings).toContain(
      'Операции инвестиционных счетов (!Type:Invst: покупки, продажи, дивиденды) не переносятся: их суммы без цен и количества бумаг исказили бы остатки. Внесите их вручную.',
    );
  });
});

describe('a column’s decimal mark is decided from the whole column', () => {
  it.each([
    // One export wrote 1,280.8 and 4,884 in one column: 4,884 is four thousand, not 4,88.
    ['Date,Amount\n2024-01-01,"1,280.8"\n2024-01-02,"4,884"\n', '.', [128080, 488400]],
    ['Дата;Сумма\n01.01.2024;1.234,56\n02.01.2024;1.000\n', ',', [123456, 100000]],
    ['Date,Amount\n2024-01-01,1280.8\n2024-01-02,1.000\n', '.', [128080, 100]],
    // Nothing tells: "12,345" and "1.000" are unread, never cut to 12,34 or guessed.
    ['Дата;Сумма\n01.01.2024;"12,345"\n02.01.2024;1.000\n', null, [null, null]],
  ])('%#', async (text, mark, amounts) => {
    const session = new ReadSession();
    const read = (await session.open({
      kind: 'table',
      file: { name: 'a.csv', kind: 'csv', text },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
    const p = session.preview(mapping, false);
    expect([p.decimalMark, p.first.map((r) => r.amountMinor)]).toEqual([mark, amounts]);
    const pages = [
      ...session.pages({ kind: 'preview', mapping, noDefault: false, decimalMark: p.decimalMark }),
    ].flat() as { amountMinor: number | null }[];
    expect(pages.map((r) => r.amountMinor)).toEqual(amounts);
  });
});

describe('single-byte text', () => {
  // "Café Müller" in windows-1252 and "Кафе №1 в центре" in windows-1251.
  const latin = Uint8Array.from([0x43, 0x61, 0x66, 0xe9, 0x20, 0x4d, 0xfc, 0x6c, 0x6c, 0x65, 0x72]);
  const cyrillic = Uint8Array.from([
    0xca, 0xe0, 0xf4, 0xe5, 0x20, 0xb9, 0x31, 0x20, 0xe2, 0x20, 0xf6, 0xe5, 0xed, 0xf2, 0xf0, 0xe5,
  ]);
  it.each([
    [latin, 'Café Müller'],
    [cyrillic, 'Кафе №1 в центре'],
  ])('is read in the encoding its bytes say (%#)', async (bytes, text) => {
    expect(decodeTextBytes(bytes)).toBe(text);
    const csv = new Uint8Array([...new TextEncoder().encode('Memo\n'), ...bytes]);
    const session = new ReadSession();
    const read = (await session.open({
      kind: 'table',
      file: { name: 'a.csv', kind: 'csv', bytes: csv },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    expect(read.table.firstRow).toEqual([text]);
  });
});

describe('a file with no header', () => {
  it('keeps its first row, and maps the date and the amount by what the cells hold', async () => {
    const session = new ReadSession();
    const text = '15.03.2024;-100,50;Кафе\n16.03.2024;200;Зарплата\n';
    const read = (await session.open({
      kind: 'table',
      file: { name: 'a.csv', kind: 'csv', text },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    expect([read.table.headers, read.table.rowCount, read.table.firstRow]).toEqual([
      ['', '', ''],
      2,
      ['15.03.2024', '-100,50', 'Кафе'],
    ]);
    const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
    expect(mapping).toEqual({ 0: 'date', 1: 'amount', 2: 'ignore' });
    const p = session.preview(mapping, false);
    expect(p.first.map((r) => [ymd(r.date), r.amountMinor])).toEqual([
      ['2024-03-15', -10050],
      ['2024-03-16', 20000],
    ]);
  });
});

describe('a statement with a preamble', () => {
  it('finds the header below it and leaves the preamble out', async () => {
    // ВТБ writes its bank, the holder and the period above the table.
    const text = [
      'Банк ВТБ (ПАО);;',
      'Выписка по счёту;40817810000000000001;',
      'Период:;01.02.2024 - 29.02.2024;',
      ';;',
      'Дата операции;Сумма операции;Валюта;Описание',
      '01.02.2024;-370,00;RUR;Кафе',
      '02.02.2024;1 000,00;RUR;Перевод',
    ].join('\n');
    const session = new ReadSession();
    const read = (await session.open({
      kind: 'table',
      file: { name: 'vtb.csv', kind: 'csv', text },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    expect([read.table.headers, read.table.rowCount, read.table.headerLine]).toEqual([
      ['Дата операции', 'Сумма операции', 'Валюта', 'Описание'],
      2,
      5,
    ]);
    const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
    const p = session.preview(mapping, false);
    expect(p.first.map((r) => [ymd(r.date), r.amountMinor, r.currency])).toEqual([
      ['2024-02-01', -37000, 'RUB'],
      ['2024-02-02', 100000, 'RUB'],
    ]);
  });
});

describe('a layout the wizard cannot take', () => {
  it('says a fixed-width card report is not read, instead of one column of text', async () => {
    const text = [
      '                 ОТЧЕТ ПО СЧЕТУ КАРТЫ',
      'Дата операции  Дата обработки  Описание                 Сумма',
      '16.06.2024     17.06.2024      Кафе                   -100,00',
    ].join('\n');
    await expect(
      new ReadSession().open({ kind: 'table', file: { name: 'report.txt', kind: 'csv', text } }),
    ).rejects.toThrow(
      'Это отчёт по счёту карты в виде текста с колонками фиксированной ширины — такой файл импорт не читает.',
    );
  });
});

describe('hostile and contradicting files', () => {
  it('writes the rest of a split record whose parts fall short of its total, and says so', async () => {
    const r = await qif('!Type:Bank\nD1/2/98\nT-100\nLMisc\nSFood\n$-30\nSHouse\n$-20\n^\n');
    // The account moves by the record's total: 30 + 20 + the 50 no split names.
    expect(drafts(r)).toEqual([
      ['expense', 3000, '1998-01-02', 'Food'],
      ['expense', 2000, '1998-01-02', 'House'],
      ['expense', 5000, '1998-01-02', 'Misc'],
    ]);
    expect(r.warnings).toContain(
      'В файле есть разделённые операции, части которых не сходятся с их суммой: разница записана отдельной операцией с категорией записи.',
    );
  });

  it('names the date of a QIF record that contradicts the file’s order, instead of "no date"', async () => {
    const r = await qif('!Type:Bank\nD12/31/97\nT-1\n^\nD1/2/98\nT-2\n^\nD31/12/97\nT-3\n^\n');
    expect(drafts(r)).toEqual([
      ['expense', 100, '1997-12-31', null],
      ['expense', 200, '1998-01-02', null],
      [
        'skip',
        'QIF-запись с датой «31/12/97», которой нет при порядке месяц/день/год остальных дат файла — пропущено',
      ],
    ]);
  });

  it('leaves records of nothing out: 100 000 bare "^" are no rows', async () => {
    const r = await qif(`!Type:Bank\n${'^\n'.repeat(100_000)}D1/2/98\nT-2\n^\n`);
    expect(drafts(r)).toEqual([['expense', 200, '1998-01-02', null]]);
  });

  it.each([
    // A comma before three digits is a thousands group or three decimals: no cell alone tells,
    // as for "1.234"; the column's other cells decide.
    ['1,234', null, null],
    ['1.234', null, null],
    ['1,234', '.', 123400],
    ['1.234', ',', 123400],
    ['1 234,5', null, 123450],
    ['−100', null, -10000],
  ] as const)('reads the amount %j (column mark %j) as %j', (text, mark, minor) => {
    expect(parseAmountCell(text, 2, mark)?.amountMinor ?? null).toBe(minor);
  });
});

describe('CoinKeeper’s sections tell accounts from categories', () => {
  it('refuses a transfer whose side its sections list as a category, instead of making it an account', async () => {
    const text = [
      'sep=,',
      '"Данные","Тип","Из","В","Метки","Сумма","Валюта","Сумма в др.валюте","Др.валюта","Повторение","Заметка"',
      '"3/1/2019","Перевод","Продукты","Зарплата","","10","RUB","","","",""',
      '"3/2/2019","Перевод","Карта","Наличные","","20","RUB","","","",""',
      '',
      '"Счета","Тип","Баланс","Валюта"',
      '"Карта","Обычный","100","RUB"',
      '"Наличные","Обычный","20","RUB"',
      '',
      '"Категории","Тип"',
      '"Зарплата","Доход"',
      '"Продукты","Расход"',
    ].join('\n');
    const r = await (parserFor('coinkeeper') as { parse: (i: unknown) => Promise<ImportParseResult> }).parse({
      bytes: new TextEncoder().encode(text),
      fileName: 'coinkeeper.csv',
      hints: { currency: 'RUB' },
    });
    expect(r.rows.map((row) => row.error ?? row.tx?.accountId)).toEqual([
      'Перевод, где «Продукты» — категория, а не счёт, — пропущено',
      'pending-account:Карта:RUB',
      'pending-account:Наличные:RUB',
    ]);
    expect(r.suggestedAccounts.map((a) => a.name)).toEqual(['Карта', 'Наличные']);
  });
});

describe('a statement of several pages', () => {
  it('leaves out the header each page repeats, in the count, the preview and the pages alike', async () => {
    const text = 'Дата;Сумма;Описание\n01.02.2024;-1,00;a\nДата;Сумма;Описание\n02.02.2024;-2,00;b\n';
    const session = new ReadSession();
    const read = (await session.open({
      kind: 'table',
      file: { name: 'a.csv', kind: 'csv', text },
    })) as Extract<ReadSummary, { kind: 'table' }>;
    expect(read.table.rowCount).toBe(2);
    const mapping = guessColumnTargets(read.table.headers, read.table.firstRow);
    const p = session.preview(mapping, false);
    expect([p.total, p.good, p.bad]).toEqual([2, 2, 0]);
    const pages = [...session.pages({ kind: 'preview', mapping, noDefault: false })].flat() as {
      amountMinor: number | null;
    }[];
    expect(pages.map((r) => r.amountMinor)).toEqual([-100, -200]);
  });
});

describe('slash dates in the importers take their order from the file', () => {
  // Each layout with its own header; the dates column holds the cases' dates.
  const layouts = {
    onemoney: (dates: string[]) =>
      ['"ДАТА","ТИП","СО СЧЁТА","НА СЧЁТ / НА КАТЕГОРИЮ","СУММА","ВАЛЮТА"']
        .concat(dates.map((d) => `"${d}","Расход","Карта","Кафе","10","RUB"`))
        .join('\n'),
    'onemoney-columns': (dates: string[]) =>
      ['date,account,category,amount,currency']
        .concat(dates.map((d) => `${d},Карта,Кафе,-10,RUB`))
        .join('\n'),
    alzex: (dates: string[]) =>
      ['date,type,account,category,amount,currency']
        .concat(dates.map((d) => `${d},expense,Карта,Кафе,10,RUB`))
        .join('\n'),
    coinkeeper: (dates: string[]) =>
      ['date,type,account,category,amount,currency']
        .concat(dates.map((d) => `${d},expense,Карта,Кафе,-10,RUB`))
        .join('\n'),
  } as const;
  const read = (source: keyof typeof layouts, dates: string[], hints = {}) =>
    (
      parserFor(source.replace('-columns', '')) as { parse: (i: unknown) => Promise<ImportParseResult> }
    ).parse({
      bytes: new TextEncoder().encode(layouts[source](dates)),
      fileName: 'export.csv',
      hints: { currency: 'RUB', ...hints },
    });
  const days = (r: ImportParseResult) => r.rows.map((row) => (row.tx ? ymd(row.tx.occurredAt) : row.error));

  const sources = Object.keys(layouts) as (keyof typeof layouts)[];
  it.each(
    sources.flatMap((source) => [
      // A second field above 12 anywhere: month first, for every row.
      [source, ['10/19/2019', '10/01/2019'], ['2019-10-19', '2019-10-01']],
      // A first field above 12: day first.
      [source, ['30/12/2025', '05/12/2025'], ['2025-12-30', '2025-12-05']],
      // Dates that contradict each other tell nothing: the file is read in the importer's
      // default, day first, and a date against it is refused, never swapped.
      [source, ['10/19/2019', '19/10/2019'], ['refused', '2019-10-19']],
    ]),
  )('%s: %j', async (source, dates, expected) => {
    const r = await read(source, dates);
    expect(days(r).map((d) => (d?.startsWith('Не распознана дата') ? 'refused' : d))).toEqual(expected);
    expect(r.ambiguousDate).toBeUndefined();
  });

  it('CoinKeeper’s own export asks too, month first until the user answers', async () => {
    const text = [
      '"Данные","Тип","Из","В","Метки","Сумма","Валюта"',
      '"3/1/2019","Расход","Карта","Кафе","","10","RUB"',
      '"4/2/2019","Расход","Карта","Кафе","","10","RUB"',
    ].join('\n');
    const own = (hints = {}) =>
      (parserFor('coinkeeper') as { parse: (i: unknown) => Promise<ImportParseResult> }).parse({
        bytes: new TextEncoder().encode(text),
        fileName: 'export.csv',
        hints: { currency: 'RUB', ...hints },
      });
    const r = await own();
    expect([days(r), r.ambiguousDate?.sample, r.ambiguousDate?.order]).toEqual([
      ['2019-03-01', '2019-04-02'],
      '3/1/2019',
      'month-first',
    ]);
    expect(days(await own({ dateOrder: 'day-first' }))).toEqual(['2019-01-03', '2019-02-04']);
  });

  it.each(sources)('%s: asks when no date tells, day first until the user answers', async (source) => {
    const r = await read(source, ['10/01/2019', '11/02/2019']);
    expect(days(r)).toEqual(['2019-01-10', '2019-02-11']);
    expect(r.ambiguousDate).toEqual({
      sample: '10/01/2019',
      dayFirst: parseDateCell('2019-01-10'),
      monthFirst: parseDateCell('2019-10-01'),
      order: 'day-first',
    });
    const chosen = await read(source, ['10/01/2019', '11/02/2019'], { dateOrder: 'month-first' });
    expect([days(chosen), chosen.ambiguousDate?.order]).toEqual([
      ['2019-10-01', '2019-11-02'],
      'month-first',
    ]);
  });
});
