// How much of a credit account's limit is spent, and how the account row colours it.
export type CreditState = 'ok' | 'warn' | 'high' | 'over';

export interface CreditUsage {
  usedMinor: number;
  limitMinor: number;
  pct: number;
  state: CreditState;
}

export function creditUsage(balanceMinor: number, creditLimitMinor: number | null): CreditUsage | null {
  if (creditLimitMinor === null || !(creditLimitMinor > 0)) return null;
  const used = Math.max(0, -balanceMinor);
  const pct = Math.round((used * 100) / creditLimitMinor);
  const state: CreditState = pct > 100 ? 'over' : pct > 80 ? 'high' : pct >= 50 ? 'warn' : 'ok';
  return { usedMinor: used, limitMinor: creditLimitMinor, pct, state };
}
