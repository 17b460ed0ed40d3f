// Category and counterparty trees for the screens: search that keeps matching subtrees, and figures
// added up over each node's subtree. A row whose parent is gone is a root, as in the pickers.
import { buildTree, type TreeNode } from '@ui/index';

export type { TreeNode };

export const lowerRu = (s: string) => s.trim().toLocaleLowerCase('ru');

/** A node whose name holds the query keeps its whole subtree; else only its matching descendants. */
export function filterTree<T extends { name: string }>(
  nodes: readonly TreeNode<T>[],
  query: string,
): TreeNode<T>[] {
  const q = lowerRu(query);
  if (!q) return [...nodes];
  const out: TreeNode<T>[] = [];
  for (const n of nodes) {
    if (n.row.name.toLocaleLowerCase('ru').includes(q)) out.push(n);
    else {
      const kids = filterTree(n.children, q);
      if (kids.length > 0) out.push({ ...n, children: kids });
    }
  }
  return out;
}

export interface Figures {
  count: number;
  sum: number;
}

/** A node's figures with all its descendants'. */
export function subtreeFigures<T extends { id: string }>(
  node: TreeNode<T>,
  stats: ReadonlyMap<string, Figures> | undefined,
): Figures {
  const own = stats?.get(node.row.id);
  let count = own?.count ?? 0;
  let sum = own?.sum ?? 0;
  for (const c of node.children) {
    const f = subtreeFigures(c, stats);
    count += f.count;
    sum += f.sum;
  }
  return { count, sum };
}

export function subtreeLastUse<T extends { id: string }>(
  node: TreeNode<T>,
  last: ReadonlyMap<string, number> | undefined,
): number | null {
  let best = last?.get(node.row.id) ?? null;
  for (const c of node.children) {
    const v = subtreeLastUse(c, last);
    if (v !== null && (best === null || v > best)) best = v;
  }
  return best;
}

const collator = new Intl.Collator('ru');
export const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);
export const favouritesFirst = (
  a: { name: string; is_favorite?: boolean | number | null },
  b: { name: string; is_favorite?: boolean | number | null },
) => Number(!!b.is_favorite) - Number(!!a.is_favorite) || byName(a, b);

export function categoryTrees<T extends { id: string; parent_id: string | null; name: string; kind: string }>(
  categories: readonly T[],
): Record<'expense' | 'income' | 'transfer', TreeNode<T>[]> {
  const forest = buildTree(categories, byName);
  // An orphan's parent may be of another kind: each root sits in its own kind's tree.
  return {
    expense: forest.filter((n) => n.row.kind === 'expense'),
    income: forest.filter((n) => n.row.kind === 'income'),
    transfer: forest.filter((n) => n.row.kind === 'transfer'),
  };
}

export function counterpartyTrees<
  T extends { id: string; parent_id: string | null; name: string; is_favorite: boolean | number | null },
>(counterparties: readonly T[]): TreeNode<T>[] {
  const forest = buildTree(counterparties, byName);
  return [...forest].sort((a, b) => favouritesFirst(a.row, b.row));
}

/** Every row of a forest depth-first with its depth. */
export function flatten<T>(nodes: readonly TreeNode<T>[]): TreeNode<T>[] {
  const out: TreeNode<T>[] = [];
  const walk = (list: readonly TreeNode<T>[]) => {
    for (const n of list) {
      out.push(n);
      walk(n.children);
    }
  };
  walk(nodes);
  return out;
}
