// Russia's working days, for the tax deadlines: a deadline that falls on a weekend or a
// non-working holiday moves to the next working day (art. 6.1 p. 7 of the Tax Code).

/** Month (1 to 12) and day, as "MM-DD". */
type MonthDay = string;

interface YearCalendar {
  /** Weekdays that do not work: the holidays and the days the government moved rest to. */
  off: readonly MonthDay[];
  /** Saturdays or Sundays the government made working days. */
  working: readonly MonthDay[];
}

/**
 * The production calendars the government decreed. A year not listed is computed from the
 * Labour Code alone (`lawCalendar`), which cannot know the government's transfers: 2027's
 * decree was not known for certain when this table was written, so 2027 is computed too.
 */
const DECREED: Readonly<Record<number, YearCalendar>> = {
  2024: {
    off: [
      '01-01',
      '01-02',
      '01-03',
      '01-04',
      '01-05',
      '01-08',
      '02-23',
      '03-08',
      '04-29',
      '04-30',
      '05-01',
      '05-09',
      '05-10',
      '06-12',
      '11-04',
      '12-30',
      '12-31',
    ],
    working: ['04-27', '11-02', '12-28'],
  },
  2025: {
    off: [
      '01-01',
      '01-02',
      '01-03',
      '01-06',
      '01-07',
      '01-08',
      '05-01',
      '05-02',
      '05-08',
      '05-09',
      '06-12',
      '06-13',
      '11-03',
      '11-04',
      '12-31',
    ],
    working: ['11-01'],
  },
  2026: {
    off: [
      '01-01',
      '01-02',
      '01-05',
      '01-06',
      '01-07',
      '01-08',
      '01-09',
      '02-23',
      '03-09',
      '05-01',
      '05-11',
      '06-12',
      '11-04',
      '12-31',
    ],
    working: [],
  },
};

/** The non-working holidays of art. 112 of the Labour Code, as month and day. */
const HOLIDAYS: readonly [number, number][] = [
  [1, 1],
  [1, 2],
  [1, 3],
  [1, 4],
  [1, 5],
  [1, 6],
  [1, 7],
  [1, 8],
  [2, 23],
  [3, 8],
  [5, 1],
  [5, 9],
  [6, 12],
  [11, 4],
];

const key = (month: number, day: number): MonthDay =>
  `${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;

const isWeekend = (year: number, month: number, day: number) => {
  const w = new Date(Date.UTC(year, month - 1, day)).getUTCDay();
  return w === 0 || w === 6;
};

/**
 * A year's calendar from the Labour Code: its holidays, and a holiday that falls on a weekend
 * moves the rest to the next working day (art. 112 part 2). The January weekends among the New
 * Year holidays the government moves by decree to days the law does not name, so they stay.
 */
function lawCalendar(year: number): YearCalendar {
  const off = new Set<MonthDay>();
  for (const [m, d] of HOLIDAYS) if (!isWeekend(year, m, d)) off.add(key(m, d));
  for (const [m, d] of HOLIDAYS) {
    if (m === 1 || !isWeekend(year, m, d)) continue;
    const at = new Date(Date.UTC(year, m - 1, d));
    do at.setUTCDate(at.getUTCDate() + 1);
    while (
      isWeekend(at.getUTCFullYear(), at.getUTCMonth() + 1, at.getUTCDate()) ||
      off.has(key(at.getUTCMonth() + 1, at.getUTCDate()))
    );
    off.add(key(at.getUTCMonth() + 1, at.getUTCDate()));
  }
  return { off: [...off], working: [] };
}

const cache = new Map<number, { off: Set<MonthDay>; working: Set<MonthDay> }>();

function calendarOf(year: number) {
  let c = cache.get(year);
  if (!c) {
    const source = DECREED[year] ?? lawCalendar(year);
    c = { off: new Set(source.off), working: new Set(source.working) };
    cache.set(year, c);
  }
  return c;
}

/** Whether a calendar day (month 1 to 12) is a working day in Russia. */
export function isWorkingDay(year: number, month: number, day: number): boolean {
  const c = calendarOf(year);
  const k = key(month, day);
  if (c.working.has(k)) return true;
  return !isWeekend(year, month, day) && !c.off.has(k);
}

/**
 * The day itself when it works, else the next working day. The month is 0 to 11 and may
 * overflow, as in `Date`; the answer is a normalised calendar day, its month 0 to 11.
 */
export function workingDayOnOrAfter(
  year: number,
  month: number,
  day: number,
): { year: number; month: number; day: number } {
  const at = new Date(Date.UTC(year, month, day));
  while (!isWorkingDay(at.getUTCFullYear(), at.getUTCMonth() + 1, at.getUTCDate()))
    at.setUTCDate(at.getUTCDate() + 1);
  return { year: at.getUTCFullYear(), month: at.getUTCMonth(), day: at.getUTCDate() };
}
