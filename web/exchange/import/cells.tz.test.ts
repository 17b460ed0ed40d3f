import { describe, expect, it } from 'vitest';
import { parseDateCell } from './cells';
import { convertMappedRow } from './mapping';

const local = (y: number, m: number, d: number, h = 0, mi = 0, s = 0) =>
  new Date(y, m - 1, d, h, mi, s).getTime();
// A date written with no time is kept at that day's local noon.
const day = (y: number, m: number, d: number) => local(y, m, d, 12);

describe('parseDateCell', () => {
  it.each([
    ['2024-03-15', day(2024, 3, 15)],
    ['2024-03-15T10:20', local(2024, 3, 15, 10, 20)],
    ['2024-03-15 10:20:30', local(2024, 3, 15, 10, 20, 30)],
    [' 15.03.2024 ', day(2024, 3, 15)],
    ['5.3.2024 9:05', local(2024, 3, 5, 9, 5)],
    // A time written as midnight is the time written.
    ['15.03.2024 00:00', local(2024, 3, 15)],
    ['2019/10/1', day(2019, 10, 1)],
    ['2019/10/01 08:30', local(2019, 10, 1, 8, 30)],
    ['2019/13/01', null],
    ['15/03/2024', day(2024, 3, 15)],
    // A day that does not exist is no date, not another day.
    ['31.02.2024', null],
    ['29.02.2023', null],
    ['29.02.2024', day(2024, 2, 29)],
    ['2024-02-31', null],
    ['31/04/2024', null],
    ['01.01.0000', null],
    ['0000-01-01', null],
    ['29.02.1900', null],
    ['29.02.2000', day(2000, 2, 29)],
    // ISO date-times with seconds' fraction and a zone, as this program's export writes them.
    ['2026-12-15T21:19:50.601Z', Date.UTC(2026, 11, 15, 21, 19, 50, 601)],
    ['2026-12-15T21:19:50+03:00', Date.UTC(2026, 11, 15, 18, 19, 50)],
    ['2026-12-15T21:19-0130', Date.UTC(2026, 11, 15, 22, 49)],
    ['2026-12-15T21:19:50.5', local(2026, 12, 15, 21, 19, 50) + 500],
    ['2023-02-29T10:00:00Z', null],
    ['2026-12-15T21:19:50+25:00', null],
    ['15.03.24', day(2024, 3, 15)],
    ['15.03.85', day(1985, 3, 15)],
    ['15.13.2024', null],
    ['32.01.2024', null],
    ['2024-03-15T25:00', null],
    ['15 марта 2024', null],
    ['', null],
  ])('%j', (text, ms) => {
    expect(parseDateCell(text)).toBe(ms);
  });

  it('reads the month first in the slash form when not day-first', () => {
    expect(parseDateCell('03/15/2024', false)).toBe(day(2024, 3, 15));
  });

  it('keeps the written calendar day in the local zone', () => {
    const d = new Date(parseDateCell('01.01.2024') as number);
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([2024, 0, 1, 12]);
  });

  it('gives a converted row its date', () => {
    expect(convertMappedRow(['15.03.2024', '1'], { 0: 'date', 1: 'amount' }, ',').date).toBe(
      day(2024, 3, 15),
    );
  });
});
