// A picked file held as a blob, as the import's worker holds it, and read back piece by piece:
// the same text, table, preview and pages as the bytes themselves give.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReadSession } from './read-session';
import { heldBytes, TEXT_CHUNK_BYTES, utf8Chunks, wholeBytes } from './text-stream';
import type { ColumnMapping, PickedImportFile } from './types';

/** Node has no synchronous blob reader: this blob keeps its bytes, and the reader hands a copy back. */
class SyncBlob {
  readonly size: number;
  readonly bytes: Uint8Array;
  constructor(parts: (Uint8Array | SyncBlob)[]) {
    const all = parts.map((p) => (p instanceof SyncBlob ? p.bytes : p));
    this.bytes = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of all) {
      this.bytes.set(p, at);
      at += p.length;
    }
    this.size = this.bytes.length;
  }
  slice(from: number, to: number) {
    return new SyncBlob([this.bytes.slice(from, to)]);
  }
  async arrayBuffer() {
    return this.bytes.slice().buffer;
  }
}
class SyncReader {
  readAsArrayBuffer(blob: SyncBlob) {
    return blob.bytes.slice().buffer;
  }
}
const holdAsBlob = () => {
  vi.stubGlobal('Blob', SyncBlob);
  vi.stubGlobal('FileReaderSync', SyncReader);
};
afterEach(() => vi.unstubAllGlobals());

const utf8 = (s: string) => new TextEncoder().encode(s);
const long = (n: number) => 'Ж😀"'.repeat(Math.ceil(n / 4)).slice(0, n);

// Fields a record may hold at their worst: empty, past a piece, letters of two and four bytes,
// quotes, a BOM ahead of everything and CR LF line ends.
const CSV = `\uFEFFДата;Сумма;Описание;Категория;Счёт\r\n${[
  '15.03.2024;-1 234,56;;;Карта',
  `16.03.2024;"12,00";"${long(TEXT_CHUNK_BYTES + 17).replaceAll('"', '""')}";Еда;Карта`,
  '17.03.2024;7;"кавычки ""внутри"" и ;";Кафе ☕;"Счёт ""2"""',
  ';;;;',
  '18.03.2024;0;нуль;;Карта',
  ...Array.from(
    { length: 3000 },
    (_, i) => `${(i % 28) + 1}.04.2024;-${i + 1},5;покупка ${i} 😀;Категория ${i % 7};Карта`,
  ),
].join('\r\n')}\r\n`;

const QIF = `!Type:Bank\n${[
  ["D3/15'24", 'T-1,234.56', 'P', 'M', 'L'],
  ["D3/16'24", 'T12,00', `P${long(TEXT_CHUNK_BYTES + 5)}`, 'M"кавычки"', 'LЕда:Кафе ☕'],
  ["D3/17'24", 'T7', 'PМагазин 😀', 'M', 'L[Наличные]'],
  ['D', 'T'],
  ...Array.from({ length: 3000 }, (_, i) => [
    `D4/${(i % 28) + 1}'24`,
    `T-${i + 1},50`,
    `PМагазин ${i % 9}`,
    `Mпокупка ${i}`,
    `LРасходы:Категория ${i % 7}`,
  ]),
]
  .map((r) => `${r.join('\n')}\n^`)
  .join('\n')}\n`;

const MAPPING: ColumnMapping = { 0: 'date', 1: 'amount', 2: 'description', 3: 'category', 4: 'account' };

/** Everything a session gives for one file: what the wizard shows and every page of every pass. */
async function readAll(file: () => PickedImportFile) {
  const session = new ReadSession();
  if (file().name.endsWith('.qif')) {
    const parsed = await session.open({ kind: 'importer', source: 'coinkeeper', file: file() });
    return { parsed, importPages: [...session.pages({ kind: 'import' })] };
  }
  const opened = await session.open({ kind: 'table', file: file() });
  const preview = session.preview(MAPPING, true);
  const previewPages = [...session.pages({ kind: 'preview', mapping: MAPPING, noDefault: true })];
  return { opened, preview, previewPages };
}

type BytesFile = { name: string; kind: 'csv'; bytes: Uint8Array };
const FILES: [string, () => BytesFile][] = [
  ['a CSV', () => ({ name: 'a.csv', kind: 'csv' as const, bytes: utf8(CSV) })],
  ['a QIF', () => ({ name: 'a.qif', kind: 'csv' as const, bytes: utf8(QIF) })],
  [
    'a text in windows-1251',
    () => ({
      name: 'a.csv',
      kind: 'csv' as const,
      // "Дата;Сумма\n15.03.2024;-1\n" with a stray byte no UTF-8 reader takes.
      bytes: new Uint8Array([
        0xc4,
        0xe0,
        0xf2,
        0xe0,
        0x3b,
        0xd1,
        0xf3,
        0xec,
        0xec,
        0xe0,
        0x0a,
        ...utf8('15.03.2024;-1\n'),
        0xff,
      ]),
    }),
  ],
];

/** The bytes as the pick hands them on: one blob put together from pieces of the given size. */
function inPieces(bytes: Uint8Array, size: number): Blob {
  const pieces: Blob[] = [];
  for (let at = 0; at < bytes.length; at += size) pieces.push(new Blob([bytes.slice(at, at + size)]));
  return new Blob(pieces);
}

describe('a file held as a blob', () => {
  // Pieces of five bytes over the whole file: half a minute on a busy machine.
  it('gives back its bytes and text wherever the pieces fall', () => {
    const bytes = utf8(CSV);
    holdAsBlob();
    const held = heldBytes(bytes);
    expect(held).not.toBeInstanceOf(Uint8Array);
    expect(held.length).toBe(bytes.length);
    expect(wholeBytes(held)).toEqual(bytes);
    expect(held.slice(10, 4)).toEqual(new Uint8Array(0));
    expect(held.slice(bytes.length - 3, bytes.length + 100)).toEqual(bytes.slice(-3));
    for (const piece of [5, 4099, TEXT_CHUNK_BYTES]) {
      expect([...utf8Chunks(held, piece)].join(''), `piece ${piece}`).toBe(CSV);
    }
  }, 60_000);

  it.each(FILES)('%s reads to the same table, preview and pages as its bytes', async (_, file) => {
    const fromBytes = await readAll(file);
    holdAsBlob();
    const fromBlob = await readAll(file);
    expect(fromBlob).toEqual(fromBytes);
  });

  it.each(FILES)(
    '%s picked in pieces, one ending inside a letter and one inside a CR LF, reads as its bytes do',
    async (_, file) => {
      const fromBytes = await readAll(file);
      holdAsBlob();
      const { name, kind, bytes } = file();
      const cr = bytes.indexOf(0x0d);
      // Pieces of 4 split the first letter after the CSV's byte-order mark; a piece up to the first
      // CR leaves its LF to the next one.
      for (const size of [4, cr > 0 ? cr + 1 : 5, 4099]) {
        const fromPieces = await readAll(() => ({ name, kind, blob: inPieces(bytes, size) }));
        expect(fromPieces, `pieces of ${size}`).toEqual(fromBytes);
      }
    },
  );

  it('reads the hostile rows as written', async () => {
    holdAsBlob();
    const { preview } = await readAll(() => ({ name: 'a.csv', kind: 'csv', bytes: utf8(CSV) }));
    if (!preview) throw new Error('no preview');
    expect(preview.total).toBe(3005);
    expect(preview.first[1]?.description === long(TEXT_CHUNK_BYTES + 17)).toBe(true);
    expect(preview.first[2]).toMatchObject({
      description: 'кавычки "внутри" и ;',
      categoryName: 'Кафе ☕',
      accountName: 'Счёт "2"',
      amountMinor: 700,
    });
    expect(preview.first[3]?.error).toBe('Не распознано: дата, сумма, счёт');
    const qif = await readAll(() => ({ name: 'b.qif', kind: 'csv', bytes: utf8(QIF) }));
    const rows = (qif.importPages ?? []).flat() as { raw: string; tx: { description?: string } | null }[];
    expect(rows).toHaveLength(3005);
    expect(rows[1]?.tx?.description === `${long(TEXT_CHUNK_BYTES + 5)} · "кавычки"`).toBe(true);
    // A positive amount came in: from the bracketed account into the file's.
    expect(rows[3]).toMatchObject({
      raw: "D3/17'24\nT7\nPМагазин 😀\nM\nL[Наличные]\n^",
      tx: { description: 'Перевод: Наличные → Основной · Магазин 😀' },
    });
  });
});
