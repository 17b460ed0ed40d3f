// Texts and types shared by the reader's entry and the reader chunk, kept apart so the two do
// not import each other.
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
  /** 0..1 as the workbook is inflated and read. */
  onProgress?: (fraction: number) => void;
}
