import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { allocateTaxPayments } from './tax-account';

describe('the single tax payment', () => {
  const obligation = fc.record({
    dueMs: fc.integer({ min: 0, max: 1_000 }),
    amountMinor: fc.integer({ min: 0, max: 1_000_000 }),
  });
  const payment = fc.record({
    atMs: fc.integer({ min: 0, max: 1_000 }),
    amountMinor: fc.integer({ min: 1, max: 1_000_000 }),
  });

  it('credits every rouble paid once, the oldest deadline first, and keeps the rest on the account', () => {
    fc.assert(
      fc.property(
        fc.array(obligation, { maxLength: 10 }),
        fc.array(payment, { maxLength: 10 }),
        (obligations, payments) => {
          const a = allocateTaxPayments(obligations, payments);
          const paid = payments.reduce((s, p) => s + p.amountMinor, 0);
          const credited = a.creditedMinor.reduce((s, v) => s + v, 0);
          expect(credited + a.balanceMinor).toBe(paid);
          expect(a.balanceMinor).toBeGreaterThanOrEqual(0);
          // No rouble twice: no payment gives more than it holds, no obligation takes more than it owes.
          payments.forEach((p, i) => {
            const given = a.credits.filter((c) => c.payment === i).reduce((s, c) => s + c.amountMinor, 0);
            expect(given).toBeLessThanOrEqual(p.amountMinor);
          });
          obligations.forEach((o, i) => {
            const taken = a.credits.filter((c) => c.obligation === i).reduce((s, c) => s + c.amountMinor, 0);
            expect(taken).toBe(a.creditedMinor[i]);
            expect(taken).toBeLessThanOrEqual(o.amountMinor);
          });
          // The oldest first: an obligation left short means nothing went to a later one, nor stayed.
          obligations.forEach((o, i) => {
            if (a.creditedMinor[i]! >= o.amountMinor) return;
            obligations.forEach((later, j) => {
              if (later.dueMs > o.dueMs) expect(a.creditedMinor[j]).toBe(0);
            });
            expect(a.balanceMinor).toBe(0);
          });
        },
      ),
    );
  });

  it('takes earlier payments first: the money that waits is the latest', () => {
    // 100 paid on day 5, 50 on day 1; one obligation of 120: day 1's 50, then 70 of day 5's
    const a = allocateTaxPayments(
      [{ dueMs: 10, amountMinor: 120 }],
      [
        { atMs: 5, amountMinor: 100 },
        { atMs: 1, amountMinor: 50 },
      ],
    );
    expect(a.credits).toEqual([
      { payment: 1, obligation: 0, amountMinor: 50 },
      { payment: 0, obligation: 0, amountMinor: 70 },
    ]);
    expect(a.balanceMinor).toBe(30);
  });
});
