// The category picker: the category tree with sub-columns, searched by name.
import '../kit.css';
import { type ReactNode, useMemo } from 'react';
import { CategoryTile } from '../IconViews';
import { ancestorsOf } from '../tree';

import { notFoundText } from './highlight';
import { byName, type PickerCategory } from './rows';
import { layoutSearch } from './tree/search';
import { TreePicker } from './tree/TreePicker';
import type { TreeTexts } from './tree/types';

export const CATEGORY_SELECT_TEXTS = {
  placeholder: 'Выберите категорию',
  clear: 'Без категории',
  search: 'Поиск по категориям',
  searchAria: 'Поиск категории',
  popover: 'Выбор категории',
  emptyTree: 'Список категорий пуст',
  subEyebrow: 'подкатегории',
  pickAll: 'Выбрать всю группу',
  pickedAll: 'Выбрана вся группа',
} as const;

export interface CategorySelectProps {
  value: string;
  onChange: (id: string) => void;
  categories: readonly PickerCategory[];
  kind?: string | null;
  label?: ReactNode;
  placeholder?: string;
  allowEmpty?: boolean;
  clearLabel?: string;
  variant?: 'select' | 'chip';
  active?: boolean;
  subPlacement?: 'left' | 'right';
  disabled?: boolean;
  id?: string;
  className?: string;
  onCreateRequested?: (query: string) => void;
}

const categoryTile = (row: PickerCategory, parent: PickerCategory | null) => (
  <CategoryTile category={row} parent={parent} size="sm" />
);

export function CategorySelect({
  categories,
  kind,
  placeholder = CATEGORY_SELECT_TEXTS.placeholder,
  clearLabel = CATEGORY_SELECT_TEXTS.clear,
  allowEmpty = false,
  variant = 'select',
  subPlacement = 'left',
  ...rest
}: CategorySelectProps) {
  const rows = useMemo(
    () => (kind ? categories.filter((c) => c.kind === kind || c.kind === 'system') : categories),
    [categories, kind],
  );
  const texts = useMemo<TreeTexts>(
    () => ({
      ...CATEGORY_SELECT_TEXTS,
      placeholder,
      clear: clearLabel,
      emptyFlat: notFoundText,
      create: (q) => `Создать «${q}»`,
    }),
    [placeholder, clearLabel],
  );
  return (
    <TreePicker<PickerCategory>
      {...rest}
      rows={rows}
      texts={texts}
      allowEmpty={allowEmpty}
      clearInSearch={false}
      clearLabelInChip={false}
      variant={variant}
      subPlacement={subPlacement}
      escapeClearsQuery
      compareRoots={byName}
      search={(list, needle, byId) =>
        layoutSearch(list, needle, byId).sort((a, b) => a.rank - b.rank || byName(a.row, b.row))
      }
      tile={categoryTile}
      defaultPath={(chosen, byId, hasKids) => {
        if (!chosen) return [];
        const ids = ancestorsOf(byId, chosen).map((r) => r.id);
        return hasKids(chosen.id) ? [...ids, chosen.id] : ids;
      }}
      chipIcon="tag"
    />
  );
}
