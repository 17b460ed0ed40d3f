// File access inside the application's folders and the files picked in a dialog
// (plugin:fs|*). Paths are absolute; build them with @host/path.
import { base64ToBytes, bytesToBase64 } from './bytes';
import { invoke } from './invoke';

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

export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>('plugin:fs|read_file', { path }));
}

export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });

/** Written to a temporary name and renamed into place, unless appending. */
export const writeFile = (path: string, data: Uint8Array, options: WriteOptions = {}) =>
  invoke<null>('plugin:fs|write_file', { path, data: bytesToBase64(data), ...options });

export const writeTextFile = (path: string, text: string, options: WriteOptions = {}) =>
  invoke<null>('plugin:fs|write_text_file', { path, text, ...options });

export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|remove', { path, recursive: options.recursive ?? false });

export const rename = (oldPath: string, newPath: string) =>
  invoke<null>('plugin:fs|rename', { oldPath, newPath });

export const copyFile = (fromPath: string, toPath: string) =>
  invoke<null>('plugin:fs|copy_file', { fromPath, toPath });
