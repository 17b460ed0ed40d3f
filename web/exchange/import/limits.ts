// Bounds on what an import reads, stated once: a file past them is refused with a clear text
// before its contents are parsed.

export const MAX_IMPORT_FILE_BYTES = 200 * 1024 * 1024;
export const FILE_TOO_LARGE = 'Файл больше 200 МБ: такой файл импорт не читает. Разбейте выгрузку на части.';

/** One inflated part of a spreadsheet (a sheet, the shared strings, the styles). */
export const XLSX_MAX_PART_BYTES = 256 * 1024 * 1024;
/** All the inflated parts read from one spreadsheet. */
export const XLSX_MAX_INFLATED_BYTES = 384 * 1024 * 1024;
export const XLSX_MAX_ROWS = 1_048_576;
export const XLSX_MAX_COLUMNS = 16_384;
/** The table the first sheet becomes: header width times rows. */
export const XLSX_MAX_CELLS = 20_000_000;

export const XLSX_TOO_LARGE_INFLATED =
  'Распакованный Excel больше 384 МБ (или одна его часть больше 256 МБ): такой файл импорт не читает';
export const XLSX_TOO_MANY_ROWS = 'В листе больше 1 048 576 строк или 16 384 колонок';
export const XLSX_TOO_MANY_CELLS = 'В листе больше 20 000 000 ячеек: разбейте выгрузку на части';
