// Month names as the summary's comparisons need them.

/** Russian month names after "к" ("к ноябрю"). */
export const MONTH_DATIVE_RU = [
  'январю',
  'февралю',
  'марту',
  'апрелю',
  'маю',
  'июню',
  'июлю',
  'августу',
  'сентябрю',
  'октябрю',
  'ноябрю',
  'декабрю',
] as const;
