// The generic CSV reader: records as RFC 4180 reads them, the delimiter chosen on the header.
import { dropControls } from './text';
import type { TabularData } from './types';

export class CsvParseError extends Error {
  override name = 'CsvParseError';
}

export const CSV_EMPTY = 'Пустой CSV';
export const FIXED_WIDTH_REPORT =
  'Это отчёт по счёту карты в виде текста с колонками фиксированной ширины — такой файл импорт не читает. Выгрузите выписку в формате CSV или Excel и выберите её.';
// Сбербанк's card report lays its columns out with spaces, not separators.
export const isFixedWidthReport = (text: string): boolean => /ОТЧ[ЕЁ]Т\s+ПО\s+СЧ[ЕЁ]ТУ\s+КАРТЫ/i.test(text);
export const CSV_MAX_COLUMNS = 16_384;
export const CSV_TOO_MANY_COLUMNS =
  'В CSV больше 16 384 колонок: это не похоже на таблицу операций. Проверьте, что это выгрузка операций.';
export const CSV_ONLY_BLANK_LINES = 'Пустой CSV (только пустые строки)';
/** A quote opened and never closed: every line after it would be one cell. */
export const csvUnclosedQuote = (record: number) =>
  `Строка ${record}: кавычка открыта и не закрыта до конца файла — файл повреждён. Проверьте кавычки в этой строке.`;

function countOutsideQuotes(line: string): { comma: number; semicolon: number; tab: number } {
  let comma = 0;
  let semicolon = 0;
  let tab = 0;
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (c === 34) quoted = !quoted;
    else if (!quoted) {
      if (c === 44) comma++;
      else if (c === 59) semicolon++;
      else if (c === 9) tab++;
    }
  }
  return { comma, semicolon, tab };
}

export function detectDelimiter(firstLine: string): string {
  const n = countOutsideQuotes(firstLine);
  if (n.tab > n.comma && n.tab > n.semicolon) return '\t';
  if (n.semicolon > n.comma) return ';';
  return ',';
}

/**
 * Fields and records in one pass: a double quote opens a quoted part anywhere in a field, two in
 * a row inside it stand for one, and CR, LF or CR LF inside quotes belong to the field. Outside
 * quotes CR LF, LF or a lone CR ends the record; an empty record is dropped.
 */
function readRecords(text: string, delimiter: string): string[][] {
  const out: string[][] = [];
  const d = delimiter.charCodeAt(0);
  let fields: string[] = [];
  let cur = '';
  let from = 0;
  let quoted = false;
  let blank = true;
  const endField = (i: number) => {
    fields.push(cur + text.slice(from, i));
    cur = '';
  };
  const endRecord = () => {
    if (!(blank && fields.length === 1 && fields[0] === '')) {
      out.push(fields);
    }
    fields = [];
    blank = true;
  };
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (quoted) {
      if (c === 34) {
        cur += text.slice(from, i);
        if (text.charCodeAt(i + 1) === 34) {
          cur += '"';
          i++;
        } else quoted = false;
        from = i + 1;
      }
      continue;
    }
    if (c === 34) {
      cur += text.slice(from, i);
      quoted = true;
      blank = false;
      from = i + 1;
    } else if (c === d) {
      endField(i);
      blank = false;
      from = i + 1;
    } else if (c === 10 || c === 13) {
      endField(i);
      endRecord();
      if (c === 13 && text.charCodeAt(i + 1) === 10) i++;
      from = i + 1;
    }
  }
  if (quoted) throw new CsvParseError(csvUnclosedQuote(out.length + 1));
  endField(n);
  endRecord();
  return out;
}

/** The first record's text, for choosing the delimiter; line breaks inside quotes stay in it. */
function firstRecordText(text: string): string {
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 34) quoted = !quoted;
    else if (!quoted && (c === 10 || c === 13)) {
      if (i > start) return text.slice(start, i);
      start = i + 1;
    }
  }
  return text.slice(start);
}

export function parseCsv(text: string): TabularData {
  if (text === '') throw new CsvParseError(CSV_EMPTY);
  const body = dropControls(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
  const first = firstRecordText(body);
  const delimiter = detectDelimiter(first);
  const records = readRecords(body, delimiter);
  const head = records[0];
  if (head === undefined) throw new CsvParseError(CSV_ONLY_BLANK_LINES);
  const headers = head.map((h) => h.trim());
  return { headers, rows: records.slice(1), delimiter };
}
