// The categories the tax figures read by name: the regime's own tax (never part of a base), the
// insurance contributions that reduce the income regime's tax, the payroll that limits that
// reduction, and the refunds: one to a buyer reduces income, one from a supplier is no income
// (art. 346.17 p. 1 and art. 41 of the Tax Code). Both seed languages' names are known, each
// under its seed parent (the refunds are top-level categories).

export type TaxCategoryRole =
  | 'regimeTax'
  | 'ownContributions'
  | 'employeeContributions'
  | 'salaries'
  | 'refundsToBuyers'
  | 'refundsFromSuppliers';

export interface TaxCategoryOperation {
  atMs: number;
  /** Positive; for `companyIncome` negative too: a refund to such a buyer. */
  amountMinor: number;
  /** `companyIncome`: income from a company or a sole proprietor, which the self-employed pay 6 % on. */
  role: TaxCategoryRole | 'companyIncome';
}

const TAXES = ['Налоги и сборы', 'Taxes & fees'];
const PAYROLL = ['Зарплата и подряд', 'Payroll & contractors'];

const ROLES: readonly {
  role: TaxCategoryRole;
  /** Null: a top-level category. */
  parents: readonly string[] | null;
  names: readonly string[];
  kind: 'income' | 'expense';
}[] = [
  { role: 'regimeTax', parents: TAXES, names: ['Налог по режиму', 'Income tax'], kind: 'expense' },
  {
    role: 'ownContributions',
    parents: TAXES,
    names: ['Страховые взносы ИП', 'Self-employment insurance'],
    kind: 'expense',
  },
  {
    role: 'employeeContributions',
    parents: PAYROLL,
    names: ['Соц. взносы', 'Social contributions'],
    kind: 'expense',
  },
  {
    role: 'salaries',
    parents: PAYROLL,
    names: ['Зарплата сотрудникам', 'Employee salaries'],
    kind: 'expense',
  },
  {
    role: 'refundsToBuyers',
    parents: null,
    names: ['Возвраты клиентам', 'Customer refunds'],
    kind: 'expense',
  },
  {
    role: 'refundsFromSuppliers',
    parents: null,
    names: ['Возврат от поставщика', 'Supplier refunds'],
    kind: 'income',
  },
];

/** The names of the top-level refund categories, as the store's queries need them. */
export const refundCategoryNames = (role: 'refundsToBuyers' | 'refundsFromSuppliers'): readonly string[] =>
  ROLES.find((r) => r.role === role)!.names;

/** Every name a tax category can have, for a first cut in the store. */
export const TAX_CATEGORY_NAMES: readonly string[] = ROLES.flatMap((r) => r.names);

/**
 * The role of a category by its name, its parent's and (when known) its kind: an income and an
 * expense category may share a name.
 */
export function taxCategoryRole(
  name: string,
  parentName: string | null,
  kind?: string,
): TaxCategoryRole | null {
  const hit = ROLES.find(
    (r) =>
      r.names.includes(name) &&
      (r.parents === null ? parentName === null : parentName !== null && r.parents.includes(parentName)) &&
      (kind === undefined || kind === r.kind),
  );
  return hit?.role ?? null;
}

/** Ids of the book's categories with the given role, from its category rows. */
export function categoryIdsWithRole(
  categories: readonly { id: string; name: string; parent_id: string | null; kind?: string }[],
  role: TaxCategoryRole,
): Set<string> {
  const names = new Map(categories.map((c) => [c.id, c.name]));
  const out = new Set<string>();
  for (const c of categories) {
    // A child of a category that is gone is no top-level category.
    const parent = c.parent_id === null ? null : (names.get(c.parent_id) ?? '');
    if (taxCategoryRole(c.name, parent, c.kind) === role) out.add(c.id);
  }
  return out;
}
