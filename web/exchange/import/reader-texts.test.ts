// The readers' texts in the window's language: Russian exactly as the readers write them.
import { ensureLocaleLoaded, translatorFor } from '@ui/i18n/runtime';
import { beforeAll, describe, expect, it } from 'vitest';
import { currencyMismatch, unknownCurrency } from './mapping';
import { readerText } from './reader-texts';

beforeAll(() => ensureLocaleLoaded('en'));

describe('reader texts', () => {
  it.each([
    ['Не распознана дата «19/10/2019»', 'Date not recognised: “19/10/2019”'],
    ['Не распознана сумма «1,2,3»', 'Amount not recognised: “1,2,3”'],
    ['Не распознано: дата, сумма, счёт', 'Not recognised: date, amount, account'],
    ['Нулевая сумма — пропущено', 'Zero amount: skipped'],
    [
      'Перевод, где «Еда» — категория, а не счёт, — пропущено',
      'A transfer where “Еда” is a category, not an account: skipped',
    ],
    [currencyMismatch('EUR', 'RUB'), 'The row’s currency “EUR” differs from the account’s “RUB”'],
    [unknownCurrency('PLN'), 'Unknown currency “PLN”'],
    [
      'Не удалось прочитать CSV 1Money «a.csv»: unterminated quote',
      'Could not read the CSV 1Money “a.csv”: unterminated quote',
    ],
    [
      'Не похоже на выгрузку Alzex Finance: в файле «a.csv» нет колонок date, amount.',
      'This does not look like a Alzex Finance export: “a.csv” has no columns date, amount.',
    ],
    // A text no pattern knows comes through as it is.
    ['что-то своё', 'что-то своё'],
  ])('%s', (russian, english) => {
    expect([readerText(translatorFor('ru'), russian), readerText(translatorFor('en'), russian)]).toEqual([
      russian,
      english,
    ]);
  });
});
