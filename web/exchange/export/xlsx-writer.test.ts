import { unzipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { decode, readXlsx } from './testing';
import {
  buildXlsxWorkbook,
  columnLetters,
  dropXmlIllegal,
  XLSX_NO_SHEETS,
  XlsxWorkbookWriter,
} from './xlsx-writer';

const parts = (bytes: Uint8Array) =>
  Object.fromEntries(Object.entries(unzipSync(bytes)).map(([k, v]) => [k, decode(v)]));

describe('workbook writer', () => {
  it('refuses an empty sheet list', () => {
    expect(() => buildXlsxWorkbook({ sheets: [] })).toThrow(XLSX_NO_SHEETS);
  });

  it('writes exactly its parts, and a bold header alone gives two fonts and two cell formats', () => {
    const files = parts(
      buildXlsxWorkbook({
        sheets: [
          {
            name: 'A&B',
            columns: [{ width: 10 }],
            rows: [{ cells: [{ value: 'h', style: { font: { bold: true } } }] }],
          },
        ],
      }),
    );
    // In archive order: the package's parts first, the styles after the sheets.
    expect(Object.keys(files)).toEqual([
      '[Content_Types].xml',
      '_rels/.rels',
      'xl/workbook.xml',
      'xl/_rels/workbook.xml.rels',
      'xl/worksheets/sheet1.xml',
      'xl/styles.xml',
    ]);
    const styles = files['xl/styles.xml'] ?? '';
    expect(styles).toContain('<fonts count="2">');
    expect(styles).toContain('<cellXfs count="2">');
    expect(styles).not.toContain('<numFmts');
    expect(files['xl/workbook.xml']).toContain('<sheet name="A&amp;B" sheetId="1" r:id="rId1"/>');
    expect(files['xl/_rels/workbook.xml.rels']).toContain('Id="rId2"');
  });

  it('shares styles, numbers format codes from 164 and resolves cell, row and column formats', () => {
    const bytes = buildXlsxWorkbook({
      sheets: [
        {
          name: 'One',
          columns: [{}, { numFmt: '#,##0.00' }, { width: 12, numFmt: '0%' }],
          rows: [
            { cells: ['title', null, ''], style: { font: { bold: true, size: 14 } } },
            { cells: ['x', 1234.5, 0.25] },
            {
              cells: [
                { value: 'big', style: { font: { size: 14, bold: true } } },
                Number.NaN,
                { value: 3, style: { numFmt: '0.0' } },
              ],
            },
          ],
          freezeRows: 2,
          merges: [{ left: 1, top: 1, right: 3, bottom: 1 }],
        },
        { name: 'Two', columns: [{ numFmt: '0%' }], rows: [{ cells: [0.5] }] },
      ],
    });
    const styles = parts(bytes)['xl/styles.xml'] ?? '';
    expect(styles).toContain(
      '<numFmt numFmtId="164" formatCode="#,##0.00"/><numFmt numFmtId="165" formatCode="0%"/><numFmt numFmtId="166" formatCode="0.0"/>',
    );
    expect(styles).toContain('<fonts count="2">');
    const [one, two] = readXlsx(bytes);
    expect(one?.freeze).toBe('A3');
    expect(one?.merges).toEqual(['A1:C1']);
    expect(one?.cells.A1).toMatchObject({ v: 'title', bold: true, size: 14 });
    expect(one?.cells.B2).toMatchObject({ v: 1234.5, fmt: '#,##0.00' });
    expect(one?.cells.C2).toMatchObject({ v: 0.25, fmt: '0%' });
    expect(one?.cells.B3).toMatchObject({ v: 0 });
    expect(one?.cells.C3).toMatchObject({ v: 3, fmt: '0.0', bold: false });
    expect(one?.rows[0]).toEqual(['title', null, null]);
    expect(two).toMatchObject({ name: 'Two', freeze: null, rows: [[0.5]] });
    expect(two?.cells.A1?.fmt).toBe('0%');
  });

  it('drops the characters XML forbids from texts, sheet names and format codes', () => {
    const dirty = `a\u0000b\u0007c\u000Bd\u001Fe\uFFFEf\uFFFF g\uD800h\uDC00i 😀\tj\nk`;
    expect(dropXmlIllegal(dirty)).toBe('abcdef ghi 😀\tj\nk');
    const [sheet] = readXlsx(
      buildXlsxWorkbook({
        sheets: [
          {
            name: 'Вы\u0001писка',
            columns: [{ numFmt: '0.00\u0002' }],
            rows: [{ cells: [dirty, 1] }, { cells: ['<&>"\''] }],
          },
        ],
      }),
    );
    expect(sheet?.name).toBe('Выписка');
    expect(sheet?.cells.A1?.v).toBe('abcdef ghi 😀\tj\nk');
    expect(sheet?.cells.A2?.v).toBe('<&>"\'');
  });

  it('writes a sheet larger than one deflated chunk, rows added in several calls, whole', () => {
    const writer = new XlsxWorkbookWriter(['Big', 'Small']);
    writer.startSheet({ columns: [{ width: 10 }, { numFmt: '0.00' }], freezeRows: 1 });
    writer.addRows([{ cells: [{ value: 'Текст', style: { font: { bold: true } } }, 'Число'] }]);
    const row = (i: number) => ({ cells: [`строка ${i} ${'ж'.repeat(40)}`, i / 100] });
    for (let part = 0; part < 4; part++)
      writer.addRows(Array.from({ length: 5_000 }, (_, k) => row(part * 5_000 + k)));
    writer.endSheet([{ left: 1, top: 1, right: 2, bottom: 1 }]);
    writer.startSheet({ columns: [] });
    writer.addRows([{ cells: ['x'] }]);
    const [big, small] = readXlsx(writer.finish());
    expect(big?.rows).toHaveLength(20_001);
    expect(big?.rows[20_000]).toEqual([`строка 19999 ${'ж'.repeat(40)}`, 199.99]);
    expect(big?.cells.B2?.fmt).toBe('0.00');
    expect(big?.cells.A1?.bold).toBe(true);
    expect(big?.merges).toEqual(['A1:B1']);
    expect(big?.freeze).toBe('A2');
    expect(small).toMatchObject({ name: 'Small', rows: [['x']] });
  }, 60_000);

  it('keeps spaces around texts and names columns past Z', () => {
    expect([1, 26, 27, 52, 53, 702, 703].map(columnLetters)).toEqual([
      'A',
      'Z',
      'AA',
      'AZ',
      'BA',
      'ZZ',
      'AAA',
    ]);
    const cells = Array.from({ length: 28 }, (_, i) => (i === 27 ? '  padded  ' : i));
    const [sheet] = readXlsx(buildXlsxWorkbook({ sheets: [{ name: 'S', columns: [], rows: [{ cells }] }] }));
    expect(sheet?.cells.AB1?.v).toBe('  padded  ');
    expect(sheet?.cells.Z1?.v).toBe(25);
  });
});
