// One account's figures of a month, apart from its screen so the loaders need not load the screen.
export interface AccountMonthFigures {
  income: number;
  expense: number;
  transferIn: number;
  transferOut: number;
  count: number;
  net: number;
}

export const monthFigures = (
  income: number,
  expense: number,
  transferIn: number,
  transferOut: number,
  count: number,
): AccountMonthFigures => ({
  income,
  expense,
  transferIn,
  transferOut,
  count,
  net: income + transferIn - expense - transferOut,
});
