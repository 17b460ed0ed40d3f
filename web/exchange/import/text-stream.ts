// A picked text file read a piece at a time: its bytes stay as they are and are decoded in chunks,
// so a large file is never held as one text beside its bytes.

/**
 * Bytes decoded per step. A quarter of a megabyte: the piece a reader is inside of is live
 * whenever the collector runs, and each such piece stays in the heap's older generation until a
 * full collection.
 */
export const TEXT_CHUNK_BYTES = 1 << 18;

/**
 * One line or record longer than this is refused: no statement of operations has one, and a
 * file made of a single endless line would otherwise be gathered whole.
 */
export const MAX_RECORD_CHARS = 4 * 1024 * 1024;
export const recordTooLong = (line: number) =>
  `Строка ${line} длиннее 4 МБ: такой файл импорт не читает. Проверьте, что это выгрузка операций.`;

/** A text reader's refusal of a file it cannot read piece by piece. */
export class TextTooLongError extends Error {
  override name = 'ImporterError';
}

const isUtf16Le = (b: Uint8Array) => b.length >= 2 && b[0] === 0xff && b[1] === 0xfe;
const isUtf16Be = (b: Uint8Array) => b.length >= 2 && b[0] === 0xfe && b[1] === 0xff;

/**
 * Bytes read a piece at a time: bytes in memory, or a file held as a blob (`heldBytes`), which
 * the script's heap does not count, so a large file does not raise the point its collector waits
 * for.
 */
export interface ByteSource {
  readonly length: number;
  /** A copy of the bytes from `from` to `to`, or a view of them. */
  slice(from: number, to: number): Uint8Array;
}

const piece = (bytes: ByteSource, from: number, to: number): Uint8Array =>
  bytes instanceof Uint8Array ? bytes.subarray(from, to) : bytes.slice(from, to);

/** Whether the bytes are strict UTF-8, checked a chunk at a time. */
export function isStrictUtf8(bytes: ByteSource, chunk = TEXT_CHUNK_BYTES): boolean {
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  try {
    for (let at = 0; at < bytes.length; at += chunk) {
      decoder.decode(piece(bytes, at, Math.min(bytes.length, at + chunk)), { stream: true });
    }
    decoder.decode();
    return true;
  } catch {
    return false;
  }
}

const LATIN_SAMPLE_BYTES = 1 << 16;

/**
 * The single-byte encoding of text that is no UTF-8: windows-1252 when its bytes above ASCII
 * stand alone inside Latin words ("Café", "Müller"), windows-1251 when they make words of their
 * own, as Cyrillic does.
 */
export function singleByteEncoding(bytes: ByteSource): 'windows-1251' | 'windows-1252' {
  const b = piece(bytes, 0, Math.min(bytes.length, LATIN_SAMPLE_BYTES));
  const high = (i: number) => i >= 0 && i < b.length && (b[i] as number) >= 0x80;
  const letter = (i: number) => {
    const c = b[i] ?? 0;
    return (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
  };
  let alone = 0;
  let inWords = 0;
  for (let i = 0; i < b.length; i++) {
    if (!high(i)) continue;
    if (high(i - 1) || high(i + 1)) inWords++;
    else if (letter(i - 1) || letter(i + 1)) alone++;
  }
  return alone > inWords ? 'windows-1252' : 'windows-1251';
}

/** The encoding a file is read in, chosen as `decodeTextBytes` chooses it. */
function encodingOf(bytes: ByteSource): { label: string; skip: number } {
  const head = piece(bytes, 0, 2);
  if (isUtf16Le(head)) return { label: 'utf-16le', skip: 2 };
  if (isUtf16Be(head)) return { label: 'utf-16be', skip: 2 };
  return isStrictUtf8(bytes) ? { label: 'utf-8', skip: 0 } : { label: singleByteEncoding(bytes), skip: 0 };
}

type SyncReader = { readAsArrayBuffer(blob: Blob): ArrayBuffer };
const syncReader = (): (new () => SyncReader) | undefined =>
  (globalThis as { FileReaderSync?: new () => SyncReader }).FileReaderSync;

class BlobBytes implements ByteSource {
  readonly length: number;
  private readonly reader: SyncReader;
  constructor(
    private readonly blob: Blob,
    Reader: new () => SyncReader,
  ) {
    this.length = blob.size;
    this.reader = new Reader();
  }
  slice(from: number, to: number): Uint8Array {
    const end = Math.min(this.length, Math.max(from, to));
    if (end <= from) return new Uint8Array(0);
    return new Uint8Array(this.reader.readAsArrayBuffer(this.blob.slice(from, end)));
  }
}

/**
 * The bytes kept for reading again piece by piece: as a blob where a worker can read one back
 * synchronously, else as they are. The caller drops its own reference to them.
 */
export function heldBytes(bytes: Uint8Array): ByteSource {
  const Reader = syncReader();
  if (!Reader || typeof Blob === 'undefined') return bytes;
  return new BlobBytes(new Blob([bytes as Uint8Array<ArrayBuffer>]), Reader);
}

/**
 * A picked blob read piece by piece, where a worker reads blobs synchronously; null elsewhere,
 * where its bytes are to be read whole.
 */
export function blobBytes(blob: Blob): ByteSource | null {
  const Reader = syncReader();
  return Reader ? new BlobBytes(blob, Reader) : null;
}

/**
 * The text of a blob's bytes as UTF-8, kept as a blob again: the blob itself when it is UTF-8
 * already, else its text written out a chunk at a time, each chunk a blob of its own as it comes.
 */
export function heldUtf8(bytes: ByteSource): ByteSource {
  const Reader = syncReader();
  if (!Reader) return toUtf8Bytes(wholeBytes(bytes));
  const { label, skip } = encodingOf(bytes);
  if (label === 'utf-8') return bytes;
  const encoder = new TextEncoder();
  const parts: Blob[] = [];
  for (const text of decodeChunks(bytes, label, skip, TEXT_CHUNK_BYTES)) {
    parts.push(new Blob([encoder.encode(text)]));
  }
  return new BlobBytes(new Blob(parts), Reader);
}

/** Every byte of a source at once, for the readers that take a file whole. */
export const wholeBytes = (bytes: ByteSource): Uint8Array =>
  bytes instanceof Uint8Array ? bytes : bytes.slice(0, bytes.length);

/** The text of the bytes in the encoding given, a chunk of bytes at a time. */
function* decodeChunks(bytes: ByteSource, label: string, skip: number, chunk: number): Generator<string> {
  const decoder = new TextDecoder(label, { ignoreBOM: true });
  for (let at = skip; at < bytes.length; at += chunk) {
    const text = decoder.decode(piece(bytes, at, Math.min(bytes.length, at + chunk)), { stream: true });
    if (text !== '') yield text;
  }
  const rest = decoder.decode();
  if (rest !== '') yield rest;
}

/**
 * The file's text as UTF-8 bytes, as the importers read it: the bytes themselves when they are
 * UTF-8 already, else the text of their encoding written out again, a chunk at a time.
 */
export function toUtf8Bytes(bytes: Uint8Array): Uint8Array {
  const { label, skip } = encodingOf(bytes);
  if (label === 'utf-8') return bytes;
  // A UTF-16 unit or a windows-1251 byte takes at most 3 bytes of UTF-8.
  const out = new Uint8Array(Math.max(0, bytes.length - skip) * 3);
  const encoder = new TextEncoder();
  let used = 0;
  for (const text of decodeChunks(bytes, label, skip, TEXT_CHUNK_BYTES)) {
    used += encoder.encodeInto(text, out.subarray(used)).written;
  }
  return out.slice(0, used);
}

/** UTF-8 bytes as text pieces, invalid sequences replaced, a byte-order mark kept as U+FEFF. */
export const utf8Chunks = (bytes: ByteSource, chunk = TEXT_CHUNK_BYTES): Generator<string> =>
  decodeChunks(bytes, 'utf-8', 0, chunk);

/**
 * Lines split at LF, each as it stands (a CR before the LF stays), the last one also when the
 * text does not end in LF. A line past the bound fails rather than grow.
 */
export function* textLines(chunks: Iterable<string>, maxChars = MAX_RECORD_CHARS): Generator<string> {
  let carry = '';
  let line = 1;
  for (const chunk of chunks) {
    let from = 0;
    for (let nl = chunk.indexOf('\n'); nl >= 0; nl = chunk.indexOf('\n', from)) {
      const piece = chunk.slice(from, nl);
      if (carry.length + piece.length > maxChars) throw new TextTooLongError(recordTooLong(line));
      yield carry === '' ? piece : carry + piece;
      carry = '';
      line++;
      from = nl + 1;
    }
    if (carry.length + chunk.length - from > maxChars) throw new TextTooLongError(recordTooLong(line));
    carry += chunk.slice(from);
  }
  yield carry;
}
