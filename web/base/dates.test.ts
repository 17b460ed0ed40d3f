import { describe, expect, it } from 'vitest';
import {
  dayMonthIn,
  dayMonthShortIn,
  monthNameIn,
  monthWordIn,
  quarterIn,
  quarterRoman,
  reshapeDateTimeInput,
  weekdayShortIn,
} from './dates';

describe('quarters', () => {
  it('quarters in Roman numerals', () => {
    expect([0, 2, 3, 5, 11].map(quarterRoman)).toEqual(['I', 'I', 'II', 'II', 'IV']);
  });
});

describe('date-and-time typing', () => {
  it.each([
    ['050120261430', '05.01.2026 14:30'],
    ['05', '05'],
    ['051', '05.1'],
    ['0501202614305599', '05.01.2026 14:30'],
    ['05.01.2026 14:30', '05.01.2026 14:30'],
    ['5 янв 2026', '52.02.6'],
  ])('%j is shown as %j', (typed, shown) => {
    expect(reshapeDateTimeInput(typed)).toBe(shown);
  });
});

describe('date labels in the interface language', () => {
  const thursday = new Date(2026, 11, 17, 23, 0);
  it.each([
    ['ru', '17 декабря', '17 дек', 'чт', 'декабрь', 'Декабрь', 'IV'],
    ['en', 'December 17', 'Dec 17', 'Thu', 'December', 'December', '4'],
  ])('%s', (locale, dayMonth, dayMonthShort, weekday, word, name, quarter) => {
    expect(dayMonthIn(thursday, locale)).toBe(dayMonth);
    expect(dayMonthShortIn(thursday, locale)).toBe(dayMonthShort);
    // The short month inside a date is genitive in Russian: "мая", not "май".
    expect(dayMonthShortIn(new Date(2026, 4, 9), locale)).toBe(locale === 'ru' ? '9 мая' : 'May 9');
    expect(weekdayShortIn(thursday, locale)).toBe(weekday);
    expect(monthWordIn(thursday, locale)).toBe(word);
    expect(monthNameIn(thursday, locale)).toBe(name);
    expect(quarterIn(thursday.getMonth(), locale)).toBe(quarter);
  });
});
