// A date written without a time is written in this process's zone and read in others: every zone
// the book may be opened in within eleven hours of it (every Russian zone from Moscow) shows the
// same calendar day, and so does our own JSON export read back there.
import { dateOnlyMs } from '@base/dates';
import { describe, expect, it } from 'vitest';
import { buildOperationsJson, type OperationExportRow } from '../export/operations';
import { parseDateCell } from './cells';
import { dateOf } from './importers/cell-values';
import { qifDate } from './importers/coinkeeper';
import { parseJsonRows } from './json';
import { convertMappedRow, guessColumnTargets } from './mapping';

const READERS = [
  'Europe/Kaliningrad',
  'Europe/Moscow',
  'Europe/Samara',
  'Asia/Yekaterinburg',
  'Asia/Omsk',
  'Asia/Krasnoyarsk',
  'Asia/Irkutsk',
  'Asia/Yakutsk',
  'Asia/Vladivostok',
  'Asia/Magadan',
  'Asia/Kamchatka',
  'Atlantic/Cape_Verde',
];

const offsetHours = (zone: string, ms: number) => {
  const part = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'longOffset' })
    .formatToParts(ms)
    .find((p) => p.type === 'timeZoneName')?.value;
  const m = /GMT([+-])(\d{2}):(\d{2})/.exec(part ?? '');
  return m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) + Number(m[3]) / 60) : 0;
};

/** The calendar day a zone shows for a moment. */
const dayIn = (zone: string, ms: number) =>
  new Intl.DateTimeFormat('en-CA', {
    timeZone: zone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).format(ms);

/** The zones within eleven hours of this process's own, where noon keeps its day. */
const readersOf = (ms: number) => {
  const own = -new Date(ms).getTimezoneOffset() / 60;
  return READERS.filter((z) => Math.abs(offsetHours(z, ms) - own) < 12);
};

describe('a date without a time', () => {
  it.each([
    ['parseDateCell', () => parseDateCell('01.10.2026'), '2026-10-01'],
    ['parseDateCell ISO', () => parseDateCell('2026-02-15'), '2026-02-15'],
    ['parseDateCell slash', () => parseDateCell('01/01/2027'), '2027-01-01'],
    ['qifDate', () => qifDate("10/ 1'26"), '2026-10-01'],
    ['an importer’s date', () => dateOf(2026, 10, 1), '2026-10-01'],
    ['dateOnlyMs', () => dateOnlyMs(2026, 10, 1), '2026-10-01'],
  ])('%s shows its day in every zone it is read in', (_name, read, day) => {
    const ms = read() as number;
    const zones = readersOf(ms);
    // From Moscow every Russian zone reads it; the test's other zone is an hour west of UTC.
    expect(zones.length).toBeGreaterThanOrEqual(10);
    expect(Object.fromEntries(zones.map((z) => [z, dayIn(z, ms)]))).toEqual(
      Object.fromEntries(zones.map((z) => [z, day])),
    );
  });

  it('keeps its day through our JSON export read back in another zone', () => {
    const row: OperationExportRow = {
      id: 'x',
      occurredAt: dateOnlyMs(2026, 10, 1),
      kind: 'income',
      accountName: 'Карта',
      accountDestinationName: '',
      categoryName: '',
      counterpartyName: '',
      description: '',
      amountMinor: 100,
      currency: 'RUB',
      status: 'completed',
      expectedAt: null,
      paidAt: null,
      vatRate: null,
      vatAmountMinor: null,
      amountWithoutVatMinor: null,
    };
    const json = new TextDecoder().decode(buildOperationsJson([row], { exportedAtMs: 0, filterSummary: '' }));
    const table = parseJsonRows(json);
    const read = convertMappedRow(table.rows[0] as string[], guessColumnTargets(table.headers), ',');
    const ms = read.date as number;
    for (const zone of readersOf(ms)) expect([zone, dayIn(zone, ms)]).toEqual([zone, '2026-10-01']);
  });

  it('keeps reading what older versions stored: a day at its local midnight', () => {
    const midnight = new Date(2026, 9, 1, 0, 0).getTime();
    expect(dayIn(Intl.DateTimeFormat().resolvedOptions().timeZone, midnight)).toBe('2026-10-01');
    // An older export's moment reads back as the moment it was.
    const json = JSON.stringify({
      items: [{ occurred_at: new Date(midnight).toISOString(), amount_minor: 1 }],
    });
    const table = parseJsonRows(json);
    expect(convertMappedRow(table.rows[0] as string[], guessColumnTargets(table.headers), ',').date).toBe(
      midnight,
    );
  });
});
