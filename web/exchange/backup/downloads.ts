// Saving an exported file into the user's Downloads folder under a free name. The name is made
// of the caller's base name and extension, cleaned of anything that could step out of the folder.
import * as fs from '@host/fs';
import * as hostLog from '@host/log';
import * as path from '@host/path';
import { t } from '@ui/i18n';

export const MAX_DOWNLOAD_SUFFIX = 999;

export class DownloadNameTakenError extends Error {
  override name = 'DownloadNameTakenError';
  constructor(readonly fileName: string) {
    super(
      `В папке загрузок уже есть файлы ${fileName} с номерами до ${MAX_DOWNLOAD_SUFFIX}: файл не сохранён`,
    );
  }
}

/** One path segment: separators, control characters and a leading dot become "_". */
export function safeNamePart(text: string, fallback: string): string {
  const cleaned = Array.from(text, (c) => {
    const code = c.codePointAt(0) ?? 0;
    return c === '/' || c === '\\' || code < 0x20 || code === 0x7f ? '_' : c;
  })
    .join('')
    .replace(/^\.+/, (dots) => '_'.repeat(dots.length));
  return cleaned.trim() === '' ? fallback : cleaned.slice(0, 200);
}

/** The system's causes a user can act on, each with a text of its own. */
const WRITE_CAUSES: Record<string, string> = {
  'No such file or directory': 'error.download.cause.missing',
  'Permission denied': 'error.download.cause.denied',
  'No space left on device': 'error.download.cause.full',
  'Read-only file system': 'error.download.cause.readonly',
};

/** A file that could not be written, told in the interface's language with its path. */
export class DownloadWriteError extends Error {
  override name = 'DownloadWriteError';
  constructor(
    readonly path: string,
    readonly reason: string,
  ) {
    const known = Object.entries(WRITE_CAUSES).find(([text]) => reason.includes(text))?.[1];
    super(`${t('error.download.writeFailed', { path })}${known ? ` ${t(known)}` : ''}`);
  }
}

export interface SavedDownload {
  path: string;
  fileName: string;
}

export interface DownloadDeps {
  downloadDir: () => Promise<string>;
  exists: (path: string) => Promise<boolean>;
  writeFile: (path: string, bytes: Uint8Array) => Promise<unknown>;
  log?: (line: string) => Promise<unknown>;
}

const hostDeps: DownloadDeps = {
  downloadDir: path.downloadDir,
  exists: fs.exists,
  writeFile: (p, bytes) => fs.writeFile(p, bytes),
  log: (line) => hostLog.log('error', line),
};

export async function saveToDownloads(
  baseName: string,
  extension: string,
  bytes: Uint8Array,
  deps: DownloadDeps = hostDeps,
): Promise<SavedDownload> {
  const folder = (await deps.downloadDir()).replace(/[/\\]+$/, '');
  const separator = folder.includes('\\') ? '\\' : '/';
  const base = safeNamePart(baseName, 'export');
  const ext = safeNamePart(extension.replace(/^\.+/, ''), 'bin');
  for (let n = 1; n <= MAX_DOWNLOAD_SUFFIX; n++) {
    const fileName = n === 1 ? `${base}.${ext}` : `${base}_${n}.${ext}`;
    const target = `${folder}${separator}${fileName}`;
    if (await deps.exists(target)) continue;
    try {
      await deps.writeFile(target, bytes);
    } catch (error) {
      const cause = String((error as Error)?.message ?? error);
      await deps.log?.(`[quorva] saving ${target} failed: ${cause}`).catch(() => {});
      throw new DownloadWriteError(target, cause);
    }
    return { path: target, fileName };
  }
  throw new DownloadNameTakenError(`${base}.${ext}`);
}
