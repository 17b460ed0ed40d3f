// The CSV form every file of the program shares: ";" between fields, quotes only where a field
// needs them, CR LF after every line, a byte-order mark in front, UTF-8.
export const CSV_BOM = '\uFEFF';
export const CSV_EOL = '\r\n';
export const CSV_SEPARATOR = ';';

const NEEDS_QUOTES = /[;"\r\n]/;

export function csvField(text: string): string {
  return NEEDS_QUOTES.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

// A spreadsheet runs a cell that begins with one of these as a formula; a leading apostrophe
// makes it plain text there. Every column that can hold text gets it; amounts and dates, which
// this program writes itself, stay as written.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvText(text: string): string {
  return csvField(FORMULA_START.test(text) ? `'${text}` : text);
}

export const csvLine = (fields: readonly string[]) => `${fields.join(CSV_SEPARATOR)}${CSV_EOL}`;

/** Signed minor units as "-1234,56": no grouping, a comma, always two decimals. */
export function csvAmount(minor: number): string {
  const abs = Math.abs(Math.trunc(minor));
  const whole = Math.floor(abs / 100);
  const cents = abs % 100;
  return `${minor < 0 ? '-' : ''}${whole},${cents < 10 ? '0' : ''}${cents}`;
}

export const utf8 = (text: string) => new TextEncoder().encode(text);
