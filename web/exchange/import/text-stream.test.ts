// The readers that take a file a piece at a time against the whole-text readers: the same records
// wherever the pieces are cut, and a clear refusal of a line or field past the bound.
import { describe, expect, it } from 'vitest';
import { CSV_TOO_MANY_COLUMNS, parseCsv } from './csv';
import { csvRecords, openCsvStream } from './csv-stream';
import { decodeTextBytes, decodeUtf8Lenient } from './decode';
import { parse as parseCoinKeeper } from './importers/coinkeeper';
import { recordTooLong, textLines, toUtf8Bytes, utf8Chunks } from './text-stream';

const utf8 = (s: string) => new TextEncoder().encode(s);

/** Every piece size up to the whole text, so a cut falls at every place at least once. */
const pieceSizes = (n: number) => Array.from({ length: Math.max(1, n) }, (_, i) => i + 1);

function streamedTable(bytes: Uint8Array, piece: number) {
  const t = openCsvStream(utf8Chunks(bytes, piece));
  return { headers: t.headers, rows: [...t.rows], delimiter: t.delimiter };
}

const outcome = (read: () => unknown) => {
  try {
    return read();
  } catch (e) {
    return { error: (e as Error).message };
  }
};

const CSV_CASES: [string, string][] = [
  ['a letter of two bytes and one of four', 'Дата;Сумма\n15.03.2024;"Кофе 😀 ☕"\n'],
  ['a quoted field holding a line break and a doubled quote', 'a,b\n"line 1\nline 2 ""q""",2\n3,"x"\n'],
  ['CR LF, a lone CR, blank lines and a BOM', '\uFEFF\r\n\r\nh1;h2\r\n1;2\r\r\n3;4\r'],
  ['a quote closing at the very end', 'a;b\n1;"x"""'],
  ['an unclosed quote to the end', 'a;b\n1;"never closed\n2;3'],
  ['control characters and a NUL', 'a\u0000;b\u0007\n1;2\u001f\n'],
  ['the first record spans lines inside quotes', '"a\nb";c;d\n1;2;3'],
  ['only blank lines', '\n\r\n\n'],
  ['a BOM and nothing else', '\uFEFF'],
  ['no line end at the end', 'x\ty\tz\n1\t2'],
];

describe('the CSV reader over pieces', () => {
  it.each(CSV_CASES)('%s: the same table wherever the bytes are cut', (_, text) => {
    const bytes = utf8(text);
    const whole = outcome(() => parseCsv(decodeUtf8Lenient(bytes)));
    for (const piece of pieceSizes(bytes.length)) {
      expect(
        outcome(() => streamedTable(bytes, piece)),
        `piece ${piece}`,
      ).toEqual(whole);
    }
  });

  it('refuses an empty file as the whole-text reader does', () => {
    expect(() => [...csvRecords(utf8Chunks(new Uint8Array(0)))]).toThrow('Пустой CSV');
  });

  it.each([
    ['a line without an end', `a;b\n${'x'.repeat(300)}`, 2],
    ['one quoted field running on over many lines', `a;b\n1;"${'y\n'.repeat(200)}`, 2],
    ['a header past the bound', 'h'.repeat(300), 1],
    ['a record made of delimiters only', `a;b\n${';'.repeat(300)}\n`, 2],
  ])('%s is refused with the line it starts on', (_, text, line) => {
    for (const piece of [7, 64, 1 << 20]) {
      expect(() => [...csvRecords(utf8Chunks(utf8(text), piece), {}, 256)]).toThrow(recordTooLong(line));
    }
  });

  it('refuses a field of 100 MB without gathering the file', () => {
    const bytes = new Uint8Array(100 * 1024 * 1024 + 16).fill(0x61);
    bytes.set(utf8('a;b\n1;'));
    expect(() => [...csvRecords(utf8Chunks(bytes))]).toThrow(recordTooLong(2));
  });
});

describe('lines over pieces', () => {
  it.each([
    ['QIF record markers and CR LF', '!Type:Bank\r\nD01/15/2024\r\nT-100,50\r\n^\r\nPМагазин\n^'],
    ['a letter of four bytes at the end', 'M😀\n^\nMЁж😀'],
    ['an empty text', ''],
    ['only line ends', '\n\n\r\n'],
  ])('%s: the lines of split("\\n") wherever the bytes are cut', (_, text) => {
    const bytes = utf8(text);
    for (const piece of pieceSizes(bytes.length)) {
      expect([...textLines(utf8Chunks(bytes, piece))], `piece ${piece}`).toEqual(text.split('\n'));
    }
  });

  it('refuses a line past the bound with its number', () => {
    const text = `one\ntwo\n${'z'.repeat(100)}`;
    expect(() => [...textLines(utf8Chunks(utf8(text), 3), 50)]).toThrow(recordTooLong(3));
  });

  it('refuses a QIF record that never ends, on the line that passes the bound', async () => {
    const bytes = new Uint8Array(5 * 1024 * 1024).fill(0x4d);
    for (let i = 1023; i < bytes.length; i += 1024) bytes[i] = 0x0a;
    await expect(parseCoinKeeper({ bytes, fileName: 'x.qif' })).rejects.toThrow(recordTooLong(4097));
  });

  // Each split line copied the record's splits so far: 30 000 splits took 19 s and a million never
  // came to the bound.
  it('reads a record of many splits one operation a split, and refuses one past the bound', async () => {
    const qif = (n: number) => utf8(`!Type:Bank\nD01/15/2024\nT-${n}\nLFood\n${'SFood\n$-1\n'.repeat(n)}^\n`);
    const read = await parseCoinKeeper({
      bytes: qif(100_000),
      fileName: 'x.qif',
      hints: { currency: 'RUB' },
    });
    expect(read.rows.filter((r) => r.tx?.amountMinor === 100)).toHaveLength(100_000);
    await expect(parseCoinKeeper({ bytes: qif(1_000_000), fileName: 'x.qif' })).rejects.toThrow(
      recordTooLong(838_860),
    );
  }, 60_000);
});

describe('a table too wide', () => {
  // A million columns made a million mapping choices in the window.
  it.each([
    ['16 384 columns', 16_384, null],
    ['16 385 columns', 16_385, CSV_TOO_MANY_COLUMNS],
    ['a million columns', 1_000_000, CSV_TOO_MANY_COLUMNS],
  ])('%s', (_, n, refusal) => {
    const text = `${'a,'.repeat(n - 1)}a\n${'1,'.repeat(n - 1)}1\n`;
    const open = () => openCsvStream(utf8Chunks(utf8(text))).headers.length;
    if (refusal) expect(open).toThrow(refusal);
    else expect(open()).toBe(n);
  });
});

describe('toUtf8Bytes', () => {
  // "Дата;Сумма\n" in windows-1251.
  const CP1251 = new Uint8Array([0xc4, 0xe0, 0xf2, 0xe0, 0x3b, 0xd1, 0xf3, 0xec, 0xec, 0xe0, 0x0a]);
  const utf16le = (s: string) => {
    const out = new Uint8Array(2 + s.length * 2);
    out.set([0xff, 0xfe]);
    for (let i = 0; i < s.length; i++) {
      out[2 + 2 * i] = s.charCodeAt(i) & 0xff;
      out[3 + 2 * i] = s.charCodeAt(i) >> 8;
    }
    return out;
  };
  it.each([
    ['UTF-8 with a BOM, kept as it is', utf8('\uFEFFДата;😀')],
    ['windows-1251', CP1251],
    ['UTF-16 with a letter cut off at the end', utf16le('Дата;Сумма').subarray(0, 21)],
  ])('%s reads as decodeTextBytes reads it', (_, bytes) => {
    const out = toUtf8Bytes(bytes);
    expect(decodeUtf8Lenient(out)).toBe(decodeTextBytes(bytes));
    if (bytes[0] === 0xef) expect(out).toBe(bytes);
  });
});
