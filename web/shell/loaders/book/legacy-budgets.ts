// Budgets kept in local storage by older versions, moved into the book once.
import type { ReadyStore } from '@data/store';
import { createBudget, listBudgets } from '@repositories/budgets';
import { type SafeStorage, safeLocalStorage } from '@ui/storage';
import { type BudgetItem, budgetViewToItem } from '../../state';
import { legacyBudgetsKey } from '../../storage';

interface LegacyBudget {
  id: string;
  targetType: 'category' | 'counterparty';
  categoryId?: string;
  counterpartyId?: string;
  capMinor: number;
}

/** The valid entries of a legacy budget list; anything unreadable counts as no entries. */
export function parseLegacyBudgets(text: string | null): LegacyBudget[] {
  if (!text) return [];
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(data)) return [];
  const out: LegacyBudget[] = [];
  for (const e of data) {
    if (!e || typeof e !== 'object') continue;
    const r = e as Record<string, unknown>;
    if (typeof r.id !== 'string' || typeof r.capMinor !== 'number' || !Number.isFinite(r.capMinor)) continue;
    if (r.targetType === 'counterparty') {
      if (typeof r.counterpartyId !== 'string') continue;
      out.push({
        id: r.id,
        targetType: 'counterparty',
        counterpartyId: r.counterpartyId,
        capMinor: r.capMinor,
      });
    } else {
      if (typeof r.categoryId !== 'string') continue;
      out.push({ id: r.id, targetType: 'category', categoryId: r.categoryId, capMinor: r.capMinor });
    }
  }
  return out;
}

export async function loadBudgetsWithLegacyMigration(
  store: ReadyStore,
  storage: SafeStorage = safeLocalStorage,
): Promise<BudgetItem[]> {
  const { db } = store;
  const bookId = store.book.id;
  const existing = await listBudgets(db, bookId);
  if (existing.length > 0) return existing.map(budgetViewToItem);
  const key = legacyBudgetsKey(bookId);
  const entries = parseLegacyBudgets(storage.get(key));
  if (entries.length === 0) return [];
  for (const entry of entries) {
    try {
      await createBudget(
        db,
        {
          bookId,
          subject:
            entry.targetType === 'counterparty'
              ? { kind: 'counterparty', counterpartyId: entry.counterpartyId ?? '' }
              : { kind: 'category', categoryId: entry.categoryId ?? '' },
          limitMinor: entry.capMinor,
          currency: store.book.default_currency,
        },
        store.ctx(),
      );
    } catch (e) {
      console.error('[budgets] legacy migration failed for entry', entry, e);
    }
  }
  storage.remove(key);
  return (await listBudgets(db, bookId)).map(budgetViewToItem);
}
