// Reading a picked file into what the wizard shows: the generic table, or an importer's result.
// The import's worker runs it off the page's thread; tests and a page without workers call it
// directly.
import { parseCsv } from './csv';
import { parseJsonRows } from './json';
import { type ImportParseInput, type ImportSourceKey, parserFor } from './registry';
import type { ImportParseResult, PickedImportFile, TabularData } from './types';
import { parseXlsx } from './xlsx';

export type ReadJob =
  | { kind: 'table'; file: PickedImportFile }
  | { kind: 'importer'; source: ImportSourceKey; input: ImportParseInput };

export type ReadResult =
  { kind: 'table'; table: TabularData } | { kind: 'importer'; result: ImportParseResult };

export async function runReadJob(job: ReadJob, onProgress?: (fraction: number) => void): Promise<ReadResult> {
  if (job.kind === 'importer') {
    const parser = parserFor(job.source);
    if (!parser) throw new Error(`Неизвестный источник импорта: ${job.source}`);
    return { kind: 'importer', result: await parser.parse(job.input) };
  }
  const { file } = job;
  if (file.kind === 'xlsx') return { kind: 'table', table: await parseXlsx(file.bytes, { onProgress }) };
  return { kind: 'table', table: file.kind === 'json' ? parseJsonRows(file.text) : parseCsv(file.text) };
}
