// Test helpers: spreadsheets written by another library (openpyxl), so the reader is checked
// against files it did not write itself.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

let python: string | null | undefined;

function findPython(): string {
  if (python === undefined) {
    python = null;
    for (const candidate of ['/usr/bin/python3', 'python3']) {
      try {
        execFileSync(candidate, ['-c', 'import openpyxl'], { stdio: 'ignore' });
        python = candidate;
        break;
      } catch {
        // Try the next one.
      }
    }
  }
  if (python === null) {
    throw new Error(
      'The spreadsheet fixtures need python3 with openpyxl (Debian: apt-get install python3-openpyxl).',
    );
  }
  return python;
}

// Some things openpyxl never writes (cached formula results, values under a merged range) are
// put into its first sheet afterwards by plain text replacement.
const PATCH = `patches = json.loads(sys.argv[2])
if patches:
    src = zipfile.ZipFile(sys.argv[1])
    items = [(i, src.read(i.filename)) for i in src.infolist()]
    src.close()
    with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
        for info, data in items:
            if info.filename == 'xl/worksheets/sheet1.xml':
                text = data.decode('utf-8')
                for a, b in patches:
                    assert a in text, a
                    text = text.replace(a, b)
                data = text.encode('utf-8')
            z.writestr(info.filename, data)
`;

/**
 * Runs a Python body that fills the openpyxl workbook `wb` (its first sheet is `ws`), and gives
 * the saved file's bytes. `openpyxl`, `datetime` and `date` are imported.
 */
export function openpyxlWorkbook(body: string, sheetPatches: readonly [string, string][] = []): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), 'quorva-xlsx-'));
  try {
    const script = join(dir, 'make.py');
    const out = join(dir, 'book.xlsx');
    writeFileSync(
      script,
      `import sys, json, zipfile, openpyxl\nfrom datetime import datetime, date\nwb = openpyxl.Workbook()\nws = wb.active\n${body}\nwb.save(sys.argv[1])\n${PATCH}`,
    );
    execFileSync(findPython(), [script, out, JSON.stringify(sheetPatches)], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    return new Uint8Array(readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Rows of cell values as a Python literal, for `ws.append`. */
export const pyRows = (rows: readonly (readonly (string | number | null)[])[]): string =>
  rows.map((r) => `ws.append(${JSON.stringify(r).replace(/null/g, 'None')})`).join('\n');
