// The category picker: the category tree with sub-columns, searched by name.
import '../kit.css';
import { type ReactNode, useMemo } from 'react';
import { CategoryTile } from '../IconViews';
import { useTexts, useTranslate } from '../i18n/react';
import { ancestorsOf } from '../tree';

import { byName, type PickerCategory } from './rows';
import { layoutSearch } from './tree/search';
import { TreePicker } from './tree/TreePicker';
import type { TreeTexts } from './tree/types';

export const CATEGORY_SELECT_KEYS = {
  placeholder: 'picker.category.placeholder',
  clear: 'picker.category.clear',
  search: 'picker.category.search',
  searchAria: 'picker.category.searchAria',
  popover: 'picker.category.popover',
  emptyTree: 'picker.category.emptyTree',
  subEyebrow: 'picker.category.subEyebrow',
  pickAll: 'picker.category.pickAll',
  pickedAll: 'picker.category.pickedAll',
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
  placeholder: placeholderText,
  clearLabel: clearText,
  allowEmpty = false,
  variant = 'select',
  subPlacement = 'left',
  ...rest
}: CategorySelectProps) {
  const t = useTranslate();
  const CATEGORY_SELECT_TEXTS = useTexts(CATEGORY_SELECT_KEYS);
  const placeholder = placeholderText ?? CATEGORY_SELECT_TEXTS.placeholder;
  const clearLabel = clearText ?? CATEGORY_SELECT_TEXTS.clear;
  const rows = useMemo(
    () => (kind ? categories.filter((c) => c.kind === kind || c.kind === 'system') : categories),
    [categories, kind],
  );
  const texts = useMemo<TreeTexts>(
    () => ({
      ...CATEGORY_SELECT_TEXTS,
      placeholder,
      clear: clearLabel,
      emptyFlat: (q: string) => t('picker.notFound', { query: q }),
      create: (q) => t('picker.category.create', { query: q }),
    }),
    [CATEGORY_SELECT_TEXTS, t, placeholder, clearLabel],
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
