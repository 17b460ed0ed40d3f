// The keyboard over a tree picker's first column: the arrows move the active row, the right arrow
// opens its sub-column, Enter picks it (or the first found, or creates what was typed).
import { type KeyboardEvent, useEffect, useState } from 'react';
import type { TreeNode } from '../../tree';
import type { Found, TreeItem } from './types';

export function useTreeKeys<T extends TreeItem>(o: {
  open: boolean;
  needle: string;
  showClear: boolean;
  found: readonly Found<T>[];
  tree: readonly TreeNode<T>[];
  hasChildren: (id: string) => boolean;
  pick: (id: string) => void;
  setHoverPath: (path: string[]) => void;
  setOpen: (open: boolean) => void;
  /** Set when Enter over no match creates what was typed. */
  create: (() => void) | null;
}) {
  const [activeIdx, setActiveIdx] = useState(-1);
  // biome-ignore lint/correctness/useExhaustiveDependencies: a new query or opening starts without an active row
  useEffect(() => setActiveIdx(-1), [o.needle, o.open]);

  const flatRows: { id: string; pick: () => void }[] = [];
  if (o.showClear) flatRows.push({ id: '', pick: () => o.pick('') });
  if (o.needle) for (const f of o.found) flatRows.push({ id: f.row.id, pick: () => o.pick(f.row.id) });
  else for (const n of o.tree) flatRows.push({ id: n.row.id, pick: () => o.pick(n.row.id) });

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const count = flatRows.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!count) return;
      const d = e.key === 'ArrowDown' ? 1 : -1;
      setActiveIdx((i) => (i < 0 ? (d > 0 ? 0 : count - 1) : (i + d + count) % count));
    } else if (e.key === 'ArrowRight' && !o.needle) {
      const r = flatRows[activeIdx];
      if (r?.id && o.hasChildren(r.id)) {
        e.preventDefault();
        o.setHoverPath([r.id]);
      }
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const r = flatRows[activeIdx];
      if (r) r.pick();
      else if (o.needle && o.found[0]) o.pick(o.found[0].row.id);
      else if (o.create) o.create();
    } else if (e.key === 'Tab') o.setOpen(false);
  };
  return { activeIdx, setActiveIdx, onSearchKey };
}
