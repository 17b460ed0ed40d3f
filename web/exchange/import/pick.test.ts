import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { restartHeadlessHost } from '@host/testing';
import { describe, expect, it } from 'vitest';
import { FILE_TOO_LARGE } from './limits';
import { fileNameOf, OLD_XLS_TEXT, pickedFileBytes, pickedFileText, pickImportFile } from './pick';
import type { PickedImportFile } from './types';

const dir = mkdtempSync(join(tmpdir(), 'quorva-pick-'));

/** A picked file's bytes, whichever form they came in. */
async function bytesOf(picked: PickedImportFile | null): Promise<Uint8Array | null> {
  if (!picked || 'text' in picked) return null;
  return 'blob' in picked ? new Uint8Array(await picked.blob.arrayBuffer()) : picked.bytes;
}

async function pick(answer: string | null) {
  const script = join(dir, 'answers.json');
  writeFileSync(script, JSON.stringify({ open: answer }));
  await restartHeadlessHost({ env: { QUORVA_DIALOG_SCRIPT: script } });
  return pickImportFile({ hasHost: () => true, onNoHost: () => {} });
}

describe('pickImportFile', () => {
  it('reads a picked text file as its bytes, decoded apart, and a spreadsheet as bytes', async () => {
    const csv = join(dir, 'выписка.CSV');
    // "Дата" in windows-1251.
    writeFileSync(csv, Buffer.from([0xc4, 0xe0, 0xf2, 0xe0]));
    const text = await pick(csv);
    expect(text).toMatchObject({ name: 'выписка.CSV', kind: 'csv' });
    expect(await bytesOf(text)).toEqual(new Uint8Array([0xc4, 0xe0, 0xf2, 0xe0]));
    expect(await pickedFileText(text!)).toBe('Дата');
    const json = join(dir, 'ops.json');
    writeFileSync(json, '[{"a":1}]');
    const picked = await pick(json);
    expect(picked?.kind).toBe('json');
    expect(await pickedFileText(picked!)).toBe('[{"a":1}]');
    const xlsx = join(dir, 'book.XLSX');
    writeFileSync(xlsx, Buffer.from([0x50, 0x4b, 3, 4]));
    const sheet = await pick(xlsx);
    expect(sheet?.kind).toBe('xlsx');
    expect(await pickedFileBytes(sheet!)).toEqual(new Uint8Array([0x50, 0x4b, 3, 4]));
  });

  it('reads a file of several pieces whole, the last one short', async () => {
    const path = join(dir, 'long.csv');
    // Three pieces of 256 KB and 7 bytes more, every byte value in turn.
    const bytes = Uint8Array.from({ length: 3 * 256 * 1024 + 7 }, (_, i) => i % 251);
    writeFileSync(path, bytes);
    const picked = await pick(path);
    const read = await bytesOf(picked);
    expect(read && Buffer.compare(read, bytes)).toBe(0);
  });

  it('gives null when cancelled, and tells the caller when there is no host', async () => {
    expect(await pick(null)).toBeNull();
    const told: string[] = [];
    expect(await pickImportFile({ hasHost: () => false, onNoHost: (t) => void told.push(t) })).toBeNull();
    expect(told).toHaveLength(1);
  });

  it('refuses a file past 200 MB before reading it', async () => {
    const big = join(dir, 'big.csv');
    writeFileSync(big, '');
    const { truncateSync } = await import('node:fs');
    truncateSync(big, 200 * 1024 * 1024 + 1);
    await expect(pick(big)).rejects.toThrow(FILE_TOO_LARGE);
  });

  // The reader opens only Office Open XML: an old binary workbook was read as CSV garbage.
  it.each([
    ['by its name', 'old.XLS', Buffer.from('Дата;Сумма\n')],
    [
      'by its signature under another name',
      'выписка.csv',
      Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]),
    ],
  ])('tells an old .xls workbook %s to be saved as .xlsx', async (_, name, bytes) => {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    await expect(pick(path)).rejects.toThrow(OLD_XLS_TEXT);
  });

  it.each([
    ['/home/u/a.csv', 'a.csv'],
    ['C:\\Users\\u\\b.xlsx', 'b.xlsx'],
    ['/home/u/', 'import'],
  ])('names %j', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});
