// The analytics period a screen keeps: apart from the screen, so its holder loads without it.
import { useMemo, useState } from 'react';
import { defaultPeriodState, type PeriodStateValue } from './analytics';

export interface PeriodState extends PeriodStateValue {
  set(next: Partial<PeriodStateValue>): void;
}

export function useAnalyticsPeriodState(now = Date.now()): PeriodState {
  const [v, setV] = useState(() => defaultPeriodState(now));
  return useMemo(() => ({ ...v, set: (next) => setV((cur) => ({ ...cur, ...next })) }), [v]);
}
