// The drawings of the icon keys, kept apart from the registry so the artwork loads only when a
// screen draws a category or counterparty icon.
import { CATEGORY_ICON_GROUPS, COUNTERPARTY_ICON_GROUPS, type IconGroup } from '@base/icon-keys';
import { CATEGORY_ARTWORK, COUNTERPARTY_ARTWORK } from './artwork';
import { type ArtworkNode, nodeToPaths } from './nodePaths';

function buildPaths(groups: readonly IconGroup[], art: Readonly<Record<string, ArtworkNode>>) {
  const out: Record<string, readonly string[]> = {};
  for (const g of groups) {
    for (const key of g.keys) {
      const node = art[key];
      if (!node) throw new Error(`Icon key "${key}" has no artwork.`);
      out[key] = nodeToPaths(node);
    }
  }
  return Object.freeze(out);
}

/** Category icon key -> stroke paths on a 24 × 24 grid, in picker order. */
export const ICON_PATHS: Readonly<Record<string, readonly string[]>> = buildPaths(
  CATEGORY_ICON_GROUPS,
  CATEGORY_ARTWORK,
);
export const COUNTERPARTY_ICON_PATHS: Readonly<Record<string, readonly string[]>> = buildPaths(
  COUNTERPARTY_ICON_GROUPS,
  COUNTERPARTY_ARTWORK,
);
