import { describe, expect, it } from 'vitest';
import {
  dayMonthLabel,
  formatDateText,
  formatDateTimeText,
  isoWeekNumber,
  monthLongLabel,
  monthShortLabel,
  parseIsoDate,
  parseIsoDateTime,
  parseTypedDate,
  parseTypedDateTime,
  toIsoDate,
} from './dates';

const now = new Date(2026, 5, 15, 12, 0);

describe('typed dates (local calendar)', () => {
  it.each([
    ['5.1', '2026-01-05'],
    ['05/01/26', '2026-01-05'],
    ['5-1-2026', '2026-01-05'],
    ['  31.12.2026  ', '2026-12-31'],
    ['31 . 12 . 2026', '2026-12-31'],
    ['29.02.2028', '2028-02-29'],
    ['01.01.1900', '1900-01-01'],
    ['31.12.9999', '9999-12-31'],
    ['31.02.2026', null],
    ['29.02.2026', null],
    ['1.1.1899', null],
    ['0.1.2026', null],
    ['1.13.2026', null],
    ['1.1.202', null],
    ['1.1.', null],
    ['tomorrow', null],
    ['', null],
  ])('%j -> %s', (text, iso) => {
    expect(parseTypedDate(text, now)).toBe(iso);
  });

  it.each([
    ['05.01.2026 14:30', '2026-01-05T14:30'],
    ['5.1.2026, 9:05', '2026-01-05T09:05'],
    ['5.1.2026 · 23:59', '2026-01-05T23:59'],
    ['5.1.2026. 0:00', '2026-01-05T00:00'],
    ['5.1.2026 24:00', null],
    ['5.1.2026 12:60', null],
    ['5.1.26 12:00', null],
    ['31.02.2026 12:00', null],
    ['5.1.2026 12:5', null],
  ])('%j -> %s', (text, iso) => {
    expect(parseTypedDateTime(text)).toBe(iso);
  });

  it('shows dates as дд.мм.гггг and дд.мм.гггг чч:мм', () => {
    expect(formatDateText('2026-01-05')).toBe('05.01.2026');
    expect(formatDateTimeText('2026-01-05T09:05')).toBe('05.01.2026 09:05');
    expect(formatDateText('2026-02-31')).toBe('');
    expect(formatDateTimeText('garbage')).toBe('');
  });

  it('reads ISO dates as local midnight', () => {
    const d = parseIsoDate('2026-03-29')!;
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([2026, 2, 29, 0]);
    expect(parseIsoDate('2026-3-29')).toBeNull();
    expect(parseIsoDateTime('2026-03-29T25:00')).toBeNull();
    expect(toIsoDate(new Date(2026, 0, 1, 0, 0))).toBe('2026-01-01');
    expect(toIsoDate(new Date(2025, 11, 31, 23, 59))).toBe('2025-12-31');
  });

  it('labels months and days in Russian', () => {
    const d = new Date(2026, 0, 5);
    expect([monthLongLabel(d), monthShortLabel(d), dayMonthLabel(d)]).toEqual(['январь', 'янв', '5 января']);
    expect(monthShortLabel(new Date(2026, 4, 1))).toBe('май');
  });

  it.each([
    [new Date(2026, 0, 1), 1],
    [new Date(2021, 0, 3), 53],
    [new Date(2021, 0, 4), 1],
    [new Date(2024, 11, 30), 1],
    [new Date(2026, 11, 31), 53],
    [new Date(2026, 5, 15), 25],
  ])('ISO week of %s is %s', (d, n) => {
    expect(isoWeekNumber(d)).toBe(n);
  });
});
