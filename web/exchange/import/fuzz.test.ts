// A seeded fuzz pass over every reader and importer: truncated, byte-flipped and random inputs
// end in a table or a clear error. Set QUORVA_FUZZ_SEED to replay a printed seed. No host is
// attached, so a reader that tried to write anything would fail.
import { readFileSync } from 'node:fs';
import { strToU8, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { parseCsv } from './csv';
import { decodeTextBytes } from './decode';
import { parseJsonRows } from './json';
import { ALL_PARSERS } from './registry';
import { openpyxlWorkbook, pyRows } from './testing';
import { parseXlsx } from './xlsx';

const SEED = Number(process.env.QUORVA_FUZZ_SEED ?? Date.now() % 2 ** 31);
const CASES_PER_SEED = 40;

function rng(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function mutations(seedBytes: Uint8Array, random: () => number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let i = 0; i < CASES_PER_SEED; i++) {
    const kind = i % 3;
    if (kind === 0) out.push(seedBytes.slice(0, Math.floor(random() * seedBytes.length)));
    else if (kind === 1) {
      const b = seedBytes.slice();
      const flips = 1 + Math.floor(random() * 8);
      for (let k = 0; k < flips && b.length > 0; k++) {
        const at = Math.floor(random() * b.length);
        b[at] = (b[at] as number) ^ (1 << Math.floor(random() * 8));
      }
      out.push(b);
    } else {
      out.push(Uint8Array.from({ length: Math.floor(random() * 2048) }, () => Math.floor(random() * 256)));
    }
  }
  return out;
}

const fixture = (name: string) =>
  new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));

/** A failure must be an Error with a text a person can read. */
async function endsCleanly<T>(run: () => T | Promise<T>): Promise<T | undefined> {
  let error: unknown;
  try {
    return await run();
  } catch (e) {
    error = e;
  }
  expect(error).toBeInstanceOf(Error);
  expect((error as Error).message.length).toBeGreaterThan(0);
  return undefined;
}

describe(`fuzz (seed ${SEED})`, () => {
  console.log(`[import fuzz] seed ${SEED}`);
  const random = rng(SEED);
  const xlsxSeeds = [
    openpyxlWorkbook(
      `${pyRows([['Дата', 'Сумма', 'Описание']])}\nws.append([date(2024, 3, 15), -5.5, 'кофе'])`,
    ),
    zipSync({
      '_rels/.rels': strToU8(
        '<Relationships><Relationship Id="r" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>',
      ),
      'xl/workbook.xml': strToU8('<workbook><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>'),
      'xl/_rels/workbook.xml.rels': strToU8(
        '<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
      ),
      'xl/worksheets/sheet1.xml': strToU8(
        '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Дата</t></is></c></row><row r="2"><c r="A2"><v>45366</v></c></row></sheetData><mergeCells><mergeCell ref="A1:XFD1048576"/></mergeCells></worksheet>',
      ),
    }),
  ];
  const textSeeds = ['coinkeeper.csv', 'coinkeeper.qif', 'onemoney.csv', 'alzex.csv', 'template.csv'].map(
    fixture,
  );
  const jsonSeed = strToU8(
    '{"n": 1, "transactions": [{"date": "2024-03-15", "amount": -5, "tags": ["a", {"b": [1]}]}]}',
  );

  it('text readers end in a table or a clear error', async () => {
    for (const seed of [...textSeeds, jsonSeed]) {
      for (const bytes of mutations(seed, random)) {
        const text = decodeTextBytes(bytes);
        await endsCleanly(() => parseCsv(text));
        await endsCleanly(() => parseJsonRows(text));
      }
    }
  });

  it('the spreadsheet reader ends in a table or a clear error', async () => {
    for (const seed of xlsxSeeds) {
      for (const bytes of mutations(seed, random)) await endsCleanly(() => parseXlsx(bytes));
    }
  }, 120_000);

  it('every importer ends in a result or a clear error', async () => {
    const seeds = [...textSeeds, ...xlsxSeeds];
    for (const parser of ALL_PARSERS) {
      for (const seed of seeds) {
        for (const bytes of mutations(seed, random).slice(0, 12)) {
          for (const fileName of ['f.csv', 'f.xlsx', 'f.qif']) {
            const r = await endsCleanly(() => parser.parse({ bytes, fileName, hints: { currency: 'RUB' } }));
            for (const row of r?.rows ?? []) {
              if (row.tx)
                expect(Number.isSafeInteger(row.tx.amountMinor) && row.tx.amountMinor > 0).toBe(true);
            }
          }
        }
      }
    }
  }, 120_000);
});
