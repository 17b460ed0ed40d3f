// The currencies an account can hold: the rows every database is seeded with. Each list a screen
// offers, each sign it shows, is read from here; a text naming a currency is a dictionary key
// built from its code (`screen.books.currency.${code}`).

export interface CurrencyEntry {
  readonly sign: string;
  /** The seeded row's name. */
  readonly name: string;
  readonly minorUnit: number;
  /** Rough value of one unit in US dollars; only decides which way a rate is shown. */
  readonly usdValue: number;
}

export const CURRENCIES = {
  RUB: { sign: '₽', name: 'Российский рубль', minorUnit: 2, usdValue: 0.011 },
  USD: { sign: '$', name: 'Доллар США', minorUnit: 2, usdValue: 1 },
  EUR: { sign: '€', name: 'Евро', minorUnit: 2, usdValue: 1.07 },
  CNY: { sign: '¥', name: 'Юань', minorUnit: 2, usdValue: 0.14 },
} as const satisfies Record<string, CurrencyEntry>;

export type CurrencyCode = keyof typeof CURRENCIES;

/** In the order the pickers offer them. */
export const CURRENCY_CODES = Object.keys(CURRENCIES) as CurrencyCode[];

export const isCurrencyCode = (code: unknown): code is CurrencyCode =>
  typeof code === 'string' && Object.hasOwn(CURRENCIES, code);

/** The sign of a seeded currency; any other code shows as itself. */
export const currencySign = (code: string | null | undefined): string =>
  isCurrencyCode(code) ? CURRENCIES[code].sign : (code ?? '');
