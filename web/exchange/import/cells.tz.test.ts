import { describe, expect, it } from 'vitest';
import { parseDateCell } from './cells';
import { convertMappedRow } from './mapping';

const local = (y: number, m: number, d: number, h = 0, mi = 0, s = 0) =>
  new Date(y, m - 1, d, h, mi, s).getTime();

describe('parseDateCell', () => {
  it.each([
    ['2024-03-15', local(2024, 3, 15)],
    ['2024-03-15T10:20', local(2024, 3, 15, 10, 20)],
    ['2024-03-15 10:20:30', local(2024, 3, 15, 10, 20, 30)],
    [' 15.03.2024 ', local(2024, 3, 15)],
    ['5.3.2024 9:05', local(2024, 3, 5, 9, 5)],
    ['15/03/2024', local(2024, 3, 15)],
    ['31.02.2024', local(2024, 3, 2)],
    ['15.03.24', local(2024, 3, 15)],
    ['15.03.85', local(1985, 3, 15)],
    ['15.13.2024', null],
    ['32.01.2024', null],
    ['2024-03-15T25:00', null],
    ['15 марта 2024', null],
    ['', null],
  ])('%j', (text, ms) => {
    expect(parseDateCell(text)).toBe(ms);
  });

  it('reads the month first in the slash form when not day-first', () => {
    expect(parseDateCell('03/15/2024', false)).toBe(local(2024, 3, 15));
  });

  it('keeps the written calendar day in the local zone', () => {
    const d = new Date(parseDateCell('01.01.2024') as number);
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([2024, 0, 1, 0]);
  });

  it('gives a converted row its date', () => {
    expect(convertMappedRow(['15.03.2024', '1'], { 0: 'date', 1: 'amount' }, ',').date).toBe(
      local(2024, 3, 15),
    );
  });
});
