// File access inside the application's folders and the files picked in a dialog
// (plugin:fs|*). Paths are absolute; build them with @host/path.
import { base64ToBytes, bytesToBase64 } from './bytes';
import { invoke } from './invoke';
import { getTransport, HostCommandError } from './transport';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the epoch. */
  mtime: number;
  atime: number;
  readonly: boolean;
  mode: number;
}

export interface WriteOptions {
  /** Add to the end instead of replacing the file. */
  append?: boolean;
  /** Create the file when missing (default true). */
  create?: boolean;
}

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });

export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|mkdir', { path, recursive: options.recursive ?? false });

export const readDir = (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path });

export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path });

/** Like stat, but a symbolic link describes itself. */
export const lstat = (path: string) => invoke<FileInfo>('plugin:fs|lstat', { path });

/** A file's size, or the total size of the files in a folder, in bytes. */
export const size = (path: string) => invoke<number>('plugin:fs|size', { path });

/**
 * The most bytes one request or answer carries (the host's limit); larger files travel in
 * chunks of this size.
 */
export const CHUNK_BYTES = 8 * 1024 * 1024;

interface Chunk {
  /** Base64 on a text transport. */
  data: string | Uint8Array;
  size: number;
}

/** A piece of a file, as bytes where the transport carries them so. */
async function readChunk(
  path: string,
  offset: number,
  length: number,
): Promise<{ bytes: Uint8Array; size: number }> {
  const transport = getTransport();
  const args = { path, offset, length };
  const chunk = (await (transport.invokeBytes
    ? transport.invokeBytes('plugin:fs|read_file_chunk', args)
    : transport.invoke('plugin:fs|read_file_chunk', args))) as Chunk;
  return { bytes: typeof chunk.data === 'string' ? base64ToBytes(chunk.data) : chunk.data, size: chunk.size };
}

const changedText = (path: string) => `failed to read ${path}: the file changed while it was read`;

/**
 * The file's bytes a chunk at a time, for a reader that uses each as it comes; a file that
 * changes while it is read fails as in readFile. A caller may ask for smaller chunks.
 */
export async function* readFileChunks(path: string, chunkBytes = CHUNK_BYTES): AsyncGenerator<Uint8Array> {
  const length = Math.max(1, Math.min(CHUNK_BYTES, chunkBytes));
  let offset = 0;
  let size = -1;
  do {
    const next = await readChunk(path, offset, length);
    const bytes = next.bytes;
    if (size < 0) size = next.size;
    else if (next.size !== size || bytes.length === 0) {
      throw new HostCommandError('plugin:fs|read_file_chunk', changedText(path));
    }
    if (offset + bytes.length > size)
      throw new HostCommandError('plugin:fs|read_file_chunk', changedText(path));
    offset += bytes.length;
    if (bytes.length > 0) yield bytes;
  } while (offset < size);
}

/** The whole file, read in chunks by offset and length. */
export async function readFile(path: string): Promise<Uint8Array> {
  const first = await readChunk(path, 0, CHUNK_BYTES);
  const head = first.bytes;
  if (head.length >= first.size) return head;
  const out = new Uint8Array(first.size);
  out.set(head);
  let offset = head.length;
  while (offset < first.size) {
    const next = await readChunk(path, offset, CHUNK_BYTES);
    const bytes = next.bytes;
    if (next.size !== first.size || bytes.length === 0 || offset + bytes.length > first.size) {
      throw new HostCommandError('plugin:fs|read_file_chunk', changedText(path));
    }
    out.set(bytes, offset);
    offset += bytes.length;
  }
  return out;
}

/** The file as UTF-8 text (a byte order mark is kept). */
export async function readTextFile(path: string): Promise<string> {
  const bytes = await readFile(path);
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    throw new HostCommandError(
      'plugin:fs|read_file_chunk',
      `failed to read text of ${path}: the file is not valid UTF-8`,
    );
  }
}

/**
 * Written to a temporary name and renamed into place, unless appending. A file larger than a
 * chunk goes in chunks, and a failure on the way leaves the old file as it was.
 */
export async function writeFile(path: string, data: Uint8Array, options: WriteOptions = {}): Promise<null> {
  if (data.length <= CHUNK_BYTES) {
    return invoke<null>('plugin:fs|write_file', { path, data: bytesToBase64(data), ...options });
  }
  if (options.append) {
    // Appends were never all or nothing: each chunk is added in turn.
    for (let at = 0; at < data.length; at += CHUNK_BYTES) {
      const chunk = bytesToBase64(data.subarray(at, at + CHUNK_BYTES));
      await invoke<null>('plugin:fs|write_file', { path, data: chunk, append: true, create: options.create });
    }
    return null;
  }
  const handle = await invoke<number>('plugin:fs|write_file_begin', { path, create: options.create });
  try {
    for (let at = 0; at < data.length; at += CHUNK_BYTES) {
      const chunk = bytesToBase64(data.subarray(at, at + CHUNK_BYTES));
      await invoke<null>('plugin:fs|write_file_chunk', { handle, data: chunk });
    }
  } catch (error) {
    // The host has dropped a write whose chunk failed; an abort of it only says so again.
    await invoke<null>('plugin:fs|write_file_abort', { handle }).catch(() => null);
    throw error;
  }
  return invoke<null>('plugin:fs|write_file_commit', { handle });
}

export async function writeTextFile(path: string, text: string, options: WriteOptions = {}): Promise<null> {
  // Three bytes at most for each UTF-16 unit.
  if (text.length * 3 <= CHUNK_BYTES)
    return invoke<null>('plugin:fs|write_text_file', { path, text, ...options });
  return writeFile(path, new TextEncoder().encode(text), options);
}

export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|remove', { path, recursive: options.recursive ?? false });

export const rename = (oldPath: string, newPath: string) =>
  invoke<null>('plugin:fs|rename', { oldPath, newPath });

export const copyFile = (fromPath: string, toPath: string) =>
  invoke<null>('plugin:fs|copy_file', { fromPath, toPath });
