// What an importer is given, how it tells a zip from text, and its refusal of a whole file.
import type { ByteSource } from '../text-stream';

export interface ImportDetectInput {
  fileName: string;
  /** The first 4096 bytes; for a text file the decoded text encoded again as UTF-8. */
  firstBytes?: Uint8Array;
}

export interface ImportParseInput {
  /** The file's bytes; with `source` given, its first bytes only, to tell what wrote it. */
  bytes: Uint8Array;
  /** The whole file for an importer that reads it a record at a time (`walk`). */
  source?: ByteSource;
  fileName: string;
  /** `dateOrder`: the user's answer when the file's slash dates read both ways. */
  hints?: { currency?: string; defaultAccountId?: string; dateOrder?: 'day-first' | 'month-first' };
}

/** An importer's refusal of a whole file, with the text the wizard shows. */
export class ImporterError extends Error {
  override name = 'ImporterError';
}

export const causeOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export const isZip = (bytes: Uint8Array | undefined, within = 4): boolean => {
  if (!bytes) return false;
  const limit = Math.min(bytes.length - 3, within - 3);
  for (let i = 0; i < Math.max(1, limit); i++) {
    if (bytes[i] === 0x50 && bytes[i + 1] === 0x4b && bytes[i + 2] === 0x03 && bytes[i + 3] === 0x04)
      return true;
    if (within === 4) break;
  }
  return false;
};

export const hintCurrency = (input: ImportParseInput): string => input.hints?.currency || 'RUB';
