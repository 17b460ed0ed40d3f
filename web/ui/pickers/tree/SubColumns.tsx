// The sub-columns of an open tree picker: one for each row on the open path that has children.
import type { CSSProperties } from 'react';
import { Icon } from '../../app-icons';
import { cx } from '../../layers';
import type { TreeNode } from '../../tree';
import { TreeOptionRow, type TreeRowView } from './TreeOptionRow';
import type { TreeItem } from './types';
import { COLUMN_WIDTH } from './use-sub-columns';

export function SubColumns<T extends TreeItem>({
  view: v,
  nodeById,
  side: sideAsked,
  subTop,
}: {
  view: TreeRowView<T>;
  nodeById: ReadonlyMap<string, TreeNode<T>>;
  side: 'left' | 'right';
  subTop: (parentId: string, columnHeight: number) => number;
}) {
  const { c } = v;
  return v.path.map((pid, level) => {
    const node = nodeById.get(pid);
    if (!node || node.children.length === 0) return null;
    const estimated = 96 + node.children.length * 38;
    const height = Math.min(estimated, 360);
    const side: CSSProperties =
      sideAsked === 'right'
        ? { left: `calc(100% + ${level * (COLUMN_WIDTH + 6) + 6}px)` }
        : { right: `calc(100% + ${level * (COLUMN_WIDTH + 6) + 6}px)` };
    const pickedAll = c.value === pid;
    return (
      // biome-ignore lint/a11y/useSemanticElements: a column of options inside the picker
      <div
        key={pid}
        className="cs-sub"
        role="group"
        aria-label={node.row.name}
        style={{ ...side, top: subTop(pid, height), width: COLUMN_WIDTH, maxHeight: 360 }}
      >
        <div className="cs-sub__head">
          {c.tile(node.row, v.parentOf(node.row))}
          <span className="cs-row__text">
            <span className="cs-row__eyebrow">{c.texts.subEyebrow}</span>
            <span className="cs-row__name">{node.row.name}</span>
          </span>
        </div>
        <button
          type="button"
          className={cx('cs-sub__all', pickedAll && 'is-selected')}
          onClick={() => v.pick(pid)}
        >
          {pickedAll ? <Icon name="check" size={14} /> : null}
          {pickedAll ? c.texts.pickedAll : c.texts.pickAll}
        </button>
        <div className="cs-divider" />
        <div className="cs-sub__list">
          {node.children.map((ch, i) => (
            <TreeOptionRow key={ch.row.id} node={ch} col={level + 1} idx={i} view={v} />
          ))}
        </div>
      </div>
    );
  });
}
