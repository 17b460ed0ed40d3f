// The readers' texts in the window's language: Russian exactly as the readers write them.
import { ensureLocaleLoaded, translatorFor } from '@ui/i18n/runtime';
import { beforeAll, describe, expect, it } from 'vitest';
import { CSV_TOO_MANY_COLUMNS } from './csv';
import { TAGS_WARNING as ALZEX_TAGS, debtWarning as alzexDebtWarning } from './importers/alzex';
import {
  TAGS_WARNING as COINKEEPER_TAGS,
  QIF_SPLIT_REST_WARNING,
  qifNoAccountWarning,
} from './importers/coinkeeper';
import { exchangeWarning, multiCurrencyWarning, SELF_TRANSFER_WARNING } from './importers/import-collector';
import { debtWarning as zenDebtWarning } from './importers/zenmoney';
import { JSON_TOO_DEEP, JSON_TOO_MANY_KEYS } from './json';
import { currencyMismatch, unknownCurrency } from './mapping';
import { readerText } from './reader-texts';
import { XLSX_LOAD_FAILED } from './xlsx-errors';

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
    // Every importer's name is the window's language's own, not the Russian one.
    ['Не удалось прочитать CSV 1Money «a.csv»: bad', 'Could not read the 1Money CSV “a.csv”: bad'],
    ['Не удалось прочитать XLSX 1Money «a.xlsx»: bad', 'Could not read the 1Money XLSX “a.xlsx”: bad'],
    ['Не удалось прочитать XLSX Эльбы «a.xlsx»: bad', 'Could not read the Elba XLSX “a.xlsx”: bad'],
    ['Не удалось прочитать CSV-шаблон «a.csv»: bad', 'Could not read the CSV template “a.csv”: bad'],
    ['Не удалось прочитать XLSX-шаблон «a.xlsx»: bad', 'Could not read the XLSX template “a.xlsx”: bad'],
    ['Не удалось прочитать CSV Дзен-мани «a.csv»: bad', 'Could not read the ZenMoney CSV “a.csv”: bad'],
    [
      'Не удалось прочитать CSV Alzex Finance «a.csv»: bad',
      'Could not read the Alzex Finance CSV “a.csv”: bad',
    ],
    ['Не удалось прочитать CSV CoinKeeper «a.csv»: bad', 'Could not read the CoinKeeper CSV “a.csv”: bad'],
    [
      'Не похоже на выгрузку Alzex Finance: в файле «a.csv» нет колонок date, amount.',
      'This does not look like a Alzex Finance export: “a.csv” has no columns date, amount.',
    ],
    [
      ALZEX_TAGS,
      'Alzex tags went into the descriptions (`#tag`). If you need them, create the tags in quorva and set them on the operations.',
    ],
    [
      COINKEEPER_TAGS,
      'CoinKeeper tags went into the descriptions (`#tag`). If you need them, create the tags in quorva and set them on the operations.',
    ],
    [
      qifNoAccountWarning('Основной'),
      'The file has no !Account block: operations without an account went to “Основной”.',
    ],
    [
      QIF_SPLIT_REST_WARNING,
      'Some split operations’ parts do not add up to their total: the difference is written as one more operation with the record’s category.',
    ],
    [
      SELF_TRANSFER_WARNING,
      'Transfers to the same account (one account on both sides) were found and skipped.',
    ],
    [
      multiCurrencyWarning('Кошелёк', ['RUB', 'USD']),
      'The account “Кошелёк” holds several currencies (RUB, USD). In quorva it becomes one account per currency.',
    ],
    [
      exchangeWarning(2),
      'Currency exchanges found: 2. Each comes as a pair of transfer rows: check the rate before you confirm.',
    ],
    [
      alzexDebtWarning(3),
      'Debt operations skipped: 3. quorva does not take Alzex debts yet: enter them by hand.',
    ],
    [
      zenDebtWarning(1),
      'Debt operations skipped: 1. ZenMoney debts are not imported into quorva: enter them by hand.',
    ],
    [
      CSV_TOO_MANY_COLUMNS,
      'The CSV has more than 16,384 columns: this does not look like a table of operations. Check that it is an export of operations.',
    ],
    [JSON_TOO_DEEP, 'The JSON is nested deeper than 64 levels'],
    [
      JSON_TOO_MANY_KEYS,
      'The JSON has more than 1,000 different keys: this does not look like a table of operations',
    ],
    [`${XLSX_LOAD_FAILED}bad zip`, 'Could not read the Excel file: bad zip'],
    // A cause naming a part in «»: is still the Excel refusal, not an importer's file name.
    [
      `${XLSX_LOAD_FAILED}часть «a» сломана «b»: x`,
      'Could not read the Excel file: часть «a» сломана «b»: x',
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
