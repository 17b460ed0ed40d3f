// The bytes of one snapshot: the gzip of the document text, or a ZIP with the document and the
// attachment files. Output is deterministic (no times in the headers), so one document always
// packs to the same bytes. Reading is bounded before anything is inflated: a crafted container
// fails with a clear text instead of exhausting memory.
import { concatChunks, readStreamCapped } from '@host/streams';
import { Gzip, gunzipSync, gzipSync, unzipSync, type Zippable, zipSync } from 'fflate';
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
export async function unpackSnapshotBytesAsync(
  blob: Uint8Array,
  limits: UnpackLimits = {},
): Promise<UnpackedBytes> {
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
