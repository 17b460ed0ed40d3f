// What a closed tree picker shows: the chosen row under its parent, or the placeholder.
import { Icon } from '../../app-icons';
import { cx } from '../../layers';
import type { TreeItem, TreePickerConfig } from './types';

export function TriggerLabel<T extends TreeItem>({
  c,
  chosen,
  parent,
}: {
  c: TreePickerConfig<T>;
  chosen: T | undefined;
  parent: T | null;
}) {
  if (!chosen) {
    const text =
      c.value === '' && c.allowEmpty && c.variant === 'chip' && c.clearLabelInChip
        ? c.texts.clear
        : c.texts.placeholder;
    return (
      <>
        {c.variant === 'chip' ? <Icon name={c.chipIcon} size={13} /> : null}
        <span className={cx('select-trigger__label', c.variant === 'select' && 'is-placeholder')}>
          {text}
        </span>
      </>
    );
  }
  return (
    <>
      {c.tile(chosen, parent)}
      <span className="select-trigger__label">
        {parent ? (
          <>
            <span className="cs-trigger__parent">{parent.name}</span>
            <span className="cs-trigger__sep">›</span>
          </>
        ) : null}
        {chosen.name}
      </span>
      {c.star?.(chosen) ? <Icon name="star" size={13} className="cs-star" /> : null}
    </>
  );
}
