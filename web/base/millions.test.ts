import { describe, expect, it } from 'vitest';
import { formatCompactMillions } from './millions';

describe('the VAT-threshold note in the interface language', () => {
  it.each([
    ['ru', 30_000_000, '300 тыс'],
    ['ru', 2_000_000_000, '20 млн'],
    ['ru', 150_000_000, '1,5 млн'],
    ['en', 30_000_000, '300K'],
    ['en', 2_000_000_000, '20M'],
    ['en', 150_000_000, '1.5M'],
    ['en', 70_000, '700'],
  ])('%s %i reads %s', (locale, minor, text) => {
    expect(formatCompactMillions(minor, locale)).toBe(text);
  });
});
