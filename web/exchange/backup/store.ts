// The folder of local backups: one file per backup, named by book, time and kind. Only names
// that parse are ever listed, read, written or removed, so an entry id from the interface can
// never reach another file.
import * as fs from '@host/fs';
import * as path from '@host/path';
import {
  parseSnapshotFileName,
  SNAPSHOTS_FOLDER,
  type SnapshotKind,
  type SnapshotListEntry,
  snapshotFileName,
} from './names';

export interface SnapshotWrite {
  bookId: string;
  kind: SnapshotKind;
  blob: Uint8Array;
  now?: number;
}

/** What the backup rules and handlers need of the store; tests may give a fake. */
export interface SnapshotFiles {
  list(bookId?: string): Promise<SnapshotListEntry[]>;
  read(id: string): Promise<Uint8Array>;
  /** The file's bytes as they are read, when the store can hand them over so. */
  readChunks?(id: string): AsyncIterable<Uint8Array>;
  /** The file's path, for the host to read it itself; only a store of the host's folder has it. */
  pathOf?(id: string): Promise<string>;
  write(input: SnapshotWrite): Promise<SnapshotListEntry>;
  /**
   * As write, for bytes the host writes itself into its folder of backups: `write` takes the
   * file's name and answers the bytes written. Only a store of that folder has it.
   */
  writeOnHost?(
    input: Omit<SnapshotWrite, 'blob'>,
    write: (name: string) => Promise<number>,
  ): Promise<SnapshotListEntry>;
  delete(id: string): Promise<void>;
  totalBytes(): Promise<number>;
}

export class UnknownSnapshotError extends Error {
  override name = 'UnknownSnapshotError';
  constructor(readonly id: string) {
    super(`Бэкап не найден: ${id}`);
  }
}

export const newestFirst = (a: SnapshotListEntry, b: SnapshotListEntry) =>
  b.createdAt - a.createdAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);

export class LocalSnapshotStore implements SnapshotFiles {
  private folderPath: Promise<string> | null = null;

  readonly writeOnHost?: SnapshotFiles['writeOnHost'];
  readonly pathOf?: SnapshotFiles['pathOf'];

  constructor(private readonly resolveFolder: () => Promise<string> = defaultFolder) {
    if (resolveFolder === defaultFolder) {
      this.writeOnHost = async ({ bookId, kind, now }, write) => {
        const createdAt = now ?? Date.now();
        const id = snapshotFileName({ bookId, createdAt, kind });
        return { id, bookId, createdAt, kind, byteSize: await write(id) };
      };
      this.pathOf = (id) => this.filePath(id);
    }
  }

  private folder(): Promise<string> {
    if (!this.folderPath) {
      this.folderPath = this.resolveFolder().catch((error: unknown) => {
        this.folderPath = null;
        throw error;
      });
    }
    return this.folderPath;
  }

  private async filePath(id: string): Promise<string> {
    if (!parseSnapshotFileName(id)) throw new UnknownSnapshotError(id);
    return path.join(await this.folder(), id);
  }

  async list(bookId?: string): Promise<SnapshotListEntry[]> {
    const folder = await this.folder();
    if (!(await fs.exists(folder))) return [];
    const names = (await fs.readDir(folder)).filter((e) => e.isFile).map((e) => e.name);
    const out: SnapshotListEntry[] = [];
    for (const name of names) {
      const parsed = parseSnapshotFileName(name);
      if (!parsed || (bookId !== undefined && parsed.bookId !== bookId)) continue;
      out.push({ id: name, ...parsed, byteSize: await fs.size(await path.join(folder, name)) });
    }
    return out.sort(newestFirst);
  }

  async read(id: string): Promise<Uint8Array> {
    return fs.readFile(await this.filePath(id));
  }

  async *readChunks(id: string): AsyncGenerator<Uint8Array> {
    yield* fs.readFileChunks(await this.filePath(id));
  }

  async write({ bookId, kind, blob, now }: SnapshotWrite): Promise<SnapshotListEntry> {
    const createdAt = now ?? Date.now();
    const id = snapshotFileName({ bookId, createdAt, kind });
    const folder = await this.folder();
    await fs.mkdir(folder, { recursive: true });
    // The host writes to a temporary name, flushes and renames: never a half backup under this name.
    await fs.writeFile(await path.join(folder, id), blob);
    return { id, bookId, createdAt, kind, byteSize: blob.length };
  }

  async delete(id: string): Promise<void> {
    const file = await this.filePath(id);
    if (await fs.exists(file)) await fs.remove(file);
  }

  async totalBytes(): Promise<number> {
    return (await this.list()).reduce((n, e) => n + e.byteSize, 0);
  }
}

async function defaultFolder(): Promise<string> {
  return path.join(await path.appLocalDataDir(), SNAPSHOTS_FOLDER);
}
