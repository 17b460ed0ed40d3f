// The Russian calendar words the screens write themselves, where the platform's forms differ
// from what the texts use ("мая" inside a date, "янв" without a full stop, Roman quarters).

/** As the month stands alone, capitalised: a title or a list of months. */
export const MONTH_NAMES_RU = [
  'Январь',
  'Февраль',
  'Март',
  'Апрель',
  'Май',
  'Июнь',
  'Июль',
  'Август',
  'Сентябрь',
  'Октябрь',
  'Ноябрь',
  'Декабрь',
] as const;

/** As the month stands inside a phrase: "за декабрь". */
export const MONTH_LONG_RU: readonly string[] = MONTH_NAMES_RU.map((m) => m.toLowerCase());

export const MONTH_SHORT_RU = [
  'янв',
  'фев',
  'мар',
  'апр',
  'май',
  'июн',
  'июл',
  'авг',
  'сен',
  'окт',
  'ноя',
  'дек',
] as const;

/** Inside a date: "17 декабря". */
export const MONTH_GENITIVE_RU = [
  'января',
  'февраля',
  'марта',
  'апреля',
  'мая',
  'июня',
  'июля',
  'августа',
  'сентября',
  'октября',
  'ноября',
  'декабря',
] as const;

/** Short, inside a date: "9 мая", where the month's own short name is "май". */
export const MONTH_GENITIVE_SHORT_RU: readonly string[] = MONTH_SHORT_RU.map((m) =>
  m === 'май' ? 'мая' : m,
);

export const WEEKDAY_SHORT_RU = ['пн', 'вт', 'ср', 'чт', 'пт', 'сб', 'вс'] as const;

export const ROMAN_QUARTERS = ['I', 'II', 'III', 'IV'] as const;
