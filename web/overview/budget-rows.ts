// The budgets' rows: each budget's spending this month, in its currency, and how near its cap it is.
import type { RowCategory, RowCounterparty } from '@ui/recent-row';

export interface BudgetItemLike {
  id: string;
  targetType: 'category' | 'counterparty';
  categoryId?: string;
  counterpartyId?: string;
  capMinor: number;
  currency?: string;
}

/** Spending per currency, then per category or counterparty id. */
export interface SpentByCurrency {
  category: ReadonlyMap<string, ReadonlyMap<string, number>>;
  counterparty: ReadonlyMap<string, ReadonlyMap<string, number>>;
}

export interface BudgetRow {
  id: string;
  targetType: 'category' | 'counterparty';
  category?: RowCategory;
  counterparty?: RowCounterparty;
  parent: RowCategory | RowCounterparty | null;
  spentMinor: number;
  capMinor: number;
  /** The budget's currency, when it has one of its own. */
  currency?: string;
}

const NO_SPENDING: ReadonlyMap<string, number> = new Map();

/**
 * Budget rows with this month's spending; a category counts its whole subtree. The given maps
 * are the default currency's; a budget in another currency counts that currency's spending alone.
 */
export function buildBudgetRows(
  budgets: readonly BudgetItemLike[],
  categories: readonly RowCategory[],
  counterparties: readonly RowCounterparty[],
  spentByCategoryDefault: ReadonlyMap<string, number> = new Map(),
  spentByCounterpartyDefault: ReadonlyMap<string, number> = new Map(),
  byCurrency?: SpentByCurrency & { defaultCurrency: string },
): BudgetRow[] {
  const cats = new Map(categories.map((c) => [c.id, c]));
  const cps = new Map(counterparties.map((c) => [c.id, c]));
  const children = new Map<string, string[]>();
  for (const c of categories) {
    if (!c.parent_id) continue;
    const list = children.get(c.parent_id) ?? [];
    list.push(c.id);
    children.set(c.parent_id, list);
  }
  const spentIn = (currency: string | undefined) =>
    !byCurrency || !currency || currency === byCurrency.defaultCurrency
      ? { cat: spentByCategoryDefault, cp: spentByCounterpartyDefault }
      : {
          cat: byCurrency.category.get(currency) ?? NO_SPENDING,
          cp: byCurrency.counterparty.get(currency) ?? NO_SPENDING,
        };
  const subtreeSpent = (root: string, spentByCategory: ReadonlyMap<string, number>) => {
    let sum = 0;
    const seen = new Set<string>();
    const stack = [root];
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      sum += spentByCategory.get(id) ?? 0;
      for (const ch of children.get(id) ?? []) stack.push(ch);
    }
    return sum;
  };
  const rows: BudgetRow[] = [];
  for (const b of budgets) {
    const spent = spentIn(b.currency);
    if (b.targetType === 'category') {
      const category = b.categoryId ? cats.get(b.categoryId) : undefined;
      if (!category) continue;
      const parent = category.parent_id ? (cats.get(category.parent_id) ?? null) : null;
      rows.push({
        id: b.id,
        targetType: 'category',
        category,
        parent,
        spentMinor: subtreeSpent(category.id, spent.cat),
        capMinor: b.capMinor,
        ...(b.currency ? { currency: b.currency } : {}),
      });
    } else {
      const counterparty = b.counterpartyId ? cps.get(b.counterpartyId) : undefined;
      if (!counterparty) continue;
      const parent = counterparty.parent_id ? (cps.get(counterparty.parent_id) ?? null) : null;
      rows.push({
        id: b.id,
        targetType: 'counterparty',
        counterparty,
        parent,
        spentMinor: spent.cp.get(counterparty.id) ?? 0,
        capMinor: b.capMinor,
        ...(b.currency ? { currency: b.currency } : {}),
      });
    }
  }
  return rows.sort((a, b) => b.spentMinor - a.spentMinor);
}

export type BudgetStatus = 'over' | 'edge' | 'calm';

/** Percent capped at 120; over only with a positive cap; the edge from 90 %. */
export function budgetRowState(
  spentMinor: number,
  capMinor: number,
): { percent: number; status: BudgetStatus } {
  const percent = capMinor === 0 ? 0 : Math.min(120, Math.round((spentMinor / capMinor) * 100));
  const over = spentMinor > capMinor && capMinor > 0;
  const status: BudgetStatus = over ? 'over' : percent >= 90 ? 'edge' : 'calm';
  return { percent, status };
}

export const statusColor = (s: BudgetStatus) =>
  s === 'over' ? 'var(--neg)' : s === 'edge' ? 'var(--warn)' : 'var(--brand-500)';
