// A card whose body folds away under its header.
import { Card, cx, Icon } from '@ui/index';
import { type ReactNode, useState } from 'react';
import './overview.css';

export interface CollapsibleCardProps {
  title: ReactNode;
  summary?: ReactNode;
  action?: ReactNode;
  defaultOpen?: boolean;
  open?: boolean;
  onToggle?: (open: boolean) => void;
  className?: string;
  children?: ReactNode;
  testId?: string;
}

export function CollapsibleCard({
  title,
  summary,
  action,
  defaultOpen = true,
  open,
  onToggle,
  className,
  children,
  testId,
}: CollapsibleCardProps) {
  const [own, setOwn] = useState(defaultOpen);
  const isOpen = open ?? own;
  const toggle = () => {
    if (open === undefined) setOwn(!isOpen);
    onToggle?.(!isOpen);
  };
  return (
    <Card className={cx('ov-fold', className)} padding="0" data-testid={testId}>
      <div className="ov-fold__head">
        <button type="button" className="ov-fold__toggle" aria-expanded={isOpen} onClick={toggle}>
          <Icon name="chevronD" size={16} className={cx('ov-fold__chev', !isOpen && 'is-closed')} />
          <span className="t-h4">{title}</span>
          {!isOpen && summary ? <span className="ov-fold__summary t-small">{summary}</span> : null}
        </button>
        {action ? <div className="ov-fold__action">{action}</div> : null}
      </div>
      {isOpen ? <div className="ov-fold__body">{children}</div> : null}
    </Card>
  );
}
