// The overview screens' frame pieces the personal summary does not draw: the header, the folding
// card, opening at the top, and the per-counterparty statistics.
import { Card, cx, Icon } from '@ui/index';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import './overview.css';

/** The nearest ancestor that scrolls, or null. */
export function scrollParentOf(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

/**
 * A screen opened inside its tab (an account's page, the list it returns to) starts at its top,
 * as a change of tab does, whatever the page before it had scrolled to.
 */
export function useOpenAtTop<T extends HTMLElement>(key: unknown) {
  const ref = useRef<T | null>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the key names the screen opened
  useEffect(() => {
    scrollParentOf(ref.current)?.scrollTo?.({ top: 0, left: 0 });
  }, [key]);
  return ref;
}

// ---- Folding card ----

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

// ---- Counterparty statistics ----

export interface CounterpartyStat {
  counterpartyId: string;
  txCount: number;
  totalIncomeMinor: number;
  totalExpenseMinor: number;
}

export function computeCounterpartyStats(
  operations: Iterable<{ counterparty_id: string | null; amount_minor: number }>,
): Map<string, CounterpartyStat> {
  const out = new Map<string, CounterpartyStat>();
  for (const op of operations) {
    const id = op.counterparty_id;
    if (!id) continue;
    let s = out.get(id);
    if (!s) {
      s = { counterpartyId: id, txCount: 0, totalIncomeMinor: 0, totalExpenseMinor: 0 };
      out.set(id, s);
    }
    s.txCount += 1;
    if (op.amount_minor > 0) s.totalIncomeMinor += op.amount_minor;
    else s.totalExpenseMinor += op.amount_minor;
  }
  return out;
}

export const byNameRu = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name, 'ru');
