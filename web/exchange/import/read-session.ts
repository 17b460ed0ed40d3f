// A picked file held for the length of one import: read once for what the wizard shows (counts,
// skip reasons, suggestions, the first rows), then again page by page as the apply asks. A text
// file stays as its bytes (as a blob in the worker, outside the heap) and is read a record at a
// time; only spreadsheets, JSON and importers that read whole tables hold their rows. The
// import's worker runs it off the page's thread; tests and a page without workers run it directly.

import {
  DecimalEvidence,
  type DecimalMark,
  parseAmountCell,
  parseDateCell,
  SlashEvidence,
  type SlashOrder,
} from './cells';
import { CsvParseError, FIXED_WIDTH_REPORT, isFixedWidthReport } from './csv';
import { openCsvStream } from './csv-stream';
import { decodeUtf8Lenient } from './decode';
import { transferLegOf } from './importers/import-collector';
import type { ImportParseInput } from './importers/importer-input';
import { parseJsonRows } from './json';
import {
  convertMappedRow,
  currencyMismatch,
  ERROR_PREFIX,
  guessColumnTarget,
  unknownCurrency,
} from './mapping';
import { type ImportSourceKey, isKnownSource, loadImporter } from './registry';
import {
  type ByteSource,
  blobBytes,
  heldBytes,
  heldUtf8,
  TEXT_CHUNK_BYTES,
  toUtf8Bytes,
  utf8Chunks,
  wholeBytes,
} from './text-stream';
import type {
  ColumnMapping,
  ImportNameGroup,
  ImportParseResult,
  ImportPreviewRow,
  ImportRow,
  PickedImportFile,
  TabularData,
} from './types';
import { parseXlsx } from './xlsx';

/**
 * Rows per page the apply pulls, each copied alone and written as one transaction. Small, so the
 * rows in flight at any moment are few: whatever is live when the collector runs moves to its
 * older generation and stays until a full collection.
 */
export const PAGE_ROWS = 1000;
/** Converted rows the preview shows. */
export const PREVIEW_ROWS = 50;
const HEAD_BYTES = 4096;
const ROW_ERROR_ACCOUNT = 'счёт';

export type ReadJob =
  | { kind: 'table'; file: PickedImportFile }
  | { kind: 'importer'; source: ImportSourceKey; file: PickedImportFile; hints?: ImportParseInput['hints'] };

/** The table as the mapping step shows it: no rows but the first. */
export interface TableSummary extends Omit<TabularData, 'rows'> {
  rowCount: number;
  firstRow: string[];
  /** The line of the text the header was found on, from 1, when lines above it were left out. */
  headerLine?: number;
}

/** Records a statement's preamble may take before its header (ВТБ writes eleven lines). */
const PREAMBLE_RECORDS = 30;

/** Whether a record names the columns of operations: a date and an amount among its guesses. */
function looksLikeHeader(cells: readonly string[]): boolean {
  const targets = cells.map(guessColumnTarget);
  return (
    targets.includes('date') &&
    targets.some(
      (t) => t === 'amount' || t === 'amount-debit' || t === 'amount-credit' || t === 'amount-minor',
    )
  );
}

/** An importer's result as its preview shows it: the rows counted, not held. */
export interface ParserSummary {
  result: ImportParseResult;
  rowCount: number;
  drafts: number;
  /** Transfers among the drafts, each two of them. */
  transfers: number;
  /** The skipped rows' reasons with how many rows each took, most frequent first. */
  skipReasons: [string, number][];
}

/** A table's `head`: the first 4096 bytes an importer would read, to tell which program wrote it. */
export type ReadSummary =
  { kind: 'table'; table: TableSummary; head: Uint8Array } | { kind: 'importer'; summary: ParserSummary };

export interface PreviewSummary {
  total: number;
  good: number;
  transfers: number;
  bad: number;
  first: ImportPreviewRow[];
  /** The order the slash dates were read in. */
  order: SlashOrder;
  /**
   * A date of the file that reads two ways when nothing in the file tells which: the user is
   * asked, with both readings of it. Null when the file decides.
   */
  ambiguousDate: string | null;
  /** The amount columns' decimal mark as their cells show it, null when they do not tell. */
  decimalMark: DecimalMark | null;
}

/**
 * The book's accounts as the apply will find them: a row whose currency its account cannot take
 * is marked in the preview, as the apply would skip it.
 */
export interface HeldCurrencies {
  /** The currency of a row that names none (the default account's). */
  currency: string;
  /** The default account's currency, null when there is none. */
  defaultAccount: string | null;
  /** Lower-case account names with their currency, the first of a name as the apply takes it. */
  accounts: [string, string][];
  /** The book's currencies; a row in another is refused, a new account's too. */
  known?: string[];
}

export type PageSpec =
  | {
      kind: 'preview' | 'names';
      mapping: ColumnMapping;
      noDefault: boolean;
      order?: SlashOrder;
      held?: HeldCurrencies;
      decimalMark?: DecimalMark | null;
    }
  | { kind: 'import' };

// The currency check's look-up, made once per accounts list.
const heldMaps = new WeakMap<HeldCurrencies, Map<string, string>>();
function accountCurrencyOf(held: HeldCurrencies, name: string | null): string | null {
  if (name === null) return held.defaultAccount;
  let map = heldMaps.get(held);
  if (!map) {
    map = new Map();
    for (const [n, c] of held.accounts) if (!map.has(n)) map.set(n, c);
    heldMaps.set(held, map);
  }
  return map.get(name.trim().toLocaleLowerCase('ru')) ?? null;
}

/**
 * The rows of one page that the apply's first pass would treat alike, each kind once with its
 * count, in the order of its first row. That pass only makes what the rows name and counts them,
 * so it needs neither a row's text nor its date and amount, only whether they were read and the
 * amount's sign.
 */
export function nameGroupsOf(rows: readonly ImportPreviewRow[]): ImportNameGroup[] {
  const groups = new Map<string, ImportNameGroup>();
  for (const r of rows) {
    const amount = r.amountMinor === null ? null : Math.sign(r.amountMinor);
    const key = JSON.stringify([
      r.error,
      r.date === null,
      amount,
      r.currency || null,
      !!r.pairedLeg,
      r.accountName,
      r.isTransfer,
      r.accountTargetName,
      r.counterpartyName,
      r.categoryName,
    ]);
    const seen = groups.get(key);
    if (seen) {
      seen.count++;
      continue;
    }
    groups.set(key, {
      row: { ...r, raw: '', date: r.date === null ? null : 0, amountMinor: amount, description: null },
      count: 1,
    });
  }
  return [...groups.values()];
}

/** One mapped row as the preview and the apply see it. */
export function previewRowOf(
  cells: readonly string[],
  mapping: ColumnMapping,
  delimiter: string,
  noDefault: boolean,
  order?: SlashOrder,
  held?: HeldCurrencies,
  decimalMark?: DecimalMark | null,
  made?: Map<string, string>,
): ImportPreviewRow {
  const r = convertMappedRow(cells, mapping, delimiter, order, decimalMark ?? null);
  if (held && r.error === null) {
    const rowCurrency = r.currency || held.currency;
    const name = (r.accountName ?? '').trim().toLocaleLowerCase('ru');
    const accountCurrency = accountCurrencyOf(held, r.accountName) ?? made?.get(name) ?? null;
    if (held.known && !held.known.includes(rowCurrency)) r.error = unknownCurrency(rowCurrency);
    else if (accountCurrency === null) {
      // The apply makes a new account in the currency of the first row it writes there.
      if (made && name !== '' && r.date !== null && r.amountMinor !== null && r.amountMinor !== 0) {
        made.set(name, rowCurrency);
      }
    } else if (accountCurrency !== rowCurrency) {
      r.error = currencyMismatch(rowCurrency, accountCurrency);
    }
  }
  // Without a default account a row needs its own, or it is skipped: say so here.
  if (noDefault && r.accountName === null) {
    r.error = r.error ? `${r.error}, ${ROW_ERROR_ACCOUNT}` : `${ERROR_PREFIX}${ROW_ERROR_ACCOUNT}`;
  }
  return r;
}

class Tally {
  rows = 0;
  drafts = 0;
  transfers = 0;
  private readonly reasons = new Map<string, number>();
  add(rows: readonly ImportRow[]) {
    for (const r of rows) {
      this.rows++;
      if (r.tx) {
        this.drafts++;
        if (transferLegOf(r.tx) === 'out') this.transfers++;
        continue;
      }
      // A row without a reason counts under the empty one; the wizard names it in its language.
      const reason = r.error?.trim() || '';
      this.reasons.set(reason, (this.reasons.get(reason) ?? 0) + 1);
    }
  }
  summary(result: ImportParseResult): ParserSummary {
    return {
      result: { ...result, rows: [] },
      rowCount: this.rows,
      drafts: this.drafts,
      transfers: this.transfers,
      skipReasons: [...this.reasons.entries()].sort((a, b) => b[1] - a[1]),
    };
  }
}

type Walk = (input: ImportParseInput) => Generator<ImportRow[], ImportParseResult>;

/** The pieces of a text, with the share of its bytes read so far reported at each. */
function* reported(bytes: ByteSource, onProgress?: (fraction: number) => void): Generator<string> {
  let at = 0;
  for (const piece of utf8Chunks(bytes)) {
    yield piece;
    at = Math.min(bytes.length, at + TEXT_CHUNK_BYTES);
    onProgress?.(bytes.length === 0 ? 1 : at / bytes.length);
  }
}

/** The picked file as a session keeps it: a spreadsheet's bytes, or a text file's UTF-8 to read again. */
interface HeldFile {
  name: string;
  kind: PickedImportFile['kind'];
  xlsx: Uint8Array | null;
  utf8: ByteSource | null;
}

async function keep(file: PickedImportFile): Promise<HeldFile> {
  if ('blob' in file) {
    // In the worker the blob is read a piece at a time; elsewhere it is read whole.
    const source = blobBytes(file.blob);
    if (!source)
      return keep({ name: file.name, kind: file.kind, bytes: new Uint8Array(await file.blob.arrayBuffer()) });
    if (file.kind === 'xlsx')
      return { name: file.name, kind: file.kind, xlsx: wholeBytes(source), utf8: null };
    return { name: file.name, kind: file.kind, xlsx: null, utf8: heldUtf8(source) };
  }
  if (file.kind === 'xlsx' && 'bytes' in file) {
    return { name: file.name, kind: file.kind, xlsx: file.bytes, utf8: null };
  }
  const utf8 = 'text' in file ? new TextEncoder().encode(file.text) : toUtf8Bytes(file.bytes);
  return { name: file.name, kind: file.kind, xlsx: null, utf8: heldBytes(utf8) };
}

const headerKeyOf = (cells: readonly string[]) => cells.map((c) => c.trim()).join('\u0000');

export class ReadSession {
  private file: HeldFile | null = null;
  /** A table read whole (spreadsheet, JSON); null for a CSV read a record at a time. */
  private held: TabularData | null = null;
  private delimiter = ',';
  /** A text table whose first record is data: it has no header, and the record is a row. */
  private headerless = false;
  /** Records of a statement's preamble before its header, left out of the table. */
  private preamble = 0;
  // The header as one text: a statement of several pages repeats it above each page's rows.
  private headerKey: string | null = null;
  private importer: { input: ImportParseInput; walk: Walk | null; rows: ImportRow[] } | null = null;

  /** The file's text as UTF-8 bytes. */
  private textBytes(file: HeldFile): ByteSource {
    return file.utf8 ?? new Uint8Array(0);
  }

  /** Takes a picked file for the jobs that follow; the caller may drop its bytes. */
  async hold(file: PickedImportFile): Promise<void> {
    this.file = null;
    this.file = await keep(file);
  }

  /** Reads a job over its file, or over the file of the last job when it names none. */
  async open(
    job:
      | { kind: 'table'; file?: PickedImportFile }
      | (Omit<Extract<ReadJob, { kind: 'importer' }>, 'file'> & {
          file?: PickedImportFile;
        }),
    onProgress?: (fraction: number) => void,
  ): Promise<ReadSummary> {
    if (job.file) await this.hold(job.file);
    const file = this.file;
    if (!file) throw new Error('Файл импорта не выбран');
    this.held = null;
    this.importer = null;
    if (job.kind === 'importer') return this.openImporter(file, job.source, job.hints);
    if (file.xlsx) {
      this.held = await parseXlsx(file.xlsx, { onProgress });
      this.delimiter = this.held.delimiter;
      return { kind: 'table', table: summaryOf(this.held), head: file.xlsx.slice(0, HEAD_BYTES) };
    }
    const bytes = this.textBytes(file);
    const head = bytes.slice(0, HEAD_BYTES);
    if (file.kind === 'json') {
      this.held = parseJsonRows(decodeUtf8Lenient(wholeBytes(bytes)));
      this.delimiter = this.held.delimiter;
      return { kind: 'table', table: summaryOf(this.held), head };
    }
    if (isFixedWidthReport(decodeUtf8Lenient(head))) throw new CsvParseError(FIXED_WIDTH_REPORT);
    const csv = openCsvStream(reported(bytes, onProgress));
    this.delimiter = csv.delimiter;
    this.headerless = looksLikeData(csv.headers);
    this.preamble = 0;
    let headers = csv.headers;
    this.headerKey = this.headerless ? null : headerKeyOf(csv.headers);
    let rowCount = this.headerless ? 1 : 0;
    let firstRow: string[] = this.headerless ? csv.headers : [];
    // A preamble ahead of the header: the first record of the next ones that names the columns.
    let ahead: string[][] | null = this.headerless || looksLikeHeader(csv.headers) ? null : [];
    for (const row of csv.rows) {
      if (ahead !== null) {
        if (looksLikeHeader(row)) {
          this.preamble = ahead.length + 1;
          headers = row.map((h) => h.trim());
          this.headerKey = headerKeyOf(row);
          ahead = null;
          continue;
        }
        ahead.push(row);
        if (ahead.length < PREAMBLE_RECORDS) continue;
        // No header found: the records read so far are rows after all.
        for (const r of ahead) {
          if (this.headerKey !== null && headerKeyOf(r) === this.headerKey) continue;
          if (rowCount === 0) firstRow = r;
          rowCount++;
        }
        ahead = null;
        continue;
      }
      if (this.headerKey !== null && headerKeyOf(row) === this.headerKey) continue;
      if (rowCount === 0) firstRow = row;
      rowCount++;
    }
    if (ahead !== null) {
      for (const r of ahead) {
        if (this.headerKey !== null && headerKeyOf(r) === this.headerKey) continue;
        if (rowCount === 0) firstRow = r;
        rowCount++;
      }
    }
    return {
      kind: 'table',
      table: {
        headers: this.headerless ? csv.headers.map(() => '') : headers,
        delimiter: csv.delimiter,
        rowCount,
        firstRow,
        ...(this.preamble > 0 ? { headerLine: this.preamble + 1 } : {}),
      },
      head,
    };
  }

  private async openImporter(
    file: HeldFile,
    source: string,
    hints: ImportParseInput['hints'],
  ): Promise<ReadSummary> {
    if (!isKnownSource(source)) throw new Error(`Неизвестный источник импорта: ${source}`);
    const module = await loadImporter(source);
    // An importer that reads a record at a time reads the held file; one that reads its table
    // whole gets every byte.
    const text = file.utf8;
    const walks = module.walk !== undefined && text !== null;
    const input: ImportParseInput = {
      bytes: file.xlsx ?? (walks ? text.slice(0, HEAD_BYTES) : wholeBytes(text ?? new Uint8Array(0))),
      ...(walks ? { source: text } : {}),
      fileName: file.name,
      ...(hints ? { hints } : {}),
    };
    const tally = new Tally();
    if (module.walk) {
      const walker = module.walk(input);
      for (let step = walker.next(); ; step = walker.next()) {
        if (step.done) {
          this.importer = { input, walk: module.walk, rows: [] };
          return { kind: 'importer', summary: tally.summary(step.value) };
        }
        tally.add(step.value);
      }
    }
    const result = await module.parse(input);
    tally.add(result.rows);
    this.importer = { input, walk: null, rows: result.rows };
    return { kind: 'importer', summary: tally.summary(result) };
  }

  private *tableRows(): Generator<readonly string[]> {
    if (this.held) {
      yield* this.held.rows;
      return;
    }
    if (!this.file) return;
    const csv = openCsvStream(utf8Chunks(this.textBytes(this.file)));
    if (this.headerless) yield csv.headers;
    let skip = this.preamble;
    for (const row of csv.rows) {
      if (skip > 0) {
        skip--;
        continue;
      }
      if (this.headerKey !== null && headerKeyOf(row) === this.headerKey) continue;
      yield row;
    }
  }

  /** Every row of the table converted with the mapping: the counts and the first rows. */
  preview(
    mapping: ColumnMapping,
    noDefault: boolean,
    chosen?: SlashOrder,
    held?: HeldCurrencies,
  ): PreviewSummary {
    const { evidence, decimals } = this.columnEvidence(mapping);
    const order = chosen ?? evidence.order() ?? 'day-first';
    const decimalMark = decimals.mark();
    const out: PreviewSummary = {
      total: 0,
      good: 0,
      transfers: 0,
      bad: 0,
      first: [],
      order,
      ambiguousDate: evidence.ambiguous() ? evidence.sample : null,
      decimalMark,
    };
    const made = new Map<string, string>();
    for (const cells of this.tableRows()) {
      const r = previewRowOf(cells, mapping, this.delimiter, noDefault, order, held, decimalMark, made);
      out.total++;
      if (r.error) out.bad++;
      else {
        out.good++;
        if (r.isTransfer) out.transfers++;
      }
      if (out.first.length < PREVIEW_ROWS) out.first.push(r);
    }
    return out;
  }

  /**
   * What the whole file says of its slash dates' order and its amounts' decimal mark: one pass
   * over the date and amount columns alone.
   */
  private columnEvidence(mapping: ColumnMapping): { evidence: SlashEvidence; decimals: DecimalEvidence } {
    const evidence = new SlashEvidence();
    const decimals = new DecimalEvidence();
    const of = (targets: string[]) =>
      Object.keys(mapping)
        .map(Number)
        .filter((i) => targets.includes(mapping[i] as string))
        .sort((a, b) => a - b);
    const dates = of(['date']);
    const amounts = of(['amount', 'amount-debit', 'amount-credit']);
    if (dates.length === 0 && amounts.length === 0) return { evidence, decimals };
    for (const cells of this.tableRows()) {
      const cell = dates.map((i) => cells[i] ?? '').find((c) => c.trim() !== '');
      if (cell !== undefined) evidence.add(cell);
      for (const i of amounts) decimals.add(cells[i] ?? '');
    }
    return { evidence, decimals };
  }

  /** The rows the apply writes, in pages, read again from the file for each pass. */
  *pages(spec: PageSpec): Generator<unknown[]> {
    if (spec.kind === 'preview' || spec.kind === 'names') {
      const out = (rows: ImportPreviewRow[]): unknown[] =>
        spec.kind === 'names' ? nameGroupsOf(rows) : rows;
      let rows: ImportPreviewRow[] = [];
      const made = new Map<string, string>();
      for (const cells of this.tableRows()) {
        rows.push(
          previewRowOf(
            cells,
            spec.mapping,
            this.delimiter,
            spec.noDefault,
            spec.order,
            spec.held,
            spec.decimalMark,
            made,
          ),
        );
        if (rows.length >= PAGE_ROWS) {
          yield out(rows);
          rows = [];
        }
      }
      if (rows.length > 0) yield out(rows);
      return;
    }
    let page: unknown[] = [];
    if (this.importer) {
      const { input, walk, rows } = this.importer;
      if (walk === null) {
        for (let i = 0; i < rows.length; i += PAGE_ROWS) yield rows.slice(i, i + PAGE_ROWS);
        return;
      }
      const walker = walk(input);
      for (let step = walker.next(); !step.done; step = walker.next()) {
        for (const r of step.value) page.push(r);
        if (page.length >= PAGE_ROWS) {
          yield page;
          page = [];
        }
      }
    }
    if (page.length > 0) yield page;
  }
}

/**
 * Whether a text table's first record is an operation rather than a header: a date and an amount
 * among its cells and no cell a header the guesser knows. Such a file keeps its first row.
 */
function looksLikeData(cells: readonly string[]): boolean {
  if (cells.length < 2) return false;
  if (cells.some((c) => guessColumnTarget(c) !== 'ignore')) return false;
  const date = cells.findIndex((c) => parseDateCell(c) !== null);
  return date >= 0 && cells.some((c, i) => i !== date && parseAmountCell(c, 2) !== null);
}

function summaryOf(table: TabularData): TableSummary {
  const { rows, ...rest } = table;
  return { ...rest, rowCount: rows.length, firstRow: rows[0] ?? [] };
}
