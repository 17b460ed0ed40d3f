// Short number forms of the business screens.

/** "1,25 М", "12к", "12,5к", "700": the expense donut's short amounts; English "1.25M", "12.5k". */
export function formatShortAmount(minor: number, locale = 'ru'): string {
  const ru = locale === 'ru';
  const decimal = (text: string) => (ru ? text.replace('.', ',') : text);
  const units = Math.round(minor / 100);
  const abs = Math.abs(units);
  if (abs >= 1_000_000) return `${decimal((units / 1_000_000).toFixed(2))}${ru ? ' М' : 'M'}`;
  if (abs >= 1_000) {
    const thousands = units / 1_000;
    return `${units % 1_000 === 0 ? String(thousands) : decimal(thousands.toFixed(1))}${ru ? 'к' : 'k'}`;
  }
  return String(units);
}

/** "+" or "−" (U+2212) before a rounded absolute value and its unit; "" for zero signless. */
export function signedDelta(value: number, unit: string): string {
  const rounded = Math.round(Math.abs(value));
  return `${value < 0 ? '−' : '+'}${rounded}${unit}`;
}
