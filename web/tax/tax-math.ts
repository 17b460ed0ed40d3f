// Tax sums of the simplified and professional-income regimes, in integer kopecks with halves
// rounded up. Floating point is never used on an amount: 6 % of thousands of amounts would
// disagree with exact rounding.
import type { TaxRegime } from './regimes';
import type { TaxCategoryOperation } from './tax-categories';
import { type BasisPoints, taxYearFigures } from './tax-year';

export interface PeriodSums {
  incomeMinor: number;
  /** Positive. */
  expenseMinor: number;
  /** The part of the expense that paid the regime's own tax: never part of a base. */
  regimeTaxMinor?: number;
  /** Insurance contributions paid: the owner's own, and for employees. Positive. */
  ownContributionsMinor?: number;
  employeeContributionsMinor?: number;
  /** Whether the month paid individuals: salaries, or contributions for employees. */
  payroll?: boolean;
  /** Refunds to buyers (an expense that reduces income) and from suppliers (income that is none). Positive. */
  refundsToBuyersMinor?: number;
  refundsFromSuppliersMinor?: number;
  /** The part of the income from companies and sole proprietors: the self-employed's 6 %. */
  companyIncomeMinor?: number;
}

/** A completed payment of the regime's own tax. */
export interface TaxPayment {
  atMs: number;
  /** Positive. */
  amountMinor: number;
}

/** Who pays: a company (10-digit INN) deducts only its employees' contributions, up to half. */
export interface TaxPayer {
  company?: boolean;
}

/**
 * The book's completed income and expense of one calendar year so far, per local month, with
 * the quarter and month that are current (the last ones for a past year).
 */
export interface TaxTotals {
  year: number;
  incomeMinor: number;
  expenseMinor: number;
  /** Twelve entries, January first. */
  months: readonly PeriodSums[];
  /** 1 to 4. */
  quarter: number;
  /** 0 to 11. */
  month: number;
  /**
   * Payments of the regime's tax from 1 January of the year before to this year's last deadline,
   * in time order: those of this spring may settle last year's tax.
   */
  taxPayments?: readonly TaxPayment[];
  /**
   * The twelve months of the year before, January first, with its tax categories' operations:
   * the professional-income tax of last December falls due in January, a sum too small to pay
   * carries over the turn of the year, and last year's tax is paid this spring.
   */
  priorMonths?: readonly PeriodSums[];
  /**
   * The year before last, with `priorMonths` only: its last deadlines fall last year, and the
   * payments of last year settle them before any of last year's own.
   */
  olderMonths?: readonly PeriodSums[];
  /** The self-employed's deduction used before the first month the totals hold. */
  npdDeductionUsedMinor?: number;
}

export interface TaxEstimate {
  amountMinor: number;
  minTaxApplied: boolean;
}

/** round(base × rate) with halves upwards, exact for any base the books can hold. */
export function percentOf(baseMinor: number, rate: BasisPoints): number {
  if (!Number.isSafeInteger(baseMinor)) throw new RangeError(`not a whole amount: ${baseMinor}`);
  const product = BigInt(baseMinor) * BigInt(rate);
  const whole = product / 10_000n;
  const rest = product - whole * 10_000n;
  // BigInt division truncates towards zero; half-up means towards +∞ at exactly one half.
  const up = rest >= 0n ? (rest * 2n >= 10_000n ? 1n : 0n) : rest * 2n >= -10_000n ? 0n : -1n;
  return Number(whole + up);
}

export function sumMonths(months: readonly PeriodSums[], from: number, to: number): PeriodSums {
  let incomeMinor = 0;
  let expenseMinor = 0;
  for (let m = from; m < to; m++) {
    incomeMinor += months[m]?.incomeMinor ?? 0;
    expenseMinor += months[m]?.expenseMinor ?? 0;
  }
  return { incomeMinor, expenseMinor };
}

/** The sums of the months with the tax categories' parts too, each zero when absent. */
function sumTaxMonths(
  months: readonly PeriodSums[],
  from: number,
  to: number,
): Required<Omit<PeriodSums, 'payroll' | 'companyIncomeMinor'>> {
  const out = {
    incomeMinor: 0,
    expenseMinor: 0,
    regimeTaxMinor: 0,
    ownContributionsMinor: 0,
    employeeContributionsMinor: 0,
    refundsToBuyersMinor: 0,
    refundsFromSuppliersMinor: 0,
  };
  for (let m = from; m < to; m++) {
    const s = months[m];
    if (!s) continue;
    out.incomeMinor += s.incomeMinor;
    out.expenseMinor += s.expenseMinor;
    out.regimeTaxMinor += s.regimeTaxMinor ?? 0;
    out.ownContributionsMinor += s.ownContributionsMinor ?? 0;
    out.employeeContributionsMinor += s.employeeContributionsMinor ?? 0;
    out.refundsToBuyersMinor += s.refundsToBuyersMinor ?? 0;
    out.refundsFromSuppliersMinor += s.refundsFromSuppliersMinor ?? 0;
  }
  return out;
}

/**
 * The expense a simplified-regime base subtracts: all of it but the regime's own tax and the
 * refunds to buyers, which reduce the income instead.
 */
export const baseExpenseOf = (s: PeriodSums): number =>
  s.expenseMinor - (s.regimeTaxMinor ?? 0) - (s.refundsToBuyersMinor ?? 0);

/**
 * The income of a simplified-regime base: less the refunds to buyers (art. 346.17 p. 1) and
 * without the refunds from suppliers, which are no income (art. 41).
 */
export const baseIncomeOf = (s: PeriodSums): number =>
  s.incomeMinor - (s.refundsToBuyersMinor ?? 0) - (s.refundsFromSuppliersMinor ?? 0);

/** The income a year's limits and thresholds count: the tax's income of its months. */
export const taxIncomeOf = (months: readonly PeriodSums[]): number =>
  months.reduce((s, m) => s + baseIncomeOf(m), 0);

export const quarterSums = (totals: TaxTotals, quarter: number): PeriodSums =>
  sumMonths(totals.months, (quarter - 1) * 3, quarter * 3);

export interface UsnQuarterFigures {
  quarter: number;
  /** The quarter's own totals as the base counts them (see `baseIncomeOf`, `baseExpenseOf`). */
  quarterIncomeMinor: number;
  quarterExpenseMinor: number;
  /** From 1 January to the quarter's end, likewise. */
  ytdIncomeMinor: number;
  ytdExpenseMinor: number;
  /** Income, or income less expense (never below zero), since 1 January. */
  baseMinor: number;
  /** The rate's tax on the base, before any deduction. */
  taxMinor: number;
  /** The income regime: contributions since 1 January that may reduce the tax, before the cap. */
  contributionsMinor: number;
  /** What the contributions take off the tax: all of it at most, or half when capped. */
  deductionMinor: number;
  /**
   * Whether the deduction is held to half of the tax: a company, or a period since 1 January in
   * which individuals were paid.
   */
  halfCap: boolean;
  /** The 1 % minimum of the year: only in the fourth quarter, which settles the year. */
  minimumMinor: number;
  minTaxApplied: boolean;
  /**
   * The tax of the period since 1 January after the deduction (the fourth: the year's tax, the
   * minimum where it applies), before what the earlier quarters owed.
   */
  dueMinor: number;
  /** What the earlier quarters of the year already owed. */
  earlierMinor: number;
  payableMinor: number;
  /**
   * The fourth quarter: the advances owed beyond the year's tax, which the year's declaration
   * reduces. Not money paid: see `overpaymentOfAccount`.
   */
  advancesReductionMinor: number;
}

/** The first month of the year (0 to 11) that paid individuals, or null. */
export function firstPayrollMonth(months: readonly PeriodSums[]): number | null {
  const m = months.findIndex((s) => s?.payroll === true);
  return m === -1 ? null : m;
}

/**
 * The four payments of a simplified-regime year: each quarter owes the tax on the base since
 * 1 January, less the insurance contributions paid since then (the income regime only), less what
 * the earlier quarters owed, never below zero; the fourth is the year's tax, where the minimum tax
 * applies. The regime's own tax paid is never an expense of the base.
 */
export function usnSchedule(
  regime: 'usn_income' | 'usn_income_minus_expenses',
  totals: Pick<TaxTotals, 'year' | 'months'>,
  payer: TaxPayer = {},
): UsnQuarterFigures[] {
  const rates = taxYearFigures(totals.year);
  const company = payer.company === true;
  // Art. 346.21 p. 3.1: half at most in a reporting period (since 1 January) in which individuals
  // were paid; the periods before the first payroll keep the whole deduction, and every later one
  // includes that payroll, so the cap holds to the year's end even once the staff have left.
  const payrollFrom = firstPayrollMonth(totals.months);
  const out: UsnQuarterFigures[] = [];
  let earlier = 0;
  for (let q = 1; q <= 4; q++) {
    const halfCap = company || (payrollFrom !== null && payrollFrom < q * 3);
    const own = sumTaxMonths(totals.months, (q - 1) * 3, q * 3);
    const ytd = sumTaxMonths(totals.months, 0, q * 3);
    const ytdIncome = baseIncomeOf(ytd);
    const income = Math.max(0, ytdIncome);
    const ytdExpense = baseExpenseOf(ytd);
    const base = regime === 'usn_income' ? income : Math.max(0, ytdIncome - ytdExpense);
    const taxMinor = percentOf(base, regime === 'usn_income' ? rates.usnIncomeRate : rates.usnProfitRate);
    const contributionsMinor =
      regime === 'usn_income'
        ? Math.max(0, ytd.employeeContributionsMinor + (company ? 0 : ytd.ownContributionsMinor))
        : 0;
    const cap = halfCap ? Math.floor(taxMinor / 2) : taxMinor;
    const deductionMinor = Math.min(contributionsMinor, cap);
    const minimumMinor =
      q === 4 && regime === 'usn_income_minus_expenses' ? percentOf(income, rates.usnMinimumRate) : 0;
    const minTaxApplied = minimumMinor > taxMinor;
    const due = minTaxApplied ? minimumMinor : taxMinor - deductionMinor;
    const payableMinor = Math.max(0, due - earlier);
    out.push({
      quarter: q,
      quarterIncomeMinor: baseIncomeOf(own),
      quarterExpenseMinor: baseExpenseOf(own),
      ytdIncomeMinor: ytdIncome,
      ytdExpenseMinor: ytdExpense,
      baseMinor: base,
      taxMinor,
      contributionsMinor,
      deductionMinor,
      halfCap,
      minimumMinor,
      minTaxApplied,
      dueMinor: due,
      earlierMinor: earlier,
      payableMinor,
      advancesReductionMinor: q === 4 ? Math.max(0, earlier - due) : 0,
    });
    earlier += payableMinor;
  }
  return out;
}

/**
 * The professional-income tax on a month's income: 4 % of the income from individuals and 6 % of
 * that from companies and sole proprietors (422-FZ art. 10), less the one-off deduction while it
 * lasts, 1 % and 2 % of those incomes (art. 12), which lowers the rates to 3 % and 4 %.
 */
export function npdTaxOf(
  year: number,
  individualMinor: number,
  companyMinor: number,
  deductionLeftMinor: number,
): { fullTaxMinor: number; deductionMinor: number; taxMinor: number } {
  const f = taxYearFigures(year);
  const ind = Math.max(0, individualMinor);
  const comp = Math.max(0, companyMinor);
  const fullTaxMinor = percentOf(ind, f.npdIndividualRate) + percentOf(comp, f.npdCompanyRate);
  const deductionMinor = Math.min(
    Math.max(0, deductionLeftMinor),
    percentOf(ind, f.npdIndividualDeductionRate) + percentOf(comp, f.npdCompanyDeductionRate),
  );
  return { fullTaxMinor, deductionMinor, taxMinor: fullTaxMinor - deductionMinor };
}

/**
 * A month's income split by payer: what is not from companies is from individuals. A refund to a
 * buyer takes its income back, and a supplier's refund is no income from a sale (422-FZ art. 6, 8);
 * `companyIncomeMinor` is net of the refunds to companies.
 */
export function npdIncomeSplit(s: PeriodSums | undefined): { individualMinor: number; companyMinor: number } {
  const income = Math.max(0, s ? baseIncomeOf(s) : 0);
  const companyMinor = Math.min(income, Math.max(0, s?.companyIncomeMinor ?? 0));
  return { individualMinor: income - companyMinor, companyMinor };
}

/** A sum of the professional-income tax under 100 roubles is not paid: it joins the next month's. */
export const NPD_MIN_PAYMENT_MINOR = 10_000;

export interface NpdMonthFigures {
  year: number;
  /** 0 to 11. */
  month: number;
  incomeMinor: number;
  individualIncomeMinor: number;
  companyIncomeMinor: number;
  /** The tax at the full rates, and what the deduction took off it. */
  fullTaxMinor: number;
  deductionMinor: number;
  /** The month's own tax, after the deduction. */
  taxMinor: number;
  /** The small sums of the months before that were carried into this one. */
  carriedInMinor: number;
  /** What falls due on the 28th of the next month: nothing when the sum is under 100 roubles. */
  dueMinor: number;
  /** That sum, carried into the next month when it is not paid now. */
  carriedOutMinor: number;
  /** The deduction left after the month. */
  deductionLeftMinor: number;
}

/**
 * The professional-income tax month by month: each month's tax by payer and with the deduction,
 * with the sums under 100 roubles of the months before it added (422-FZ art. 11 p. 4). `prior`
 * is last year's December (when the totals hold last year), `months` this year's. The deduction
 * is whole at the first month the totals hold, less what `npdDeductionUsedMinor` says was used
 * before it.
 */
export function npdSchedule(
  totals: Pick<TaxTotals, 'year' | 'months' | 'priorMonths' | 'olderMonths' | 'npdDeductionUsedMinor'>,
): {
  /** Every month of the year before last, when the totals hold it. */
  olderYear: NpdMonthFigures[] | null;
  prior: NpdMonthFigures | null;
  /** Every month of the year before, when the totals hold it. */
  priorYear: NpdMonthFigures[] | null;
  months: NpdMonthFigures[];
} {
  let carry = 0;
  const older = totals.priorMonths ? totals.olderMonths : undefined;
  const start = totals.year - (older ? 2 : totals.priorMonths ? 1 : 0);
  let left = Math.max(0, taxYearFigures(start).npdDeductionMinor - (totals.npdDeductionUsedMinor ?? 0));
  const run = (year: number, months: readonly PeriodSums[]) =>
    Array.from({ length: 12 }, (_, month): NpdMonthFigures => {
      const { individualMinor, companyMinor } = npdIncomeSplit(months[month]);
      const tax = npdTaxOf(year, individualMinor, companyMinor, left);
      left -= tax.deductionMinor;
      const owed = tax.taxMinor + carry;
      const carriedInMinor = carry;
      const small = owed < NPD_MIN_PAYMENT_MINOR;
      carry = small ? owed : 0;
      return {
        year,
        month,
        incomeMinor: individualMinor + companyMinor,
        individualIncomeMinor: individualMinor,
        companyIncomeMinor: companyMinor,
        fullTaxMinor: tax.fullTaxMinor,
        deductionMinor: tax.deductionMinor,
        taxMinor: tax.taxMinor,
        carriedInMinor,
        dueMinor: small ? 0 : owed,
        carriedOutMinor: small ? owed : 0,
        deductionLeftMinor: left,
      };
    });
  const olderYear = older ? run(totals.year - 2, older) : null;
  const before = totals.priorMonths ? run(totals.year - 1, totals.priorMonths) : null;
  return {
    olderYear,
    prior: before ? before[11]! : null,
    priorYear: before,
    months: run(totals.year, totals.months),
  };
}

/**
 * The tax of the simplified regimes for a quarter (the current one unless given), or of the
 * professional-income regime for the current month; none for the patent and the general regime.
 */
export function estimateTax(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  quarter: number = totals.quarter,
  payer: TaxPayer = {},
): TaxEstimate | null {
  if (regime === 'usn_income' || regime === 'usn_income_minus_expenses') {
    const figures = usnSchedule(regime, totals, payer)[Math.min(4, Math.max(1, quarter)) - 1]!;
    return { amountMinor: figures.payableMinor, minTaxApplied: figures.minTaxApplied };
  }
  if (regime === 'npd') {
    return { amountMinor: npdSchedule(totals).months[totals.month]!.dueMinor, minTaxApplied: false };
  }
  return null;
}

/**
 * A year's months with the tax categories' operations folded in (the regime's tax, the
 * contributions and whether individuals were paid, per local month), and the regime's tax
 * payments of the operations given (which may reach into the next year, up to its deadlines).
 */
export function withTaxOperations(
  year: number,
  months: readonly PeriodSums[],
  ops: readonly TaxCategoryOperation[],
): { months: PeriodSums[]; taxPayments: TaxPayment[] } {
  // Months without such operations keep their plain sums.
  const out: PeriodSums[] = months.map((m) => ({ ...m }));
  const add = (
    m: PeriodSums,
    key:
      | 'regimeTaxMinor'
      | 'ownContributionsMinor'
      | 'employeeContributionsMinor'
      | 'refundsToBuyersMinor'
      | 'refundsFromSuppliersMinor'
      | 'companyIncomeMinor',
    v: number,
  ) => {
    m[key] = (m[key] ?? 0) + v;
  };
  const taxPayments: TaxPayment[] = [];
  for (const op of ops) {
    if (op.role === 'regimeTax') taxPayments.push({ atMs: op.atMs, amountMinor: op.amountMinor });
    const d = new Date(op.atMs);
    const month = d.getFullYear() === year ? out[d.getMonth()] : undefined;
    if (!month) continue;
    if (op.role === 'regimeTax') add(month, 'regimeTaxMinor', op.amountMinor);
    else if (op.role === 'refundsToBuyers') add(month, 'refundsToBuyersMinor', op.amountMinor);
    else if (op.role === 'refundsFromSuppliers') add(month, 'refundsFromSuppliersMinor', op.amountMinor);
    else if (op.role === 'companyIncome') add(month, 'companyIncomeMinor', op.amountMinor);
    else if (op.role === 'ownContributions') add(month, 'ownContributionsMinor', op.amountMinor);
    else if (op.role === 'employeeContributions') {
      add(month, 'employeeContributionsMinor', op.amountMinor);
      month.payroll = true;
    } else month.payroll = true;
  }
  taxPayments.sort((a, b) => a.atMs - b.atMs);
  return { months: out, taxPayments };
}

export const emptyMonths = (): PeriodSums[] =>
  Array.from({ length: 12 }, () => ({ incomeMinor: 0, expenseMinor: 0 }));
