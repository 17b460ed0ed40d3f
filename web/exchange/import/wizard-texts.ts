// The import wizard's fixed Russian texts.
import { pluralRu as pluralFormRu } from '@base/plural';

const rowsN = (n: number) => `${n} ${pluralFormRu(n, ['строка', 'строки', 'строк'])}`;
const willBeSkipped = (n: number) =>
  `${rowsN(n)} ${pluralFormRu(n, ['будет пропущена', 'будут пропущены', 'будут пропущены'])}`;

export const T = {
  closeTitle: 'Импорт ещё идёт',
  closeBody:
    'Если закрыть окно сейчас, импорт прервётся. Уже записанные операции этого импорта будут удалены при следующем запуске, и книга останется такой, как до импорта.',
  closeStay: 'Продолжить импорт',
  closeNow: 'Закрыть окно',
  sourceTitle: 'Откуда переносите?',
  sourceLead:
    'Для популярных сервисов формат известен — колонки раскладывать не придётся. Для остальных — универсальный CSV/XLSX/JSON.',
  lastSource: (title: string) => `В прошлый раз вы переносили из «${title}».`,
  cancel: 'Отмена',
  back: '← Назад',
  pickTitle: 'Импорт операций',
  pickLead: [
    'Импортируйте банковскую выписку или другие транзакции из CSV/TXT, Excel (',
    { code: '.xlsx' },
    ') или JSON. На следующих шагах вы сможете сопоставить колонки с полями транзакции и проверить превью.',
  ],
  pickNotes: [
    [
      'CSV: разделители ',
      { code: ',' },
      ', ',
      { code: ';' },
      ', табуляция; значения в двойных кавычках, в том числе с переносами строк внутри; концы строк Windows, Linux и старых Mac.',
    ],
    [
      'Excel (.xlsx): читается только первый лист. Для формул берётся сохранённое в файле значение; у объединённых ячеек значение остаётся только в первой из них. Старый формат .xls сначала пересохраните как .xlsx.',
    ],
    [
      'JSON: массив объектов ',
      { code: '[{...}]' },
      ' или объект-обёртка с массивом транзакций (',
      { code: '{"transactions": [...]}' },
      '). Ключи объектов — это «колонки», их можно сопоставить с полями операции на следующем шаге.',
    ],
    [
      'Дата: ISO (',
      { code: '2024-03-15' },
      ' или ',
      { code: '2024-03-15T10:20:00Z' },
      '), русский (',
      { code: '15.03.2024' },
      '), слэш (',
      { code: '15/03/2024' },
      ').',
    ],
    ['Сумма: ', { code: '-1 234,56' }, ' или ', { code: '1234.56' }, ', символ валюты — отбрасывается.'],
    [
      'Импорт можно откатить позже одной кнопкой — все добавленные операции помечаются как часть этого импорта.',
    ],
  ],
  pickButton: 'Выбрать файл',
  reading: 'Читаем',
  mapTitle: 'Сопоставление колонок',
  detected: (label: string) =>
    `Похоже на «${label}» — использовать готовый пресет? Колонки разложатся сами, вручную сопоставлять не придётся.`,
  usePreset: 'Использовать пресет',
  continueManually: 'Продолжить вручную',
  defaultAccount: 'Счёт по умолчанию',
  noDefaultAccount: '—',
  fileLine: (name: string, format: string, n: number) => `Файл: ${name} · ${format} · ${rowsN(n)}.`,
  headerLine: (line: number) =>
    ` Заголовок таблицы — в записи ${line}; записи выше (шапка выписки) не импортируются.`,
  colColumn: 'Колонка',
  colSample: 'Пример',
  colTarget: 'Назначение',
  unnamedColumn: (n: number) => `(колонка ${n})`,
  previewNext: 'Превью →',
  previewDisabledHint: 'Выберите «Счёт по умолчанию» или сопоставьте колонку «Счёт операции».',
  errNoAccount:
    'Не задан счёт операции. Выберите «Счёт по умолчанию» либо сопоставьте колонку «Счёт операции».',
  errNoDate: 'Укажите колонку с датой',
  errNoAmount: 'Укажите колонку с суммой (со знаком) ИЛИ две колонки: расход + доход',
  previewTitle: 'Превью импорта',
  previewCount: (n: number) =>
    `Импортирую ${n} ${pluralFormRu(n, ['транзакцию', 'транзакции', 'транзакций'])}.`,
  previewDefault: (name: string) => ` По умолчанию счёт ${name} — для строк, где «счёт операции» не задан`,
  previewNoDefault:
    ' Счёт по умолчанию не выбран — для каждой строки счёт берётся из колонки «Счёт операции». Недостающие счета будут созданы автоматически',
  previewTransfers: (n: number) =>
    `. Из них ${n} ${pluralFormRu(n, ['распознан как перевод', 'распознаны как переводы', 'распознаны как переводы'])} между счетами`,
  previewSkipped: (n: number) => ` · ${willBeSkipped(n)}`,
  dateOrderQuestion: (sample: string) =>
    `В файле даты через косую черту, и по ним не понять, что идёт первым — день или месяц. Как читать «${sample}»?`,
  dateOrderDayFirst: (reading: string) => `Сначала день: ${reading}`,
  dateOrderMonthFirst: (reading: string) => `Сначала месяц: ${reading}`,
  dateOrderHint: 'Выберите, как читать даты, — тогда станет доступен импорт.',
  colDate: 'Дата',
  colAmount: 'Сумма',
  colAccount: 'Счёт операции',
  colTarget2: '→ счёт назначения',
  colDescription: 'Описание',
  colCounterparty: 'Контрагент',
  colCategory: 'Категория',
  previewMore: (n: number) =>
    `Показаны первые 50 из ${n} ${pluralFormRu(n, ['строки', 'строк', 'строк'])}. Импорт обработает все.`,
  importN: (n: number) => `Импортировать ${n}`,
  parserTitle: (label: string) => `Превью импорта · ${label}`,
  parserFile: (name: string, n: number) =>
    `Файл: ${name}. ${pluralFormRu(n, ['Распознана', 'Распознано', 'Распознано'])} ${n} ${pluralFormRu(n, ['операция', 'операции', 'операций'])}`,
  parserSkipped: (n: number) => ` · ${willBeSkipped(n)}`,
  skipReasonsTitle: 'Почему строки пропущены',
  skipReason: (reason: string, n: number) => `${reason.replace(/[.\s]+$/, '')}: ${rowsN(n)}`,
  skipNoReason: 'Причина не указана',
  readingProgress: (percent: number) => `Читаю файл… ${percent} %`,
  readingCancel: 'Отменить',
  parserAccounts: (names: string) => `Будут созданы счета: ${names}.`,
  parserCategories: (n: number) => `Будут созданы категории: ${n} шт.`,
  openAsGeneric: 'Открыть как универсальный CSV/XLSX',
  running: 'Импортирую операции',
  actionReadFile: 'прочитать файл импорта',
  actionParser: (title: string) => `подобрать парсер «${title}»`,
  dash: '—',
} as const;

export type TextPart = string | { code: string };
