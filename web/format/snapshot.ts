// A book's snapshot as bytes and back: what local backups keep and what sync uploads.

import { getHostGzip } from '@data/adapter';
import type { HostGzip } from '@host/sql';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { Db, WriteContext } from '@repositories/statements';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { exportBookDocument, type TextSink, writeBookDocument } from './collect';
import {
  type AttachmentFile,
  gzipWriter,
  packSnapshotContainerAsync,
  type UnpackedContainer,
  type UnpackLimits,
  unpackSnapshotChunks,
  unpackSnapshotContainer,
  unpackSnapshotContainerAsync,
} from './container';
import type { DataFormatDocument, DocumentMeta, SnapshotStats } from './document';
import { checkDocumentHead, type RestoreCounts, restoreBookFromDocument } from './restore';

/** The part of the attachment file store a snapshot needs. */
export interface SnapshotAttachmentStore {
  get(bookId: string, sha256: string): Promise<Uint8Array | null>;
  put(input: { bookId: string; bytes: Uint8Array }): Promise<unknown>;
}

export interface CreatedSnapshot {
  blob: Uint8Array;
  snapshot: DataFormatDocument;
  /** The compact document text the blob carries. */
  snapshotJson: string;
  stats: SnapshotStats;
  compressedBytes: number;
  attachmentsPacked: number;
  attachmentBytesPacked: number;
}

export async function createBookSnapshot(
  db: Db,
  options: { bookId: string; meta: DocumentMeta; attachmentStore?: SnapshotAttachmentStore },
): Promise<CreatedSnapshot> {
  const { bookId, meta, attachmentStore } = options;
  const { snapshot, snapshotJson, snapshotBytes, stats } = await exportBookDocument(db, { bookId, meta });
  const files: AttachmentFile[] = [];
  if (attachmentStore && snapshot.attachments.length > 0) {
    const digests = [...new Set(snapshot.attachments.map((a) => String(a.sha256)))];
    for (const digest of digests) {
      const bytes = await attachmentStore.get(bookId, digest);
      if (bytes) files.push({ sha256: digest, bytes });
    }
  }
  const packed = await packSnapshotContainerAsync(snapshotBytes, files);
  return {
    blob: packed.blob,
    snapshot,
    snapshotJson,
    stats,
    compressedBytes: packed.compressedBytes,
    attachmentsPacked: files.length,
    attachmentBytesPacked: files.reduce((n, f) => n + f.bytes.length, 0),
  };
}

/**
 * A snapshot without attachment files, as createBookSnapshot packs it, made in pages: rows are
 * read, written as text and compressed a page at a time, so only the compressed bytes are
 * ever held whole. `beforeClose` adds members of its own to the document, as writeBookDocument.
 */
export async function packBookSnapshot(
  db: Db,
  options: { bookId: string; meta: DocumentMeta; pageRows?: number },
  beforeClose?: (sink: TextSink) => Promise<void>,
): Promise<{ blob: Uint8Array; stats: SnapshotStats }> {
  const begin = getHostGzip(db);
  if (begin) {
    const { result, stats } = await packOnHost(db, await begin(), options, beforeClose, (gzip) =>
      gzip.finish(),
    );
    return { blob: result, stats };
  }
  const gzip = gzipWriter();
  const encoder = new TextEncoder();
  let jsonBytes = 0;
  const sink: TextSink = async (piece) => {
    const bytes = encoder.encode(piece);
    jsonBytes += bytes.length;
    await gzip.write(bytes);
  };
  let counts: Omit<SnapshotStats, 'jsonBytes'>;
  try {
    counts = await writeBookDocument(db, options, sink, beforeClose);
  } catch (error) {
    // Ends the compressor; its own failure says nothing the first one did not.
    await gzip.finish().catch(() => {});
    throw error;
  }
  return { blob: await gzip.finish(), stats: { ...counts, jsonBytes } };
}

/**
 * As packBookSnapshot, the bytes written by the host straight into a local backup file, so they
 * never cross to the page: `into` is called once the document is whole and hands the host's
 * write (the file's name to its byte count) to the store. Undefined where the store has no
 * gzip on the host.
 */
export async function packBookSnapshotIntoBackup<T>(
  db: Db,
  options: { bookId: string; meta: DocumentMeta; pageRows?: number },
  into: (write: (name: string) => Promise<number>) => Promise<T>,
): Promise<{ result: T; stats: SnapshotStats } | undefined> {
  const begin = getHostGzip(db);
  if (!begin) return undefined;
  return packOnHost(db, await begin(), options, undefined, (gzip) => into((name) => gzip.finishBackup(name)));
}

const dialect = new SQLiteAsyncDialect();

/** A piece of at most a million UTF-16 units, never cut inside a surrogate pair. */
function* requestPieces(text: string): Generator<string> {
  const size = 1 << 20;
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + size);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    yield text.slice(at, end);
    at = end;
  }
}

/** As packBookSnapshot, the rows' text compressed on the host where it is read; `finish` ends it. */
async function packOnHost<T>(
  db: Db,
  gzip: HostGzip,
  options: { bookId: string; meta: DocumentMeta; pageRows?: number },
  beforeClose: ((sink: TextSink) => Promise<void>) | undefined,
  finish: (gzip: HostGzip) => Promise<T>,
): Promise<{ result: T; stats: SnapshotStats }> {
  const encoder = new TextEncoder();
  let jsonBytes = 0;
  const sink: TextSink = async (piece) => {
    jsonBytes += encoder.encode(piece).length;
    for (const part of requestPieces(piece)) await gzip.write(part);
  };
  try {
    const counts = await writeBookDocument(db, options, sink, beforeClose, async (query, column) => {
      const { sql: text, params } = dialect.sqlToQuery(query);
      const row = await gzip.select(text, params, column);
      if (typeof row[column] === 'number') jsonBytes += row[column];
      return row;
    });
    return { result: await finish(gzip), stats: { ...counts, jsonBytes } };
  } catch (error) {
    await gzip.abort();
    throw error;
  }
}

export interface RestoreResult extends RestoreCounts {
  snapshot: DataFormatDocument;
  attachmentsRestored: number;
}

/** Unpacks and parses a container, and checks the document's head. */
export function readSnapshotDocument(blob: Uint8Array, limits?: UnpackLimits) {
  return parseDocument(unpackSnapshotContainer(blob, limits));
}

/** As readSnapshotDocument, on the platform's native inflater when there is one. */
export async function readSnapshotDocumentAsync(blob: Uint8Array, limits?: UnpackLimits) {
  return parseDocument(await unpackSnapshotContainerAsync(blob, limits));
}

function parseDocument({ json, attachments }: UnpackedContainer) {
  const doc: unknown = JSON.parse(json);
  checkDocumentHead(doc);
  return { doc, attachments };
}

/** `blob` is the container's bytes, or its chunks as a file is read. */
export async function restoreBookSnapshot(
  db: Db,
  blob: Uint8Array | AsyncIterable<Uint8Array>,
  options: {
    bookId: string;
    ctx: WriteContext;
    attachmentStore?: SnapshotAttachmentStore;
    limits?: UnpackLimits;
  },
): Promise<RestoreResult> {
  const { bookId, ctx, attachmentStore } = options;
  const { doc, attachments } =
    blob instanceof Uint8Array
      ? await readSnapshotDocumentAsync(blob, options.limits)
      : parseDocument(await unpackSnapshotChunks(blob, options.limits));
  const counts = await restoreBookFromDocument(db, doc, { bookId, ctx });
  let attachmentsRestored = 0;
  if (attachmentStore) {
    for (const file of attachments) {
      // A file whose bytes do not match its name is not the file the rows point at.
      if (bytesToHex(sha256(file.bytes)) !== file.sha256) continue;
      await attachmentStore.put({ bookId, bytes: file.bytes });
      attachmentsRestored += 1;
    }
  }
  return { ...counts, snapshot: doc, attachmentsRestored };
}
