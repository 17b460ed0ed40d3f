// The operations the tax figures read, each with its role by the tax rules.
import { type TaxCategoryNames, taxCategoryRows } from '@repositories/business-sums';
import type { Db } from '@repositories/statements';
import {
  refundCategoryNames,
  TAX_CATEGORY_NAMES,
  type TaxCategoryOperation,
  taxCategoryRole,
} from '@tax/tax-categories';

const NAMES: TaxCategoryNames = {
  all: TAX_CATEGORY_NAMES,
  refundsToBuyers: refundCategoryNames('refundsToBuyers'),
  refundsFromSuppliers: refundCategoryNames('refundsFromSuppliers'),
};

/**
 * The completed operations of [from, to) in the categories the tax figures read by name (the
 * regime's tax, contributions, salaries), each with its role, and a self-employed book's income
 * from companies; virtual accounts and legs of a transfer across books are left out.
 */
export async function taxCategoryOperations(
  db: Db,
  bookId: string,
  from: number,
  to: number,
): Promise<TaxCategoryOperation[]> {
  const out: TaxCategoryOperation[] = [];
  for (const r of await taxCategoryRows(db, bookId, from, to, NAMES)) {
    if (r.kind === 'companyIncome') {
      out.push({ atMs: r.atMs, amountMinor: r.amountMinor, role: 'companyIncome' });
      continue;
    }
    const role = taxCategoryRole(r.name ?? '', r.parent, r.kind);
    if (role) out.push({ atMs: r.atMs, amountMinor: r.amountMinor, role });
  }
  return out;
}
