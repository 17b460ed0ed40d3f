// The generic CSV reader over text that arrives in pieces: the same records as `parseCsv` gives
// for the whole text, with no more than one record and one piece held at a time.
import {
  CSV_EMPTY,
  CSV_MAX_COLUMNS,
  CSV_ONLY_BLANK_LINES,
  CSV_TOO_MANY_COLUMNS,
  CsvParseError,
  csvUnclosedQuote,
  detectDelimiter,
} from './csv';
import { dropControls } from './text';
import { MAX_RECORD_CHARS, recordTooLong } from './text-stream';

/** Fields and records as `parseCsv` splits them, carried over the edges of the pieces. */
class RecordMachine {
  private fields: string[] = [];
  private cur = '';
  private quoted = false;
  /** A quote that closed a piece inside a quoted part: the next character says whether it was doubled. */
  private quoteAtEdge = false;
  private blank = true;
  private chars = 0;
  private records = 0;
  private readonly d: number;

  constructor(
    delimiter: string,
    private readonly maxChars: number,
    private readonly keepBlank = false,
  ) {
    this.d = delimiter.charCodeAt(0);
  }

  private grow(n: number) {
    this.chars += n;
    if (this.chars > this.maxChars) throw new CsvParseError(recordTooLong(this.records + 1));
  }

  private endField(piece: string) {
    const field = this.cur + piece;
    this.grow(piece.length + 1);
    this.fields.push(field);
    this.cur = '';
  }

  private endRecord(out: string[][]) {
    const f = this.fields;
    if (!(this.blank && f.length === 1 && f[0] === '')) {
      out.push(f);
      this.records++;
    } else if (this.keepBlank) out.push([]);
    this.fields = [];
    this.blank = true;
    this.chars = 0;
  }

  feed(text: string, out: string[][]): void {
    const n = text.length;
    let i = 0;
    let from = 0;
    if (this.quoteAtEdge) {
      this.quoteAtEdge = false;
      if (text.charCodeAt(0) === 34) {
        this.cur += '"';
        this.grow(1);
        i = 1;
        from = 1;
      } else this.quoted = false;
    }
    const d = this.d;
    for (; i < n; i++) {
      const c = text.charCodeAt(i);
      if (this.quoted) {
        if (c === 34) {
          const piece = text.slice(from, i);
          this.grow(piece.length);
          this.cur += piece;
          if (i + 1 === n) {
            this.quoteAtEdge = true;
          } else if (text.charCodeAt(i + 1) === 34) {
            this.cur += '"';
            i++;
          } else this.quoted = false;
          from = i + 1;
        }
        continue;
      }
      if (c === 34) {
        const piece = text.slice(from, i);
        this.grow(piece.length);
        this.cur += piece;
        this.quoted = true;
        this.blank = false;
        from = i + 1;
      } else if (c === d) {
        this.endField(text.slice(from, i));
        this.blank = false;
        from = i + 1;
      } else if (c === 10 || c === 13) {
        this.endField(text.slice(from, i));
        this.endRecord(out);
        if (c === 13 && text.charCodeAt(i + 1) === 10) i++;
        from = i + 1;
      }
    }
    const rest = text.slice(from);
    this.grow(rest.length);
    this.cur += rest;
  }

  end(out: string[][]): void {
    // A quote at the very end closed its part; any other open one was never closed.
    if (this.quoted && !this.quoteAtEdge) throw new CsvParseError(csvUnclosedQuote(this.records + 1));
    this.quoteAtEdge = false;
    this.endField('');
    this.endRecord(out);
  }
}

/**
 * Every record of the text, the header first. `found.delimiter` is set, as `parseCsv` chooses
 * it on the first record, before the first record is given. With `keepBlank` a blank line after
 * the first record is an empty record, for files whose sections a blank line parts.
 */
export function* csvRecords(
  pieces: Iterable<string>,
  found: { delimiter?: string } = {},
  maxChars = MAX_RECORD_CHARS,
  keepBlank = false,
): Generator<string[]> {
  let any = false;
  let first = true;
  // Until the first record is whole: its text, from the first character that is not a line break.
  let pending = '';
  let quoted = false;
  let machine: RecordMachine | null = null;
  const out: string[][] = [];
  const start = (head: string): RecordMachine => {
    found.delimiter = detectDelimiter(head);
    return new RecordMachine(found.delimiter, maxChars, keepBlank);
  };
  for (const raw of pieces) {
    if (raw === '') continue;
    any = true;
    let text = raw;
    if (first) {
      first = false;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    text = dropControls(text);
    if (machine === null) {
      let at = 0;
      let end = -1;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c === 34) quoted = !quoted;
        else if (!quoted && (c === 10 || c === 13)) {
          if (pending.length + i - at > 0) {
            end = i;
            break;
          }
          // Blank lines ahead of the first record give no record: nothing of them is kept.
          at = i + 1;
        }
      }
      if (end < 0) {
        pending += text.slice(at);
        if (pending.length > maxChars) throw new CsvParseError(recordTooLong(1));
        continue;
      }
      machine = start(pending + text.slice(at, end));
      text = pending + text.slice(at);
      pending = '';
    }
    machine.feed(text, out);
    for (const r of out) yield r;
    out.length = 0;
  }
  if (!any) throw new CsvParseError(CSV_EMPTY);
  if (machine === null) {
    machine = start(pending);
    machine.feed(pending, out);
  }
  machine.end(out);
  yield* out;
}

export interface CsvStream {
  headers: string[];
  delimiter: string;
  /** The records after the header, read as they are asked for. */
  rows: Generator<string[]>;
}

/** The header read, the rest left to come: `parseCsv`'s table without its rows held. */
export function openCsvStream(pieces: Iterable<string>, maxChars = MAX_RECORD_CHARS): CsvStream {
  const found: { delimiter?: string } = {};
  const rows = csvRecords(pieces, found, maxChars);
  const head = rows.next();
  if (head.done) throw new CsvParseError(CSV_ONLY_BLANK_LINES);
  if (head.value.length > CSV_MAX_COLUMNS) throw new CsvParseError(CSV_TOO_MANY_COLUMNS);
  return { headers: head.value.map((h) => h.trim()), delimiter: found.delimiter as string, rows };
}
