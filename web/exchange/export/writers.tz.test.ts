import type { TransactionRow } from '@repositories/rows';
import { describe, expect, it } from 'vitest';
import { parseCsv } from '../import/csv';
import { CSV_BOM } from './csv';
import {
  buildOperationsCsv,
  buildOperationsJson,
  buildOperationsXlsx,
  describeOperationsFilter,
  exportBaseName,
  type OperationExportRow,
  rowsWord,
  saveOperationsExport,
  toOperationExportRows,
} from './operations';
import { decode, readXlsx } from './testing';

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

const tx = (over: Partial<TransactionRow>): TransactionRow =>
  ({
    id: 'x',
    book_id: 'b',
    account_id: 'a1',
    category_id: null,
    counterparty_id: null,
    kind: 'expense',
    amount_minor: -100,
    currency: 'RUB',
    occurred_at: at(2026, 3, 5, 9, 7),
    description: null,
    transfer_link_id: null,
    status: 'completed',
    ...over,
  }) as TransactionRow;

const lookups = {
  accounts: [
    { id: 'a1', name: 'Карта' },
    { id: 'a2', name: 'Наличные' },
  ],
  categories: [{ id: 'c1', name: 'Еда' }],
  counterparties: [{ id: 'p1', name: 'Ромашка', inn: '7707083893', kpp: '773601001' }],
};

const TXS = [
  tx({
    id: 't1',
    kind: 'expense',
    amount_minor: -123456,
    category_id: 'c1',
    counterparty_id: 'p1',
    description: 'a;b',
  }),
  tx({
    id: 't2',
    kind: 'income',
    amount_minor: 5,
    description: 'say "hi"',
    occurred_at: at(2026, 12, 31, 23, 59),
  }),
  tx({ id: 't3', kind: 'transfer', amount_minor: -1000, transfer_link_id: 'L1', description: '=SUM(A1)' }),
  tx({ id: 't4', kind: 'transfer', amount_minor: 1000, account_id: 'a2', transfer_link_id: 'L1' }),
  // The other side of this transfer is filtered out.
  tx({ id: 't5', kind: 'transfer', amount_minor: -50, transfer_link_id: 'L2', description: '-5 минус' }),
  tx({ id: 't6', kind: 'adjustment', amount_minor: 7, description: 'line\r\nbreak', account_id: 'gone' }),
];

const rows = toOperationExportRows(TXS, lookups);

describe('operation export rows', () => {
  it('names the accounts, the transfer partner among the same rows, and nothing for a lost one', () => {
    expect(rows.map((r) => [r.id, r.accountName, r.accountDestinationName])).toEqual([
      ['t1', 'Карта', ''],
      ['t2', 'Карта', ''],
      ['t3', 'Карта', 'Наличные'],
      // Each side names its own account: the file's sums per account are the book's.
      ['t4', 'Наличные', 'Карта'],
      ['t5', 'Карта', ''],
      ['t6', '', ''],
    ]);
    expect(rows[0]).toMatchObject({ categoryName: 'Еда', counterpartyName: 'Ромашка', status: 'completed' });
    expect(rows[0]?.counterpartyInn).toBeUndefined();
    const business = toOperationExportRows(TXS, lookups, 'business');
    expect(business[0]).toMatchObject({ counterpartyInn: '7707083893', counterpartyKpp: '773601001' });
    expect(business[1]).toMatchObject({ counterpartyInn: null, counterpartyKpp: null });
  });
});

describe('operations CSV', () => {
  it('writes the personal profile byte for byte', () => {
    const text = decode(buildOperationsCsv(rows));
    expect(text).toBe(
      [
        `${CSV_BOM}Дата;Тип;Счёт;Счёт назначения;Категория;Контрагент;Описание;Сумма;Валюта`,
        '2026-03-05 09:07;Расход;Карта;;Еда;Ромашка;"a;b";-1234,56;RUB',
        '2026-12-31 23:59;Доход;Карта;;;;"say ""hi""";0,05;RUB',
        "2026-03-05 09:07;Перевод;Карта;Наличные;;;'=SUM(A1);-10,00;RUB",
        // The incoming side of a transfer names its own account, and the source as the other.
        '2026-03-05 09:07;Перевод;Наличные;Карта;;;;10,00;RUB',
        "2026-03-05 09:07;Перевод;Карта;;;;'-5 минус;-0,50;RUB",
        '2026-03-05 09:07;Коррекция;;;;;"line\r\nbreak";0,07;RUB',
        '',
      ].join('\r\n'),
    );
  });

  it('of zero rows is the mark, the header and CR LF; the business profile adds its columns', () => {
    expect(decode(buildOperationsCsv([]))).toBe(
      `${CSV_BOM}Дата;Тип;Счёт;Счёт назначения;Категория;Контрагент;Описание;Сумма;Валюта\r\n`,
    );
    const planned: OperationExportRow = {
      ...toOperationExportRows([TXS[0] as TransactionRow], lookups, 'business')[0]!,
      status: 'planned',
      expectedAt: at(2026, 4, 1, 10, 0),
      paidAt: null,
      vatRate: 0.2,
      vatAmountMinor: 20000,
      amountWithoutVatMinor: 100000,
    };
    const lines = decode(buildOperationsCsv([planned], { profile: 'business' })).split('\r\n');
    expect(lines[0]).toBe(
      `${CSV_BOM}Дата;Тип;Счёт;Счёт назначения;Категория;Контрагент;Описание;Сумма;Валюта;ИНН;КПП;Статус;Плановая дата;Фактическая дата;Ставка НДС;Сумма НДС;Сумма без НДС`,
    );
    expect(lines[1]).toBe(
      '2026-03-05 09:07;Расход;Карта;;Еда;Ромашка;"a;b";-1234,56;RUB;7707083893;773601001;План;2026-04-01 10:00;;20%;200,00;1000,00',
    );
  });
});

// Sync and restore accept any text in every column: no written cell may start a live formula.
// The known-safe form is the text behind a leading apostrophe, which spreadsheets show as text.
describe('operations CSV of hostile texts', () => {
  const hostile = ['=1+2', '+HYPERLINK("http://x")', '-2+3', '@SUM(A1)', '\t=1', '\r=1'];
  const cases = hostile.flatMap(
    (text) =>
      [
        ['currency', { currency: text }],
        ['INN', { counterpartyInn: text }],
        ['KPP', { counterpartyKpp: text }],
        ['account', { accountName: text }],
        ['description', { description: text }],
      ] as const,
  );
  it.each(cases)('keeps %s %j from becoming a formula', (_, over) => {
    const row: OperationExportRow = {
      ...toOperationExportRows([TXS[0] as TransactionRow], lookups, 'business')[0]!,
      ...over,
    };
    const fields = parseCsv(decode(buildOperationsCsv([row], { profile: 'business' }))).rows[0] as string[];
    // Every field a spreadsheet would run starts with the apostrophe instead.
    for (const f of fields) expect(f).not.toMatch(/^[=+@\t\r]|^-(?!\d+,\d\d$)/);
    expect(fields).toContain(`'${Object.values(over)[0]}`);
  });
});

describe('operations XLSX read back by openpyxl', () => {
  it('holds the bold frozen header, texts as texts and amounts as numbers', async () => {
    const [sheet, ...rest] = readXlsx(await buildOperationsXlsx(rows));
    expect(rest).toEqual([]);
    expect(sheet?.name).toBe('Операции');
    expect(sheet?.freeze).toBe('A2');
    expect(sheet?.rows[0]).toEqual([
      'Дата',
      'Тип',
      'Счёт',
      'Счёт назначения',
      'Категория',
      'Контрагент',
      'Описание',
      'Сумма',
      'Валюта',
    ]);
    expect(sheet?.cells.A1?.bold).toBe(true);
    expect(sheet?.rows[1]).toEqual([
      '2026-03-05 09:07',
      'Расход',
      'Карта',
      null,
      'Еда',
      'Ромашка',
      'a;b',
      -1234.56,
      'RUB',
    ]);
    // The formula-looking text stays a plain string in a workbook.
    expect(sheet?.cells.G4).toMatchObject({ v: '=SUM(A1)' });
    expect(sheet?.cells.H2?.fmt).toBe('#,##0.00');
    expect(sheet?.widths).toMatchObject({ A: 18, G: 32, H: 14, I: 8 });
    expect(sheet?.rows).toHaveLength(7);
  });

  it('writes the business columns with the percent format', async () => {
    const planned = {
      ...toOperationExportRows([TXS[0] as TransactionRow], lookups, 'business')[0]!,
      vatRate: 0.2,
    };
    const [sheet] = readXlsx(await buildOperationsXlsx([planned], { profile: 'business' }));
    expect(sheet?.rows[1]?.slice(9)).toEqual([
      '7707083893',
      '773601001',
      'Факт',
      null,
      null,
      0.2,
      null,
      null,
    ]);
    expect(sheet?.cells.O2?.fmt).toBe('0%');
  });
});

describe('operations JSON', () => {
  it('keeps the field order and UTC times', () => {
    const bytes = buildOperationsJson(rows.slice(0, 1), {
      exportedAtMs: Date.UTC(2026, 2, 15, 8, 30),
      filterSummary: 'все операции книги',
    });
    expect(bytes[0]).toBe(0x7b);
    const text = decode(bytes);
    const doc = JSON.parse(text);
    expect(Object.keys(doc)).toEqual(['exported_at', 'filter_summary', 'count', 'items']);
    expect(doc).toMatchObject({ exported_at: '2026-03-15T08:30:00.000Z', count: 1 });
    expect(doc.items[0]).toEqual({
      id: 't1',
      occurred_at: new Date(at(2026, 3, 5, 9, 7)).toISOString(),
      kind: 'expense',
      account_name: 'Карта',
      account_destination_name: '',
      category_name: 'Еда',
      counterparty_name: 'Ромашка',
      description: 'a;b',
      amount_minor: -123456,
      currency: 'RUB',
    });
    expect(text.split('\n')[1]).toBe('  "exported_at": "2026-03-15T08:30:00.000Z",');
  });
});

describe('filter summary', () => {
  it.each([
    [{}, 'все операции книги'],
    [{ accountId: 'a1', kind: 'income' }, 'счёт: Карта; тип: доходы'],
    [{ accountId: 'zz' }, 'счёт: zz'],
    [{ categoryId: ['c1', 'nope'] }, 'категории: Еда'],
    [{ categoryId: ['nope'] }, 'все операции книги'],
    [{ categoryId: 'c9', counterpartyId: 'p1' }, 'категория: c9; контрагент: Ромашка'],
    [{ fromAt: at(2026, 3, 1), toAt: at(2026, 4, 1) }, 'период: 2026-03-01..2026-03-31'],
    [{ toAt: at(2026, 4, 1), search: 'кофе' }, 'период: …..2026-03-31; поиск: «кофе»'],
  ])('%j', (filter, text) => {
    expect(
      describeOperationsFilter({ ...filter }, lookups.accounts, lookups.categories, lookups.counterparties),
    ).toBe(text);
  });
});

describe('export file names and counts', () => {
  it('names two exports of one minute with a suffix', async () => {
    const taken = new Set<string>();
    const deps = {
      downloadDir: async () => '/home/u/Загрузки',
      exists: async (p: string) => taken.has(p),
      writeFile: async (p: string) => {
        taken.add(p);
      },
    };
    const { saveToDownloads } = await import('../backup/downloads');
    const save: typeof saveToDownloads = (b, e, bytes) => saveToDownloads(b, e, bytes, deps);
    const now = at(2026, 3, 15, 9, 5);
    expect(exportBaseName(now)).toBe('quorva_export_20260315_0905');
    const a = await saveOperationsExport('csv', new Uint8Array(), now, save);
    const b = await saveOperationsExport('csv', new Uint8Array(), now + 30_000, save);
    expect([a.fileName, b.fileName]).toEqual([
      'quorva_export_20260315_0905.csv',
      'quorva_export_20260315_0905_2.csv',
    ]);
    expect(b.path).toBe('/home/u/Загрузки/quorva_export_20260315_0905_2.csv');
  });

  it.each([
    [5, 'строк'],
    [1, 'строка'],
    [21, 'строка'],
    [22, 'строки'],
    [12, 'строк'],
    [11, 'строк'],
    [104, 'строки'],
    [0, 'строк'],
  ])('%i %s', (n, word) => expect(rowsWord(n)).toBe(word));
});
