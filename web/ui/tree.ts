// One tree builder for categories, counterparties and every other parent-linked list. A row whose
// parent is not in the list is a root (orphans are never hidden); a cycle is cut, so each row appears
// exactly once.

export interface TreeRow {
  id: string;
  parent_id?: string | null;
}

export interface TreeNode<T> {
  row: T;
  depth: number;
  children: TreeNode<T>[];
  /** Ancestors from the root down, not including the row. */
  path: T[];
}

export function buildTree<T extends TreeRow>(
  rows: readonly T[],
  compare?: (a: T, b: T) => number,
): TreeNode<T>[] {
  const byId = new Map<string, T>();
  for (const r of rows) if (!byId.has(r.id)) byId.set(r.id, r);
  const kids = new Map<string, T[]>();
  const roots: T[] = [];
  for (const r of byId.values()) {
    const p = r.parent_id;
    if (p && p !== r.id && byId.has(p)) {
      const list = kids.get(p);
      if (list) list.push(r);
      else kids.set(p, [r]);
    } else roots.push(r);
  }
  const seen = new Set<string>();
  const sort = (list: T[]) => (compare ? [...list].sort(compare) : list);
  const grow = (row: T, depth: number, path: T[]): TreeNode<T> => {
    seen.add(row.id);
    const node: TreeNode<T> = { row, depth, children: [], path };
    for (const c of sort(kids.get(row.id) ?? [])) {
      if (seen.has(c.id)) continue;
      node.children.push(grow(c, depth + 1, [...path, row]));
    }
    return node;
  };
  const out = sort(roots).map((r) => grow(r, 0, []));
  // Rows only reachable through a cycle (a ↔ b) have no root: the first of each becomes one.
  let cut = false;
  for (const r of byId.values()) {
    if (!seen.has(r.id)) {
      out.push(grow(r, 0, []));
      cut = true;
    }
  }
  if (cut && compare) out.sort((a, b) => compare(a.row, b.row));
  return out;
}

/** Depth-first list of every node. */
export function flattenTree<T>(nodes: readonly TreeNode<T>[]): TreeNode<T>[] {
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

/** The row and all its descendants, by breadth-first walk over parent links; safe against cycles. */
export function descendantIds(rows: readonly TreeRow[], rootId: string): Set<string> {
  const kids = new Map<string, string[]>();
  for (const r of rows) {
    if (!r.parent_id) continue;
    const list = kids.get(r.parent_id);
    if (list) list.push(r.id);
    else kids.set(r.parent_id, [r.id]);
  }
  const out = new Set<string>([rootId]);
  const queue = [rootId];
  while (queue.length) {
    const id = queue.shift()!;
    for (const c of kids.get(id) ?? []) {
      if (!out.has(c)) {
        out.add(c);
        queue.push(c);
      }
    }
  }
  return out;
}

/** Ancestors of a row from the top down, stopping at a cycle or a missing parent. */
export function ancestorsOf<T extends TreeRow>(byId: ReadonlyMap<string, T>, row: T): T[] {
  const out: T[] = [];
  const seen = new Set<string>([row.id]);
  let p = row.parent_id ? byId.get(row.parent_id) : undefined;
  while (p && !seen.has(p.id)) {
    out.unshift(p);
    seen.add(p.id);
    p = p.parent_id ? byId.get(p.parent_id) : undefined;
  }
  return out;
}
