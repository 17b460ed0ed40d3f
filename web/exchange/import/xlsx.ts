// The spreadsheet reader's entry: the bounds are checked here, the reader itself is its own
// chunk, loaded on the first spreadsheet.
import { FILE_TOO_LARGE, MAX_IMPORT_FILE_BYTES } from './limits';
import type { TabularData } from './types';
import { type ParseXlsxOptions, XlsxParseError } from './xlsx-errors';

export {
  type ParseXlsxOptions,
  XLSX_LOAD_FAILED,
  XLSX_NO_SHEETS,
  XlsxParseError,
  xlsxNoRows,
  xlsxOnlyOneSheet,
} from './xlsx-errors';

export async function parseXlsx(bytes: Uint8Array, options: ParseXlsxOptions = {}): Promise<TabularData> {
  if (bytes.length > MAX_IMPORT_FILE_BYTES) throw new XlsxParseError(FILE_TOO_LARGE);
  const { readFirstSheet } = await import('./xlsx-reader');
  return readFirstSheet(bytes, options);
}
