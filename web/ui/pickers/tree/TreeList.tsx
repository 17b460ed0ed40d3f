// The first column of an open tree picker: the clear row, then the tree's roots, or while a search
// runs the rows it found (or the offer to create what was typed).
import type { RefObject } from 'react';
import { Icon } from '../../app-icons';
import { cx } from '../../layers';
import { OptionRow } from '../../OptionRow';
import type { TreeNode } from '../../tree';
import { Highlight } from '../highlight';
import { TreeOptionRow, type TreeRowView } from './TreeOptionRow';
import type { Found, TreeItem } from './types';

export function TreeList<T extends TreeItem>({
  view: v,
  listRef,
  onScroll,
  showClear,
  needle,
  query: q,
  found,
  tree,
  create,
}: {
  view: TreeRowView<T>;
  listRef: RefObject<HTMLDivElement | null>;
  onScroll: () => void;
  showClear: boolean;
  needle: string;
  query: string;
  found: readonly Found<T>[];
  tree: readonly TreeNode<T>[];
  /** Set when a search that found nothing offers to create what was typed. */
  create: (() => void) | null;
}) {
  const { c, ids, activeIdx } = v;
  return (
    <div ref={listRef} className="cs-list" role="listbox" aria-label={c.texts.popover} onScroll={onScroll}>
      {showClear ? (
        <OptionRow
          id={`${ids}-row-0`}
          selected={c.value === ''}
          className={cx(
            'cs-row cs-row--clear',
            c.value === '' && 'is-selected',
            activeIdx === 0 && 'is-active',
          )}
          onMouseEnter={() => {
            v.setActiveIdx(0);
            v.setHoverPath([]);
          }}
          onPick={() => v.pick('')}
        >
          <Icon name="x" size={16} />
          <span className="cs-row__name">{c.texts.clear}</span>
          {c.value === '' ? <Icon name="check" size={16} className="cs-row__check" /> : null}
        </OptionRow>
      ) : null}
      {needle ? (
        found.length ? (
          found.map((f, i) => {
            const idx = i + (showClear ? 1 : 0);
            const on = f.row.id === c.value;
            return (
              <OptionRow
                key={f.row.id}
                id={`${ids}-row-${idx}`}
                selected={on}
                className={cx('cs-row', on && 'is-selected', idx === activeIdx && 'is-active')}
                onMouseEnter={() => v.setActiveIdx(idx)}
                onPick={() => v.pick(f.row.id)}
              >
                {c.tile(f.row, v.parentOf(f.row))}
                <span className="cs-row__text">
                  <span className="cs-row__name">
                    {f.len > 0 ? <Highlight text={f.row.name} at={f.at} length={f.len} /> : f.row.name}
                  </span>
                  {f.path.length ? (
                    <span className="cs-row__path">
                      {[...f.path.map((p) => p.name), f.row.name].join(' › ')}
                    </span>
                  ) : null}
                </span>
                {c.star?.(f.row) ? <Icon name="star" size={13} className="cs-star" /> : null}
                {on ? <Icon name="check" size={16} className="cs-row__check" /> : null}
              </OptionRow>
            );
          })
        ) : (
          <>
            <div className="cs-empty">{c.texts.emptyFlat(q)}</div>
            {create ? (
              <button type="button" className="cs-row cs-row--create" onClick={create}>
                <Icon name="plus" size={16} />
                <span className="cs-row__name">{c.texts.create(q)}</span>
              </button>
            ) : null}
          </>
        )
      ) : tree.length === 0 ? (
        <div className="cs-empty">{c.texts.emptyTree}</div>
      ) : (
        tree.map((n, i) => (
          <TreeOptionRow key={n.row.id} node={n} col={0} idx={i + (showClear ? 1 : 0)} view={v} />
        ))
      )}
    </div>
  );
}
