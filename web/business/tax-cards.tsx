// The taxes screen's cards: the tax due, its breakdown lines and the calendar of payments, with the money forms they show.
import './business.css';
import {
  Badge,
  type BadgeTone,
  Card,
  currencySymbol,
  cx,
  formatAmountMinor,
  Icon,
  useTranslate,
} from '@ui/index';
import type { ReactNode } from 'react';
import type { TaxCalendarItem, TaxCalendarStatus } from './deadlines';

export const money = (minor: number, currency: string): string =>
  `${formatAmountMinor(minor)} ${currencySymbol(currency)}`;

/** "+" before a positive amount; the minus sign of the formatter otherwise. */
export const signedMoney = (minor: number, currency: string): string =>
  `${minor > 0 ? '+' : ''}${money(minor, currency)}`;

export interface Line {
  label: ReactNode;
  value: ReactNode;
  note?: ReactNode;
  total?: boolean;
}

export function Lines({ lines }: { lines: readonly Line[] }) {
  return (
    <div className="biz-lines">
      {lines.map((l, i) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: a breakdown's rows never reorder
        <div key={i} className={cx('biz-line t-body', l.total && 'biz-line--total')}>
          <span>
            {l.label}
            {l.note ? <span className="biz-line__note t-small">{l.note}</span> : null}
          </span>
          <span className="biz-num">{l.value}</span>
        </div>
      ))}
    </div>
  );
}

export function BreakdownCard({ lines, title }: { lines: readonly Line[]; title?: string }) {
  const t = useTranslate();
  return (
    <Card>
      <div className="biz-stack">
        <h2 className="t-h4">{title ?? t('tax.calendar.breakdown')}</h2>
        <Lines lines={lines} />
      </div>
    </Card>
  );
}

export function TaxHeroCard({
  title,
  subtitle,
  amount,
}: {
  title: string;
  subtitle?: ReactNode;
  amount: ReactNode;
}) {
  return (
    <section className="biz-hero s-biz-fill-card" aria-label={title}>
      <div className="biz-hero__title">
        <Icon name="bank" size={16} />
        <span>{title}</span>
      </div>
      <div className="biz-hero__amount" data-testid="tax-hero-amount">
        {amount}
      </div>
      {subtitle ? <div className="biz-hero__sub t-body">{subtitle}</div> : null}
    </section>
  );
}

const STATUS_BADGES: Record<TaxCalendarStatus, [string, BadgeTone]> = {
  paid: ['tax.calendar.status.paid', 'pos'],
  unpaid: ['tax.calendar.status.unpaid', 'neg'],
  due: ['tax.calendar.status.due', 'warn'],
  future: ['tax.calendar.status.future', 'neutral'],
  none: ['tax.calendar.status.none', 'neutral'],
  carried: ['tax.calendar.status.carried', 'neutral'],
};

export const TAX_AMOUNT_PENDING = 'tax.calendar.pending';

/** A passed deadline shows the amount its period owed; the others that it is not final yet. */
export function TaxCalendarCard({
  title,
  items,
  currency = 'RUB',
}: {
  title: string;
  items: readonly TaxCalendarItem[];
  currency?: string;
}) {
  const t = useTranslate();
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-row">
          <Icon name="calendar" size={18} />
          <h2 className="t-h4">{title}</h2>
        </div>
        <ul className="biz-cal" aria-label={title}>
          {items.map((item) => {
            const [label, tone] = STATUS_BADGES[item.status];
            return (
              <li key={item.id} className="biz-cal__row t-body" data-status={item.status}>
                <span className="biz-num">{item.date}</span>
                <span>{item.label}</span>
                <span
                  className={cx(
                    'biz-cal__amount t-small',
                    item.status === 'paid' && 'biz-cal__amount--paid',
                    item.status === 'unpaid' && 'biz-cal__amount--unpaid',
                  )}
                >
                  {item.amountMinor === undefined ? t(TAX_AMOUNT_PENDING) : money(item.amountMinor, currency)}
                </span>
                <span>
                  <Badge tone={tone}>{t(label)}</Badge>
                </span>
              </li>
            );
          })}
        </ul>
      </div>
    </Card>
  );
}
