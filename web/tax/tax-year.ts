// Every figure of the tax screens that the law sets per year, in one table. A screen asks for a
// year and gets the row in force then: the latest row not after it, else the earliest one.

/** A share as basis points of the base (600 = 6 %), so tax arithmetic stays in integers. */
export type BasisPoints = number;

export interface TaxYearFigures {
  /** The first year the row applies to. */
  fromYear: number;
  usnIncomeRate: BasisPoints;
  usnProfitRate: BasisPoints;
  /** The minimum tax of the "income minus expenses" regime, on the year's income only. */
  usnMinimumRate: BasisPoints;
  /** The professional-income rates: on income from individuals, and from companies and sole proprietors. */
  npdIndividualRate: BasisPoints;
  npdCompanyRate: BasisPoints;
  /** The one-off deduction, and what it takes off each rate until it is used up (422-FZ art. 12). */
  npdDeductionMinor: number;
  npdIndividualDeductionRate: BasisPoints;
  npdCompanyDeductionRate: BasisPoints;
  npdIncomeLimitMinor: number;
  /** The patent's income limit of the year (art. 346.45 p. 6). */
  patentIncomeLimitMinor: number;
  /**
   * Income above which a simplified-regime payer loses the VAT exemption (art. 145 p. 1): a
   * threshold of VAT, not a limit of the regime.
   */
  vatThresholdMinor: number;
  /** The VAT warning shows from this share of the threshold: numerator over denominator. */
  vatNoticeShare: readonly [number, number];
  /** The dashboard's limit bar turns to the warning colour from this per cent of the threshold. */
  limitBarWarnPct: number;
}

const MILLION_MINOR = 100_000_000;

const BASE = {
  usnIncomeRate: 600,
  usnProfitRate: 1500,
  usnMinimumRate: 100,
  npdIndividualRate: 400,
  npdCompanyRate: 600,
  npdDeductionMinor: 1_000_000,
  npdIndividualDeductionRate: 100,
  npdCompanyDeductionRate: 200,
  npdIncomeLimitMinor: 2.4 * MILLION_MINOR,
  vatNoticeShare: [5, 6] as const,
  limitBarWarnPct: 80,
};

/** Oldest first. From 2026 the VAT threshold and the patent's limit step down together. */
export const TAX_YEAR_TABLE: readonly TaxYearFigures[] = [
  {
    fromYear: 2025,
    ...BASE,
    vatThresholdMinor: 60 * MILLION_MINOR,
    patentIncomeLimitMinor: 60 * MILLION_MINOR,
  },
  {
    fromYear: 2026,
    ...BASE,
    vatThresholdMinor: 20 * MILLION_MINOR,
    patentIncomeLimitMinor: 20 * MILLION_MINOR,
  },
  {
    fromYear: 2027,
    ...BASE,
    vatThresholdMinor: 15 * MILLION_MINOR,
    patentIncomeLimitMinor: 15 * MILLION_MINOR,
  },
  {
    fromYear: 2028,
    ...BASE,
    vatThresholdMinor: 10 * MILLION_MINOR,
    patentIncomeLimitMinor: 10 * MILLION_MINOR,
  },
];

export function taxYearFigures(year: number): TaxYearFigures {
  let found = TAX_YEAR_TABLE[0]!;
  for (const row of TAX_YEAR_TABLE) if (row.fromYear <= year) found = row;
  return found;
}

/** Whether a year's income reaches the point where the VAT warning shows. */
export function vatNoticeReached(incomeMinor: number, year: number): boolean {
  const { vatThresholdMinor, vatNoticeShare } = taxYearFigures(year);
  const [num, den] = vatNoticeShare;
  return incomeMinor * den >= vatThresholdMinor * num;
}

/** The threshold in whole millions as the texts show it ("60", "20", "2,4"). */
export function millionsText(minor: number): string {
  return String(minor / MILLION_MINOR).replace('.', ',');
}
