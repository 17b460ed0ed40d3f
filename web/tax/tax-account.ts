// The single tax payment: every payment of the regime's tax lands on one account, which settles
// the oldest obligation left unpaid first and, with nothing overdue, waits for the next one to
// fall due (art. 45 p. 8 of the Tax Code). So what a payment settles does not depend on the day
// it was made: the obligations, oldest deadline first, take the money in turn.
import type { TaxPayment } from './tax-math';

export interface TaxObligation {
  /** The deadline's day; obligations with the same day keep the order given. */
  dueMs: number;
  /** Positive; an obligation of nothing takes nothing. */
  amountMinor: number;
}

export interface TaxCredit {
  /** Indices into the payments and the obligations as given. */
  payment: number;
  obligation: number;
  amountMinor: number;
}

export interface TaxAccountAllocation {
  /** Per obligation, in the order given: what the payments credited to it. */
  creditedMinor: number[];
  /** Each part of a payment and the obligation it went to. */
  credits: TaxCredit[];
  /** What no obligation took: the money left on the account. */
  balanceMinor: number;
}

export function allocateTaxPayments(
  obligations: readonly TaxObligation[],
  payments: readonly TaxPayment[],
): TaxAccountAllocation {
  const order = obligations
    .map((_, i) => i)
    .sort((a, b) => obligations[a]!.dueMs - obligations[b]!.dueMs || a - b);
  const paid = payments
    .map((p, i) => ({ i, atMs: p.atMs, rest: Math.max(0, p.amountMinor) }))
    .sort((a, b) => a.atMs - b.atMs || a.i - b.i);
  const creditedMinor = obligations.map(() => 0);
  const credits: TaxCredit[] = [];
  let k = 0;
  for (const o of order) {
    let need = Math.max(0, obligations[o]!.amountMinor);
    while (need > 0 && k < paid.length) {
      const p = paid[k]!;
      const take = Math.min(need, p.rest);
      if (take > 0) {
        credits.push({ payment: p.i, obligation: o, amountMinor: take });
        creditedMinor[o]! += take;
        need -= take;
        p.rest -= take;
      }
      if (p.rest === 0) k++;
    }
  }
  const balanceMinor = paid.reduce((s, p) => s + p.rest, 0);
  return { creditedMinor, credits, balanceMinor };
}
