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
};
