import { describe, expect, it } from 'vitest';
import {
  formatDate,
  formatDayMonthLong,
  formatMonthLong,
  formatMonthYearTitle,
  formatNumber,
  localeTag,
} from './format';

const jan5 = new Date(2026, 0, 5, 12).getTime();
const jan31late = new Date(2026, 0, 31, 23, 59).getTime();

describe('formatters', () => {
  it.each([
    ['ru', 'ru-RU'],
    ['en', 'en-US'],
    ['de', 'de'],
  ])('localeTag(%s) is %s', (code, tag) => {
    expect(localeTag(code)).toBe(tag);
  });

  it('title-cases the month and adds the year', () => {
    expect(formatMonthYearTitle(jan5, 'ru')).toBe('Январь 2026');
    expect(formatMonthYearTitle(jan31late, 'ru')).toBe('Январь 2026');
    expect(formatMonthYearTitle(jan5, 'en')).toBe('January 2026');
    expect(formatMonthLong(jan5, 'ru')).toBe('январь');
  });

  it('gives the day with the month in the genitive', () => {
    expect(formatDayMonthLong(jan5, 'ru')).toBe('5 января');
    expect(formatDayMonthLong(jan5, 'en')).toBe('January 5');
  });

  it('formats dates and numbers by the tag', () => {
    expect(formatDate(jan5, 'ru')).toBe('05.01.2026');
    expect(formatNumber(1234.5, 'en')).toBe('1,234.5');
  });
});
