// Each counterparty's count of operations and its income and expense totals.

export interface CounterpartyStat {
  counterpartyId: string;
  txCount: number;
  totalIncomeMinor: number;
  totalExpenseMinor: number;
}

export function computeCounterpartyStats(
  operations: Iterable<{ counterparty_id: string | null; amount_minor: number }>,
): Map<string, CounterpartyStat> {
  const out = new Map<string, CounterpartyStat>();
  for (const op of operations) {
    const id = op.counterparty_id;
    if (!id) continue;
    let s = out.get(id);
    if (!s) {
      s = { counterpartyId: id, txCount: 0, totalIncomeMinor: 0, totalExpenseMinor: 0 };
      out.set(id, s);
    }
    s.txCount += 1;
    if (op.amount_minor > 0) s.totalIncomeMinor += op.amount_minor;
    else s.totalExpenseMinor += op.amount_minor;
  }
  return out;
}
