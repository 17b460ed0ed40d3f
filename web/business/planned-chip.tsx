// The planned operation's mark, apart from the business screens' other parts: the dashboard draws
// only this one.
import './business.css';
import { cx, Icon } from '@ui/index';

export const PLANNED_CHIP_LABEL = 'Запланировано';

/** Marks a planned operation in a list. */
export function PlannedStatusChip({ className }: { className?: string }) {
  return (
    <span className={cx('biz-planned-chip', className)}>
      <Icon name="clock" size={12} />
      {PLANNED_CHIP_LABEL}
    </span>
  );
}
