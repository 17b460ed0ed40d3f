// Text of an imported file: UTF-16 by its byte-order mark, else strict UTF-8, else windows-1251,
// the encoding older Russian bank and accounting exports still use, or windows-1252 when the
// bytes say Latin.
import { singleByteEncoding, toUtf8Bytes } from './text-stream';

export function decodeTextBytes(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) {
    return new TextDecoder('utf-16le').decode(bytes.subarray(2));
  }
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) {
    return new TextDecoder('utf-16be').decode(bytes.subarray(2));
  }
  try {
    // ignoreBOM keeps a UTF-8 byte-order mark in the text; the readers drop it themselves.
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return new TextDecoder(singleByteEncoding(bytes)).decode(bytes);
  }
}

/** UTF-8 with invalid sequences replaced, as the importers read text files. */
export const decodeUtf8Lenient = (bytes: Uint8Array): string =>
  new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);

type PickedFile =
  { kind: string; text: string } | { kind: string; bytes: Uint8Array } | { kind: string; blob: Blob };

/** A picked file's bytes as they are on disk. */
const rawBytes = async (file: PickedFile): Promise<Uint8Array> =>
  'blob' in file
    ? new Uint8Array(await file.blob.arrayBuffer())
    : 'bytes' in file
      ? file.bytes
      : new Uint8Array(0);

/** A picked text file's text, decoded here when it came as bytes. */
export const pickedFileText = async (file: PickedFile): Promise<string> =>
  'text' in file ? file.text : decodeTextBytes(await rawBytes(file));

/**
 * The bytes an importer reads: the spreadsheet's own, or the text as UTF-8, which for a UTF-8
 * file are its own bytes again.
 */
export const pickedFileBytes = async (file: PickedFile): Promise<Uint8Array> => {
  if ('text' in file) return new TextEncoder().encode(file.text);
  const bytes = await rawBytes(file);
  return file.kind === 'xlsx' ? bytes : toUtf8Bytes(bytes);
};
