// The counterparty picker: favourites first, searched by name, tax number and note.
import '../kit.css';
import { type ReactNode, useMemo } from 'react';
import { CounterpartyTile } from '../IconViews';
import { useNamespace, useTranslate } from '../i18n/react';

import { byName, type PickerCounterparty } from './rows';
import { layoutSearch } from './tree/search';
import { TreePicker } from './tree/TreePicker';
import type { TreeTexts } from './tree/types';

export interface CounterpartySelectProps {
  value: string;
  onChange: (id: string) => void;
  counterparties: readonly PickerCounterparty[];
  label?: ReactNode;
  placeholder?: string;
  clearLabel?: string;
  allowEmpty?: boolean;
  variant?: 'select' | 'chip';
  active?: boolean;
  subPlacement?: 'left' | 'right';
  disabled?: boolean;
  id?: string;
  className?: string;
  onCreateRequested?: (query: string) => void;
}

const isFavorite = (r: PickerCounterparty) => !!r.is_favorite;
const favouritesFirst = (a: PickerCounterparty, b: PickerCounterparty) =>
  Number(isFavorite(b)) - Number(isFavorite(a)) || byName(a, b);
const counterpartyTile = (row: PickerCounterparty, parent: PickerCounterparty | null) => (
  <CounterpartyTile counterparty={row} parent={parent} size="sm" />
);

export function CounterpartySelect({
  counterparties,
  placeholder,
  clearLabel,
  allowEmpty = false,
  variant = 'select',
  subPlacement = 'left',
  ...rest
}: CounterpartySelectProps) {
  useNamespace('counterparty');
  const t = useTranslate();
  const texts = useMemo<TreeTexts>(
    () => ({
      placeholder: placeholder ?? t('counterparty.select.placeholder'),
      clear: clearLabel ?? t('counterparty.select.clearLabel'),
      search: t('counterparty.select.search.placeholder'),
      searchAria: t('counterparty.select.search.aria'),
      popover: t('counterparty.select.aria'),
      emptyTree: t('counterparty.select.empty.tree'),
      emptyFlat: (query) => t('counterparty.select.empty.flat', { query }),
      create: (query) => t('counterparty.select.action.create', { query }),
      subEyebrow: t('counterparty.select.sub.eyebrow'),
      pickAll: t('counterparty.select.sub.pickAll'),
      pickedAll: t('counterparty.select.sub.pickedAll'),
    }),
    [t, placeholder, clearLabel],
  );
  return (
    <TreePicker<PickerCounterparty>
      {...rest}
      rows={counterparties}
      texts={texts}
      allowEmpty={allowEmpty}
      clearInSearch
      clearLabelInChip={allowEmpty}
      variant={variant}
      subPlacement={subPlacement}
      escapeClearsQuery={false}
      compareRoots={favouritesFirst}
      search={(list, needle, byId) =>
        layoutSearch(list, needle, byId, (r) => [r.inn, r.note]).sort(
          (a, b) => a.rank - b.rank || favouritesFirst(a.row, b.row),
        )
      }
      tile={counterpartyTile}
      star={isFavorite}
      defaultPath={(chosen, byId, hasKids) => {
        if (!chosen) return [];
        const parent = chosen.parent_id ? byId.get(chosen.parent_id) : undefined;
        if (parent) return [parent.id];
        return hasKids(chosen.id) ? [chosen.id] : [];
      }}
      chipIcon="users"
    />
  );
}
