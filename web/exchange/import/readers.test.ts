import { formatMoney } from '@ui/format';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { csvAmount } from '../export/csv';
import { parseAmountCell } from './cells';
import { CsvParseError, csvUnclosedQuote, parseCsv } from './csv';
import { decodeTextBytes } from './decode';
import { parseJsonRows } from './json';
import { convertMappedRow, guessColumnTarget } from './mapping';

const utf16 = (text: string, bigEndian: boolean) => {
  const out = new Uint8Array(2 + text.length * 2);
  out.set(bigEndian ? [0xfe, 0xff] : [0xff, 0xfe]);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    out[2 + i * 2] = bigEndian ? c >> 8 : c & 0xff;
    out[3 + i * 2] = bigEndian ? c & 0xff : c >> 8;
  }
  return out;
};
// "Дата;Сумма\n" in windows-1251.
const CP1251 = new Uint8Array([0xc4, 0xe0, 0xf2, 0xe0, 0x3b, 0xd1, 0xf3, 0xec, 0xec, 0xe0, 0x0a]);
const CSV = 'Дата;Сумма;Описание\n15.03.2024;-1 234,56;Кофе\n';

describe('decodeTextBytes', () => {
  it.each([
    ['UTF-8', new TextEncoder().encode(CSV), CSV],
    ['UTF-8 with BOM (kept as U+FEFF)', new TextEncoder().encode(`\uFEFF${CSV}`), `\uFEFF${CSV}`],
    ['UTF-16 LE', utf16(CSV, false), CSV],
    ['UTF-16 BE', utf16(CSV, true), CSV],
    ['windows-1251', CP1251, 'Дата;Сумма\n'],
  ])('%s', (_, bytes, text) => {
    expect(decodeTextBytes(bytes)).toBe(text);
  });

  it('reads every encoding to the same table', () => {
    const tables = [
      new TextEncoder().encode(`\uFEFF${CSV}`),
      utf16(CSV, false),
      utf16(CSV, true),
      new TextEncoder().encode(CSV),
    ].map((b) => parseCsv(decodeTextBytes(b)));
    for (const t of tables) expect(t).toEqual(tables[3]);
    expect(tables[0]?.headers).toEqual(['Дата', 'Сумма', 'Описание']);
  });
});

describe('parseCsv', () => {
  it.each([
    ['two ";" beat one ","', 'a;b,c;d\n1;2,3;4', ';', ['a', 'b,c', 'd']],
    ['equal counts give ","', 'a;b,c\n1;2,3', ',', ['a;b', 'c']],
    ['tab beats both', 'a\tb\tc;d,e\n1\t2\t3', '\t', ['a', 'b', 'c;d,e']],
    ['delimiters inside quotes do not count', '"a;b;c",d,e\n1,2,3', ',', ['a;b;c', 'd', 'e']],
  ])('%s', (_, text, delimiter, headers) => {
    const t = parseCsv(text);
    expect(t.delimiter).toBe(delimiter);
    expect(t.headers).toEqual(headers);
  });

  it('splits quoted fields, keeps cells untrimmed and ragged, drops blank lines and the BOM', () => {
    const t = parseCsv('\uFEFF Дата , Сумма\r\n\r\n"a,b", "say ""hi"""\n x \n1,2,3\n');
    expect(t.headers).toEqual(['Дата', 'Сумма']);
    expect(t.rows).toEqual([['a,b', ' say "hi"'], [' x '], ['1', '2', '3']]);
  });

  it.each([
    ['', 'Пустой CSV'],
    ['\n\r\n\n', 'Пустой CSV (только пустые строки)'],
  ])('refuses %j', (text, message) => {
    expect(() => parseCsv(text)).toThrow(new CsvParseError(message));
  });

  // A line break inside quotes belongs to the field, for every delimiter and every line ending.
  it.each(
    [';', ',', '\t'].flatMap((d) =>
      ['\r\n', '\n', '\r'].map((eol) => [JSON.stringify(d), JSON.stringify(eol), d, eol] as const),
    ),
  )('keeps a quoted line break in one field (delimiter %s, inside %s)', (_d, _e, d, eol) => {
    const text = `Дата${d}Сумма${d}Описание\r\n01.01.2024${d}100${d}"две${eol}строки"\r\n02.01.2024${d}5${d}"a ""b""${eol}"\r\n`;
    const t = parseCsv(text);
    expect(t.delimiter).toBe(d);
    expect(t.rows).toEqual([
      ['01.01.2024', '100', `две${eol}строки`],
      ['02.01.2024', '5', `a "b"${eol}`],
    ]);
  });

  // A stray quote with none after it would take every later line into one cell, and those
  // operations would silently not be imported: the file is refused, naming the record.
  it.each([
    [
      'in the third record',
      'Дата;Сумма;Описание\n01.01.2024;5;Кофе\n02.01.2024;7;Магазин "Ромашка\n03.01.2024;9;Хлеб\n',
      3,
    ],
    ['in the header', 'Дата;"Сумма\n01.01.2024;5\n', 1],
    ['a doubled quote left open at the end', 'a;b\n1;"x""', 2],
  ])('refuses a quote left open to the end of the file (%s)', (_, text, record) => {
    expect(() => parseCsv(text)).toThrow(new CsvParseError(csvUnclosedQuote(record)));
  });

  it('ends records at CR LF, LF and a lone CR outside quotes', () => {
    expect(parseCsv('a;b\r\n1;2\n3;4\r5;6').rows).toEqual([
      ['1', '2'],
      ['3', '4'],
      ['5', '6'],
    ]);
  });
});

// A NUL cannot pass through the database bridge and no control character means anything in a
// name: every reader drops C0 controls other than TAB, LF and CR.
describe('control characters in text cells', () => {
  it.each([
    [
      'CSV',
      () => parseCsv('Дата;Счёт\u0000;Категория\n01.01.2024;Ка\u0000рта\u0007;\u0000\u001f\n').rows,
      [['01.01.2024', 'Карта', '']],
    ],
    [
      'CSV, quoted TAB and line break kept',
      () => parseCsv('a;b\n"x\ty\u0001";"1\r\n2\u000b"\n').rows,
      [['x\ty', '1\r\n2']],
    ],
    [
      'JSON',
      () => parseJsonRows('[{"acc\\u0000": "Ка\\u0000рта", "n": {"x": "\\u0002"}}]'),
      // A nested value is JSON text again, its control character an escape, not the character.
      { headers: ['acc', 'n'], rows: [['Карта', '{"x":"\\u0002"}']] },
    ],
  ])('%s', (_, read, expected) => {
    const got = read();
    if (Array.isArray(expected)) expect(got).toEqual(expected);
    else expect(got).toMatchObject(expected);
  });
});

describe('parseJsonRows', () => {
  it('reads the first array property and the union of keys in first-seen order', () => {
    const t = parseJsonRows(
      '{"count": 2, "transactions": [{"date": "2024-03-15", "amount": -5.5}, {"amount": 7, "ok": true, "tags": ["a"], "n": null}]}',
    );
    expect(t).toEqual({
      headers: ['date', 'amount', 'ok', 'tags', 'n'],
      rows: [
        ['2024-03-15', '-5.5', '', '', ''],
        ['', '7', 'true', '["a"]', ''],
      ],
      delimiter: ',',
      sourceLabel: 'JSON',
    });
  });

  it.each([
    ['  ', 'Пустой JSON'],
    ['{"a": 1', /^Невалидный JSON: /],
    ['{"a": 1}', 'JSON должен быть массивом объектов или объектом с массивом транзакций'],
    ['"text"', 'JSON должен быть массивом или объектом'],
    ['[]', 'JSON не содержит транзакций'],
    ['[{"a": 1}, [1]]', 'Каждая транзакция должна быть объектом (key/value)'],
    [`${'['.repeat(100_000)}${']'.repeat(100_000)}`, /вложен глубже/],
    [JSON.stringify(Array.from({ length: 2000 }, (_, i) => ({ [`k${i}`]: i }))), /больше 1000 разных ключей/],
  ])('refuses %#', (text, message) => {
    expect(() => parseJsonRows(text)).toThrow(message);
  });
});

describe('parseAmountCell', () => {
  it.each([
    ['1.234,56', 2, 123456, 1],
    ['1,234.56', 2, 123456, 1],
    ['1,234,567', 2, null, null],
    // Twelve thousand or twelve and a third decimal: the cell alone cannot tell, as "1.234".
    ['12,345', 2, null, null],
    ['1 234,567 ₽', 2, 123456, 1],
    ['-1 234,56', 2, -123456, -1],
    ['\u22121 234,56 руб', 2, -123456, -1],
    ['RUB 1234.5', 2, 123450, 1],
    ['+7', 2, 700, 1],
    ['0,00', 2, 0, 0],
    ['$', 2, null, null],
    ['12abc34', 2, null, null],
    ['1.2.3', 2, null, null],
    ['99999999999999999999', 2, null, null],
    ['5', 0, 5, 1],
    // An exponent is no amount; a lone dot before three digits is a thousands group or three
    // decimals, and no statement tells which: unread rather than a thousand times too small.
    ['e5', 2, null, null],
    ['E+5', 2, null, null],
    ['1e5', 2, null, null],
    ['-1,5e3', 2, null, null],
    ['1.000', 2, null, null],
    ['-12.500 ₽', 2, null, null],
    ['1.000,00', 2, 100000, 1],
    ['1.5', 2, 150, 1],
    ['1234.567', 2, 123456, 1],
    ['5 EUR', 2, 500, 1],
    // A fraction with no whole part.
    ['-,01', 2, -1, -1],
    ['.5', 2, 50, 1],
    ['-.', 2, null, null],
    [',', 2, null, null],
  ])('%j with %i decimals', (text, decimals, amountMinor, sign) => {
    const r = parseAmountCell(text, decimals);
    expect(r === null ? null : [r.amountMinor, r.sign]).toEqual(
      amountMinor === null ? null : [amountMinor, sign],
    );
  });
});

describe('parseAmountCell over the amounts this application writes', () => {
  // Whatever the sum, the interface's form ("−1 234,56 ₽") and the CSV export's ("-1234,56") read
  // back as that sum.
  it('reads every formatted sum back', () => {
    const sums = fc.oneof(
      fc.integer({ min: -1_000_000_000_000, max: 1_000_000_000_000 }),
      fc.integer({ min: -2000, max: 2000 }),
    );
    fc.assert(
      fc.property(sums, fc.constantFrom('RUB', 'USD', 'EUR', 'KZT'), (minor, code) => {
        for (const text of [formatMoney(minor, code), csvAmount(minor)]) {
          expect(parseAmountCell(text, 2)?.amountMinor).toBe(minor);
        }
      }),
    );
  });
});

describe('guessColumnTargets', () => {
  it('maps headers by the first matching rule', () => {
    const headers = [
      'Дата операции',
      'Расход',
      'Доход',
      'Сумма',
      'Описание',
      'Счёт назначения',
      'Счёт получателя',
      'Счёт',
      'Номер карты',
      'Получатель',
      'Категория',
      'Непонятно',
      'Debit amount',
      'Target_Account',
      // Requisites are digits, never the counterparty's name.
      'ИНН контрагента',
      'КПП получателя',
      'БИК банка плательщика',
      'Счёт контрагента',
      'Контрагент',
      // This program's own JSON export.
      'occurred_at',
      'account_name',
      'account_destination_name',
      'amount_minor',
      'currency',
      'category_name',
      'counterparty_name',
      'description',
      'kind',
      'id',
    ];
    expect(headers.map(guessColumnTarget)).toEqual([
      'date',
      'amount-debit',
      'amount-credit',
      'amount',
      'description',
      // This program's own export: the transfer's other account.
      'account-target',
      'account-target',
      'account',
      // A card's number is no account.
      'ignore',
      'counterparty',
      'category',
      'ignore',
      'amount-debit',
      'account-target',
      'ignore',
      'ignore',
      'ignore',
      'ignore',
      'counterparty',
      'date',
      'account',
      'account-target',
      'amount-minor',
      'currency',
      'category',
      'counterparty',
      'description',
      'kind',
      'ignore',
    ]);
  });
});

describe('convertMappedRow', () => {
  it('takes debit before credit, the first filled of two columns of one target, joins descriptions and the raw row', () => {
    const r = convertMappedRow(
      ['2024-03-15', '100', '50', 'A', 'B', '  '],
      { 0: 'date', 1: 'amount-debit', 2: 'amount-credit', 3: 'description', 4: 'description', 5: 'category' },
      ';',
    );
    expect(r).toMatchObject({
      raw: '2024-03-15;100;50;A;B;  ',
      amountMinor: -10000,
      sign: -1,
      description: 'A · B',
      categoryName: null,
      error: null,
    });
  });

  it('names the missing date and amount, and a zero amount', () => {
    expect(convertMappedRow(['x', '0'], { 0: 'date', 1: 'amount' }, ',').error).toBe(
      'Не распознано: дата, сумма',
    );
    expect(convertMappedRow(['', ''], { 1: 'amount-credit' }, ',').error).toBe('Не распознано: дата, сумма');
  });

  it('reads minor units, the row currency and the incoming side of an exported transfer', () => {
    const mapping = {
      0: 'date',
      1: 'account',
      2: 'account-target',
      3: 'amount-minor',
      4: 'currency',
      5: 'kind',
    } as const;
    const out = convertMappedRow(
      ['2026-12-15T21:19:50.601Z', 'Карта', 'Наличные', '-5000000', 'rub', 'transfer'],
      mapping,
      ',',
    );
    const into = convertMappedRow(
      ['2026-12-15T21:19:50.601Z', 'Наличные', 'Карта', '5000000', 'RUB', 'transfer'],
      mapping,
      ',',
    );
    expect([out.amountMinor, out.currency, out.isTransfer, out.pairedLeg, out.error]).toEqual([
      -5_000_000,
      'RUB',
      true,
      undefined,
      null,
    ]);
    expect([into.amountMinor, into.isTransfer, into.pairedLeg]).toEqual([5_000_000, true, true]);
    expect(convertMappedRow(['2024-01-01', '12.5'], { 0: 'date', 1: 'amount-minor' }, ',').error).toBe(
      'Не распознано: сумма',
    );
  });

  it.each([
    ['Карта', 'карта', 'Карта', 'карта', false],
    ['Карта', 'Наличные', 'Карта', 'Наличные', true],
    ['', 'Наличные', 'Наличные', null, false],
    [' ', ' ', null, null, false],
  ])('account %j and target %j', (a, b, account, target, transfer) => {
    const r = convertMappedRow(
      ['2024-01-01', '1', a, b],
      { 0: 'date', 1: 'amount', 2: 'account', 3: 'account-target' },
      ',',
    );
    expect([r.accountName, r.accountTargetName, r.isTransfer]).toEqual([account, target, transfer]);
  });
});
