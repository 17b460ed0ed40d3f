// Bounds on what an import reads, stated once: a file past them is refused with a clear text
// before its contents are parsed.

export const MAX_IMPORT_FILE_BYTES = 200 * 1024 * 1024;
export const FILE_TOO_LARGE = 'Файл больше 200 МБ: такой файл импорт не читает. Разбейте выгрузку на части.';

/** The first sheet, inflated. */
export const XLSX_MAX_SHEET_BYTES = 64 * 1024 * 1024;
/** The shared strings, and any other part the reader inflates (workbook, relationships, styles). */
export const XLSX_MAX_PART_BYTES = 32 * 1024 * 1024;
export const XLSX_MAX_ROWS = 1_048_576;
export const XLSX_MAX_COLUMNS = 16_384;
/** The table the first sheet becomes: header width times rows. */
export const XLSX_MAX_CELLS = 20_000_000;

export const XLSX_SHEET_TOO_LARGE =
  'Лист Excel в распакованном виде больше 64 МБ: такой файл импорт не читает. Разбейте выгрузку на части.';
export const xlsxPartTooLarge = (part: string) =>
  `Часть «${part}» файла Excel в распакованном виде больше 32 МБ: такой файл импорт не читает. Разбейте выгрузку на части.`;
export const XLSX_SHARED_STRINGS_TOO_LARGE =
  'Строки листа Excel в распакованном виде больше 32 МБ: такой файл импорт не читает. Разбейте выгрузку на части.';
/** An entry that inflates past the size its archive declares: damaged or built to mislead. */
export const xlsxEntryLies = (part: string) =>
  `часть «${part}» распаковывается больше заявленного в архиве размера — файл повреждён`;
export const XLSX_TOO_MANY_ROWS = 'В листе больше 1 048 576 строк или 16 384 колонок';
export const XLSX_TOO_MANY_CELLS = 'В листе больше 20 000 000 ячеек: разбейте выгрузку на части';
