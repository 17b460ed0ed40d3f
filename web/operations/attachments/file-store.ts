// The attachment file store: one file per distinct content, named by its SHA-256, in a folder of
// the book under "attachments" in the local data folder; copies for viewing go to "__preview__".
// Digests and book ids reach paths, so the store itself refuses any other form.
import * as fs from '@host/fs';
import * as path from '@host/path';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import {
  attachmentStorageUri,
  isAttachmentKey,
  isBookIdForm,
  type AttachmentFileStore as ViewFileStore,
} from '@repositories/attachments';

export const ATTACHMENTS_FOLDER = 'attachments';
export const PREVIEW_FOLDER = '__preview__';
const PREVIEW_NAME_MAX = 200;

export class InvalidAttachmentPathError extends Error {
  override name = 'InvalidAttachmentPathError';
  constructor(readonly value: string) {
    super(`Недопустимый идентификатор вложения: ${value.slice(0, 80)}`);
  }
}

export const missingLocallyText = (sha: string) =>
  `Файл вложения отсутствует локально (sha=${sha.slice(0, 12)}).`;

const PREVIEW_EXTENSIONS: Record<string, string> = {
  'application/pdf': '.pdf',
  'image/jpeg': '.jpg',
  'image/png': '.png',
  'image/webp': '.webp',
  'image/heic': '.heic',
  'image/heif': '.heic',
  'image/gif': '.gif',
};

/** A name safe in a folder: the characters no file system likes become "_", cut to 200. */
export function previewFileName(displayName: string | null | undefined, sha: string, mimeType: string) {
  const raw =
    displayName && displayName.trim() !== ''
      ? displayName
      : `${sha.slice(0, 12)}${PREVIEW_EXTENSIONS[mimeType.toLowerCase()] ?? ''}`;
  let name = raw.replace(/[\\/:*?"<>|]/g, '_').slice(0, PREVIEW_NAME_MAX);
  // "." and ".." would name a folder, not a file.
  if (/^\.+$/.test(name)) name = name.replace(/\./g, '_');
  return name;
}

export const sha256Hex = (bytes: Uint8Array) => bytesToHex(sha256(bytes));

export interface PutResult {
  sha256: string;
  byteSize: number;
  storageUri: string;
}

export interface AttachmentFiles extends ViewFileStore {
  put(input: { bookId: string; bytes: Uint8Array }): Promise<PutResult>;
  get(bookId: string, sha: string): Promise<Uint8Array | null>;
  delete(bookId: string, sha: string): Promise<void>;
  totalSizeBytes(bookId: string): Promise<number>;
  cleanupOrphans(bookId: string, keep: ReadonlySet<string>): Promise<{ removed: number; freedBytes: number }>;
  copyToPreview(bookId: string, sha: string, mimeType: string, displayName?: string | null): Promise<string>;
  writePreview(displayName: string, bytes: Uint8Array): Promise<string>;
}

function checkBook(bookId: string) {
  if (!isBookIdForm(bookId)) throw new InvalidAttachmentPathError(bookId);
}
function checkKey(sha: string) {
  if (!isAttachmentKey(sha)) throw new InvalidAttachmentPathError(sha);
}

export class LocalAttachmentFileStore implements AttachmentFiles {
  private root: Promise<string> | null = null;

  constructor(private readonly resolveRoot: () => Promise<string> = defaultRoot) {}

  private base(): Promise<string> {
    if (!this.root) {
      this.root = this.resolveRoot().catch((e: unknown) => {
        this.root = null;
        throw e;
      });
    }
    return this.root;
  }

  private async bookFolder(bookId: string): Promise<string> {
    checkBook(bookId);
    return path.join(await this.base(), bookId);
  }

  private async fileOf(bookId: string, sha: string): Promise<string> {
    checkKey(sha);
    return path.join(await this.bookFolder(bookId), sha);
  }

  async put({ bookId, bytes }: { bookId: string; bytes: Uint8Array }): Promise<PutResult> {
    const sha = sha256Hex(bytes);
    const folder = await this.bookFolder(bookId);
    const file = await this.fileOf(bookId, sha);
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
    if (!(await fs.exists(file))) await fs.writeFile(file, bytes);
    return { sha256: sha, byteSize: bytes.length, storageUri: attachmentStorageUri(sha) };
  }

  async get(bookId: string, sha: string): Promise<Uint8Array | null> {
    const file = await this.fileOf(bookId, sha);
    if (!(await fs.exists(file))) return null;
    return fs.readFile(file);
  }

  async exists(bookId: string, sha: string): Promise<boolean> {
    if (!isBookIdForm(bookId) || !isAttachmentKey(sha)) return false;
    return fs.exists(await this.fileOf(bookId, sha));
  }

  async delete(bookId: string, sha: string): Promise<void> {
    const file = await this.fileOf(bookId, sha);
    if (await fs.exists(file)) await fs.remove(file);
  }

  async totalSizeBytes(bookId: string): Promise<number> {
    const folder = await this.bookFolder(bookId);
    if (!(await fs.exists(folder))) return 0;
    return fs.size(folder);
  }

  async cleanupOrphans(bookId: string, keep: ReadonlySet<string>) {
    const folder = await this.bookFolder(bookId);
    let removed = 0;
    let freedBytes = 0;
    if (!(await fs.exists(folder))) return { removed, freedBytes };
    for (const entry of await fs.readDir(folder)) {
      // Only files named like a digest are the store's; anything else is left alone.
      if (!entry.isFile || !isAttachmentKey(entry.name) || keep.has(entry.name)) continue;
      const file = await path.join(folder, entry.name);
      const size = await fs.size(file).catch(() => 0);
      await fs.remove(file);
      removed++;
      freedBytes += size;
    }
    return { removed, freedBytes };
  }

  private async previewFolder(): Promise<string> {
    const folder = await path.join(await this.base(), PREVIEW_FOLDER);
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
    return folder;
  }

  async copyToPreview(bookId: string, sha: string, mimeType: string, displayName?: string | null) {
    const bytes = await this.get(bookId, sha);
    if (!bytes) throw new Error(missingLocallyText(sha));
    return this.writeNamed(previewFileName(displayName, sha, mimeType), bytes);
  }

  async writePreview(displayName: string, bytes: Uint8Array): Promise<string> {
    return this.writeNamed(previewFileName(displayName, sha256Hex(bytes), 'application/octet-stream'), bytes);
  }

  private async writeNamed(name: string, bytes: Uint8Array): Promise<string> {
    const file = await path.join(await this.previewFolder(), name);
    await fs.writeFile(file, bytes);
    return file;
  }
}

async function defaultRoot(): Promise<string> {
  return path.join(await path.appLocalDataDir(), ATTACHMENTS_FOLDER);
}

let shared: LocalAttachmentFileStore | null = null;
/** The application's one store. */
export const attachmentStore = (): LocalAttachmentFileStore => {
  if (!shared) shared = new LocalAttachmentFileStore();
  return shared;
};
