// Reading a picked file into what the wizard shows: the generic table, or an importer's result.
// The import's worker runs it off the page's thread, text files decoded there too; tests and a
// page without workers call it directly.
import { parseCsv } from './csv';
import { pickedFileBytes, pickedFileText } from './decode';
import type { ImportParseInput } from './importers/common';
import { parseJsonRows } from './json';
import { type ImportSourceKey, parserFor } from './registry';
import type { ImportParseResult, PickedImportFile, TabularData } from './types';
import { parseXlsx } from './xlsx';

export type ReadJob =
  | { kind: 'table'; file: PickedImportFile }
  | { kind: 'importer'; source: ImportSourceKey; file: PickedImportFile; hints?: ImportParseInput['hints'] };

/** A table's `head`: the first 4096 bytes an importer would read, to tell which program wrote it. */
export type ReadResult =
  { kind: 'table'; table: TabularData; head: Uint8Array } | { kind: 'importer'; result: ImportParseResult };

const HEAD_BYTES = 4096;

export async function runReadJob(job: ReadJob, onProgress?: (fraction: number) => void): Promise<ReadResult> {
  const { file } = job;
  if (job.kind === 'importer') {
    const parser = parserFor(job.source);
    if (!parser) throw new Error(`Неизвестный источник импорта: ${job.source}`);
    const bytes = pickedFileBytes(file);
    const input: ImportParseInput = {
      bytes,
      fileName: file.name,
      ...(job.hints ? { hints: job.hints } : {}),
    };
    return { kind: 'importer', result: await parser.parse(input) };
  }
  if (file.kind === 'xlsx' && 'bytes' in file) {
    const table = await parseXlsx(file.bytes, { onProgress });
    return { kind: 'table', table, head: file.bytes.slice(0, HEAD_BYTES) };
  }
  const text = pickedFileText(file);
  const table = file.kind === 'json' ? parseJsonRows(text) : parseCsv(text);
  // A character takes at least one byte, so the first 4096 characters give the first 4096 bytes.
  const head = new TextEncoder().encode(text.slice(0, HEAD_BYTES)).slice(0, HEAD_BYTES);
  return { kind: 'table', table, head };
}
