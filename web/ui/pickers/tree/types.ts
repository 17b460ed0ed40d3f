// What a tree picker is given: the rows, its texts, and what each kind of tree decides for itself.
import type { ReactNode } from 'react';
import type { AppIconName } from '../../app-icons';

/** A row a tree picker can show: named, and under its parent when it has one. */
export type TreeItem = { id: string; name: string; parent_id?: string | null };

export interface TreeTexts {
  placeholder: string;
  clear: string;
  search: string;
  searchAria: string;
  popover: string;
  emptyTree: string;
  emptyFlat: (q: string) => string;
  create: (q: string) => string;
  subEyebrow: string;
  pickAll: string;
  pickedAll: string;
}

export interface Found<T> {
  row: T;
  at: number;
  len: number;
  rank: number;
  path: T[];
}

export interface TreePickerConfig<T extends TreeItem> {
  rows: readonly T[];
  value: string;
  onChange: (id: string) => void;
  texts: TreeTexts;
  label?: ReactNode;
  allowEmpty: boolean;
  /** The clear row also during a search. */
  clearInSearch: boolean;
  clearLabelInChip: boolean;
  variant: 'select' | 'chip';
  active?: boolean;
  subPlacement: 'left' | 'right';
  disabled?: boolean;
  id?: string;
  className?: string;
  onCreateRequested?: (query: string) => void;
  escapeClearsQuery: boolean;
  compareRoots: (a: T, b: T) => number;
  search: (rows: readonly T[], needle: string, byId: ReadonlyMap<string, T>) => Found<T>[];
  tile: (row: T, parent: T | null) => ReactNode;
  star?: (row: T) => boolean;
  defaultPath: (
    chosen: T | undefined,
    byId: ReadonlyMap<string, T>,
    hasChildren: (id: string) => boolean,
  ) => string[];
  chipIcon: AppIconName;
}
