// The readers and importers word a row's skip reason and a file's refusal in the worker; the
// window shows each in its own language. A text no pattern knows is shown as it came.
import type { Translate } from '@ui/i18n';

// Each pattern matches the whole text the reader wrote; its groups are the key's values in order.
const PATTERNS: readonly (readonly [RegExp, string, readonly string[]])[] = [
  [/^Не распознана дата «([\s\S]*)»$/, 'dateOf', ['text']],
  [/^Не распознана сумма «([\s\S]*)»$/, 'amountOf', ['text']],
  [/^Не распознана дата$/, 'date', []],
  [/^Не распознана сумма$/, 'amount', []],
  [/^Не распознаны сумма или дата$/, 'amountOrDate', []],
  [/^Не распознано: ([а-яё, ]+)$/, 'fields', ['fields']],
  [/^Нулевая сумма — пропущено$/, 'zero', []],
  [/^Не указан счёт операции — пропущено$/, 'noAccount', []],
  [/^Не задан счёт операции \(нет default и нет колонки\)$/, 'noDefaultAccount', []],
  [/^Не задан счёт назначения для перевода$/, 'noTarget', []],
  [/^Невалидная строка$/, 'invalid', []],
  [/^Перевод без одного из счетов — пропущено$/, 'transferOneSide', []],
  [/^Перевод без счёта-источника или счёта-назначения — пропущено$/, 'transferOneSide', []],
  [/^Перевод без суммы или даты — пропущено$/, 'transferNoAmount', []],
  [/^Перевод сам себе — игнорируется$/, 'selfTransfer', []],
  [/^Перевод, где «([\s\S]*)» — категория, а не счёт, — пропущено$/, 'transferCategory', ['name']],
  [/^transfer \(создан отдельно\)$/, 'transferNote', []],
  [/^вторая часть перевода \(перевод создан по первой\)$/, 'pairedLeg', []],
  [
    /^Валюта строки «([^»]*)» не совпадает с валютой счёта «([^»]*)»$/,
    'currencyMismatch',
    ['row', 'account'],
  ],
  [/^Неизвестная валюта «([^»]*)»$/, 'unknownCurrency', ['code']],
  [/^QIF-запись без суммы — пропущено$/, 'qifNoAmount', []],
  [/^QIF-запись без даты — пропущено$/, 'qifNoDate', []],
  [/^QIF-запись вне !Account-блока — пропущено$/, 'qifOutsideBlock', []],
  [/^Операция инвестиционного счёта \(!Type:Invst\) — не переносится$/, 'qifInvestment', []],
  [/^Долги Alzex не переносятся, внесите вручную$/, 'alzexDebt', []],
  [/^Запланированные операции Alzex не переносятся$/, 'alzexScheduled', []],
  [
    /^Теги ([^ ]+(?: Finance)?) экспортированы в текст описания \(`#тег`\)\. При необходимости заведите теги в квор\.ва вручную и проставьте на операциях\.$/,
    'tags',
    ['program'],
  ],
  [
    /^В файле нет блока !Account: операции без счёта записаны на счёт «([\s\S]*)»\.$/,
    'qifNoAccount',
    ['name'],
  ],
  [
    /^В файле есть разделённые операции, части которых не сходятся с их суммой: разница записана отдельной операцией с категорией записи\.$/,
    'qifSplitRest',
    [],
  ],
  [
    /^Операции инвестиционных счетов \(!Type:Invst: покупки, продажи, дивиденды\) не переносятся: их суммы без цен и количества бумаг исказили бы остатки\. Внесите их вручную\.$/,
    'qifInvestmentWarning',
    [],
  ],
  [
    /^QIF-запись с датой «([\s\S]*)», которой нет при порядке день\/месяц\/год остальных дат файла — пропущено$/,
    'qifDateDayFirst',
    ['date'],
  ],
  [
    /^QIF-запись с датой «([\s\S]*)», которой нет при порядке месяц\/день\/год остальных дат файла — пропущено$/,
    'qifDateMonthFirst',
    ['date'],
  ],
  [
    /^Найдены «переводы сами себе» \(одинаковый счёт списания и зачисления\) — пропущены\.$/,
    'selfTransferWarning',
    [],
  ],
  [
    /^Счёт «([\s\S]*)» использует несколько валют \(([^)]*)\)\. В квор\.ва он будет разделён на отдельные счета по валютам\.$/,
    'multiCurrency',
    ['name', 'codes'],
  ],
  [
    /^Найдено мульти-валютных счетов: (\d+)\. Каждая валюта станет отдельным счётом в квор\.ва\.$/,
    'multiCurrencyCount',
    ['n'],
  ],
  [
    /^Обнаружены обмены валют: (\d+)\. Перенесены парой transfer-строк — проверьте курс перед подтверждением\.$/,
    'exchange',
    ['n'],
  ],
  [
    /^Пропущено долговых операций: (\d+)\. Долги Alzex в квор\.ва пока не переносятся — внесите их вручную\.$/,
    'alzexDebtWarning',
    ['n'],
  ],
  [
    /^Пропущено запланированных операций: (\d+)\. Запланированные операции Alzex в квор\.ва пока не переносятся — заведите их вручную\.$/,
    'alzexScheduledWarning',
    ['n'],
  ],
  [
    /^Пропущено долговых операций: (\d+)\. Долги Дзен-мани в квор\.ва не переносятся — внесите вручную\.$/,
    'zenDebtWarning',
    ['n'],
  ],
  [/^Долги Дзен-мани не переносятся, внесите вручную$/, 'zenDebt', []],
  [
    /^В CSV больше 16 384 колонок: это не похоже на таблицу операций\. Проверьте, что это выгрузка операций\.$/,
    'csvTooManyColumns',
    [],
  ],
  [/^JSON вложен глубже 64 уровней$/, 'jsonTooDeep', []],
  [/^В JSON больше 1000 разных ключей: это не похоже на таблицу операций$/, 'jsonTooManyKeys', []],
  // Ahead of the importers' refusal: a cause naming a part «…»: would read as a file name there.
  [/^Не удалось прочитать Excel: ([\s\S]*)$/, 'xlsxUnreadable', ['cause']],
  [/^Не удалось прочитать ([^«]+) «([\s\S]*)»: ([\s\S]*)$/, 'unreadable', ['kind', 'file', 'cause']],
  [
    /^Не похоже на выгрузку ([^:]+): в файле «([\s\S]*)» нет колонок ([\s\S]*)\.$/,
    'notExport',
    ['program', 'file', 'columns'],
  ],
];

// The fields a generic row's error names, as the mapping writes them.
const FIELDS: Record<string, string> = { дата: 'date', сумма: 'amount', счёт: 'account' };

// The importers' names in their "could not read" refusals, as the importers write them.
const KINDS: Record<string, string> = {
  'CSV 1Money': 'onemoneyCsv',
  'XLSX 1Money': 'onemoneyXlsx',
  'XLSX Эльбы': 'elbaXlsx',
  'CSV-шаблон': 'templateCsv',
  'XLSX-шаблон': 'templateXlsx',
  'CSV Дзен-мани': 'zenmoneyCsv',
  'CSV Alzex Finance': 'alzexCsv',
  'CSV CoinKeeper': 'coinkeeperCsv',
};

/** The reader's text in the window's language. */
export function readerText(t: Translate, text: string): string {
  for (const [re, key, names] of PATTERNS) {
    const m = re.exec(text);
    if (!m) continue;
    const values: Record<string, string> = {};
    names.forEach((name, i) => {
      values[name] = m[i + 1] as string;
    });
    if (key === 'fields') {
      values.fields = (values.fields as string)
        .split(', ')
        .map((f) => (FIELDS[f] ? t(`exchange.import.reason.field.${FIELDS[f]}`) : f))
        .join(', ');
    }
    if (key === 'unreadable') {
      const kind = KINDS[values.kind as string];
      if (kind) values.kind = t(`exchange.import.reason.kind.${kind}`);
    }
    return t(`exchange.import.reason.${key}`, values);
  }
  return text;
}
