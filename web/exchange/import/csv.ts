// The generic CSV reader: one record per line, the delimiter chosen on the header line.
import type { TabularData } from './types';

export class CsvParseError extends Error {
  override name = 'CsvParseError';
}

export const CSV_EMPTY = 'Пустой CSV';
export const CSV_ONLY_BLANK_LINES = 'Пустой CSV (только пустые строки)';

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

export function splitCsvLine(line: string, delimiter: string): string[] {
  if (line.indexOf('"') < 0) return line.split(delimiter);
  const fields: string[] = [];
  let cur = '';
  let quoted = false;
  let from = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted) {
      if (c === '"') {
        cur += line.slice(from, i);
        if (line[i + 1] === '"') {
          cur += '"';
          i++;
        } else quoted = false;
        from = i + 1;
      }
    } else if (c === '"') {
      cur += line.slice(from, i);
      quoted = true;
      from = i + 1;
    } else if (c === delimiter) {
      fields.push(cur + line.slice(from, i));
      cur = '';
      from = i + 1;
    }
  }
  fields.push(cur + line.slice(from));
  return fields;
}

export function parseCsv(text: string): TabularData {
  if (text === '') throw new CsvParseError(CSV_EMPTY);
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const lines = body.split(/\r?\n/).filter((l) => l !== '');
  const first = lines[0];
  if (first === undefined) throw new CsvParseError(CSV_ONLY_BLANK_LINES);
  const delimiter = detectDelimiter(first);
  const headers = splitCsvLine(first, delimiter).map((h) => h.trim());
  const rows: string[][] = new Array(lines.length - 1);
  for (let i = 1; i < lines.length; i++) rows[i - 1] = splitCsvLine(lines[i] as string, delimiter);
  return { headers, rows, delimiter };
}
