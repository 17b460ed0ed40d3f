import { describe, expect, it } from 'vitest';
import {
  indexOfWithLayoutSwap,
  LAYOUT_CYRILLIC,
  LAYOUT_LATIN,
  normalizeSearchText,
  toCyrillicLayout,
  toLatinLayout,
} from './search-text';
import table from './search-text.cases.json';

describe('normalizeSearchText', () => {
  // The host's normalize_search_text reads the same cases in its own test.
  it.each(table.cases.filter((c) => c.text !== null))(
    'gives the shared form of $text',
    ({ text, folded }) => {
      expect(normalizeSearchText(text as string)).toBe(folded);
    },
  );

  it.each([
    ['АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ', 'абвгдеёжзийклмнопрстуфхцчшщъыьэюя'],
    ['Hello WORLD', 'hello world'],
    ['Ёлка и ель', 'ёлка и ель'],
    ['ÄÉ Ї Ω', 'ÄÉ Ї Ω'],
    ['', ''],
  ])('%j gives %j', (text, norm) => {
    expect(normalizeSearchText(text)).toBe(norm);
  });
});

describe('keyboard layout swap', () => {
  it('pairs the rows position by position', () => {
    expect([...LAYOUT_LATIN]).toHaveLength(34);
    expect([...LAYOUT_CYRILLIC]).toHaveLength(34);
    expect(toCyrillicLayout('Rfat')).toBe('кафе');
    expect(toLatinLayout('КАФЕ')).toBe('rfat');
    expect(toCyrillicLayout('/`')).toBe('.ё');
    expect(toCyrillicLayout('1 2')).toBe('1 2');
  });

  it.each([
    ['кафе у дома', 'rfat', 0],
    ['кафе у дома', 'дома', 7],
    ['coffee', 'сщааўу', -1],
    ['coffee', 'сщаа', 0],
    ['кафе', '', -1],
    ['кафе', 'zzz', -1],
  ])('finds %j in %j at %i', (haystack, needle, index) => {
    expect(indexOfWithLayoutSwap(haystack, needle)).toBe(index);
  });
});
