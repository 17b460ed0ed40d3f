// The tree the rows make, with each row found by id.
import { useMemo } from 'react';
import { buildTree, type TreeNode } from '../../tree';
import type { TreeItem } from './types';

export function useTree<T extends TreeItem>(rows: readonly T[], compareRoots: (a: T, b: T) => number) {
  const byId = useMemo(() => new Map(rows.map((r) => [r.id, r])), [rows]);
  const tree = useMemo(() => buildTree(rows, compareRoots), [rows, compareRoots]);
  const nodeById = useMemo(() => {
    const m = new Map<string, TreeNode<T>>();
    const walk = (list: TreeNode<T>[]) => {
      for (const n of list) {
        m.set(n.row.id, n);
        walk(n.children);
      }
    };
    walk(tree);
    return m;
  }, [tree]);
  const hasChildren = (rid: string) => (nodeById.get(rid)?.children.length ?? 0) > 0;
  const parentOf = (row: T) => (row.parent_id ? (byId.get(row.parent_id) ?? null) : null);
  return { byId, tree, nodeById, hasChildren, parentOf };
}
