// The operation row of the summary's and the business dashboard's latest operations: in the kit,
// so both screens take it without each other's code.
import type { ReactNode } from 'react';
import { Icon } from './app-icons';
import { CategoryTile, CounterpartyTile } from './IconViews';
import type { Translate } from './i18n';
import { cx } from './layers';
import './recent-row.css';

export interface RowCategory {
  id: string;
  name: string;
  kind: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}
export interface RowCounterparty {
  id: string;
  name: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}
export interface RowOperation {
  id: string;
  amount_minor: number;
  description: string | null;
  kind: string;
}

// Dictionary keys of a transfer's title, by the other account's name.
export const TRANSFER_FROM = 'kit.recent.transferFrom';
export const TRANSFER_TO = 'kit.recent.transferTo';

export interface RecentOperationRowProps {
  tx: RowOperation;
  category: RowCategory | null;
  parent: RowCategory | null;
  counterparty: RowCounterparty | null;
  amount: ReactNode;
  amountTone?: 'neutral' | 'pos';
  amountDimmed?: boolean;
  badge?: ReactNode;
  date?: ReactNode;
  isTransfer?: boolean;
  accountName?: string | null;
  t?: Translate;
  first?: boolean;
  onClick?: () => void;
}

export function operationTitle(
  p: Pick<RecentOperationRowProps, 'tx' | 'category' | 'counterparty' | 'isTransfer' | 'accountName' | 't'>,
) {
  if (p.isTransfer) {
    if (!p.t) return p.accountName || '—';
    const name = p.accountName || '?';
    return p.t(p.tx.amount_minor < 0 ? TRANSFER_FROM : TRANSFER_TO, { account: name });
  }
  return p.counterparty?.name || p.category?.name || p.tx.description || '—';
}

export function RecentOperationRow(p: RecentOperationRowProps) {
  const title = operationTitle(p);
  const noted = p.isTransfer
    ? p.tx.description
    : p.counterparty && p.category
      ? p.tx.description || p.category.name
      : p.tx.description;
  // An operation with only a description has it as its title already.
  const note = noted && noted !== title ? noted : null;
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: the row is a button only when it can open
    <div
      className={cx('ov-op-row', p.first && 'is-first', p.onClick && 'is-clickable sa-row-hov')}
      data-testid="recent-row"
      role={p.onClick ? 'button' : undefined}
      tabIndex={p.onClick ? 0 : undefined}
      onClick={p.onClick}
      onKeyDown={(e) => {
        if (p.onClick && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          p.onClick();
        }
      }}
    >
      {p.category ? (
        <CategoryTile category={p.category} parent={p.parent} size="md" />
      ) : p.counterparty ? (
        <CounterpartyTile counterparty={p.counterparty} size="md" />
      ) : (
        <span className="ov-tile-empty">
          <Icon name={p.isTransfer ? 'exchange' : 'tag'} size={16} />
        </span>
      )}
      <div className="ov-op-row__text">
        <div className="ov-op-row__title">{title}</div>
        <div className="ov-op-row__note t-small">
          {[p.accountName && !p.isTransfer ? p.accountName : null, note, p.date].filter(Boolean).join(' · ')}
        </div>
      </div>
      {p.badge}
      <div
        className={cx(
          'ov-op-row__amount t-num',
          p.amountTone === 'pos' && 'tone-pos',
          p.amountDimmed && 'is-dimmed',
        )}
      >
        {p.amount}
      </div>
    </div>
  );
}
