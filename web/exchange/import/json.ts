// The generic JSON reader: an array of records, or an object whose first array property holds them.
import { CsvParseError } from './csv';
import { dropControls } from './text';
import type { TabularData } from './types';

export const JSON_EMPTY = 'Пустой JSON';
export const JSON_INVALID = 'Невалидный JSON: ';
export const JSON_NO_ARRAY_PROPERTY = 'JSON должен быть массивом объектов или объектом с массивом транзакций';
export const JSON_NOT_ARRAY_OR_OBJECT = 'JSON должен быть массивом или объектом';
export const JSON_NO_TRANSACTIONS = 'JSON не содержит транзакций';
export const JSON_RECORD_NOT_OBJECT = 'Каждая транзакция должна быть объектом (key/value)';

// Bounds against hostile files: nesting that would exhaust the stack when a nested value is
// turned back into text, and record shapes whose union of keys would make a table of billions
// of cells.
export const JSON_MAX_DEPTH = 64;
export const JSON_MAX_COLUMNS = 1000;
export const JSON_TOO_DEEP = `JSON вложен глубже ${JSON_MAX_DEPTH} уровней`;
export const JSON_TOO_MANY_KEYS = `В JSON больше ${JSON_MAX_COLUMNS} разных ключей: это не похоже на таблицу операций`;

function maxDepth(text: string): number {
  let depth = 0;
  let max = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i++;
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 91 || c === 123) {
      depth++;
      if (depth > max) max = depth;
    } else if (c === 93 || c === 125) depth--;
  }
  return max;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function cellText(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return dropControls(v);
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  if (v instanceof Date) return v.toISOString();
  return dropControls(JSON.stringify(v));
}

export function parseJsonRows(text: string): TabularData {
  const trimmed = text.trim();
  if (trimmed === '') throw new CsvParseError(JSON_EMPTY);
  if (maxDepth(trimmed) > JSON_MAX_DEPTH) throw new CsvParseError(JSON_TOO_DEEP);
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch (e) {
    throw new CsvParseError(JSON_INVALID + (e instanceof Error ? e.message : String(e)));
  }
  let records: unknown[];
  if (Array.isArray(value)) records = value;
  else if (isRecord(value)) {
    const found = Object.values(value).find((v) => Array.isArray(v));
    if (!found) throw new CsvParseError(JSON_NO_ARRAY_PROPERTY);
    records = found as unknown[];
  } else throw new CsvParseError(JSON_NOT_ARRAY_OR_OBJECT);
  if (records.length === 0) throw new CsvParseError(JSON_NO_TRANSACTIONS);

  const index = new Map<string, number>();
  for (const r of records) {
    if (!isRecord(r)) throw new CsvParseError(JSON_RECORD_NOT_OBJECT);
    for (const k of Object.keys(r)) {
      if (!index.has(k)) {
        if (index.size >= JSON_MAX_COLUMNS) throw new CsvParseError(JSON_TOO_MANY_KEYS);
        index.set(k, index.size);
      }
    }
  }
  const keys = [...index.keys()];
  const rows = (records as Record<string, unknown>[]).map((r) => keys.map((h) => cellText(r[h])));
  return { headers: keys.map(dropControls), rows, delimiter: ',', sourceLabel: 'JSON' };
}
