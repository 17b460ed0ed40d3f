import { strToU8, unzipSync, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { parseDateCell } from './cells';
import { XLSX_SHARED_STRINGS_TOO_LARGE, XLSX_SHEET_TOO_LARGE, xlsxEntryLies } from './limits';
import { openpyxlWorkbook, pyRows } from './testing';
import { parseXlsx, XLSX_LOAD_FAILED, XlsxParseError } from './xlsx';
import { isDateFormatCode, serialDateText } from './xlsx-reader';

describe('parseXlsx over files openpyxl wrote', () => {
  it('reads dates, numbers, cached formula results, merged cells and blank rows', async () => {
    const bytes = openpyxlWorkbook(
      `ws.title = 'Операции'
${pyRows([
  [null, null, null, null],
  [' Дата ', 'Сумма', 'Итого', 'Флаг', null],
])}
ws.append([date(2024, 3, 15), 42, '=B3*2', True])
ws.append([datetime(2024, 3, 15, 10, 20, 30), -1.5, '=B4*2', False])
ws.append([None, None, None, None])
ws.append(['слитая', 'скрыто', 0.1, None])
ws.merge_cells('A6:B6')
ws['C7'] = 'хвост'
ws['F7'] = 'за шириной'
wb.create_sheet('Второй')`,
      [
        ['<f>B3*2</f><v></v>', '<f>B3*2</f><v>84</v>'],
        ['<f>B4*2</f><v></v>', '<f>B4*2</f><v>-3</v>'],
      ],
    );
    const t = await parseXlsx(bytes);
    expect(t).toEqual({
      headers: ['Дата', 'Сумма', 'Итого', 'Флаг'],
      rows: [
        ['2024-03-15', '42', '84', 'true'],
        ['2024-03-15 10:20:30', '-1.5', '-3', 'false'],
        ['слитая', '', '0.1', ''],
        ['', '', 'хвост', ''],
      ],
      delimiter: '\t',
      sourceLabel: 'Excel · «Операции» (из 2 листов)',
      sheetName: 'Операции',
      sheetCount: 2,
    });
    // The written calendar day survives to the operation's date, whatever the zone.
    const d = new Date(parseDateCell(t.rows[0]?.[0] as string) as number);
    expect([d.getFullYear(), d.getMonth(), d.getDate()]).toEqual([2024, 2, 15]);
  });

  it('reads the 1904 date system', async () => {
    const bytes = openpyxlWorkbook(`from openpyxl.utils.datetime import CALENDAR_MAC_1904
wb.epoch = CALENDAR_MAC_1904
${pyRows([['Дата']])}
ws.append([date(2024, 3, 15)])
ws.append([datetime(1904, 1, 2, 6, 0)])`);
    expect((await parseXlsx(bytes)).rows).toEqual([['2024-03-15'], ['1904-01-02 06:00:00']]);
  });

  it('refuses a workbook whose first sheet is empty, and more sheets when strict', async () => {
    const empty = openpyxlWorkbook(`ws.title = 'Пусто'`);
    await expect(parseXlsx(empty)).rejects.toThrow(new XlsxParseError('Лист «Пусто» не содержит строк'));
    const two = openpyxlWorkbook(`ws.title = 'A'\nws.append(['x'])\nwb.create_sheet('B')`);
    await expect(parseXlsx(two, { strictSingleSheet: true })).rejects.toThrow(
      'Поддерживается только один лист, в файле 2: A, B',
    );
  });
});

const CT = '<?xml version="1.0"?><Types/>';
const WB_RELS = `<Relationships><Relationship Id="rId1" Type="http://x/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://x/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/><Relationship Id="rId3" Type="http://x/relationships/styles" Target="styles.xml"/></Relationships>`;
const ROOT_RELS = `<Relationships><Relationship Id="r" Type="http://x/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`;

function handWritten(sheetData: string, extra: Record<string, string> = {}): Uint8Array {
  return zipSync({
    '[Content_Types].xml': strToU8(CT),
    '_rels/.rels': strToU8(ROOT_RELS),
    'xl/workbook.xml': strToU8(
      '<x:workbook xmlns:x="m" xmlns:r="r"><x:sheets><x:sheet name="Лист &amp; 1" r:id="rId1"/></x:sheets></x:workbook>',
    ),
    'xl/_rels/workbook.xml.rels': strToU8(WB_RELS),
    'xl/sharedStrings.xml': strToU8(
      '<sst><si><t>Дата</t></si><si><r><t>Су</t></r><r><t xml:space="preserve">мма</t></r><rPh><t>ふりがな</t></rPh></si><si><t>a_x000D_b &lt;c&gt;</t></si><si/></sst>',
    ),
    'xl/styles.xml': strToU8(
      '<styleSheet><numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy;@"/><numFmt numFmtId="165" formatCode="#,##0.00&quot;р.&quot;"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="14"/></cellXfs></styleSheet>',
    ),
    // Stored, so a test can rewrite its declared size.
    'xl/worksheets/sheet1.xml': [
      strToU8(`<worksheet><sheetData>${sheetData}</sheetData></worksheet>`),
      { level: 0 },
    ],
    ...Object.fromEntries(Object.entries(extra).map(([k, v]) => [k, strToU8(v)])),
  });
}

describe('parseXlsx over a hand-written workbook', () => {
  it('reads shared strings, rich runs, styles, inline and error cells', async () => {
    const t = await parseXlsx(
      handWritten(
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>' +
          '<row r="3"><c r="A3" s="1"><v>45366</v></c><c r="B3" s="2"><v>1234.5</v></c><c r="C3" t="e"><v>#DIV/0!</v></c></row>' +
          '<row><c s="3"><v>45366.5</v></c><c t="inlineStr"><is><r><t>x</t></r><r><t>y</t></r></is></c><c t="d"><v>2024-03-15T00:00:00Z</v></c></row>',
      ),
    );
    expect(t.headers).toEqual(['Дата', 'Сумма', 'a\rb <c>']);
    expect(t.rows).toEqual([
      ['2024-03-15', '1234.5', ''],
      ['2024-03-15 12:00:00', 'xy', '2024-03-15'],
    ]);
    expect(t.sourceLabel).toBe('Excel · «Лист & 1»');
  });

  it.each([
    ['not a zip', new TextEncoder().encode('Дата;Сумма'), /^Не удалось прочитать Excel: /],
    ['a zip without a workbook', zipSync({ 'a.txt': strToU8('x') }), /^Не удалось прочитать Excel: /],
    [
      'an unclosed tag',
      handWritten('<row r="1"><c r="A1 t="s"><v>0</v></c></row>'),
      /^Не удалось прочитать Excel: /,
    ],
    ['a cell past the sheet', handWritten('<row r="1"><c r="XFE1"><v>1</v></c></row>'), /16 384 колонок/],
    ['a row past the sheet', handWritten('<row r="2000000"><c><v>1</v></c></row>'), /1 048 576 строк/],
    // A later cell of the same place overwrote the header it had read.
    [
      'a cell written twice',
      handWritten(
        '<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2"><v>5</v></c><c r="A1" t="inlineStr"><is><t>Сумма</t></is></c></row>',
      ),
      'Не удалось прочитать Excel: ячейка A1 записана в листе дважды — файл повреждён',
    ],
    [
      'a cell written twice in one row, without its reference',
      handWritten('<row r="1"><c r="AB1"><v>1</v></c><c r="AA1"><v>2</v></c><c><v>3</v></c></row>'),
      'ячейка AB1 записана в листе дважды',
    ],
  ])('refuses %s', async (_, bytes, message) => {
    await expect(parseXlsx(bytes)).rejects.toThrow(message);
  });

  // A sheet or shared strings that inflate past their bound, and an entry that inflates past
  // the size its archive declares, are refused while inflating, never read in full.
  it.each([
    [
      'a sheet inflating past 64 MB',
      () =>
        bomb({
          'xl/worksheets/sheet1.xml': `<worksheet><sheetData>${'<row/>'.repeat(12_000_000)}</sheetData></worksheet>`,
        }),
      XLSX_SHEET_TOO_LARGE,
    ],
    [
      'shared strings inflating past 32 MB',
      () => bomb({ 'xl/sharedStrings.xml': `<sst>${'<si><t>x</t></si>'.repeat(2_200_000)}</sst>` }),
      XLSX_SHARED_STRINGS_TOO_LARGE,
    ],
    [
      'a sheet inflating past its declared size',
      () =>
        declareSize(
          handWritten(
            '<row r="1"><c t="inlineStr"><is><t>Дата</t></is></c></row><row r="2"><c t="inlineStr"><is><t>x</t></is></c></row>',
          ),
          'xl/worksheets/sheet1.xml',
          40,
        ),
      `${XLSX_LOAD_FAILED}${xlsxEntryLies('xl/worksheets/sheet1.xml')}`,
    ],
  ])(
    'refuses %s',
    async (_, make, message) => {
      await expect(parseXlsx(make())).rejects.toThrow(new XlsxParseError(message));
    },
    // Building the bombs themselves takes seconds on a busy machine.
    60_000,
  );

  it('drops control characters, the _x0000_ escapes included, and keeps TAB, LF and CR', async () => {
    const t = await parseXlsx(
      handWritten(
        '<row r="1"><c t="inlineStr"><is><t>Сч_x0000_ёт</t></is></c></row>' +
          '<row r="2"><c t="inlineStr"><is><t>Ка_x0007_рта_x0009_1_x000A_2</t></is></c></row>' +
          '<row r="3"><c t="inlineStr"><is><t>_x0000__x001F_</t></is></c></row><row r="4"><c t="inlineStr"><is><t>z</t></is></c></row>',
      ),
    );
    expect(t.headers).toEqual(['Счёт']);
    // The third row held controls only: nothing is left of it.
    expect(t.rows).toEqual([['Карта\t1\n2'], ['z']]);
  });
});

/** The hand-written workbook with some parts replaced, deflated as a bomb is. */
function bomb(parts: Record<string, string>): Uint8Array {
  const base = unzipSync(handWritten('<row r="1"><c><v>1</v></c></row>'));
  for (const [name, text] of Object.entries(parts)) base[name] = strToU8(text);
  return zipSync(base, { level: 1 });
}

/** Rewrites an entry's inflated size in the central directory. */
function declareSize(bytes: Uint8Array, entry: string, size: number): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const name = new TextEncoder().encode(entry);
  for (let i = 0; i + 46 < bytes.length; i++) {
    if (view.getUint32(i, true) !== 0x02014b50) continue;
    const len = view.getUint16(i + 28, true);
    if (len === name.length && name.every((b, k) => bytes[i + 46 + k] === b))
      view.setUint32(i + 24, size, true);
  }
  return bytes;
}

describe('spreadsheet dates', () => {
  it.each([
    [1, false, '1900-01-01'],
    [59, false, '1900-02-28'],
    [61, false, '1900-03-01'],
    [45366, false, '2024-03-15'],
    [45366.999999, false, '2024-03-16'],
    [0, true, '1904-01-01'],
    [Number.NaN, false, ''],
    [1e20, false, ''],
  ])('serial %d (1904: %s)', (serial, date1904, text) => {
    expect(serialDateText(serial, date1904)).toBe(text);
  });

  it.each([
    ['dd.mm.yyyy', true],
    ['[$-419]d mmmm yyyy', true],
    ['[h]:mm:ss', true],
    ['#,##0.00"д."', false],
    ['0.00E+00', false],
    ['[Red]0.00', false],
    ['General', false],
  ])('format %j is a date: %s', (code, isDate) => {
    expect(isDateFormatCode(code)).toBe(isDate);
  });
});
