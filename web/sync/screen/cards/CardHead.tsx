// The head every card of the sync screen opens with: its icon, title, a line under it and a badge.
import { type AppIconName, Icon } from '@ui/index';
import type { ReactNode } from 'react';

export function CardHead({
  icon,
  title,
  sub,
  right,
}: {
  icon: AppIconName;
  title: ReactNode;
  sub?: ReactNode;
  right?: ReactNode;
}) {
  return (
    <div className="sync-card-head">
      <span className="sync-icon">
        <Icon name={icon} size={20} />
      </span>
      <div className="sync-card-title">
        <span className="t-h4">{title}</span>
        {sub ? <span className="t-small sync-muted">{sub}</span> : null}
      </div>
      {right}
    </div>
  );
}
