// One row of a tree picker's column: hovering it opens its children beside it.
import { Icon } from '../../app-icons';
import { cx } from '../../layers';
import { OptionRow } from '../../OptionRow';
import type { TreeNode } from '../../tree';
import type { TreeItem, TreePickerConfig } from './types';

/** What every row of an open tree picker reads: the picker's state as this render holds it. */
export interface TreeRowView<T extends TreeItem> {
  c: TreePickerConfig<T>;
  /** The ids of the rows whose sub-columns are open, outermost first. */
  path: readonly string[];
  activeIdx: number;
  /** The prefix of the ids of the first column's rows. */
  ids: string;
  setActiveIdx: (idx: number) => void;
  setHoverPath: (path: string[]) => void;
  pick: (id: string) => void;
  parentOf: (row: T) => T | null;
}

export function TreeOptionRow<T extends TreeItem>({
  node: n,
  col,
  idx,
  view: v,
}: {
  node: TreeNode<T>;
  col: number;
  idx: number;
  view: TreeRowView<T>;
}) {
  const on = n.row.id === v.c.value;
  const kids = n.children.length > 0;
  const inPath = v.path[col] === n.row.id;
  return (
    <OptionRow
      data-row-id={n.row.id}
      id={col === 0 ? `${v.ids}-row-${idx}` : undefined}
      selected={on}
      className={cx(
        'cs-row',
        on && 'is-selected',
        inPath && 'is-open',
        col === 0 && idx === v.activeIdx && 'is-active',
      )}
      onMouseEnter={() => {
        if (col === 0) v.setActiveIdx(idx);
        v.setHoverPath(kids ? [...v.path.slice(0, col), n.row.id] : v.path.slice(0, col));
      }}
      onPick={() => v.pick(n.row.id)}
    >
      {v.c.tile(n.row, v.parentOf(n.row))}
      <span className="cs-row__name">{n.row.name}</span>
      {v.c.star?.(n.row) ? <Icon name="star" size={13} className="cs-star" /> : null}
      {kids ? (
        <Icon name="chevronD" size={14} className="cs-row__caret" />
      ) : on ? (
        <Icon name="check" size={16} className="cs-row__check" />
      ) : null}
    </OptionRow>
  );
}
