import {
  AUTOBACKUP_COALESCE_WINDOW_MS,
  DAY_MS,
  HOUR_MS,
  parseSnapshotFileName,
  type SnapshotKind,
  type SnapshotListEntry,
  snapshotFileName,
} from '@base/backup-names';
import { packSnapshotContainer } from '@format/index';
import { describe, expect, it } from 'vitest';
import { checkAutobackupCoalesce, planRollingRetention, shouldSkipAutobackup } from './rules';
import type { SnapshotFiles } from './store';

const BOOK = '0190a000-0000-7000-8000-00000000b001';
const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);

let serial = 0;
function entry(ageMs: number, kind: SnapshotKind = 'every-n-ops', bookId = BOOK): SnapshotListEntry {
  const createdAt = NOW - ageMs;
  return {
    id: `${snapshotFileName({ bookId, createdAt, kind })}#${serial++}`,
    bookId,
    createdAt,
    kind,
    byteSize: 1,
  };
}
const many = (n: number, age: (i: number) => number, kind: SnapshotKind = 'every-n-ops') =>
  Array.from({ length: n }, (_, i) => entry(age(i), kind));

describe('file names', () => {
  it.each([
    [`${BOOK}__0001718452800__manual.snap.enc`, { bookId: BOOK, createdAt: 1718452800, kind: 'manual' }],
    [
      `${BOOK}__1718452800000__every-n-ops.snap.enc`,
      { bookId: BOOK, createdAt: 1718452800000, kind: 'every-n-ops' },
    ],
    [`${BOOK}__1718452800000__daily.snap.enc`, { bookId: BOOK, createdAt: 1718452800000, kind: 'manual' }],
    [`${BOOK}__171845280000__manual.snap.enc`, null],
    [`${BOOK}__1718452800000__hourly.snap.enc`, null],
    [`${BOOK}__1718452800000__manual.snap.enc.tmp`, null],
    [`.${BOOK}__1718452800000__manual.snap.enc.tmp-Ab12Cd`, null],
    [`../${BOOK}__1718452800000__manual.snap.enc`, null],
    ['notes.txt', null],
  ])('%s', (name, parsed) => {
    expect(parseSnapshotFileName(name)).toEqual(parsed);
  });

  it('pads the time to 13 digits and reads its own names back', () => {
    const name = snapshotFileName({ bookId: BOOK, createdAt: 42, kind: 'pre-sync' });
    expect(name).toBe(`${BOOK}__0000000000042__pre-sync.snap.enc`);
    expect(parseSnapshotFileName(name)).toEqual({ bookId: BOOK, createdAt: 42, kind: 'pre-sync' });
    expect(() => snapshotFileName({ bookId: '../x', createdAt: 1, kind: 'manual' })).toThrow();
  });
});

describe('rolling retention', () => {
  const plan = (entries: SnapshotListEntry[], retainDays = 0) =>
    planRollingRetention(entries, { now: NOW, retainDays });

  it.each<[string, SnapshotListEntry[], number, (e: SnapshotListEntry[]) => SnapshotListEntry[]]>([
    [
      '60 fresh automatic ones, cap 50: the 10 oldest go',
      many(60, (i) => i * 60_000),
      30,
      (e) => e.slice(50),
    ],
    [
      '55 manual and 3 automatic: the automatic ones go',
      [...many(55, (i) => i * 1000, 'manual'), ...many(3, (i) => 100_000 + i)],
      0,
      (e) => e.slice(55),
    ],
    [
      'same hour 3 days ago: the newer stays',
      [entry(3 * DAY_MS + 10 * 60_000), entry(3 * DAY_MS + 20 * 60_000)],
      0,
      (e) => [e[1] as SnapshotListEntry],
    ],
    ['same hour 10 hours ago: both stay', [entry(10 * HOUR_MS), entry(10 * HOUR_MS + 60_000)], 0, () => []],
    [
      'same UTC day 20 days ago: one stays',
      [entry(20 * DAY_MS), entry(20 * DAY_MS + 3 * HOUR_MS)],
      0,
      (e) => [e[1] as SnapshotListEntry],
    ],
    ['different days 20 days ago: both stay', [entry(20 * DAY_MS), entry(21 * DAY_MS)], 0, () => []],
    [
      'same epoch week 100 days ago: one stays',
      [entry(100 * DAY_MS), entry(100 * DAY_MS + HOUR_MS)],
      0,
      (e) => [e[1] as SnapshotListEntry],
    ],
    ['400 days old goes even with no age limit', [entry(400 * DAY_MS)], 0, (e) => e],
    [
      'older than retainDays goes',
      [entry(8 * DAY_MS), entry(6 * DAY_MS)],
      7,
      (e) => [e[0] as SnapshotListEntry],
    ],
    [
      'manual ones never go, whatever their age',
      [entry(900 * DAY_MS, 'manual'), entry(40 * DAY_MS, 'manual'), entry(40 * DAY_MS + 1, 'manual')],
      7,
      () => [],
    ],
    ['one day exactly is still kept', [entry(DAY_MS), entry(DAY_MS - 1)], 0, () => []],
  ])('%s', (_name, entries, retainDays, expected) => {
    const planned = plan(entries, retainDays);
    const want = expected(entries).sort((a, b) => b.createdAt - a.createdAt);
    expect(planned.map((e) => e.id)).toEqual(want.map((e) => e.id));
  });
});

function fakeFiles(entries: SnapshotListEntry[], bytes: Record<string, Uint8Array> = {}): SnapshotFiles {
  return {
    list: async (bookId) =>
      entries
        .filter((e) => bookId === undefined || e.bookId === bookId)
        .sort((a, b) => b.createdAt - a.createdAt),
    read: async (id) => bytes[id] ?? new Uint8Array(),
    write: async () => {
      throw new Error('not here');
    },
    delete: async () => {},
    totalBytes: async () => 0,
  };
}

describe('coalescing and de-duplication', () => {
  it.each<[string, SnapshotListEntry[], SnapshotKind, boolean]>([
    ['an automatic one 10 minutes after another', [entry(10 * 60_000)], 'every-n-ops', true],
    ['an automatic one 16 minutes after another', [entry(16 * 60_000)], 'sync', false],
    ['a manual one right after an automatic one', [entry(1000)], 'manual', false],
    ['an import backup right after an automatic one', [entry(1000)], 'import', false],
    ['an automatic one after a fresh manual one', [entry(1000, 'manual')], 'pre-sync', false],
    [
      'an automatic one when the last is dated ahead of the clock',
      [entry(-5 * 60_000)],
      'every-n-ops',
      false,
    ],
    [
      'the first backup of a book',
      [entry(1000, 'every-n-ops', '0190a000-0000-7000-8000-00000000b002')],
      'sync',
      false,
    ],
  ])('%s', async (_name, entries, kind, skip) => {
    const decision = await checkAutobackupCoalesce(fakeFiles(entries), { bookId: BOOK, kind }, { now: NOW });
    expect(decision.skip).toBe(skip);
    if (skip) expect(decision).toMatchObject({ reason: 'coalesced', previousId: entries[0]?.id });
  });

  it('skips an automatic backup whose document equals the last one but for its time of writing', async () => {
    const doc = (at: string, n: number) =>
      JSON.stringify({
        format: 'quorva',
        exported_at: at,
        transactions: [{ id: 'x', description: 'exported_at' }],
        n,
      });
    const previous = entry(AUTOBACKUP_COALESCE_WINDOW_MS + 60_000);
    const files = fakeFiles([previous], {
      [previous.id]: (await packSnapshotContainer(doc('2025-06-15T11:00:00.000Z', 1), [])).blob,
    });
    const input = async (n: number) => ({
      bookId: BOOK,
      kind: 'every-n-ops' as const,
      blob: (await packSnapshotContainer(doc('2025-06-15T12:00:00.000Z', n), [])).blob,
    });
    expect(await shouldSkipAutobackup(files, await input(1), { now: NOW })).toEqual({
      skip: true,
      reason: 'deduped',
      previousId: previous.id,
    });
    expect((await shouldSkipAutobackup(files, await input(2), { now: NOW })).skip).toBe(false);
    expect(
      (await shouldSkipAutobackup(files, { ...(await input(1)), kind: 'manual' }, { now: NOW })).skip,
    ).toBe(false);
  });
});
