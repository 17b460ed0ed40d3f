// The bytes of one snapshot: the gzip of the document text, or a ZIP with the document and the
// attachment files. Output is deterministic (no times in the headers), so one document always
// packs to the same bytes. Reading is bounded before anything is inflated: a crafted container
// fails with a clear text instead of exhausting memory.
import { concatChunks, readStreamCapped } from '@host/streams';
import { Gunzip, Gzip, gunzipSync, gzipSync, unzipSync, type Zippable, zipSync } from 'fflate';
import {
  MSG_NOT_GZIP,
  MSG_ZIP_WITHOUT_DATA,
  msgTooLarge,
  msgTooManyEntries,
  SnapshotContainerError,
} from './document';

export interface AttachmentFile {
  sha256: string;
  bytes: Uint8Array;
}

export interface PackedContainer {
  blob: Uint8Array;
  /** Document bytes plus attachment bytes. */
  plaintextBytes: number;
  compressedBytes: number;
}

export interface UnpackedContainer {
  json: string;
  attachments: AttachmentFile[];
}

export interface UnpackedBytes {
  /** The document's UTF-8 text. */
  bytes: Uint8Array;
  attachments: AttachmentFile[];
}

export interface UnpackLimits {
  /** Most bytes all inflated entries may take together. */
  maxInflatedBytes?: number;
  /** Most entries a ZIP may hold. */
  maxEntries?: number;
}

export const MAX_INFLATED_BYTES = 1024 * 1024 * 1024;
export const MAX_ZIP_ENTRIES = 100_000;

export const DATA_ENTRY = 'data.json';
export const LEGACY_DATA_ENTRY = 'data.quorva.json';
export const ATTACHMENTS_PREFIX = 'attachments/';
const SHA256_HEX = /^[0-9a-f]{64}$/;
// The earliest time a ZIP header can hold: fixed, so equal inputs give equal bytes.
const ZIP_EPOCH = new Date(1980, 0, 1, 0, 0, 0).getTime();

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');
const utf8 = (json: string | Uint8Array) => (typeof json === 'string' ? encoder.encode(json) : json);

export function isSha256Hex(value: unknown): value is string {
  return typeof value === 'string' && SHA256_HEX.test(value);
}

async function drain(stream: ReadableStream<Uint8Array>, maxBytes: number): Promise<Uint8Array> {
  const out = await readStreamCapped(stream, maxBytes);
  if (!out) throw new SnapshotContainerError(msgTooLarge(maxBytes));
  return out;
}

type BytePipe = ReadableWritablePair<Uint8Array, Uint8Array>;

const streamOf = (bytes: Uint8Array) =>
  new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
  });

// The platform's compressor is native and several times faster than one in script; its gzip
// header carries no time either.
const nativeStreams = () =>
  typeof CompressionStream !== 'undefined' && typeof DecompressionStream !== 'undefined';

/** As packSnapshotContainer, on the platform's native compressor when there is one. */
export async function packSnapshotContainerAsync(
  json: string | Uint8Array,
  attachments: readonly AttachmentFile[],
): Promise<PackedContainer> {
  if (attachments.length > 0 || !nativeStreams()) return packSnapshotContainer(json, attachments);
  const text = utf8(json);
  const blob = await drain(
    streamOf(text).pipeThrough(new CompressionStream('gzip') as unknown as BytePipe),
    Number.POSITIVE_INFINITY,
  );
  return { blob, plaintextBytes: text.length, compressedBytes: blob.length };
}

/** A gzip made as its input arrives, so the input is never held whole. */
export interface GzipWriter {
  write(bytes: Uint8Array): Promise<void>;
  /** The whole gzip, once the input has ended. */
  finish(): Promise<Uint8Array>;
}

export function gzipWriter(): GzipWriter {
  const chunks: Uint8Array[] = [];
  let total = 0;
  const keep = (chunk: Uint8Array) => {
    chunks.push(chunk);
    total += chunk.length;
  };
  if (!nativeStreams()) {
    const gzip = new Gzip({ level: 6, mtime: 0 }, (chunk) => keep(chunk));
    return {
      write: async (bytes) => gzip.push(bytes),
      finish: async () => {
        gzip.push(new Uint8Array(0), true);
        return concatChunks(chunks, total);
      },
    };
  }
  const pipe = new CompressionStream('gzip') as unknown as BytePipe;
  const writer = pipe.writable.getWriter();
  const reading = (async () => {
    const reader = pipe.readable.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      keep(value);
    }
  })();
  // A failed write surfaces through finish; until then nobody else waits on the reader.
  reading.catch(() => {});
  return {
    write: (bytes) => writer.write(bytes),
    finish: async () => {
      await writer.close();
      await reading;
      return concatChunks(chunks, total);
    },
  };
}

/** `json` is the document text, or its UTF-8 bytes when the caller has them already. */
export function packSnapshotContainer(
  json: string | Uint8Array,
  attachments: readonly AttachmentFile[],
): PackedContainer {
  const text = utf8(json);
  if (attachments.length === 0) {
    const blob = gzipSync(text, { level: 6, mtime: 0 });
    return { blob, plaintextBytes: text.length, compressedBytes: blob.length };
  }
  const entries: Zippable = { [DATA_ENTRY]: [text, { mtime: ZIP_EPOCH }] };
  let plaintextBytes = text.length;
  const seen = new Set<string>();
  for (const file of attachments) {
    if (!isSha256Hex(file.sha256))
      throw new SnapshotContainerError(`недопустимый SHA-256 вложения: ${file.sha256}`);
    if (seen.has(file.sha256)) continue;
    seen.add(file.sha256);
    entries[ATTACHMENTS_PREFIX + file.sha256] = [file.bytes, { mtime: ZIP_EPOCH }];
    plaintextBytes += file.bytes.length;
  }
  const blob = zipSync(entries, { level: 6 });
  return { blob, plaintextBytes, compressedBytes: blob.length };
}

const isZip = (blob: Uint8Array) =>
  blob.length >= 4 && blob[0] === 0x50 && blob[1] === 0x4b && blob[2] === 0x03 && blob[3] === 0x04;

export function unpackSnapshotContainer(blob: Uint8Array, limits: UnpackLimits = {}): UnpackedContainer {
  const maxBytes = limits.maxInflatedBytes ?? MAX_INFLATED_BYTES;
  const maxEntries = limits.maxEntries ?? MAX_ZIP_ENTRIES;
  if (!isZip(blob)) return { json: decoder.decode(gunzipBytes(blob, maxBytes)), attachments: [] };
  const { bytes, attachments } = unpackZip(blob, maxBytes, maxEntries);
  return { json: decoder.decode(bytes), attachments };
}

/**
 * As unpackSnapshotContainer, on the platform's native inflater when there is one: it counts
 * as it inflates, so a bomb stops at the limit whatever its trailer claims.
 */
export async function unpackSnapshotContainerAsync(
  blob: Uint8Array,
  limits: UnpackLimits = {},
): Promise<UnpackedContainer> {
  const { bytes, attachments } = await unpackSnapshotBytesAsync(blob, limits);
  return { json: decoder.decode(bytes), attachments };
}

/** As unpackSnapshotContainerAsync, with the document left as its UTF-8 bytes. */
async function unpackSnapshotBytesAsync(blob: Uint8Array, limits: UnpackLimits = {}): Promise<UnpackedBytes> {
  const maxBytes = limits.maxInflatedBytes ?? MAX_INFLATED_BYTES;
  if (isZip(blob)) return unpackZip(blob, maxBytes, limits.maxEntries ?? MAX_ZIP_ENTRIES);
  if (!nativeStreams()) return { bytes: gunzipBytes(blob, maxBytes), attachments: [] };
  if (blob.length < 18 || blob[0] !== 0x1f || blob[1] !== 0x8b)
    throw new SnapshotContainerError(MSG_NOT_GZIP);
  try {
    const bytes = await drain(
      streamOf(blob).pipeThrough(new DecompressionStream('gzip') as unknown as BytePipe),
      maxBytes,
    );
    return { bytes, attachments: [] };
  } catch (error) {
    if (error instanceof SnapshotContainerError) throw error;
    throw new SnapshotContainerError(`${MSG_NOT_GZIP}: ${(error as Error).message}`);
  }
}

/**
 * The document text of a container that arrives in chunks. A gzip is inflated and decoded as
 * each chunk comes, counted against the limit as it grows, so neither the file nor the inflated
 * bytes are ever held whole; a ZIP needs its directory at the end and is read whole.
 */
export async function unpackSnapshotChunks(
  chunks: AsyncIterable<Uint8Array>,
  limits: UnpackLimits = {},
): Promise<UnpackedContainer> {
  const maxBytes = limits.maxInflatedBytes ?? MAX_INFLATED_BYTES;
  const iterator = chunks[Symbol.asyncIterator]();
  const head: Uint8Array[] = [];
  let headBytes = 0;
  // Enough bytes to tell a ZIP from a gzip.
  while (headBytes < 18) {
    const { done, value } = await iterator.next();
    if (done) break;
    head.push(value);
    headBytes += value.length;
  }
  const first = concatChunks(head, headBytes);
  const rest = async function* () {
    for (;;) {
      const { done, value } = await iterator.next();
      if (done) return;
      yield value;
    }
  };
  if (isZip(first)) {
    const all = [first];
    let total = first.length;
    for await (const chunk of rest()) {
      all.push(chunk);
      total += chunk.length;
    }
    return unpackSnapshotContainer(concatChunks(all, total), limits);
  }
  if (first.length < 18 || first[0] !== 0x1f || first[1] !== 0x8b)
    throw new SnapshotContainerError(MSG_NOT_GZIP);
  const textDecoder = new TextDecoder('utf-8');
  const parts: string[] = [];
  let inflated = 0;
  let ended = false;
  let crc = 0xffffffff;
  const gunzip = new Gunzip((data, final) => {
    inflated += data.length;
    if (inflated > maxBytes) throw new SnapshotContainerError(msgTooLarge(maxBytes));
    crc = crc32(crc, data);
    parts.push(textDecoder.decode(data, { stream: !final }));
    if (final) ended = true;
  });
  const push = (chunk: Uint8Array, final: boolean) => {
    try {
      gunzip.push(chunk, final);
    } catch (error) {
      if (error instanceof SnapshotContainerError) throw error;
      throw new SnapshotContainerError(`${MSG_NOT_GZIP}: ${(error as Error).message}`);
    }
  };
  // The last eight bytes seen: the trailer once the input ends.
  let tail = new Uint8Array(0);
  const keepTail = (chunk: Uint8Array) => {
    const joined = concatChunks([tail, chunk], tail.length + chunk.length);
    tail = joined.slice(Math.max(0, joined.length - 8));
  };
  let pending = first;
  for await (const chunk of rest()) {
    push(pending, false);
    keepTail(pending);
    pending = chunk;
  }
  push(pending, true);
  keepTail(pending);
  if (!ended) throw new SnapshotContainerError(`${MSG_NOT_GZIP}: unexpected EOF`);
  // The inflater checks no trailer: a damaged file must not pass for a whole one.
  const n = tail.length;
  const word = (at: number) =>
    ((tail[at] ?? 0) | ((tail[at + 1] ?? 0) << 8) | ((tail[at + 2] ?? 0) << 16)) +
    (tail[at + 3] ?? 0) * 0x1000000;
  if (n < 8 || word(n - 8) !== (crc ^ 0xffffffff) >>> 0 || word(n - 4) !== inflated % 0x100000000) {
    throw new SnapshotContainerError(`${MSG_NOT_GZIP}: the checksum does not match`);
  }
  return { json: parts.join(''), attachments: [] };
}

let crcTable: Uint32Array | null = null;

function crc32(crc: number, data: Uint8Array): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      let c = i;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[i] = c >>> 0;
    }
  }
  const table = crcTable;
  let c = crc;
  for (let i = 0; i < data.length; i++) c = (table[(c ^ (data[i] as number)) & 0xff] as number) ^ (c >>> 8);
  return c;
}

function gunzipBytes(blob: Uint8Array, maxBytes: number): Uint8Array {
  if (blob.length < 18 || blob[0] !== 0x1f || blob[1] !== 0x8b)
    throw new SnapshotContainerError(MSG_NOT_GZIP);
  // The trailer's size (modulo 2^32) decides the output
  // buffer and the inflater never writes past it, so a lying trailer yields a short, unparsable
  // text rather than a huge allocation.
  const n = blob.length;
  const declared =
    ((blob[n - 4] ?? 0) | ((blob[n - 3] ?? 0) << 8) | ((blob[n - 2] ?? 0) << 16)) +
    (blob[n - 1] ?? 0) * 0x1000000;
  if (declared > maxBytes) throw new SnapshotContainerError(msgTooLarge(maxBytes));
  let bytes: Uint8Array;
  try {
    bytes = gunzipSync(blob, { out: new Uint8Array(declared) });
  } catch (error) {
    throw new SnapshotContainerError(`${MSG_NOT_GZIP}: ${(error as Error).message}`);
  }
  return bytes;
}

function unpackZip(blob: Uint8Array, maxBytes: number, maxEntries: number): UnpackedBytes {
  let entries = 0;
  let total = 0;
  let files: Record<string, Uint8Array>;
  try {
    files = unzipSync(blob, {
      filter(file) {
        entries += 1;
        if (entries > maxEntries) throw new SnapshotContainerError(msgTooManyEntries(maxEntries));
        const wanted =
          file.name === DATA_ENTRY ||
          file.name === LEGACY_DATA_ENTRY ||
          (file.name.startsWith(ATTACHMENTS_PREFIX) &&
            isSha256Hex(file.name.slice(ATTACHMENTS_PREFIX.length)));
        if (!wanted) return false;
        // The inflater allocates the declared size and never writes past it.
        total += file.originalSize;
        if (total > maxBytes) throw new SnapshotContainerError(msgTooLarge(maxBytes));
        return true;
      },
    });
  } catch (error) {
    if (error instanceof SnapshotContainerError) throw error;
    throw new SnapshotContainerError(`Snapshot zip не читается: ${(error as Error).message}`);
  }
  const doc = files[DATA_ENTRY] ?? files[LEGACY_DATA_ENTRY];
  if (!doc) throw new SnapshotContainerError(MSG_ZIP_WITHOUT_DATA);
  const attachments: AttachmentFile[] = [];
  for (const [name, bytes] of Object.entries(files)) {
    if (name.startsWith(ATTACHMENTS_PREFIX))
      attachments.push({ sha256: name.slice(ATTACHMENTS_PREFIX.length), bytes });
  }
  return { bytes: doc, attachments };
}
