// Reads the first sheet of an Office Open XML workbook into a table of cell texts. Runs in the
// import's worker (or directly, in tests). Only the parts the table needs are inflated, each
// checked against its bound and its declared size while it inflates.
import { concatChunks } from '@host/streams';
import { Unzip, UnzipInflate, unzipSync } from 'fflate';
import {
  XLSX_MAX_CELLS,
  XLSX_MAX_COLUMNS,
  XLSX_MAX_PART_BYTES,
  XLSX_MAX_ROWS,
  XLSX_MAX_SHEET_BYTES,
  XLSX_SHARED_STRINGS_TOO_LARGE,
  XLSX_SHEET_TOO_LARGE,
  XLSX_TOO_MANY_CELLS,
  XLSX_TOO_MANY_ROWS,
  xlsxEntryLies,
  xlsxPartTooLarge,
} from './limits';
import { dropControls } from './text';
import type { TabularData } from './types';
import {
  type ParseXlsxOptions,
  XLSX_LOAD_FAILED,
  XLSX_NO_SHEETS,
  XlsxParseError,
  xlsxNoRows,
  xlsxOnlyOneSheet,
} from './xlsx-errors';
import { parseAttrs, scanXml, unescapeXml } from './xml';

/** A failure while loading the workbook; the caller prefixes it with the load-failure text. */
class LoadError extends Error {}

// Merged ranges are cleared by visiting the stored cells they cover; a crafted sheet of many
// huge overlapping ranges is stopped here instead of running for minutes.
const MAX_MERGE_VISITS = 50_000_000;

/** Each entry's declared inflated size, from the archive's central directory. */
function entrySizes(bytes: Uint8Array): Map<string, number> {
  const sizes = new Map<string, number>();
  try {
    unzipSync(bytes, {
      filter(f) {
        if (!sizes.has(f.name)) sizes.set(f.name, f.originalSize);
        return false;
      },
    });
  } catch (e) {
    throw new LoadError(`это не архив Office Open XML (${e instanceof Error ? e.message : String(e)})`);
  }
  return sizes;
}

interface WantedPart {
  /** Past this many inflated bytes the file is refused with `tooLarge`. */
  cap: number;
  tooLarge: string;
}

// The archive is fed to the inflater in slices, so no single step can inflate more than a
// slice's worth times the format's greatest ratio, and a bomb is stopped at its cap.
const SLICE = 16 * 1024;

/**
 * Inflates the wanted entries, each checked as it grows: past its cap the file is refused, and
 * past the size the archive declares for it the archive is damaged.
 */
function inflateParts(
  bytes: Uint8Array,
  sizes: ReadonlyMap<string, number>,
  wanted: ReadonlyMap<string, WantedPart>,
  onProgress?: (fraction: number) => void,
): Map<string, Uint8Array> {
  const out = new Map<string, Uint8Array>();
  let failure: Error | null = null;
  const unzip = new Unzip((file) => {
    const want = wanted.get(file.name);
    if (!want || out.has(file.name) || failure) return;
    const declared = sizes.get(file.name) ?? 0;
    const chunks: Uint8Array[] = [];
    let total = 0;
    file.ondata = (err, chunk, final) => {
      if (failure) return;
      if (err) {
        failure = new LoadError(`архив повреждён (${err.message})`);
        return;
      }
      total += chunk.length;
      failure = outgrown(file.name, want, declared, total);
      if (failure) return;
      chunks.push(chunk);
      if (final) out.set(file.name, concatChunks(chunks, total));
    };
    file.start();
  });
  unzip.register(UnzipInflate);
  try {
    for (let at = 0; at < bytes.length && !failure; at += SLICE) {
      const end = Math.min(bytes.length, at + SLICE);
      unzip.push(bytes.subarray(at, end), end === bytes.length);
      onProgress?.(end / bytes.length);
    }
  } catch (e) {
    failure ??= new LoadError(`архив повреждён (${e instanceof Error ? e.message : String(e)})`);
  }
  if (failure) throw failure;
  return out;
}

/**
 * DEFLATE through the platform's own inflater, for the large parts: several times faster than
 * the script one, so a bomb reaches its bound in a fraction of a second. The parts arrive in
 * order and each output chunk is counted as it comes.
 */
class NativeInflate {
  static compression = 8;
  ondata: (err: Error | null, data: Uint8Array, final: boolean) => void = () => {};
  private readonly writer: WritableStreamDefaultWriter<BufferSource>;
  private readonly reader: ReadableStreamDefaultReader<Uint8Array>;
  private stopped = false;
  constructor() {
    const stream = new DecompressionStream('deflate-raw');
    this.writer = stream.writable.getWriter();
    this.reader = stream.readable.getReader();
    void this.pump();
  }
  private async pump() {
    try {
      for (;;) {
        const { value, done } = await this.reader.read();
        if (this.stopped) return;
        if (done) {
          this.ondata(null, new Uint8Array(0), true);
          return;
        }
        this.ondata(null, value, false);
      }
    } catch (e) {
      if (!this.stopped) this.ondata(e instanceof Error ? e : new Error(String(e)), new Uint8Array(0), true);
    }
  }
  push(chunk: Uint8Array, final: boolean) {
    if (this.stopped) return;
    this.writer.write(chunk as Uint8Array<ArrayBuffer>).catch(() => {});
    if (final) this.writer.close().catch(() => {});
  }
  terminate() {
    this.stopped = true;
    this.reader.cancel().catch(() => {});
    this.writer.abort().catch(() => {});
  }
}

let nativeInflate: boolean | undefined;
/** Whether the platform inflates raw DEFLATE itself (older engines know only gzip and zlib). */
function hasNativeInflate(): boolean {
  if (nativeInflate === undefined) {
    try {
      new DecompressionStream('deflate-raw');
      nativeInflate = true;
    } catch {
      nativeInflate = false;
    }
  }
  return nativeInflate;
}

/**
 * The large parts (the sheet, the shared strings, the styles) inflated by the platform where it
 * can, each checked as it grows exactly as `inflateParts` checks them.
 */
function inflatePartsAsync(
  bytes: Uint8Array,
  sizes: ReadonlyMap<string, number>,
  wanted: ReadonlyMap<string, WantedPart>,
  onProgress?: (fraction: number) => void,
): Promise<Map<string, Uint8Array>> {
  if (!hasNativeInflate()) return Promise.resolve(inflateParts(bytes, sizes, wanted, onProgress));
  return new Promise((resolve, reject) => {
    const out = new Map<string, Uint8Array>();
    const started: { terminate(): void }[] = [];
    let pending = 0;
    let failure: Error | null = null;
    let expected = 0;
    let inflated = 0;
    for (const name of wanted.keys()) expected += sizes.get(name) ?? 0;
    const fail = (e: Error) => {
      if (failure) return;
      failure = e;
      for (const f of started) f.terminate();
      reject(e);
    };
    const settle = () => {
      if (!failure && pending === 0) resolve(out);
    };
    const unzip = new Unzip((file) => {
      const want = wanted.get(file.name);
      if (!want || out.has(file.name) || failure) return;
      const declared = sizes.get(file.name) ?? 0;
      const chunks: Uint8Array[] = [];
      let total = 0;
      pending++;
      file.ondata = (err, chunk, final) => {
        if (failure) return;
        if (err) return fail(new LoadError(`архив повреждён (${err.message})`));
        total += chunk.length;
        inflated += chunk.length;
        const refused = outgrown(file.name, want, declared, total);
        if (refused) return fail(refused);
        if (chunk.length > 0) chunks.push(chunk);
        if (expected > 0) onProgress?.(Math.min(1, inflated / expected));
        if (final) {
          out.set(file.name, concatChunks(chunks, total));
          pending--;
          settle();
        }
      };
      started.push(file);
      file.start();
    });
    unzip.register(NativeInflate as unknown as typeof UnzipInflate);
    try {
      for (let at = 0; at < bytes.length && !failure; at += SLICE) {
        const end = Math.min(bytes.length, at + SLICE);
        unzip.push(bytes.subarray(at, end), end === bytes.length);
      }
    } catch (e) {
      fail(new LoadError(`архив повреждён (${e instanceof Error ? e.message : String(e)})`));
    }
    settle();
  });
}

/** Why an entry that has inflated to `total` bytes is refused, or null while it is within bounds. */
function outgrown(name: string, want: WantedPart, declared: number, total: number): Error | null {
  if (total > want.cap) return new XlsxParseError(want.tooLarge);
  if (total > declared) return new LoadError(xlsxEntryLies(name));
  return null;
}

/** The small parts: workbook, relationships, styles. */
const smallPart = (name: string): WantedPart => ({
  cap: XLSX_MAX_PART_BYTES,
  tooLarge: xlsxPartTooLarge(name),
});

const utf8 = (b: Uint8Array) => new TextDecoder('utf-8').decode(b);

/** Relationship id to the part it points at, resolved against the folder of the source part. */
function relationships(xml: string, baseDir: string): Map<string, { type: string; target: string }> {
  const out = new Map<string, { type: string; target: string }>();
  scanXml(xml, {
    open(name, attrs) {
      if (name !== 'Relationship') return;
      const a = parseAttrs(attrs);
      if (a.Id && a.Target) out.set(a.Id, { type: a.Type ?? '', target: resolvePart(baseDir, a.Target) });
    },
    close() {},
    text() {},
  });
  return out;
}

function resolvePart(baseDir: string, target: string): string {
  const parts = (target.startsWith('/') ? target.slice(1) : baseDir + target).split('/');
  const out: string[] = [];
  for (const p of parts) {
    if (p === '..') out.pop();
    else if (p !== '.' && p !== '') out.push(p);
  }
  return out.join('/');
}

interface WorkbookInfo {
  sheets: { name: string; rid: string }[];
  date1904: boolean;
}

function readWorkbook(xml: string): WorkbookInfo {
  const info: WorkbookInfo = { sheets: [], date1904: false };
  scanXml(xml, {
    open(name, attrs) {
      if (name === 'sheet') {
        const a = parseAttrs(attrs);
        info.sheets.push({ name: a.name ?? '', rid: a.id ?? '' });
      } else if (name === 'workbookPr') {
        const v = parseAttrs(attrs).date1904;
        info.date1904 = v === '1' || v === 'true';
      }
    },
    close() {},
    text() {},
  });
  return info;
}

// Built-in number formats that show a date or a time.
const DATE_FORMAT_IDS = new Set([
  14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 45, 46, 47, 50, 51, 52, 53, 54,
  55, 56, 57, 58, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81,
]);

export function isDateFormatCode(code: string): boolean {
  const bare = code
    .replace(/"[^"]*"/g, '')
    .replace(/\\./g, '')
    .replace(/\[(?![hms]+\])[^\]]*\]/gi, '')
    .replace(/_.|\*./g, '');
  return /[dmyhs]/i.test(bare) && !/^general$/i.test(bare.trim());
}

/** Style index to whether its number format shows a date. */
function readDateStyles(xml: string): boolean[] {
  const custom = new Map<number, string>();
  const styles: boolean[] = [];
  let inCellXfs = false;
  const xfIds: number[] = [];
  scanXml(xml, {
    open(name, attrs) {
      if (name === 'numFmt') {
        const a = parseAttrs(attrs);
        custom.set(Number(a.numFmtId), a.formatCode ?? '');
      } else if (name === 'cellXfs') inCellXfs = true;
      else if (name === 'xf' && inCellXfs) xfIds.push(Number(parseAttrs(attrs).numFmtId ?? 0));
    },
    close(name) {
      if (name === 'cellXfs') inCellXfs = false;
    },
    text() {},
  });
  for (const id of xfIds) {
    const code = custom.get(id);
    styles.push(code === undefined ? DATE_FORMAT_IDS.has(id) : isDateFormatCode(code));
  }
  return styles;
}

/** Excel's "_xHHHH_" escapes of characters XML cannot carry. */
const unescapeOoxml = (s: string) =>
  s.indexOf('_x') < 0
    ? s
    : s.replace(/_x([0-9A-Fa-f]{4})_/g, (_, h: string) => String.fromCharCode(Number.parseInt(h, 16)));

/** The text runs of an <si> or <is>, phonetic runs left out. */
class RunText {
  parts: string[] = [];
  private inT = false;
  private inPhonetic = 0;
  open(name: string) {
    if (name === 't' && this.inPhonetic === 0) this.inT = true;
    else if (name === 'rPh') this.inPhonetic++;
  }
  close(name: string) {
    if (name === 't') this.inT = false;
    else if (name === 'rPh') this.inPhonetic--;
  }
  text(xml: string, start: number, end: number, cdata: boolean) {
    if (this.inT) this.parts.push(cdata ? xml.slice(start, end) : unescapeXml(xml.slice(start, end)));
  }
  take(): string {
    const s = unescapeOoxml(this.parts.join(''));
    this.parts = [];
    return s;
  }
}

function readSharedStrings(xml: string): string[] {
  const out: string[] = [];
  const run = new RunText();
  let inSi = false;
  scanXml(xml, {
    open(name, _attrs, selfClosing) {
      if (name === 'si') {
        inSi = true;
        if (selfClosing) out.push('');
      } else if (inSi) run.open(name);
    },
    close(name) {
      if (name === 'si') {
        if (inSi) out.push(run.take());
        inSi = false;
      } else if (inSi) run.close(name);
    },
    text(start, end, cdata) {
      if (inSi) run.text(xml, start, end, cdata);
    },
  });
  return out;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

function dateText(y: number, mo: number, d: number, h: number, mi: number, s: number): string {
  const day = `${pad(y, 4)}-${pad(mo)}-${pad(d)}`;
  return h === 0 && mi === 0 && s === 0 ? day : `${day} ${pad(h)}:${pad(mi)}:${pad(s)}`;
}

const DAY_MS = 86_400_000;
const EPOCH_1900 = Date.UTC(1899, 11, 30);
const EPOCH_1904 = Date.UTC(1904, 0, 1);

/** A date serial as the calendar date and time it shows, with no zone in between. */
export function serialDateText(serial: number, date1904: boolean): string {
  if (!Number.isFinite(serial)) return '';
  let days = Math.floor(serial);
  let secs = Math.round((serial - days) * 86_400);
  if (secs >= 86_400) {
    days += 1;
    secs -= 86_400;
  }
  // The 1900 system counts a 29 February 1900 that never was.
  if (!date1904 && days < 60) days += 1;
  const d = new Date((date1904 ? EPOCH_1904 : EPOCH_1900) + days * DAY_MS + secs * 1000);
  if (Number.isNaN(d.getTime())) return '';
  return dateText(
    d.getUTCFullYear(),
    d.getUTCMonth() + 1,
    d.getUTCDate(),
    d.getUTCHours(),
    d.getUTCMinutes(),
    d.getUTCSeconds(),
  );
}

function isoDateText(v: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(v.trim());
  if (!m) return '';
  return dateText(
    Number(m[1]),
    Number(m[2]),
    Number(m[3]),
    Number(m[4] ?? 0),
    Number(m[5] ?? 0),
    Number(m[6] ?? 0),
  );
}

const columnName = (col: number): string => {
  let name = '';
  for (let n = col + 1; n > 0; n = Math.floor((n - 1) / 26))
    name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
};
export const cellReadTwice = (col: number, row: number) =>
  `ячейка ${columnName(col)}${row + 1} записана в листе дважды — файл повреждён`;

/** "B12" to zero-based column and row, or null. */
function cellRef(ref: string): [number, number] | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d{1,7})$/.exec(ref);
  if (!m) return null;
  let col = 0;
  for (const ch of (m[1] as string).toUpperCase()) col = col * 26 + (ch.charCodeAt(0) - 64);
  return [col - 1, Number(m[2]) - 1];
}

function rangeRef(ref: string): [number, number, number, number] | null {
  const [a, b] = ref.split(':');
  const from = a ? cellRef(a) : null;
  const to = b ? cellRef(b) : from;
  if (!from || !to) return null;
  return [
    Math.min(from[0], to[0]),
    Math.min(from[1], to[1]),
    Math.max(from[0], to[0]),
    Math.max(from[1], to[1]),
  ];
}

interface SheetCells {
  rows: Map<number, string[]>;
  usedWidth: number;
  usedHeight: number;
  declaredWidth: number;
  declaredHeight: number;
}

function checkBounds(col: number, row: number) {
  if (col >= XLSX_MAX_COLUMNS || row >= XLSX_MAX_ROWS) throw new XlsxParseError(XLSX_TOO_MANY_ROWS);
}

function readSheet(
  xml: string,
  shared: readonly string[],
  dateStyles: readonly boolean[],
  date1904: boolean,
  onProgress?: (fraction: number) => void,
) {
  const out: SheetCells = {
    rows: new Map(),
    usedWidth: 0,
    usedHeight: 0,
    declaredWidth: 0,
    declaredHeight: 0,
  };
  const merges: [number, number, number, number][] = [];
  let rowIndex = -1;
  let colIndex = -1;
  let cellType = '';
  let cellStyle = 0;
  let value: string[] = [];
  let inV = false;
  let inCell = false;
  let inIs = false;
  const run = new RunText();

  const finishCell = () => {
    const v = value.join('');
    let text = '';
    switch (cellType) {
      case 's':
        text = shared[Number(v)] ?? '';
        break;
      case 'inlineStr':
        text = run.take();
        break;
      case 'str':
        text = unescapeOoxml(v);
        break;
      case 'b':
        text = v === '' ? '' : v.trim() === '1' || v.trim() === 'true' ? 'true' : 'false';
        break;
      case 'e':
        text = '';
        break;
      case 'd':
        text = isoDateText(v);
        break;
      default: {
        if (v.trim() === '') break;
        const n = Number(v);
        if (!Number.isFinite(n)) break;
        text = dateStyles[cellStyle] ? serialDateText(n, date1904) : String(n);
      }
    }
    text = dropControls(text);
    if (text === '') return;
    let row = out.rows.get(rowIndex);
    if (!row) {
      row = [];
      out.rows.set(rowIndex, row);
    }
    // A second value of a cell already read (a header written over) is a damaged sheet.
    if (row[colIndex] !== undefined) throw new LoadError(cellReadTwice(colIndex, rowIndex));
    row[colIndex] = text;
    if (colIndex + 1 > out.usedWidth) out.usedWidth = colIndex + 1;
    if (rowIndex + 1 > out.usedHeight) out.usedHeight = rowIndex + 1;
  };

  scanXml(xml, {
    open(name, attrs, selfClosing) {
      if (inCell) {
        if (name === 'v') {
          inV = true;
          value = [];
        } else if (name === 'is') inIs = true;
        else if (inIs) run.open(name);
        return;
      }
      if (name === 'row') {
        const r = parseAttrs(attrs).r;
        rowIndex = r === undefined ? rowIndex + 1 : Number(r) - 1;
        if (!Number.isSafeInteger(rowIndex) || rowIndex < 0) throw new LoadError('неверный номер строки');
        checkBounds(0, rowIndex);
        colIndex = -1;
      } else if (name === 'c') {
        const a = parseAttrs(attrs);
        const ref = a.r ? cellRef(a.r) : null;
        if (a.r && !ref) throw new LoadError(`неверная ссылка на ячейку «${a.r}»`);
        if (ref) {
          colIndex = ref[0];
          rowIndex = ref[1];
        } else colIndex += 1;
        if (rowIndex < 0) rowIndex = 0;
        checkBounds(colIndex, rowIndex);
        cellType = a.t ?? 'n';
        cellStyle = Number(a.s ?? 0);
        value = [];
        inCell = !selfClosing;
      } else if (name === 'mergeCell') {
        const r = rangeRef(parseAttrs(attrs).ref ?? '');
        if (r) merges.push(r);
      } else if (name === 'dimension') {
        const r = rangeRef(parseAttrs(attrs).ref ?? '');
        if (r) {
          out.declaredWidth = r[2] + 1;
          out.declaredHeight = r[3] + 1;
        }
      }
    },
    close(name) {
      if (!inCell) return;
      if (name === 'v') inV = false;
      else if (name === 'is') inIs = false;
      else if (inIs) run.close(name);
      else if (name === 'c') {
        inCell = false;
        finishCell();
      }
    },
    text(start, end, cdata) {
      if (inV) value.push(cdata ? xml.slice(start, end) : unescapeXml(xml.slice(start, end)));
      else if (inIs) run.text(xml, start, end, cdata);
    },
    progress: onProgress ? (done, total) => onProgress(done / total) : undefined,
  });

  // A merged range keeps its value in its top-left cell only.
  let visits = 0;
  const rowKeys = [...out.rows.keys()];
  for (const [c1, r1, c2, r2] of merges) {
    const span = r2 - r1 + 1;
    const keys = span <= rowKeys.length ? Array.from({ length: span }, (_, i) => r1 + i) : rowKeys;
    for (const r of keys) {
      visits++;
      if (r < r1 || r > r2) continue;
      const row = out.rows.get(r);
      if (!row) continue;
      for (let c = c1; c <= Math.min(c2, row.length - 1); c++) {
        visits++;
        if ((r !== r1 || c !== c1) && row[c] !== undefined) row[c] = '';
      }
      if (visits > MAX_MERGE_VISITS) throw new XlsxParseError(XLSX_TOO_MANY_CELLS);
    }
  }
  return out;
}

function findPart(names: readonly string[], path: string): string | undefined {
  if (names.includes(path)) return path;
  const lower = path.toLowerCase();
  return names.find((n) => n.toLowerCase() === lower);
}

export async function readFirstSheet(
  bytes: Uint8Array,
  options: ParseXlsxOptions = {},
): Promise<TabularData> {
  let workbook: WorkbookInfo;
  let cells: SheetCells;
  try {
    const progress = options.onProgress;
    const sizes = entrySizes(bytes);
    const names = [...sizes.keys()];
    const rootRels = findPart(names, '_rels/.rels');
    const first = rootRels
      ? inflateParts(bytes, sizes, new Map([[rootRels, smallPart(rootRels)]])).get(rootRels)
      : undefined;
    let workbookPath = 'xl/workbook.xml';
    if (first) {
      for (const rel of relationships(utf8(first), '').values()) {
        if (rel.type.endsWith('/officeDocument')) workbookPath = rel.target;
      }
    }
    const wbName = findPart(names, workbookPath);
    if (!wbName) throw new LoadError('в архиве нет книги (workbook.xml)');
    const dir = wbName.includes('/') ? wbName.slice(0, wbName.lastIndexOf('/') + 1) : '';
    const relsName = findPart(names, `${dir}_rels/${wbName.slice(dir.length)}.rels`);
    const headParts = new Map([[wbName, smallPart(wbName)]]);
    if (relsName) headParts.set(relsName, smallPart(relsName));
    const head = inflateParts(bytes, sizes, headParts);
    workbook = readWorkbook(utf8(head.get(wbName) as Uint8Array));
    if (workbook.sheets.length === 0) throw new XlsxParseError(XLSX_NO_SHEETS);
    if (options.strictSingleSheet && workbook.sheets.length > 1) {
      throw new XlsxParseError(xlsxOnlyOneSheet(workbook.sheets.map((s) => s.name)));
    }
    const rels = relsName ? relationships(utf8(head.get(relsName) as Uint8Array), dir) : new Map();
    const firstSheet = workbook.sheets[0] as { name: string; rid: string };
    const sheetPath = findPart(names, rels.get(firstSheet.rid)?.target ?? `${dir}worksheets/sheet1.xml`);
    if (!sheetPath) throw new LoadError(`нет данных листа «${firstSheet.name}»`);
    let sharedPath: string | undefined;
    let stylesPath: string | undefined;
    for (const rel of rels.values()) {
      if (rel.type.endsWith('/sharedStrings')) sharedPath = findPart(names, rel.target);
      if (rel.type.endsWith('/styles')) stylesPath = findPart(names, rel.target);
    }
    sharedPath ??= findPart(names, `${dir}sharedStrings.xml`);
    stylesPath ??= findPart(names, `${dir}styles.xml`);
    const wanted = new Map<string, WantedPart>();
    if (stylesPath) wanted.set(stylesPath, smallPart(stylesPath));
    if (sharedPath)
      wanted.set(sharedPath, { cap: XLSX_MAX_PART_BYTES, tooLarge: XLSX_SHARED_STRINGS_TOO_LARGE });
    wanted.set(sheetPath, { cap: XLSX_MAX_SHEET_BYTES, tooLarge: XLSX_SHEET_TOO_LARGE });
    const parts = await inflatePartsAsync(bytes, sizes, wanted, (f) => progress?.(0.4 * f));
    const sheetBytes = parts.get(sheetPath);
    if (!sheetBytes) throw new LoadError(`нет данных листа «${firstSheet.name}»`);
    const sharedBytes = sharedPath ? parts.get(sharedPath) : undefined;
    const stylesBytes = stylesPath ? parts.get(stylesPath) : undefined;
    const shared = sharedBytes ? readSharedStrings(utf8(sharedBytes)) : [];
    progress?.(0.45);
    const styles = stylesBytes ? readDateStyles(utf8(stylesBytes)) : [];
    cells = readSheet(utf8(sheetBytes), shared, styles, workbook.date1904, (f) => progress?.(0.45 + 0.5 * f));
  } catch (e) {
    if (e instanceof XlsxParseError) throw e;
    const cause = e instanceof Error ? e.message : String(e);
    throw new XlsxParseError(XLSX_LOAD_FAILED + cause);
  }

  const sheetName = (workbook.sheets[0] as { name: string }).name;
  const width = Math.max(cells.usedWidth, cells.declaredWidth);
  const height = Math.max(cells.usedHeight, cells.declaredHeight);
  if (width === 0 || height === 0) throw new XlsxParseError(xlsxNoRows(sheetName));

  const order = [...cells.rows.keys()].sort((a, b) => a - b);
  let headers: string[] | null = null;
  const rows: string[][] = [];
  for (const r of order) {
    const row = cells.rows.get(r) as string[];
    if (!row.some((c) => c !== undefined && c !== '')) continue;
    if (headers === null) {
      let end = row.length;
      while (end > 0 && (row[end - 1] ?? '') === '') end--;
      headers = Array.from({ length: end }, (_, i) => (row[i] ?? '').trim());
      continue;
    }
    if ((rows.length + 1) * headers.length > XLSX_MAX_CELLS) throw new XlsxParseError(XLSX_TOO_MANY_CELLS);
    const out = new Array<string>(headers.length);
    for (let i = 0; i < headers.length; i++) out[i] = row[i] ?? '';
    rows.push(out);
  }
  if (headers === null) throw new XlsxParseError(xlsxNoRows(sheetName));
  const count = workbook.sheets.length;
  return {
    headers,
    rows,
    delimiter: '\t',
    sourceLabel: count > 1 ? `Excel · «${sheetName}» (из ${count} листов)` : `Excel · «${sheetName}»`,
    sheetName,
    sheetCount: count,
  };
}
