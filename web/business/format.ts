// Short number forms of the business screens.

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

/** "1,25 М", "12к", "12,5к", "700": the expense donut's short amounts. */
export function formatShortAmount(minor: number): string {
  const units = Math.round(minor / 100);
  const abs = Math.abs(units);
  if (abs >= 1_000_000) return `${(units / 1_000_000).toFixed(2).replace('.', ',')} М`;
  if (abs >= 1_000) {
    const thousands = units / 1_000;
    return `${units % 1_000 === 0 ? String(thousands) : thousands.toFixed(1).replace('.', ',')}к`;
  }
  return String(units);
}

/** "+" or "−" (U+2212) before a rounded absolute value and its unit; "" for zero signless. */
export function signedDelta(value: number, unit: string): string {
  const rounded = Math.round(Math.abs(value));
  return `${value < 0 ? '−' : '+'}${rounded}${unit}`;
}
