// The expense categories the tax figures read by name: the regime's own tax (never part of a
// base), the insurance contributions that reduce the income regime's tax, and the payroll that
// limits that reduction. Both seed languages' names are known, each under its seed parent.

export type TaxCategoryRole = 'regimeTax' | 'ownContributions' | 'employeeContributions' | 'salaries';

export interface TaxCategoryOperation {
  atMs: number;
  /** Positive. */
  amountMinor: number;
  role: TaxCategoryRole;
}

const TAXES = ['Налоги и сборы', 'Taxes & fees'];
const PAYROLL = ['Зарплата и подряд', 'Payroll & contractors'];

const ROLES: readonly { role: TaxCategoryRole; parents: readonly string[]; names: readonly string[] }[] = [
  { role: 'regimeTax', parents: TAXES, names: ['Налог по режиму', 'Income tax'] },
  { role: 'ownContributions', parents: TAXES, names: ['Страховые взносы ИП', 'Self-employment insurance'] },
  { role: 'employeeContributions', parents: PAYROLL, names: ['Соц. взносы', 'Social contributions'] },
  { role: 'salaries', parents: PAYROLL, names: ['Зарплата сотрудникам', 'Employee salaries'] },
];

/** Every name a tax category can have, for a first cut in the store. */
export const TAX_CATEGORY_NAMES: readonly string[] = ROLES.flatMap((r) => r.names);

export function taxCategoryRole(name: string, parentName: string | null): TaxCategoryRole | null {
  if (parentName === null) return null;
  const hit = ROLES.find((r) => r.names.includes(name) && r.parents.includes(parentName));
  return hit?.role ?? null;
}

/** Ids of the book's categories with the given role, from its category rows. */
export function categoryIdsWithRole(
  categories: readonly { id: string; name: string; parent_id: string | null }[],
  role: TaxCategoryRole,
): Set<string> {
  const names = new Map(categories.map((c) => [c.id, c.name]));
  const out = new Set<string>();
  for (const c of categories) {
    const parent = c.parent_id === null ? null : (names.get(c.parent_id) ?? null);
    if (taxCategoryRole(c.name, parent) === role) out.add(c.id);
  }
  return out;
}
