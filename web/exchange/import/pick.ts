// Choosing the file to import through the host's native dialog, and reading it.
import { open } from '@host/dialog';
import { readFileChunks, size } from '@host/fs';
import { FILE_TOO_LARGE, MAX_IMPORT_FILE_BYTES } from './limits';
import type { PickedImportFile } from './types';

export class ImportFileTooLargeError extends Error {
  override name = 'ImportFileTooLargeError';
  constructor(readonly size: number) {
    super(FILE_TOO_LARGE);
  }
}

/** A filter of every file: the host's dialog reads the extension "*" as any name. */
export const ALL_FILES_FILTER = { name: 'Все файлы', extensions: ['*'] };

// The combined filter and a filter of its own carry "qif", or the CoinKeeper importer's QIF
// files could not be picked at all.
export const IMPORT_FILE_FILTERS = [
  { name: 'JSON / CSV / Excel', extensions: ['json', 'csv', 'txt', 'xlsx', 'qif'] },
  { name: 'JSON', extensions: ['json'] },
  { name: 'CSV', extensions: ['csv', 'txt'] },
  { name: 'Excel', extensions: ['xlsx'] },
  { name: 'QIF', extensions: ['qif'] },
  ALL_FILES_FILTER,
];

export const OLD_XLS_TEXT =
  'Файл .xls старого формата Excel: откройте его и сохраните как .xlsx, затем импортируйте.';

/** An old binary workbook, which no reader here opens: told before anything parses it. */
export class OldExcelFormatError extends Error {
  override name = 'OldExcelFormatError';
  constructor() {
    super(OLD_XLS_TEXT);
  }
}

// The compound-document signature old binary workbooks start with.
const isCompoundDocument = (b: Uint8Array) =>
  b.length >= 8 && b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0 && b[4] === 0xa1;

/**
 * The piece a picked file is read in. Each piece crosses as Base64 text that is garbage once
 * copied; whatever is alive when the page's collector runs stays in its older generation until a
 * full collection, so small pieces leave little behind. Each piece becomes a blob as it comes, so
 * the page never gathers the file's bytes.
 */
const PICK_CHUNK_BYTES = 256 * 1024;

export const DESKTOP_ONLY_TEXT = 'Импорт файлов доступен только в десктопном приложении квор.ва.';

export const fileNameOf = (path: string): string => path.split(/[/\\]/).pop() || 'import';
export const extensionOf = (name: string): string =>
  name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';

/**
 * A picked path read as the import reads it; refused past the size bound before reading. A text
 * file stays undecoded: the import's worker decodes it, so the page never holds its text. Where
 * there are blobs the file comes as one, put together from its pieces as they are read, so the
 * page never holds its bytes either.
 */
export async function readImportFile(path: string): Promise<PickedImportFile> {
  const name = fileNameOf(path);
  if (extensionOf(name) === 'xls') throw new OldExcelFormatError();
  const bytesOnDisk = await size(path);
  if (bytesOnDisk > MAX_IMPORT_FILE_BYTES) throw new ImportFileTooLargeError(bytesOnDisk);
  const asBlobs = typeof Blob !== 'undefined';
  const pieces: (Blob | Uint8Array)[] = [];
  let read = 0;
  for await (const piece of readFileChunks(path, PICK_CHUNK_BYTES)) {
    // A file that grew after its size was asked is refused as soon as it passes the bound.
    if (read + piece.length > MAX_IMPORT_FILE_BYTES) throw new ImportFileTooLargeError(read + piece.length);
    if (read === 0 && isCompoundDocument(piece)) throw new OldExcelFormatError();
    read += piece.length;
    pieces.push(asBlobs ? new Blob([piece as Uint8Array<ArrayBuffer>]) : piece);
  }
  const ext = extensionOf(name);
  const kind = ext === 'xlsx' ? 'xlsx' : ext === 'json' ? 'json' : 'csv';
  if (asBlobs) return { name, kind, blob: new Blob(pieces as Blob[]) };
  const bytes = new Uint8Array(read);
  let at = 0;
  for (const piece of pieces as Uint8Array[]) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return { name, kind, bytes };
}

export interface PickImportFileOptions {
  /** Whether the host is there; without it the caller is told and nothing is picked. */
  hasHost: () => boolean;
  onNoHost: (text: string) => void;
  /** Told as soon as a file is chosen, before it is read. */
  onChosen?: () => void;
}

export async function pickImportFile(options: PickImportFileOptions): Promise<PickedImportFile | null> {
  if (!options.hasHost()) {
    options.onNoHost(DESKTOP_ONLY_TEXT);
    return null;
  }
  const path = await open({ filters: IMPORT_FILE_FILTERS, multiple: false });
  if (path === null) return null;
  options.onChosen?.();
  return readImportFile(path);
}

export { pickedFileBytes, pickedFileText } from './decode';
