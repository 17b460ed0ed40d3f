// Reads a written workbook back with openpyxl (a real reader, from the Debian package), so the
// tests compare what a spreadsheet program sees rather than the writer's own idea of it.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface ReadCell {
  v: string | number | boolean | null;
  bold: boolean;
  size: number | null;
  fmt: string;
}

export interface ReadSheet {
  name: string;
  freeze: string | null;
  merges: string[];
  widths: Record<string, number>;
  rows: (string | number | null)[][];
  cells: Record<string, ReadCell>;
}

const SCRIPT = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in wb.worksheets:
    cells = {}
    rows = []
    for row in ws.iter_rows():
        line = []
        for c in row:
            line.append(c.value)
            if c.value is not None:
                cells[c.coordinate] = {"v": c.value, "bold": bool(c.font.b), "size": c.font.sz, "fmt": c.number_format}
        rows.append(line)
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
    out.append({"name": ws.title, "freeze": ws.freeze_panes, "merges": [str(m) for m in ws.merged_cells.ranges],
                "widths": widths, "rows": rows, "cells": cells})
print(json.dumps(out, ensure_ascii=False))
`;

const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function readXlsx(bytes: Uint8Array): ReadSheet[] {
  const dir = mkdtempSync(join(tmpdir(), 'quorva-xlsx-'));
  try {
    const file = join(dir, 'book.xlsx');
    writeFileSync(file, bytes);
    const text = execFileSync(PYTHON, ['-c', SCRIPT, file], { encoding: 'utf8', maxBuffer: 256 << 20 });
    return JSON.parse(text) as ReadSheet[];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const decode = (bytes: Uint8Array) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
