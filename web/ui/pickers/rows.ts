// The rows the pickers read (the repositories' rows carry these fields and more), and their order by name.

export interface PickerAccount {
  id: string;
  name: string;
  kind: string;
  currency: string;
  color?: string | null;
  sort_order?: number | null;
  archived_at?: number | null;
}
export interface PickerCategory {
  id: string;
  name: string;
  kind: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}
export interface PickerCounterparty {
  id: string;
  name: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
  is_favorite?: boolean | number | null;
  inn?: string | null;
  note?: string | null;
}

const collator = new Intl.Collator('ru');
export const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);
