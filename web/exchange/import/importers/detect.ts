// How likely a file is each program's export, from its name and first bytes. Kept apart from
// the importers so the wizard can rank a file without loading any of them.
import type { ImportDetectInput } from './importer-input';
import { isZip } from './importer-input';

const ends = (name: string, ...exts: string[]) => exts.some((e) => name.endsWith(e));
const isSpreadsheet = (i: ImportDetectInput, name: string) =>
  ends(name, '.xlsx', '.xls') || isZip(i.firstBytes);
const isText = (name: string) => ends(name, '.csv', '.txt');

/** QIF by its extension or a "!Type:" or "!Account" line in the first 256 bytes. */
export function looksLikeQif(fileName: string, bytes: Uint8Array | undefined): boolean {
  if (fileName.toLowerCase().endsWith('.qif')) return true;
  if (!bytes) return false;
  const head = new TextDecoder('utf-8').decode(bytes.subarray(0, 256));
  return head
    .split(/\r?\n/)
    .some((l) => l.replace(/^\uFEFF/, '').startsWith('!Type:') || l.startsWith('!Account'));
}

const SEP = '[-_ ]?';

/** The first line of a text file's head that is not a "sep=" line, in lower case. */
function headerOf(i: ImportDetectInput): string {
  if (!i.firstBytes || isZip(i.firstBytes)) return '';
  const lines = new TextDecoder('utf-8')
    .decode(i.firstBytes)
    .replace(/^\uFEFF/, '')
    .split(/\r?\n/);
  const first = /^\s*sep=/i.test(lines[0] ?? '') ? lines[1] : lines[0];
  return (first ?? '').toLowerCase().replace(/ё/g, 'е').replace(/"/g, '');
}

// Each importer's detector; the registry's table takes one per importer.
export function detectZenmoney(i: ImportDetectInput): number {
  const name = i.fileName.toLowerCase();
  const head = headerOf(i);
  if (head.includes('outcomeaccountname') && head.includes('incomeaccountname')) return 0.95;
  if (!new RegExp(`zenmoney|дзен${SEP}мани|zen${SEP}money`, 'i').test(name)) return 0;
  return ends(name, '.xlsx', '.xls') ? 0.95 : 0.85;
}

export function detectCoinkeeper(i: ImportDetectInput): number {
  const name = i.fileName.toLowerCase();
  if (headerOf(i).startsWith('данные,тип,из,в,')) return 0.95;
  const qif = looksLikeQif(name, i.firstBytes);
  if (new RegExp(`coinkeeper|коинкипер|коин${SEP}кипер`, 'i').test(name)) {
    return isText(name) || qif ? 0.95 : 0.7;
  }
  return qif && i.firstBytes ? 0.55 : 0;
}

export function detectOnemoney(i: ImportDetectInput): number {
  const name = i.fileName.toLowerCase();
  const head = headerOf(i);
  if (head.includes('со счета') && head.includes('на счет / на категорию')) return 0.95;
  if (!new RegExp(`1money|onemoney|moneymanager|money[-_ ]manager|realbyte|1${SEP}мани`, 'i').test(name)) {
    return 0;
  }
  return isSpreadsheet(i, name) || isText(name) ? 0.95 : 0.7;
}

export function detectElba(i: ImportDetectInput): number {
  const name = i.fileName.toLowerCase();
  if (/elba|эльба|кудир|kudir/i.test(name)) return isSpreadsheet(i, name) ? 0.9 : 0.7;
  return isSpreadsheet(i, name) && /(?:операц|выпис).*р[/_-]?с/i.test(name) ? 0.4 : 0;
}

export function detectAlzex(i: ImportDetectInput): number {
  const name = i.fileName.toLowerCase();
  if (!/alzex|алзекс|альзекс/i.test(name)) return 0;
  return isText(name) || isSpreadsheet(i, name) ? 0.95 : 0.8;
}

export function detectSpreadsheetTemplate(i: ImportDetectInput): number {
  const name = i.fileName.toLowerCase();
  if (/template|шаблон|quorva|квор|spreadsheet/i.test(name)) return 0.85;
  return ends(name, '.xls', '.xlsx', '.csv') ? 0.3 : 0;
}
