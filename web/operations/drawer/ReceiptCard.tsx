// The fiscal receipt stored with an operation: its seller, date and positions.
import { pluralRu } from '@base/plural';
import type { FnsReceipt } from '@repositories/transactions';
import { cx, Icon } from '@ui/index';
import { useState } from 'react';

export const RECEIPT_TEXTS = {
  badge: 'чек ФНС',
  inn: 'ИНН ',
  items: 'Позиции чека',
  cols: ['Товар', 'Кол-во', 'Цена', 'Сумма'] as const,
  total: 'ИТОГО',
  dash: '—',
} as const;
const MONTH_ABBR = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

export const positionsWord = (n: number) => pluralRu(n, ['позиция', 'позиции', 'позиций']);

export function receiptDate(text: string | undefined): string {
  const s = text ?? '';
  const m =
    /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(s) ?? /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})/.exec(s);
  if (!m) return s;
  return `${Number(m[3])} ${MONTH_ABBR[Number(m[2]) - 1] ?? ''} ${m[1]}, ${m[4]}:${m[5]}`;
}

/** An amount in minor units of any currency as a grouped decimal: 123456 -> "1 234,56". */
export function formatMinorUnits(minor: number): string {
  const neg = minor < 0;
  const abs = Math.abs(Math.round(minor));
  const whole = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return `${neg ? '-' : ''}${whole},${String(abs % 100).padStart(2, '0')}`;
}

const quantity = (q: number) => (Number.isInteger(q) ? String(q) : q.toFixed(3).replace(/0+$/, ''));

export function ReceiptItemsTable({
  items,
  totalMinor,
  fn,
  i,
  fp,
  density = 'comfortable',
  defaultOpen = false,
}: {
  items: NonNullable<FnsReceipt['items']>;
  totalMinor?: number;
  fn?: string;
  i?: string | number;
  fp?: string;
  density?: 'comfortable' | 'compact';
  defaultOpen?: boolean;
}) {
  const [open, setOpen] = useState(defaultOpen);
  const total = totalMinor ?? items.reduce((s, it) => s + Math.round(it.sum), 0);
  const footer = [fn ? `ФН ${fn}` : '', i !== undefined ? `ФД ${i}` : '', fp ? `ФПД ${fp}` : ''].filter(
    Boolean,
  );
  return (
    <div className={cx('tx-receipt__items', density === 'compact' && 'is-compact')}>
      <button type="button" className="ops-link" aria-expanded={open} onClick={() => setOpen(!open)}>
        {RECEIPT_TEXTS.items} · {items.length}
      </button>
      {open ? (
        <table className="tx-receipt__table t-small">
          <thead>
            <tr>
              {RECEIPT_TEXTS.cols.map((c) => (
                <th key={c}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {items.map((it, k) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: receipt lines have no id and never move
              <tr key={k}>
                <td>{it.name}</td>
                <td>{quantity(it.quantity)}</td>
                <td>{formatMinorUnits(it.price)}</td>
                <td>{formatMinorUnits(it.sum)}</td>
              </tr>
            ))}
            <tr>
              <td colSpan={3}>{RECEIPT_TEXTS.total}</td>
              <td>{formatMinorUnits(total)}</td>
            </tr>
          </tbody>
        </table>
      ) : null}
      {footer.length > 0 ? <div className="t-small tx-receipt__footer">{footer.join(' · ')}</div> : null}
    </div>
  );
}

export function ReceiptCard({
  receipt,
  density = 'compact',
}: {
  receipt: FnsReceipt;
  density?: 'compact' | 'comfortable';
}) {
  const items = Array.isArray(receipt.items) ? receipt.items : [];
  const seller =
    typeof receipt.user === 'string' && receipt.user.trim() !== '' ? receipt.user.trim() : RECEIPT_TEXTS.dash;
  return (
    <div className="tx-receipt" data-testid="receipt-card">
      <span className="tx-receipt__badge">
        <Icon name="shield" size={12} /> {RECEIPT_TEXTS.badge}
      </span>
      <div className="tx-receipt__seller">
        {seller}
        {receipt.userInn ? <span className="t-small"> {RECEIPT_TEXTS.inn + receipt.userInn}</span> : null}
      </div>
      <div className="t-small">
        {receiptDate(receipt.dateTime)} · {items.length} {positionsWord(items.length)}
      </div>
      {items.length > 0 ? (
        <ReceiptItemsTable
          items={items}
          totalMinor={typeof receipt.totalSum === 'number' ? receipt.totalSum : undefined}
          fn={receipt.fn}
          i={receipt.i}
          fp={receipt.fp}
          density={density}
        />
      ) : null}
    </div>
  );
}
