// The spreadsheet reader's entry: the bounds are checked here, the reader itself is its own
// chunk, loaded on the first spreadsheet.
import { FILE_TOO_LARGE, MAX_IMPORT_FILE_BYTES } from './limits';
import type { TabularData } from './types';

export class XlsxParseError extends Error {
  override name = 'XlsxParseError';
}

export const XLSX_LOAD_FAILED = 'Не удалось прочитать Excel: ';
export const XLSX_NO_SHEETS = 'Файл не содержит листов';
export const xlsxOnlyOneSheet = (names: readonly string[]) =>
  `Поддерживается только один лист, в файле ${names.length}: ${names.join(', ')}`;
export const xlsxNoRows = (sheet: string) => `Лист «${sheet}» не содержит строк`;

export interface ParseXlsxOptions {
  strictSingleSheet?: boolean;
}

export async function parseXlsx(bytes: Uint8Array, options: ParseXlsxOptions = {}): Promise<TabularData> {
  if (bytes.length > MAX_IMPORT_FILE_BYTES) throw new XlsxParseError(FILE_TOO_LARGE);
  const { readFirstSheet } = await import('./xlsx-reader');
  return readFirstSheet(bytes, options);
}
