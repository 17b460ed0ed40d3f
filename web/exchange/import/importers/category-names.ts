// Category names as files write them: "Parent/Name" cells, the path from the root, and the order
// they are suggested in.
import type { SuggestedCategory } from '@repositories/import-batches';

const collator = new Intl.Collator('ru');
export const compareRu = (a: string, b: string): number => collator.compare(a, b);

export interface CategoryRef {
  name: string;
  parentName?: string;
  path?: string[];
}

/** A suggested category's path from the root, as the apply step walks it. */
export function categoryPath(c: {
  name: string;
  parentName?: string | null;
  path?: readonly string[] | null;
}): string[] {
  const fromPath = (c.path ?? []).map((n) => n.trim()).filter((n) => n !== '');
  if (fromPath.length > 0) return fromPath;
  const name = c.name.trim();
  const parent = (c.parentName ?? '').trim();
  if (parent !== '' && name !== '') return [parent, name];
  return name === '' ? [] : [name];
}

/** "Parent/Name" or "Parent:Name" as ZenMoney and 1Money write them. */
export function splitCategory(cell: string, first: '/' | ':'): { name: string; parentName?: string } {
  const second = first === '/' ? ':' : '/';
  const sep = cell.includes(first) ? first : second;
  const parts = cell.split(sep);
  if (parts.length >= 2) {
    const parentName = (parts[0] as string).trim();
    const name = parts.slice(1).join(sep).trim();
    if (parentName !== '' && name !== '') return { name, parentName };
  }
  return { name: cell.trim() };
}

export const byParentThenName = (list: SuggestedCategory[]): SuggestedCategory[] =>
  [...list].sort((a, b) => compareRu(a.parentName ?? '', b.parentName ?? '') || compareRu(a.name, b.name));

export const byKindThenName = (list: SuggestedCategory[]): SuggestedCategory[] =>
  [...list].sort((a, b) => compareRu(a.kind, b.kind) || compareRu(a.name, b.name));
