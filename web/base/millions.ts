// Round amounts in millions and thousands, short enough for a note beside a limit.

/** "1,5 млн", "48 млн", "950 тыс", "700": the dashboard's VAT-threshold note; "1.5M", "950K" in English. */
export function formatCompactMillions(minor: number, locale = 'ru'): string {
  const units = Math.round(minor / 100);
  if (locale !== 'ru') {
    const tag = locale === 'en' ? 'en-US' : locale;
    return new Intl.NumberFormat(tag, { notation: 'compact', maximumFractionDigits: 1 }).format(units);
  }
  const abs = Math.abs(units);
  if (abs >= 1_000_000) {
    const millions = units / 1_000_000;
    return `${abs >= 10_000_000 ? String(Math.round(millions)) : millions.toFixed(1).replace('.', ',')} млн`;
  }
  if (abs >= 1_000) return `${Math.round(units / 1_000)} тыс`;
  return String(units);
}
