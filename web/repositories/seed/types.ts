// The shape of the seed data of one language.
import type { category } from '@data/schema';
import type { WriteContext } from '@repositories/statements';

export type ContextFactory = () => WriteContext;

export type SeedKind = (typeof category.$inferSelect)['kind'];

export interface SeedChild {
  name: string;
  icon: string;
  sortOrder: number;
}

export interface SeedRoot {
  name: string;
  kind: SeedKind;
  icon: string;
  color: string;
  sortOrder: number;
  children?: SeedChild[];
}

export interface SeedData {
  defaultCategories: SeedRoot[];
  defaultBusinessCategories: SeedRoot[];
  bookName: { personal: string; business: string };
  accountName: string;
}

type ChildSpec = readonly [name: string, icon: string];
type RootSpec = readonly [
  name: string,
  kind: SeedKind,
  icon: string,
  color: string,
  children?: readonly ChildSpec[],
];

/** Builds a tree from compact rows; the position gives the sort order. */
export const tree = (roots: readonly RootSpec[]): SeedRoot[] =>
  roots.map(([name, kind, icon, color, children], sortOrder) => {
    const root: SeedRoot = { name, kind, icon, color, sortOrder };
    if (children && children.length > 0) {
      root.children = children.map(([childName, childIcon], i) => ({
        name: childName,
        icon: childIcon,
        sortOrder: i,
      }));
    }
    return root;
  });
