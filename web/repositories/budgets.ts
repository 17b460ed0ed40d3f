// Budgets: a spending limit per period on one category or one counterparty (the budget's subject).
// The start-up reads them, and on a device with budgets from before they were kept in the book it
// writes them there: the writes' code loads at that first write, not with the first screen.
import type { BudgetView } from './budget-reads';
import type { CreateBudgetInput } from './budget-writes';
import type { Db, WriteContext } from './statements';

export * from './budget-reads';
export {
  addBudgetTarget,
  BudgetNotFoundError,
  type CreateBudgetInput,
  clearBudgetTargets,
  deleteBudget,
  InvalidBudgetLimitError,
  type UpdateBudgetInput,
  updateBudget,
} from './budget-writes';

export async function createBudget(db: Db, input: CreateBudgetInput, ctx: WriteContext): Promise<BudgetView> {
  const writes = await import('./budget-writes');
  return writes.createBudget(db, input, ctx);
}
