// A session's file handed to a fresh session, as the import's worker is replaced between passes:
// the new one gives the same pages without reading the file again for its counts.
import { describe, expect, it } from 'vitest';
import { guessColumnTargets } from './mapping';
import { type PageSpec, ReadSession } from './read-session';
import type { PickedImportFile } from './types';

const utf8 = (text: string) => new TextEncoder().encode(text);
const cp1251 = (text: string) =>
  Uint8Array.from(text, (ch) => {
    const c = ch.charCodeAt(0);
    if (c < 0x80) return c;
    if (c >= 0x410 && c <= 0x44f) return c - 0x410 + 0xc0;
    throw new Error(`no windows-1251 byte for ${ch}`);
  });

const CSV = 'Дата;Сумма;Описание\n01.02.2024;-100,50;Хлеб\n02.02.2024;2000;Зарплата\n03.02.2024;;Без суммы\n';
const QIF = [
  '!Account',
  'NКошелёк',
  'TCash',
  '^',
  '!Type:Cash',
  "D2/1'24",
  'T-150,00',
  'PПекарня',
  'LЕда:Хлеб',
  '^',
  "D2/2'24",
  'T3000,00',
  'MАванс',
  '^',
  "D2/3'24",
  'PБез суммы',
  '^',
  '',
].join('\n');

const mapping = guessColumnTargets(['Дата', 'Сумма', 'Описание']);
const cases: {
  what: string;
  file: PickedImportFile;
  job: Parameters<ReadSession['open']>[0];
  spec: PageSpec;
}[] = [
  {
    what: 'a UTF-8 table',
    file: { name: 'a.csv', kind: 'csv', bytes: utf8(CSV) },
    job: { kind: 'table' },
    spec: { kind: 'preview', mapping, noDefault: false },
  },
  {
    what: 'a windows-1251 table',
    file: { name: 'a.csv', kind: 'csv', bytes: cp1251(CSV) },
    job: { kind: 'table' },
    spec: { kind: 'preview', mapping, noDefault: true },
  },
  {
    what: "an importer's QIF",
    file: { name: 'a.qif', kind: 'csv', bytes: utf8(QIF) },
    job: { kind: 'importer', source: 'coinkeeper' },
    spec: { kind: 'import' },
  },
];

const allPages = (s: ReadSession, spec: PageSpec) => [...s.pages(spec)];

describe('a file handed to a fresh session', () => {
  it.each(cases)('gives the same pages for $what', async ({ file, job, spec }) => {
    const first = new ReadSession();
    await first.open({ ...job, file });
    const expected = allPages(first, spec);
    expect(expected.flat().length).toBe(3);
    const back = first.handback();
    expect(back).toBe(file);
    // The old session holds nothing any more.
    expect(allPages(first, spec)).toEqual([]);
    const fresh = new ReadSession();
    await fresh.adopt({ ...job, file: back as PickedImportFile });
    expect(allPages(fresh, spec)).toEqual(expected);
  });

  it('stays where rows are held whole', async () => {
    const session = new ReadSession();
    await session.open({ kind: 'table', file: { name: 'a.json', kind: 'json', bytes: utf8('[{"a":1}]') } });
    expect(session.handback()).toBeNull();
    expect([
      ...session.pages({ kind: 'preview', mapping: guessColumnTargets(['a']), noDefault: false }),
    ]).toHaveLength(1);
  });
});
