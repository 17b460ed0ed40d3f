// The picker over a tree of rows (categories, counterparties): roots in a list, children in
// sub-columns opened by hovering, a search over the whole tree, and the keyboard.
import { normalizeSearchText } from '@base/search-text';
import { useEffect, useMemo, useRef, useState } from 'react';
import { cx } from '../../layers';
import { LayerPortal, popoverPlacer, useAnchoredLayer } from '../../popover';
import { PickerTrigger, PopoverSearch, usePickerState } from '../trigger';
import { SubColumns } from './SubColumns';
import { TreeList } from './TreeList';
import type { TreeRowView } from './TreeOptionRow';
import { TriggerLabel } from './TriggerLabel';
import type { TreeItem, TreePickerConfig } from './types';
import { useSubColumns } from './use-sub-columns';
import { useTree } from './use-tree';
import { useTreeKeys } from './use-tree-keys';

export function TreePicker<T extends TreeItem>(c: TreePickerConfig<T>) {
  const st = usePickerState();
  const [hoverPath, setHoverPath] = useState<string[] | null>(null);
  const placer = useMemo(() => popoverPlacer({ width: 280, height: 320 }, true), []);
  const layer = useAnchoredLayer<HTMLButtonElement>({
    open: st.open,
    onClose: () => st.setOpen(false),
    onEscape: () => {
      if (c.escapeClearsQuery && st.query !== '') {
        st.setQuery('');
        return true;
      }
      return false;
    },
    place: placer,
  });
  const mainRef = useRef<HTMLDivElement | null>(null);

  const { byId, tree, nodeById, hasChildren, parentOf } = useTree(c.rows, c.compareRoots);
  const chosen = byId.get(c.value);
  const q = st.query.trim();
  const needle = normalizeSearchText(q);
  const found = useMemo(() => (needle ? c.search(c.rows, needle, byId) : []), [c, needle, byId]);

  const path = hoverPath ?? c.defaultPath(chosen, byId, hasChildren);
  useEffect(() => {
    if (!st.open) setHoverPath(null);
  }, [st.open]);

  const pick = (next: string) => {
    st.setOpen(false);
    layer.anchorRef.current?.focus();
    if (next !== c.value) c.onChange(next);
  };
  const showClear = c.allowEmpty && (!needle || c.clearInSearch);
  const canCreate = !!needle && found.length === 0 && !!c.onCreateRequested && c.variant === 'select';
  const create = canCreate
    ? () => {
        st.setOpen(false);
        c.onCreateRequested?.(q);
      }
    : null;
  const keys = useTreeKeys({
    open: st.open,
    needle,
    showClear,
    found,
    tree,
    hasChildren,
    pick,
    setHoverPath,
    setOpen: st.setOpen,
    create,
  });
  const columns = useSubColumns({
    layerRef: layer.layerRef,
    layerStyle: layer.style,
    open: st.open,
    needle,
    path,
    subPlacement: c.subPlacement,
  });
  const view: TreeRowView<T> = {
    c,
    path,
    activeIdx: keys.activeIdx,
    ids: st.ids,
    setActiveIdx: keys.setActiveIdx,
    setHoverPath,
    pick,
    parentOf,
  };

  const triggerId = c.id ?? `${st.ids}-trigger`;
  const popId = `${st.ids}-pop`;
  return (
    <>
      <PickerTrigger
        variant={c.variant}
        label={c.label}
        id={triggerId}
        open={st.open}
        active={c.active}
        disabled={c.disabled}
        className={c.className}
        anchorRef={layer.anchorRef}
        popoverId={popId}
        onToggle={() => st.setOpen((o) => !o)}
      >
        <TriggerLabel c={c} chosen={chosen} parent={chosen ? parentOf(chosen) : null} />
      </PickerTrigger>
      {st.open ? (
        <LayerPortal
          layer={layer}
          id={popId}
          role="dialog"
          aria-label={typeof c.label === 'string' ? c.label : c.texts.popover}
          className={cx('cs-popover', 'cs-popover--tree', `cs-popover--sub-${c.subPlacement}`)}
          extraStyle={{ overflow: 'visible' }}
        >
          <PopoverSearch
            inputRef={st.searchRef}
            value={st.query}
            onChange={st.setQuery}
            placeholder={c.texts.search}
            ariaLabel={c.texts.searchAria}
            onKeyDown={keys.onSearchKey}
            activeId={keys.activeIdx >= 0 ? `${st.ids}-row-${keys.activeIdx}` : undefined}
          />
          <TreeList
            view={view}
            listRef={mainRef}
            onScroll={() => {
              if (!needle) columns.measure();
            }}
            showClear={showClear}
            needle={needle}
            query={q}
            found={found}
            tree={tree}
            create={create}
          />
          {needle ? null : (
            <SubColumns view={view} nodeById={nodeById} side={columns.side} subTop={columns.subTop} />
          )}
        </LayerPortal>
      ) : null}
    </>
  );
}
