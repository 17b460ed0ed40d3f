import { describe, expect, it } from 'vitest';
import { InvalidColorIdError, isColorId, validateColorId } from './color-keys';
import { InvalidIconKeyError, isCounterpartyIconKey, isIconKey, validateIconKey } from './icon-keys';
import { COLOR_KEYWORDS, guessColorIdByCategory, guessIconKeyByName, ICON_KEYWORDS } from './name-guess';

describe('keyword tables', () => {
  it('point only at registered keys', () => {
    expect(ICON_KEYWORDS).toHaveLength(260);
    expect(COLOR_KEYWORDS).toHaveLength(60);
    expect(ICON_KEYWORDS.filter(([, k]) => !isIconKey(k))).toEqual([]);
    expect(COLOR_KEYWORDS.filter(([, c]) => !isColorId(c))).toEqual([]);
  });
});

describe('validators', () => {
  it.each([
    [null, null],
    [undefined, null],
    ['wallet', 'wallet'],
  ])('validateIconKey(%s) gives %s', (v, out) => {
    expect(validateIconKey(v)).toBe(out);
  });

  it.each(['cp_person', 'Wallet', '', 42])('validateIconKey refuses %s', (v) => {
    const err = (() => {
      try {
        validateIconKey(v);
      } catch (e) {
        return e as InvalidIconKeyError;
      }
    })();
    expect(err).toBeInstanceOf(InvalidIconKeyError);
    expect(err?.name).toBe('InvalidIconKeyError');
    expect(err?.value).toBe(v);
    expect(err?.message).toBe(
      `Неизвестная иконка "${v}". Используйте ключи из ICON_PATHS (см. icons-registry).`,
    );
  });

  it('validateColorId passes registered ids and null, refuses the rest', () => {
    expect(validateColorId('neutral')).toBe('neutral');
    expect(validateColorId(null)).toBeNull();
    expect(() => validateColorId('red')).toThrow(new InvalidColorIdError('red').message);
    expect(new InvalidColorIdError('red').message).toBe(
      'Неизвестный цвет "red". Используйте id из COLOR_PAIRS (см. palette-registry).',
    );
    expect(isCounterpartyIconKey('cp_person')).toBe(true);
    expect(isCounterpartyIconKey('wallet')).toBe(false);
    expect(isIconKey('toString')).toBe(false);
  });
});

describe('guessers', () => {
  it.each([
    ['  Такси  ', 'taxi'],
    ['Барбершоп', 'bar'],
    ['Магазин у дома', 'gas'],
    ['Прочее', 'tag'],
    ['', 'tag'],
    ['Ребёнок', 'kid'],
    ['ЖКХ', 'electricity'],
    ['Netflix', 'streaming'],
  ])('icon of %j is %s', (name, key) => {
    expect(guessIconKeyByName(name)).toBe(key);
  });

  it.each([
    ['income', 'Кафе', 'olive'],
    ['expense', 'Кафе и рестораны', 'amber'],
    ['expense', 'Экскурсии', 'sky'],
    ['transfer', 'Кафе', 'neutral'],
    ['system', 'Без категории', 'neutral'],
    ['expense', 'Что-то своё', 'terracotta'],
  ])('colour of a %s category %s is %s', (kind, name, color) => {
    expect(guessColorIdByCategory(kind, name)).toBe(color);
  });
});
