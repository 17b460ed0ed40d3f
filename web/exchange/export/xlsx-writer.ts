// A minimal XLSX writer: inline strings, shared de-duplicated styles, frozen header rows and
// merges, zipped with fflate. It writes only what the exports and reports need, so every part
// stays small and predictable for the spreadsheet programs that read it. Sheets are deflated as
// their rows arrive, so an export of a whole book never holds its sheet as one text.
import { Zip, ZipDeflate } from 'fflate';

export interface XlsxFont {
  bold?: boolean;
  size?: number;
}

export interface XlsxStyle {
  font?: XlsxFont;
  numFmt?: string;
}

export type XlsxCellValue = string | number | null;
export type XlsxCell = XlsxCellValue | { value: XlsxCellValue; style?: XlsxStyle };

export interface XlsxRow {
  cells: readonly XlsxCell[];
  style?: XlsxStyle;
}

export interface XlsxColumn {
  width?: number;
  numFmt?: string;
}

export interface XlsxMerge {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A sheet's layout, known before its rows. */
export interface XlsxSheetHead {
  columns: readonly XlsxColumn[];
  freezeRows?: number;
}

export interface XlsxSheet extends XlsxSheetHead {
  name: string;
  rows: readonly XlsxRow[];
  merges?: readonly XlsxMerge[];
}

export interface XlsxWorkbookSpec {
  sheets: readonly XlsxSheet[];
}

export const XLSX_NO_SHEETS = 'XLSX workbook must contain at least one sheet';

// Characters XML 1.0 forbids anywhere in a document: one of them in a bank description would
// make the whole workbook unreadable, so they are dropped.
const xmlAllowed = (code: number) =>
  code >= 0x20 ? code !== 0xfffe && code !== 0xffff : code === 0x09 || code === 0x0a || code === 0x0d;

// Anything the escaping below would change; most texts have none and are written as they are.
// biome-ignore lint/suspicious/noControlCharactersInRegex: the characters XML 1.0 forbids.
const NEEDS_WORK = /[\u0000-\u0008\u000B\u000C\u000E-\u001F&<>"'\uD800-\uDFFF\uFFFE\uFFFF]/;

export function dropXmlIllegal(text: string): string {
  let out: string[] | null = null;
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    let ok = xmlAllowed(code);
    if (code >= 0xd800 && code <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i++;
        continue;
      }
      ok = false;
    } else if (code >= 0xdc00 && code <= 0xdfff) ok = false;
    if (ok) continue;
    out ??= [];
    out.push(text.slice(from, i));
    from = i + 1;
  }
  if (out === null) return text;
  out.push(text.slice(from));
  return out.join('');
}

const XML_ENTITIES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&apos;',
};
const XML_SPECIAL = /[&<>"']/g;

export function xmlText(text: string): string {
  if (!NEEDS_WORK.test(text)) return text;
  const clean = dropXmlIllegal(text);
  XML_SPECIAL.lastIndex = 0;
  return XML_SPECIAL.test(clean) ? clean.replace(XML_SPECIAL, (c) => XML_ENTITIES[c] ?? c) : clean;
}

/** 1 -> A, 26 -> Z, 27 -> AA. */
export function columnLetters(index: number): string {
  let n = index;
  let out = '';
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

const cellRef = (col: number, row: number) => `${columnLetters(col)}${row}`;

const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const NS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const NS_PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';

/** The workbook's shared styles, each distinct font, format code and pair added on first use. */
class StyleTable {
  readonly fonts: { bold: boolean; size: number }[] = [{ bold: false, size: 11 }];
  private readonly fontIds = new Map<string, number>([['0|11', 0]]);
  readonly numFmts: { id: number; code: string }[] = [];
  private readonly numFmtIds = new Map<string, number>();
  readonly xfs: { fontId: number; numFmtId: number }[] = [{ fontId: 0, numFmtId: 0 }];
  private readonly xfIds = new Map<string, number>([['0|0', 0]]);

  private font(font: XlsxFont | undefined): number {
    const bold = !!font?.bold;
    const size = font?.size ?? 11;
    const key = `${bold ? 1 : 0}|${size}`;
    let id = this.fontIds.get(key);
    if (id === undefined) {
      id = this.fonts.length;
      this.fonts.push({ bold, size });
      this.fontIds.set(key, id);
    }
    return id;
  }

  private numFmt(code: string | undefined): number {
    if (code === undefined || code === '') return 0;
    const clean = dropXmlIllegal(code);
    let id = this.numFmtIds.get(clean);
    if (id === undefined) {
      id = 164 + this.numFmts.length;
      this.numFmts.push({ id, code: clean });
      this.numFmtIds.set(clean, id);
    }
    return id;
  }

  xf(style: XlsxStyle | undefined): number {
    if (!style) return 0;
    const fontId = this.font(style.font);
    const numFmtId = this.numFmt(style.numFmt);
    const key = `${fontId}|${numFmtId}`;
    let id = this.xfIds.get(key);
    if (id === undefined) {
      id = this.xfs.length;
      this.xfs.push({ fontId, numFmtId });
      this.xfIds.set(key, id);
    }
    return id;
  }

  xml(): string {
    const parts: string[] = [DECL, `<styleSheet xmlns="${NS_MAIN}">`];
    if (this.numFmts.length > 0) {
      parts.push(`<numFmts count="${this.numFmts.length}">`);
      for (const f of this.numFmts)
        parts.push(`<numFmt numFmtId="${f.id}" formatCode="${xmlText(f.code)}"/>`);
      parts.push('</numFmts>');
    }
    parts.push(`<fonts count="${this.fonts.length}">`);
    for (const f of this.fonts)
      parts.push(`<font>${f.bold ? '<b/>' : ''}<sz val="${f.size}"/><name val="Calibri"/></font>`);
    parts.push('</fonts>');
    parts.push('<fills count="1"><fill><patternFill patternType="none"/></fill></fills>');
    parts.push('<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>');
    parts.push(
      '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>',
    );
    parts.push(`<cellXfs count="${this.xfs.length}">`);
    for (const x of this.xfs) {
      const apply = `${x.numFmtId !== 0 ? ' applyNumberFormat="1"' : ''}${x.fontId !== 0 ? ' applyFont="1"' : ''}`;
      parts.push(
        `<xf numFmtId="${x.numFmtId}" fontId="${x.fontId}" fillId="0" borderId="0" xfId="0"${apply}/>`,
      );
    }
    parts.push('</cellXfs>');
    parts.push('<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>');
    parts.push('</styleSheet>');
    return parts.join('');
  }
}

// Text gathered before it is encoded and handed to the deflater, in characters.
const FLUSH_CHARS = 1 << 20;
// The fastest deflate: a level above it costs a second more on a book of 100,000 operations for
// a file a tenth smaller.
const DEFLATE_LEVEL = 1;

function sheetHeadXml(sheet: XlsxSheetHead, styles: StyleTable, columnXf: number[]): string {
  const out: string[] = [DECL, `<worksheet xmlns="${NS_MAIN}" xmlns:r="${NS_REL}">`];
  const freeze = Math.max(0, Math.floor(sheet.freezeRows ?? 0));
  if (freeze > 0) {
    const top = `A${freeze + 1}`;
    out.push(
      `<sheetViews><sheetView workbookViewId="0"><pane ySplit="${freeze}" topLeftCell="${top}" activePane="bottomLeft" state="frozen"/><selection pane="bottomLeft" activeCell="${top}" sqref="${top}"/></sheetView></sheetViews>`,
    );
  } else {
    out.push('<sheetViews><sheetView workbookViewId="0"/></sheetViews>');
  }
  out.push('<sheetFormatPr defaultRowHeight="15"/>');
  const cols: string[] = [];
  sheet.columns.forEach((c, i) => {
    const hasFmt = c.numFmt !== undefined && c.numFmt !== '';
    const xf = hasFmt ? styles.xf({ numFmt: c.numFmt }) : 0;
    columnXf[i] = xf;
    if (c.width === undefined && !hasFmt) return;
    const width = c.width !== undefined ? `width="${c.width}" customWidth="1"` : 'width="9.140625"';
    cols.push(`<col min="${i + 1}" max="${i + 1}" ${width}${hasFmt ? ` style="${xf}"` : ''}/>`);
  });
  if (cols.length > 0) out.push('<cols>', ...cols, '</cols>');
  out.push('<sheetData>');
  return out.join('');
}

function sheetTailXml(merges: readonly XlsxMerge[]): string {
  const out = ['</sheetData>'];
  if (merges.length > 0) {
    out.push(`<mergeCells count="${merges.length}">`);
    for (const m of merges)
      out.push(`<mergeCell ref="${cellRef(m.left, m.top)}:${cellRef(m.right, m.bottom)}"/>`);
    out.push('</mergeCells>');
  }
  out.push('</worksheet>');
  return out.join('');
}

interface OpenSheet {
  file: ZipDeflate;
  columnXf: number[];
  letters: string[];
  nextRow: number;
  pending: string[];
  pendingChars: number;
}

/**
 * A workbook written sheet by sheet and row by row: the sheets' names up front, then for each in
 * turn `startSheet`, any number of `addRows` and `endSheet`, and `finish` for the bytes. The
 * package's parts come first in the archive, in the order workbooks are usually written; the
 * styles come last, since they are known only once every cell is written.
 */
export class XlsxWorkbookWriter {
  private readonly enc = new TextEncoder();
  private readonly styles = new StyleTable();
  private readonly chunks: Uint8Array[] = [];
  private readonly names: readonly string[];
  private readonly zip: Zip;
  private started = 0;
  private sheet: OpenSheet | null = null;
  private failure: Error | null = null;
  private done = false;

  constructor(sheetNames: readonly string[]) {
    if (sheetNames.length === 0) throw new Error(XLSX_NO_SHEETS);
    this.names = [...sheetNames];
    this.zip = new Zip((error, chunk, final) => {
      if (error) this.failure = error;
      else this.chunks.push(chunk);
      if (final) this.done = true;
    });
    for (const [name, text] of packageParts(this.names)) this.part(name, text);
  }

  startSheet(head: XlsxSheetHead): void {
    if (this.sheet) this.endSheet();
    if (this.started >= this.names.length) throw new Error('more sheets than the workbook names');
    this.started++;
    const file = new ZipDeflate(`xl/worksheets/sheet${this.started}.xml`, { level: DEFLATE_LEVEL });
    this.zip.add(file);
    const columnXf: number[] = [];
    const text = sheetHeadXml(head, this.styles, columnXf);
    this.sheet = { file, columnXf, letters: [], nextRow: 1, pending: [text], pendingChars: text.length };
  }

  addRows(rows: Iterable<XlsxRow>): void {
    const sheet = this.sheet;
    if (!sheet) throw new Error('addRows before startSheet');
    const styles = this.styles;
    const { columnXf, letters, pending } = sheet;
    for (const row of rows) {
      const r = sheet.nextRow++;
      const rowXf = row.style ? styles.xf(row.style) : 0;
      let line = row.style ? `<row r="${r}" s="${rowXf}" customFormat="1">` : `<row r="${r}">`;
      const cells = row.cells;
      for (let ci = 0; ci < cells.length; ci++) {
        const cell = cells[ci] as XlsxCell;
        let value: XlsxCellValue;
        let style: XlsxStyle | undefined;
        if (cell !== null && typeof cell === 'object') {
          value = cell.value;
          style = cell.style;
        } else value = cell;
        if (value === null || value === undefined || value === '') continue;
        const xf = style ? styles.xf(style) : row.style ? rowXf : (columnXf[ci] ?? 0);
        const s = xf !== 0 ? ` s="${xf}"` : '';
        let letter = letters[ci];
        if (letter === undefined) {
          letter = columnLetters(ci + 1);
          letters[ci] = letter;
        }
        const ref = `${letter}${r}`;
        if (typeof value === 'number') {
          line += `<c r="${ref}"${s}><v>${Number.isFinite(value) ? String(value) : '0'}</v></c>`;
        } else {
          line += `<c r="${ref}"${s} t="inlineStr"><is><t xml:space="preserve">${xmlText(String(value))}</t></is></c>`;
        }
      }
      line += '</row>';
      pending.push(line);
      sheet.pendingChars += line.length;
      if (sheet.pendingChars >= FLUSH_CHARS) this.flush(sheet, false);
    }
  }

  endSheet(merges: readonly XlsxMerge[] = []): void {
    const sheet = this.sheet;
    if (!sheet) return;
    sheet.pending.push(sheetTailXml(merges));
    this.flush(sheet, true);
    this.sheet = null;
  }

  finish(): Uint8Array {
    if (this.sheet) this.endSheet();
    if (this.started !== this.names.length) throw new Error('a named sheet was not written');
    this.part('xl/styles.xml', this.styles.xml());
    this.zip.end();
    if (this.failure) throw this.failure;
    if (!this.done) throw new Error('XLSX archive was not completed');
    let size = 0;
    for (const c of this.chunks) size += c.length;
    const out = new Uint8Array(size);
    let at = 0;
    for (const c of this.chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  private part(name: string, text: string): void {
    const file = new ZipDeflate(name, { level: DEFLATE_LEVEL });
    this.zip.add(file);
    file.push(this.enc.encode(text), true);
    if (this.failure) throw this.failure;
  }

  private flush(sheet: OpenSheet, final: boolean): void {
    const text = sheet.pending.join('');
    sheet.pending.length = 0;
    sheet.pendingChars = 0;
    sheet.file.push(this.enc.encode(text), final);
    if (this.failure) throw this.failure;
  }
}

function packageParts(names: readonly string[]): [string, string][] {
  const n = names.length;
  const overrides = names
    .map(
      (_, i) =>
        `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`,
    )
    .join('');
  const contentTypes = `${DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>${overrides}</Types>`;
  const rootRels = `${DECL}<Relationships xmlns="${NS_PKG_REL}"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`;
  const workbook = `${DECL}<workbook xmlns="${NS_MAIN}" xmlns:r="${NS_REL}"><sheets>${names
    .map((name, i) => `<sheet name="${xmlText(name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`)
    .join('')}</sheets></workbook>`;
  const workbookRels = `${DECL}<Relationships xmlns="${NS_PKG_REL}">${names
    .map(
      (_, i) =>
        `<Relationship Id="rId${i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`,
    )
    .join(
      '',
    )}<Relationship Id="rId${n + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>`;
  return [
    ['[Content_Types].xml', contentTypes],
    ['_rels/.rels', rootRels],
    ['xl/workbook.xml', workbook],
    ['xl/_rels/workbook.xml.rels', workbookRels],
  ];
}

/** The bytes of an XLSX file holding the given sheets. */
export function buildXlsxWorkbook(spec: XlsxWorkbookSpec): Uint8Array {
  if (spec.sheets.length === 0) throw new Error(XLSX_NO_SHEETS);
  const writer = new XlsxWorkbookWriter(spec.sheets.map((s) => s.name));
  for (const sheet of spec.sheets) {
    writer.startSheet(sheet);
    writer.addRows(sheet.rows);
    writer.endSheet(sheet.merges);
  }
  return writer.finish();
}
