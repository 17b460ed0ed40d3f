import type { AreaDictionary } from '../../types';

// The operations screen's column picker, then the exchange area's texts (export, reports,
// import), built in with the core: their dialogs open from more than one screen.
export const ruExchange: AreaDictionary = {
  'operations.columns.title': 'Столбцы',
  'operations.columns.reset': 'По умолчанию',
  'operations.columns.handle': 'Перетащить столбец «{{header}}»',
  'exchange.export.openFailed': 'Не удалось открыть файл: {{reason}}',
  // The report dialog.
  'exchange.report.subtitle': 'Параметры формирования · Esc · Ctrl+↵',
  'exchange.report.previewFailed': 'Не удалось собрать превью',
  'exchange.report.downloadFailed': 'Не удалось скачать отчёт',
  'exchange.report.period': 'Период',
  'exchange.report.from': 'с',
  'exchange.report.to': 'по',
  'exchange.report.format': 'Формат',
  'exchange.report.groupBy': 'Группировка',
  'exchange.report.counterpartyRequired': 'Контрагент *',
  'exchange.report.counterpartyRequiredPlaceholder': 'Выберите контрагента…',
  'exchange.report.counterpartyOptional': 'Контрагент (необязательно)',
  'exchange.report.counterpartyAll': 'Все контрагенты',
  'exchange.report.fileName': 'Имя файла',
  'exchange.report.fileNamePlaceholder': 'Например: P&L_ИП-Кофейня_2026',
  'exchange.report.cancel': 'Отмена',
  'exchange.report.preview': 'Превью',
  'exchange.report.preparing': 'Готовим',
  'exchange.report.empty': 'Нет данных за выбранный период',
  'exchange.report.footer': 'Превью — данные могут отличаться от файла на форматирование',
  'exchange.report.back': 'Назад',
  'exchange.report.download': 'Скачать',
  'exchange.report.totals': 'Итого',
  'exchange.report.preset.month': 'Месяц',
  'exchange.report.preset.quarter': 'Квартал',
  'exchange.report.preset.half': 'Полугодие',
  'exchange.report.preset.year': 'Год',
  'exchange.report.preset.custom': 'Произв.',
  'exchange.report.group.month': 'По месяцам',
  'exchange.report.group.quarter': 'По кварталам',
  'exchange.report.group.period': 'Итог',
  'exchange.report.inn': 'ИНН {{inn}}',
  'exchange.report.error.counterparty': 'Выберите контрагента — это обязательное поле для акта сверки',
  'exchange.report.error.range': 'Укажите корректный диапазон дат: «с» не позже «по».',
  'exchange.report.error.fileName': 'Имя файла не может быть «.» или «..» и не может содержать «/»',
  'exchange.report.cut_one':
    'Показаны первые 100 строк. Скачайте файл, чтобы увидеть полную выгрузку — всего {{n}} строка.',
  'exchange.report.cut_few':
    'Показаны первые 100 строк. Скачайте файл, чтобы увидеть полную выгрузку — всего {{n}} строки.',
  'exchange.report.cut_many':
    'Показаны первые 100 строк. Скачайте файл, чтобы увидеть полную выгрузку — всего {{n}} строк.',
  'exchange.report.cut_other':
    'Показаны первые 100 строк. Скачайте файл, чтобы увидеть полную выгрузку — всего {{n}} строки.',
  'exchange.report.regime.usn_income': 'УСН 6%',
  'exchange.report.regime.usn_income_minus_expenses': 'УСН 15%',
  'exchange.report.regime.npd': 'НПД',
  'exchange.report.regime.patent': 'Патент',
  'exchange.report.regime.osn': 'ОСН',
  // The readers' and importers' reasons and refusals.
  'exchange.import.reason.dateOf': 'Не распознана дата «{{text}}»',
  'exchange.import.reason.amountOf': 'Не распознана сумма «{{text}}»',
  'exchange.import.reason.date': 'Не распознана дата',
  'exchange.import.reason.amount': 'Не распознана сумма',
  'exchange.import.reason.amountOrDate': 'Не распознаны сумма или дата',
  'exchange.import.reason.fields': 'Не распознано: {{fields}}',
  'exchange.import.reason.zero': 'Нулевая сумма — пропущено',
  'exchange.import.reason.noAccount': 'Не указан счёт операции — пропущено',
  'exchange.import.reason.noDefaultAccount': 'Не задан счёт операции (нет default и нет колонки)',
  'exchange.import.reason.noTarget': 'Не задан счёт назначения для перевода',
  'exchange.import.reason.invalid': 'Невалидная строка',
  'exchange.import.reason.transferOneSide': 'Перевод без одного из счетов — пропущено',
  'exchange.import.reason.transferNoAmount': 'Перевод без суммы или даты — пропущено',
  'exchange.import.reason.selfTransfer': 'Перевод сам себе — игнорируется',
  'exchange.import.reason.transferCategory': 'Перевод, где «{{name}}» — категория, а не счёт, — пропущено',
  'exchange.import.reason.transferNote': 'transfer (создан отдельно)',
  'exchange.import.reason.pairedLeg': 'вторая часть перевода (перевод создан по первой)',
  'exchange.import.reason.currencyMismatch':
    'Валюта строки «{{row}}» не совпадает с валютой счёта «{{account}}»',
  'exchange.import.reason.unknownCurrency': 'Неизвестная валюта «{{code}}»',
  'exchange.import.reason.qifNoAmount': 'QIF-запись без суммы — пропущено',
  'exchange.import.reason.qifNoDate': 'QIF-запись без даты — пропущено',
  'exchange.import.reason.qifOutsideBlock': 'QIF-запись вне !Account-блока — пропущено',
  'exchange.import.reason.qifInvestment': 'Операция инвестиционного счёта (!Type:Invst) — не переносится',
  'exchange.import.reason.alzexDebt': 'Долги Alzex не переносятся, внесите вручную',
  'exchange.import.reason.alzexScheduled': 'Запланированные операции Alzex не переносятся',
  'exchange.import.reason.unreadable': 'Не удалось прочитать {{kind}} «{{file}}»: {{cause}}',
  'exchange.import.reason.csvTooManyColumns':
    'В CSV больше 16 384 колонок: это не похоже на таблицу операций. Проверьте, что это выгрузка операций.',
  'exchange.import.reason.jsonTooDeep': 'JSON вложен глубже 64 уровней',
  'exchange.import.reason.jsonTooManyKeys':
    'В JSON больше 1000 разных ключей: это не похоже на таблицу операций',
  'exchange.import.reason.xlsxUnreadable': 'Не удалось прочитать Excel: {{cause}}',
  'exchange.import.reason.notExport':
    'Не похоже на выгрузку {{program}}: в файле «{{file}}» нет колонок {{columns}}.',
  'exchange.import.reason.kind.onemoneyCsv': 'CSV 1Money',
  'exchange.import.reason.kind.onemoneyXlsx': 'XLSX 1Money',
  'exchange.import.reason.kind.elbaXlsx': 'XLSX Эльбы',
  'exchange.import.reason.kind.templateCsv': 'CSV-шаблон',
  'exchange.import.reason.kind.templateXlsx': 'XLSX-шаблон',
  'exchange.import.reason.kind.zenmoneyCsv': 'CSV Дзен-мани',
  'exchange.import.reason.kind.alzexCsv': 'CSV Alzex Finance',
  'exchange.import.reason.kind.coinkeeperCsv': 'CSV CoinKeeper',
  'exchange.import.reason.field.date': 'дата',
  'exchange.import.reason.field.amount': 'сумма',
  'exchange.import.reason.field.account': 'счёт',
  'exchange.import.reason.tags':
    'Теги {{program}} экспортированы в текст описания (`#тег`). При необходимости заведите теги в квор.ва вручную и проставьте на операциях.',
  'exchange.import.reason.qifNoAccount':
    'В файле нет блока !Account: операции без счёта записаны на счёт «{{name}}».',
  'exchange.import.reason.qifSplitRest':
    'В файле есть разделённые операции, части которых не сходятся с их суммой: разница записана отдельной операцией с категорией записи.',
  'exchange.import.reason.qifInvestmentWarning':
    'Операции инвестиционных счетов (!Type:Invst: покупки, продажи, дивиденды) не переносятся: их суммы без цен и количества бумаг исказили бы остатки. Внесите их вручную.',
  'exchange.import.reason.qifDateDayFirst':
    'QIF-запись с датой «{{date}}», которой нет при порядке день/месяц/год остальных дат файла — пропущено',
  'exchange.import.reason.qifDateMonthFirst':
    'QIF-запись с датой «{{date}}», которой нет при порядке месяц/день/год остальных дат файла — пропущено',
  'exchange.import.reason.selfTransferWarning':
    'Найдены «переводы сами себе» (одинаковый счёт списания и зачисления) — пропущены.',
  'exchange.import.reason.multiCurrency':
    'Счёт «{{name}}» использует несколько валют ({{codes}}). В квор.ва он будет разделён на отдельные счета по валютам.',
  'exchange.import.reason.multiCurrencyCount':
    'Найдено мульти-валютных счетов: {{n}}. Каждая валюта станет отдельным счётом в квор.ва.',
  'exchange.import.reason.exchange':
    'Обнаружены обмены валют: {{n}}. Перенесены парой transfer-строк — проверьте курс перед подтверждением.',
  'exchange.import.reason.alzexDebtWarning':
    'Пропущено долговых операций: {{n}}. Долги Alzex в квор.ва пока не переносятся — внесите их вручную.',
  'exchange.import.reason.alzexScheduledWarning':
    'Пропущено запланированных операций: {{n}}. Запланированные операции Alzex в квор.ва пока не переносятся — заведите их вручную.',
  'exchange.import.reason.zenDebtWarning':
    'Пропущено долговых операций: {{n}}. Долги Дзен-мани в квор.ва не переносятся — внесите вручную.',
  'exchange.import.reason.zenDebt': 'Долги Дзен-мани не переносятся, внесите вручную',
};
