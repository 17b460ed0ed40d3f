// Russian month names after "к" ("к ноябрю"): the summary's change texts need them without the
// analytics code.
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
