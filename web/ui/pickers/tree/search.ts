// The search the tree pickers share: names matched across the keyboard-layout swap.
import { indexOfWithLayoutSwap, normalizeSearchText } from '@base/search-text';
import { ancestorsOf } from '../../tree';
import type { Found, TreeItem } from './types';

/** Search with the keyboard-layout swap over names; `extra` fields match after every name match. */
export function layoutSearch<T extends TreeItem>(
  rows: readonly T[],
  needle: string,
  byId: ReadonlyMap<string, T>,
  extra?: (row: T) => readonly (string | null | undefined)[],
): Found<T>[] {
  const out: Found<T>[] = [];
  for (const r of rows) {
    const at = indexOfWithLayoutSwap(normalizeSearchText(r.name), needle);
    if (at >= 0) {
      out.push({ row: r, at, len: needle.length, rank: at === 0 ? 0 : 1, path: ancestorsOf(byId, r) });
      continue;
    }
    if (extra?.(r).some((v) => v && indexOfWithLayoutSwap(normalizeSearchText(v), needle) >= 0)) {
      out.push({ row: r, at: -1, len: 0, rank: 2, path: ancestorsOf(byId, r) });
    }
  }
  return out;
}
